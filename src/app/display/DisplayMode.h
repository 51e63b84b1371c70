#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tandril {

// The zoom steps a device may report for its display.
struct DisplayZoom {
    static constexpr std::array<std::int64_t, 2> steps{100, 200};
    static constexpr bool supported(std::int64_t percent) { return percent == 100 || percent == 200; }
};

// A JSON number that is not a boolean, is finite, has no fraction and fits in 64 bits: 60 and 60.0
// read as 60; 60.5, true and "60" do not.
std::optional<std::int64_t> jsonInteger(const nlohmann::json& value);

// One External Display mode: pixels, rate and the H.264 profile of the stream. Built without checks;
// `valid()` says whether it lies within the accepted ranges.
struct DisplayModeChoice {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    std::string profile;

    // "2560:1600:60:high"
    std::string id() const;
    // "2560 × 1600"
    std::string resolution() const;
    // "2560 × 1600 · 60 Hz"
    std::string label() const;
    bool valid() const;
    // {"width", "height", "fps", "profile"}
    nlohmann::json values() const;
    // Reads the four members; none when one is missing or of the wrong kind.
    static std::optional<DisplayModeChoice> fromJSON(const nlohmann::json& value);

    bool operator==(const DisplayModeChoice&) const = default;
};

// The mode chosen for one device, handed to the extend helper as PELLION_DISPLAY_SELECTION.
struct DisplayModeSelection {
    std::string deviceID;
    DisplayModeChoice mode;

    // One flat compact object with sorted keys: deviceId, fps, height, profile, width. None when the
    // text cannot be written (a device id that is not UTF-8).
    std::optional<std::string> json() const;

    bool operator==(const DisplayModeSelection&) const = default;
};

}  // namespace tandril

template <>
struct std::hash<tandril::DisplayModeChoice> {
    std::size_t operator()(const tandril::DisplayModeChoice& c) const noexcept {
        std::size_t h = std::hash<std::int64_t>{}(c.width);
        for (std::size_t part : {std::hash<std::int64_t>{}(c.height), std::hash<std::int64_t>{}(c.fps),
                                 std::hash<std::string>{}(c.profile)})
            h = h * 1000003u ^ part;
        return h;
    }
};
