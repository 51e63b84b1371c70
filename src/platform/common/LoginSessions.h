#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tandril {

// A variable of the environment process `pid` was started with (/proc/PID/environ); none when it
// has no such variable or the file cannot be read (another user's process, a process gone).
std::optional<std::string> startingEnvironment(pid_t pid, const std::string& name);

// The command name of process `pid` (/proc/PID/comm, without its newline); empty when it is gone.
std::string processName(pid_t pid);

// The processes on the other end of the unix socket connections process `server` accepted that
// call themselves `ownPid` in their own pid namespace (the last pid of their NSpid): what the
// kernel's socket table and /proc say of a server's clients, where a client's own word names only
// the pid it has inside its sandbox. On the host that is process `ownPid` itself. Only processes
// whose descriptors this process may read are found; none when the socket table cannot be read.
std::vector<pid_t> unixClientsCalled(pid_t server, pid_t ownPid);

// The user's graphical session (the id its logind User object's Display names), which a process of
// this user in no session of its own belongs to, as desktop programs take it; empty when not known.
// Adopted once the session manager answered (the app's start, before the threads that read it);
// any thread reads it.
void adoptUserDisplaySession(std::string id);
std::string userDisplaySession();

// The login session process `pid` of this user runs in, as logind numbers it: the XDG_SESSION_ID
// it was started with, else the "session-<id>.scope" logind put it in (/proc/PID/cgroup), else,
// for a process of this user in no session, the user's graphical session (userDisplaySession).
// Empty when none says: another user's process, a process gone, one in no session while the
// user's graphical session is not known.
std::string processLoginSession(pid_t pid);

// How a peer whose session cannot be told is taken: as before sessions were told apart (`ours`),
// or, where something of this session must not reach another, as a stranger (`notOurs`).
enum class UnknownSession { ours, notOurs };

// Whether `theirs` (a session id, empty when not known) is this process's login session
// (`loginSession()`). The runtime folder, the session bus and the sound server serve every session
// of a user alike, so a peer on any of them may belong to another session. While this process's
// own session is not known every peer counts as ours: sessions cannot be told apart then.
bool isThisLoginSession(const std::string& theirs, UnknownSession unknown);
// The same for process `pid` of this user (`processLoginSession`).
bool inThisLoginSession(pid_t pid, UnknownSession unknown = UnknownSession::ours);

}  // namespace tandril
