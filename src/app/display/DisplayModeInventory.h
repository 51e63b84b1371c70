#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/display/DisplayMode.h"

namespace tandril {

// A device's display-mode report ("QVEXTEND display-modes" JSON) as the app validates it.
struct DisplayModeInventory {
    // Why a report was refused; `what()` is the text shown to the user.
    class Rejection : public std::runtime_error {
    public:
        enum class Code {
            tooLarge, notJSON, version, deviceID, nativeSize, zoom, route, phase,
            modeCount, modeInvalid, modeDuplicate, modeBeyondScreen, wifiRate, selectedNotOffered, wrongRoute
        };
        explicit Rejection(Code code);
        Code code() const { return code_; }
        std::string_view rawValue() const { return rawValue(code_); }
        const std::string& message() const { return message_; }
        static std::string_view rawValue(Code code);
        static std::optional<Code> fromRaw(std::string_view raw);
        bool operator==(const Rejection& other) const { return code_ == other.code_; }

    private:
        Code code_;
        std::string message_;
    };

    static constexpr std::size_t maximumReportBytes = 4608;

    std::int64_t version = 0;
    std::string deviceID;
    std::int64_t nativeWidth = 0;
    std::int64_t nativeHeight = 0;
    std::int64_t zoom = 0;
    bool cable = false;
    std::vector<DisplayModeChoice> modes;
    DisplayModeChoice selected;
    bool confirmed = false;

    // Throws Rejection for the first rule the report breaks.
    static DisplayModeInventory check(std::string_view report);
    static std::optional<DisplayModeInventory> decode(std::string_view report);
    // The axis plus a quarter of it, rounded toward zero.
    static constexpr std::int64_t maximumModeAxis(std::int64_t axis) { return axis + axis / 4; }

    // Only a version 5 device takes a mode chosen on the Mac.
    bool canChoose() const { return version == 5; }
    // One mode per resolution, largest pixel count first, report order among equals.
    std::vector<DisplayModeChoice> resolutions() const;
    // The rates offered at the mode's size, ascending, without repeats.
    std::vector<std::int64_t> rates(const DisplayModeChoice& mode) const;
    // The offered mode of these numbers, "high" before other profiles.
    std::optional<DisplayModeChoice> choice(std::int64_t width, std::int64_t height, std::int64_t fps) const;
    // The mode to switch to when the user picks the resolution `to` while `from` is selected.
    std::optional<DisplayModeChoice> changingResolution(const DisplayModeChoice& to, const DisplayModeChoice& from) const;
    std::string displayLabel(const DisplayModeChoice& mode) const;
    std::string statusSummary(const DisplayModeChoice& mode) const;

    bool operator==(const DisplayModeInventory&) const = default;
};

}  // namespace tandril
