#pragma once
#include <string>
#include <utility>

#include "platform/common/Identifiers.h"

// The notices between Duzu helpers, which the app hears too: session-bus signals on one path, each
// notification's name split at its last dot into interface and member.
namespace tandril::flow {

// A helper took the pointer; its one argument is the helper's process id in decimal.
inline std::string flowPointerClaimNotification() { return identifiers::developer(".pellion.flow.claim"); }
inline std::string flowTransferNotification() { return identifiers::developer(".pellion.flow.transfer"); }

inline constexpr const char* noticePath = "/dev/tandril/pellion/flow";

inline std::pair<std::string, std::string> noticeName(const std::string& notification) {
    const auto dot = notification.rfind('.');
    return {notification.substr(0, dot), notification.substr(dot + 1)};
}

}  // namespace tandril::flow
