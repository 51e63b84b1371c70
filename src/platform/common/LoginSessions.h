#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace tandril {

// A variable of the environment process `pid` was started with (/proc/PID/environ); none when it
// has no such variable or the file cannot be read (another user's process, a process gone).
std::optional<std::string> startingEnvironment(pid_t pid, const std::string& name);

// Whether process `pid` of this user runs in this process's login session (`loginSession()`):
// its session is the XDG_SESSION_ID it was started with. The runtime folder, the session bus and
// the sound server serve every session of a user alike, so a peer on any of them may belong to
// another session. A process whose session is not known, or any process while ours is not, counts
// as ours, as it did before sessions were told apart.
bool inThisLoginSession(pid_t pid);

}  // namespace tandril
