#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/roster/AndroidModelCatalog.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"
#include "lumo-kit/views/LumoWaitingDevice.h"
#include "session-causes/SessionCause.h"

namespace tandril {


// What the device menu shows while the Mac waits for the user on Android: a short action ("Allow",
// shown as "Allow on Work phone"), an optional detail line, whether the user is still to act or
// declined, and the Android wording it came from.
struct AndroidWait {
    enum class Phase { waiting, declined };

    static constexpr std::string_view devicePlaceholder = "<device>";

    Phase phase = Phase::waiting;
    std::string action;  // may hold "<device>"
    std::optional<std::string> detail;
    std::string words;

    // The action with the device's name in place of "<device>", else followed by " on " and the name.
    std::string title(std::string_view device) const;

    // A known Android status text (trimmed, exact); with `needsConsent` any other non-empty text
    // becomes "Continue" with the text as detail.
    static std::optional<AndroidWait> match(std::string_view text, bool needsConsent = false);
    // The Mac-side next step of a cause when it is done on Android.
    static std::optional<AndroidWait> forCause(SessionCause cause, std::string_view words);

    bool operator==(const AndroidWait&) const = default;
};

// A device row's status line while Android may be waiting for the user: the working copy of the
// row's message, awaiting text and cause.
struct AndroidWaitLine {
    static constexpr const char* waitingText = "Waiting for Android\u2026";

    std::string message;
    std::optional<std::string> awaiting;
    std::optional<SessionCause> cause;

    explicit AndroidWaitLine(std::string message, std::optional<std::string> awaiting = std::nullopt,
                             std::optional<SessionCause> cause = std::nullopt)
        : message(std::move(message)), awaiting(std::move(awaiting)), cause(cause) {}

    // One Android status: "needs-consent" starts a wait, "starting" and "connected" end it; other
    // state words change nothing.
    void status(std::string_view state, const std::string& text, std::optional<SessionCause> statusCause);
    // A state text of the Mac's own helper; it does not replace a consent message.
    void helper(const std::string& text);

    bool operator==(const AndroidWaitLine&) const = default;
};

namespace AndroidWaitDevice {
lumo::LumoWaitingDevice glyph(AndroidDeviceKind kind);
lumo::LumoSymbolName symbol(AndroidDeviceKind kind);
}  // namespace AndroidWaitDevice

}  // namespace tandril
