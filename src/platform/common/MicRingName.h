#pragma once
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/common/Identifiers.h"

namespace tandril {

namespace micRingDetail {

inline bool plainSessionID(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// The session of the "session-<id>.scope" that logind puts a login's processes in, from the text
// of /proc/<pid>/cgroup; empty when no line names one.
inline std::string cgroupSession(std::string_view text) {
    constexpr std::string_view opening = "/session-", closing = ".scope";
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        const auto start = line.rfind(opening);
        if (start == std::string_view::npos) continue;
        const auto end = line.find(closing, start);
        if (end == std::string_view::npos) continue;
        const std::string_view id = line.substr(start + opening.size(), end - start - opening.size());
        if (plainSessionID(id)) return std::string(id);
    }
    return {};
}

}  // namespace micRingDetail

// A name the ring may have: "/" and then one plain file name (not "." or ".."), under 32 bytes,
// so that its place (paths::micRingPath) is always a file in the private folder.
inline bool validMicRingName(std::string_view name) {
    if (name.size() < 2 || name.size() >= 32 || name.front() != '/') return false;
    const std::string_view rest = name.substr(1);
    return rest != "." && rest != ".." && rest.find('/') == std::string_view::npos;
}

// The login session this process runs in, as logind numbers it: XDG_SESSION_ID (which the session
// passes on to what it starts), else the "session-<id>.scope" that logind put the process in
// (/proc/self/cgroup), else, for a process in no session (a systemd-managed GNOME login starts its
// programs in the user manager's scopes and keeps XDG_SESSION_ID out of them), the user's
// graphical session as adopted (adoptUserDisplaySession, LoginSessions.h). Empty when none names
// one. The runtime folder, the session bus and the sound server belong to the user and are shared
// by all of its sessions; this id is not.
std::string loginSession();

// The name of the phone microphone's ring, which the writer (the app and its mirror helper) and the
// reader (the virtual microphone, which the app starts with the name in PELLION_MIC_SHM) both use:
// PELLION_MIC_SHM when it is a valid name (validMicRingName), else
// "/<developer prefix>.pellion.mic.<login session>". Where no login session is known it is the
// plain default, "/" followed by the developer prefix and ".pellion.mic", which every process of
// the user computes alike (the app, the mirror helper and the virtual microphone it starts). A
// session id too long for the usual name takes a shorter prefix, and one too long for that its
// hash. The ring lies in this user's private folder (paths::micRingPath), so the name needs no
// user number: no other user can make anything there.
inline std::string micRingName() {
    if (const char* value = std::getenv("PELLION_MIC_SHM"); value && validMicRingName(value)) return value;
    std::string session = loginSession();
    // Appended piece by piece: GCC 12 reports a false -Wrestrict on "/" + std::string at -O3.
    if (session.empty()) return std::string(1, '/').append(identifiers::developer(".pellion.mic"));
    const auto named = [&session](const char* middle) {
        std::string name(1, '/');
        name.append(identifiers::developer(middle));
        name.append(session);
        return name;
    };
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
