#include "app/display/DisplayMode.h"

#include <cmath>
#include <limits>

namespace tandril {

std::optional<std::int64_t> jsonInteger(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_number_float()) return std::nullopt;
    const double raw = value.get<double>();
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(raw) || std::trunc(raw) != raw || raw >= 9223372036854775808.0 || raw < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(raw);
}

std::string DisplayModeChoice::id() const {
    return std::to_string(width) + ":" + std::to_string(height) + ":" + std::to_string(fps) + ":" + profile;
}

std::string DisplayModeChoice::resolution() const {
    return std::to_string(width) + " \u00d7 " + std::to_string(height);
}

std::string DisplayModeChoice::label() const { return resolution() + " \u00b7 " + std::to_string(fps) + " Hz"; }

bool DisplayModeChoice::valid() const {
    if (width < 320 || width > 8192) return false;
    if (height < 320 || height > 8192) return false;
    if (width % 2 != 0 || height % 2 != 0) return false;
    if (width * height > 16777216) return false;
    if (fps < 30 || fps > 1000) return false;
    return profile == "high" || profile == "baseline";
}

nlohmann::json DisplayModeChoice::values() const {
    return {{"width", width}, {"height", height}, {"fps", fps}, {"profile", profile}};
}

std::optional<DisplayModeChoice> DisplayModeChoice::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    DisplayModeChoice choice;
    for (auto [key, field] : {std::pair{"width", &choice.width}, {"height", &choice.height}, {"fps", &choice.fps}}) {
        auto it = value.find(key);
        if (it == value.end()) return std::nullopt;
        auto number = jsonInteger(*it);
        if (!number) return std::nullopt;
        *field = *number;
    }
    auto profile = value.find("profile");
    if (profile == value.end() || !profile->is_string()) return std::nullopt;
    choice.profile = profile->get<std::string>();
    return choice;
}

std::optional<std::string> DisplayModeSelection::json() const {
    nlohmann::json object = mode.values();
    object["deviceId"] = deviceID;
    try {
        return object.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace tandril
