#pragma once
// Whether a feature that needs the phone paired and linked works on the selected device's routes
// now, or the one sentence that says what is missing. A pure rule; its sentences are not localised.

#include <array>
#include <string>
#include <string_view>

namespace tandril {

struct RowClaims {
    struct Routes {
        bool paired = false;     // the device has a network or local row, so an id
        bool wifiLink = false;   // listed as available, linked other than by the cable base link
        bool cableLink = false;  // listed as available, linked by the cable base link
        bool cableNote = false;  // the cable base link noted a decline for one of its cables

        bool carrier() const { return paired && (wifiLink || cableLink); }
        bool operator==(const Routes&) const = default;
        // The sixteen combinations, false before true, in field order, the last field fastest.
        static const std::array<Routes, 16>& allCases();
    };

    struct Claim {
        bool works = false;
        std::string step;  // the sentence shown instead of the row's own; empty when it works

        static Claim worksNow() { return Claim{true, {}}; }
        static Claim stepWith(std::string text) { return Claim{false, std::move(text)}; }
        bool operator==(const Claim&) const = default;
    };

    static constexpr std::string_view pendingOnCable = "Works once the link above is up.";

    // feature: what the feature brings, a plural noun ("texts", "notifications").
    static Claim session(const Routes& routes, std::string_view phone, std::string_view feature);
};

}  // namespace tandril
