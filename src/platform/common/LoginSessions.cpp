#include "platform/common/LoginSessions.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/common/MicRingName.h"

namespace tandril {

std::optional<std::string> startingEnvironment(pid_t pid, const std::string& name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    // Close-on-exec: a descriptor open meanwhile would reach every child started on another thread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (ssize_t got; text.size() < (1 << 20) && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    const std::string prefix = name + "=";
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\0', at);
        const std::string_view entry(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
        if (entry.starts_with(prefix)) return std::string(entry.substr(prefix.size()));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

bool inThisLoginSession(pid_t pid) {
    const std::string ours = loginSession();
    if (ours.empty()) return true;
    const auto theirs = startingEnvironment(pid, "XDG_SESSION_ID");
    if (!theirs || !micRingDetail::plainSessionID(*theirs)) return true;
    return *theirs == ours;
}

}  // namespace tandril
