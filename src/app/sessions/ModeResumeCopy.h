#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/sessions/ModeIntents.h"

namespace tandril {

// The device menu's line while a device's mode waits to resume.
namespace ModeResumeCopy {
std::string line(const ModeIntent& intent, std::string_view mode, std::string_view phone, bool routeUp, bool macAsleep);
}

// Resume capabilities and cancels exchanged with the Android app.
namespace ModeResumeWire {
inline constexpr std::string_view capabilities = "mode-resume-capabilities";
inline constexpr std::string_view cancel = "mode-resume-cancel";
const nlohmann::json& capabilitiesMessage();
const nlohmann::json& cancelMessage();
}  // namespace ModeResumeWire

}  // namespace tandril
