#pragma once
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"

namespace tandril {

// What a freshly started process sees of the virtual camera: the app's own executable run with one
// probe argument, read by its exit status. A probe that does not end within `limit` is ended and
// counts as failed, so a hung probe cannot hold the main queue.
namespace CameraPresenceProbe {

inline constexpr const char* argument = "--camera-present";
inline constexpr const char* viewersArgument = "--camera-viewers";
inline constexpr Seconds defaultLimit = 5;

// The exit status of `executable` run with `probeArgument`; nothing when it cannot be started, is
// ended by a signal or outlives `limit`.
std::optional<int> run(const std::string& executable, const std::string& probeArgument, Seconds limit = defaultLimit);
bool present(const std::string& executable, Seconds limit = defaultLimit);
std::optional<int> viewers(const std::string& executable, Seconds limit = defaultLimit);

}  // namespace CameraPresenceProbe

// Quitting and reopening the app so that it sees a camera only fresh processes list: a detached
// shell waits for this process to end and then starts the executable again. Only the process id
// goes into the script's text; the executable reaches it as the script's $0.
namespace CameraRelaunch {

std::string script(int pid);
// Whether the shell started; the caller then quits.
bool launch(const std::string& executable, int pid);

}  // namespace CameraRelaunch

}  // namespace tandril
