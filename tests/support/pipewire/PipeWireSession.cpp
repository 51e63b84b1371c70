#include "support/pipewire/PipeWireSession.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>


#include "platform/dispatch/Clock.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "platform/process/ChildProcess.h"
#include "support/Wait.h"

namespace tandril::test {

namespace fs = std::filesystem;

namespace {
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}
}  // namespace

PipeWireSession::PipeWireSession() : runtime_(folder_ / "runtime") {
    for (const char* name : {"runtime", "state", "config", "data"}) {
        fs::create_directories(folder_ / name);
        ::chmod((folder_ / name).c_str(), 0700);
    }
    // The machine's own sound, camera and Bluetooth devices stay out of the test's graph.
    const auto fragments = folder_ / "config" / "wireplumber";
    fs::create_directories(fragments / "main.lua.d");
    fs::create_directories(fragments / "bluetooth.lua.d");
    writeFile(fragments / "main.lua.d" / "90-tandril-test.lua",
              "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
    writeFile(fragments / "bluetooth.lua.d" / "90-tandril-test.lua", "bluez_monitor.enabled = false\n");
    for (const auto& [name, value] : environment()) ::setenv(name.c_str(), value.c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    startServer();
    startSessionManager();
}

void PipeWireSession::startServer() {
    server_ = spawn("/usr/bin/pipewire", {}, true);
    if (!waitUntil([&] { return fs::exists(runtime_ / "pipewire-0") || !server_->running(); }, 30) ||
        !server_->running())
        throw std::runtime_error("pipewire did not start");
}

void PipeWireSession::restartServer() {
    const bool pulse = pulse_ != nullptr;
    if (pulse_) pulse_->terminate();
    pulse_.reset();
    stopSessionManager();
    server_->terminate();
    server_.reset();
    // The socket goes with the server; a new one says the new server listens.
    waitUntil([&] { return !fs::exists(runtime_ / "pipewire-0"); }, 10);
    startServer();
    startSessionManager();
    if (pulse) startPulseServer();
}

PipeWireSession::~PipeWireSession() {
    if (pulse_) pulse_->terminate();
    if (manager_) manager_->terminate();
    if (server_) server_->terminate();
}

std::map<std::string, std::string> PipeWireSession::environment() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()},
            {"XDG_STATE_HOME", (folder_ / "state").string()},
            {"XDG_CONFIG_HOME", (folder_ / "config").string()},
            {"XDG_DATA_HOME", (folder_ / "data").string()},
            {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
}

std::unique_ptr<process::ChildProcess> PipeWireSession::spawn(const std::string& executable,
                                                              const std::vector<std::string>& arguments,
                                                              bool quiet) const {
    process::SpawnOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment.set = environment();
    options.environment.unset = {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"};
    options.input = process::StandardInput::null;
    options.output = quiet ? process::StandardOutput::null : process::StandardOutput::pipeMerged;
    return process::ChildProcess::spawn(options);
}

void PipeWireSession::waitForMetadata() {
    // Through a connection of this process rather than a tool: the tools bind the metadata, and one
    // killed by a time limit before the session manager answered its bind leaves the server
    // withholding every later change of that metadata from all other clients.
    std::unique_ptr<pipewire::PipeWireConnection> connection;
    const bool ready = waitUntil(
        [&] {
            if (!manager_->running()) return true;
            if (!connection) connection = pipewire::PipeWireConnection::connect("tandril test session");
            // The roundtrip after the bind comes back once the session manager has answered it.
            return connection && connection->hasMetadata() && connection->roundtrip(30);
        },
        30);
    if (!ready || !manager_->running()) throw std::runtime_error("wireplumber did not publish its default metadata");
}

void PipeWireSession::startPulseServer() {
    pulse_ = spawn("/usr/bin/pipewire-pulse", {}, true);
    if (!waitUntil([&] { return fs::exists(runtime_ / "pulse" / "native") || !pulse_->running(); }, 30) ||
        !pulse_->running())
        throw std::runtime_error("pipewire-pulse did not start");
}

void PipeWireSession::addSpeaker(const std::string& name) {
    const auto tool = spawn("/usr/bin/pw-cli",
                            {"create-node", "adapter",
                             "{ factory.name = support.null-audio-sink node.name = \"" + name +
                                 "\" media.class = Audio/Sink audio.position = [ FL FR ] node.driver = true "
                                 "object.linger = true }"},
                            true);
    tool->wait(uptimeNow() + 30);
    std::unique_ptr<pipewire::PipeWireConnection> connection;
    const bool listed = waitUntil(
        [&] {
            if (!connection) connection = pipewire::PipeWireConnection::connect("tandril test speaker");
            if (!connection) return false;
            for (const auto& node : connection->objects(pipewire::nodeType))
                if (node.prop("node.name") == name) return true;
            return false;
        },
        30);
    if (!listed) throw std::runtime_error("the speaker " + name + " did not appear");
}

void PipeWireSession::startSessionManager() {
    manager_ = spawn("/usr/bin/wireplumber", {}, true);
    waitForMetadata();
}

void PipeWireSession::stopSessionManager() {
    if (manager_) manager_->terminate();
    manager_.reset();
}

void PipeWireSession::pauseSessionManager() { manager_->sendSignal(SIGSTOP); }

void PipeWireSession::resumeSessionManager() { manager_->sendSignal(SIGCONT); }

void PipeWireSession::restartSessionManager() {
    stopSessionManager();
    startSessionManager();
}

}  // namespace tandril::test
