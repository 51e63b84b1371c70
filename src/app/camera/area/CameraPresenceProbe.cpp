#include "app/camera/area/CameraPresenceProbe.h"

#include "platform/process/ChildProcess.h"

namespace tandril {

using namespace process;

namespace CameraPresenceProbe {

std::optional<int> run(const std::string& executable, const std::string& probeArgument, Seconds limit) {
    if (executable.empty()) return std::nullopt;
    SpawnOptions options;
    options.executable = executable;
    options.arguments = {probeArgument};
    options.input = StandardInput::null;
    options.output = StandardOutput::null;
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!child) return std::nullopt;
    const auto status = child->wait(uptimeNow() + limit);
    if (!status) {
        child->terminate(0.5);
        return std::nullopt;
    }
    if (!status->exited) return std::nullopt;
    return status->code;
}

bool present(const std::string& executable, Seconds limit) { return run(executable, argument, limit) == 0; }

std::optional<int> viewers(const std::string& executable, Seconds limit) {
    const auto status = run(executable, viewersArgument, limit);
    if (!status || *status == 255) return std::nullopt;
    return status;
}

}  // namespace CameraPresenceProbe

namespace CameraRelaunch {

std::string script(int pid) {
    std::string text = "( while /bin/kill -0 ";
    text += std::to_string(pid);
    text += " 2>/dev/null; do /bin/sleep 0.2; done; exec \"$0\" ) </dev/null >/dev/null 2>&1 &";
    return text;
}

bool launch(const std::string& executable, int pid) {
    if (executable.empty()) return false;
    SpawnOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script(pid), executable};
    options.input = StandardInput::null;
    options.output = StandardOutput::null;
    try {
        auto child = ChildProcess::spawn(options);
        if (!child) return false;
        // The shell leaves its waiting subshell behind and ends at once.
        const auto status = child->wait(uptimeNow() + 5);
        return status && status->success();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace CameraRelaunch

}  // namespace tandril
