#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/common/Identifiers.h"

namespace tandril {

// The shared-memory name of the phone microphone's ring, which the writer (the mirror helper) and
// the reader (the virtual microphone) both open: PELLION_MIC_SHM when it is a valid name, else one
// of this user's own, so that another user signed in on the computer never holds it. Names start
// with '/' and stay under 32 bytes; a user number too long for the usual name takes a shorter
// prefix of its own.
inline std::string micRingName() {
    if (const char* value = std::getenv("PELLION_MIC_SHM")) {
        const std::string chosen(value);
        if (!chosen.empty() && chosen.front() == '/' && chosen.size() < 32) return chosen;
    }
    const std::string user = std::to_string(::geteuid());
    // Appended piece by piece: GCC 12 reports a false -Wrestrict on "/" + std::string at -O3.
    const auto named = [&user](const char* middle) {
        std::string name(1, '/');
        name.append(identifiers::developer(middle));
        name.append(user);
        return name;
    };
    std::string name = named(".pellion.mic.");
    if (name.size() >= 32) name = named(".mic.");
    return name;
}

}  // namespace tandril
