#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/common/Identifiers.h"

namespace tandril {

namespace micRingDetail {

inline bool plainSessionID(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace micRingDetail

// The login session this process runs in, as logind numbers it: XDG_SESSION_ID (which the session
// passes on to what it starts), else the "session-<id>.scope" that logind put the process in
// (/proc/self/cgroup). Empty when neither names one. The runtime folder, the session bus and the
// sound server belong to the user and are shared by all of its sessions; this id is not.
inline std::string loginSession() {
    if (const char* value = std::getenv("XDG_SESSION_ID"); value && micRingDetail::plainSessionID(value)) return value;
    // Read through a close-on-exec descriptor: a stream's would reach every child started meanwhile.
    std::string text;
    if (const int fd = ::open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char buffer[4096];
        for (ssize_t got; text.size() < 65536 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
    }
    std::istringstream cgroup(text);
    for (std::string line; std::getline(cgroup, line);) {
        const auto start = line.rfind("/session-");
        if (start == std::string::npos) continue;
        const auto end = line.find(".scope", start);
        if (end == std::string::npos) continue;
        const std::string id = line.substr(start + 9, end - start - 9);
        if (micRingDetail::plainSessionID(id)) return id;
    }
    return {};
}

// The name of the phone microphone's ring, which the writer (the app and its mirror helper) and the
// reader (the virtual microphone) both use: PELLION_MIC_SHM when it is a valid name, else
// "/<developer prefix>.pellion.mic.<login session>" (without the session where none is known).
// Names start with '/' and stay under 32 bytes; a session id too long for the usual name takes a
// shorter prefix, and one too long for that its hash. The ring lies in this user's private folder
// (paths::micRingPath), so the name needs no user number: no other user can make anything there.
inline std::string micRingName() {
    if (const char* value = std::getenv("PELLION_MIC_SHM")) {
        const std::string chosen(value);
        if (!chosen.empty() && chosen.front() == '/' && chosen.size() < 32) return chosen;
    }
    std::string session = loginSession();
    // Appended piece by piece: GCC 12 reports a false -Wrestrict on "/" + std::string at -O3.
    const auto named = [&session](const char* middle) {
        std::string name(1, '/');
        name.append(identifiers::developer(middle));
        name.append(session);
        return name;
    };
    if (session.empty()) return named(".pellion.mic");
    std::string name = named(".pellion.mic.");
    if (name.size() < 32) return name;
    name = named(".mic.");
    if (name.size() < 32) return name;
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char c : session) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    static constexpr char digits[] = "0123456789abcdef";
    session.clear();
    for (int i = 0; i < 12; ++i, hash >>= 4) session.push_back(digits[hash & 15]);
    return named(".mic.");
}

}  // namespace tandril
