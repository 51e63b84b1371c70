#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/sessions/BridgeMode.h"

namespace tandril {

// The mode the Android app may ask for.
enum class AndroidSessionMode { mirror, externalDisplay, flow };
std::string_view title(AndroidSessionMode mode);
std::string_view wire(AndroidSessionMode mode);
std::optional<AndroidSessionMode> androidSessionModeFromWire(std::string_view wire);
BridgeMode bridgeMode(AndroidSessionMode mode);

// One request read from a cable tool line.
struct USBSessionRequest {
    AndroidSessionMode mode;
    std::optional<std::string> tap;  // eight lowercase hex digits, never all zero
    std::optional<int> sentTenths;   // 0 to 65535
    bool operator==(const USBSessionRequest&) const = default;
};

struct DecodedSessionRequest {
    std::string requestId;
    AndroidSessionMode mode;
    std::optional<std::int64_t> sentAt;
    bool operator==(const DecodedSessionRequest&) const = default;
};

// Validation of the Android app's session requests and the decision to refuse one outright.
namespace SessionRequestPolicy {

inline constexpr std::string_view capabilitiesType = "session-request-capabilities";
inline constexpr std::string_view requestType = "session-request";
const nlohmann::json& capabilities();

bool isCapabilities(const nlohmann::json& message);
std::optional<DecodedSessionRequest> decodeRequest(const nlohmann::json& message);
std::optional<USBSessionRequest> usbRequestDetail(std::string_view line);
std::optional<std::string> tap(std::string_view requestId);
std::optional<std::string> refusalKey(AndroidSessionMode mode, bool sleeping, bool available, bool busy,
                                      bool screenRecording, bool trusted);

}  // namespace SessionRequestPolicy

}  // namespace tandril
