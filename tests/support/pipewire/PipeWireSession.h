#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TempHome.h"
#include "support/dbus/PrivateBus.h"

namespace tandril::process {
class ChildProcess;
struct SpawnOptions;
}  // namespace tandril::process

namespace tandril::test {

// A PipeWire server and WirePlumber session manager of the test's own: a private runtime folder
// (XDG_RUNTIME_DIR) on a private session bus, with state and configuration folders of their own,
// so nodes the test makes never reach the machine's sound server. The constructor points this
// process at it (XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS), waits until the session manager's
// "default" metadata exists, and throws when either program does not come up. Stopped with the
// object, session manager first.
class PipeWireSession {
public:
    PipeWireSession();
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    const std::filesystem::path& runtimeDir() const { return runtime_; }
    // The environment a child needs to reach this server (and nothing of the machine's).
    std::map<std::string, std::string> environment() const;

    // Ends the session manager or the server and starts it again; waits as the constructor does.
    // A server restarted drops every client, which must connect again (the PulseAudio protocol,
    // when started, is started again with it).
    void restartServer();
    void restartSessionManager();
    void stopSessionManager();
    void startSessionManager();
    // Stops the session manager in its tracks (it answers nothing) and lets it go on.
    void pauseSessionManager();
    void resumeSessionManager();

    // The server's PulseAudio protocol (pipewire-pulse), which Qt's audio output speaks; waits
    // until its socket exists. Stopped with the object.
    void startPulseServer();
    // A sink of the graph's own clock that plays into nothing but its monitor, which a recorder
    // reads (`pw-record -P stream.capture.sink=true --target NAME`); the session manager makes it
    // the default output. Waits until the graph lists it.
    void addSpeaker(const std::string& name);

    // A child process on this server: `executable` with `arguments`, output (both streams) to a pipe the caller
    // reads, or nowhere when `quiet` (a long-running program whose output nobody reads must not
    // fill a pipe and stall).
    std::unique_ptr<process::ChildProcess> spawn(const std::string& executable,
                                                 const std::vector<std::string>& arguments, bool quiet = false) const;

private:
    void startServer();
    void waitForMetadata();

    TempFolder folder_{"tandril-pipewire", TempPlace::sockets};
    std::filesystem::path runtime_;
    PrivateBus bus_;
    std::unique_ptr<process::ChildProcess> server_;
    std::unique_ptr<process::ChildProcess> manager_;
    std::unique_ptr<process::ChildProcess> pulse_;
};

}  // namespace tandril::test
