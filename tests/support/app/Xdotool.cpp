#include "support/app/Xdotool.h"

#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"

namespace tandril::test {

bool Xdotool::run(const std::vector<std::string>& arguments) const {
    process::SpawnOptions options;
    options.executable = "/usr/bin/xdotool";
    options.arguments = arguments;
    options.environment.set["DISPLAY"] = display_;
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    auto tool = process::ChildProcess::spawn(options);
    const auto status = tool->wait(uptimeNow() + 30);
    if (!status) {
        tool->terminate(2);
        return false;
    }
    return status->success();
}

bool Xdotool::key(const std::string& keys) const { return run({"key", "--delay", "40", keys}); }

bool Xdotool::type(const std::string& text) const { return run({"type", "--delay", "20", "--", text}); }

namespace {
std::vector<std::string> moveTo(QPoint at) { return {"mousemove", std::to_string(at.x()), std::to_string(at.y())}; }
}  // namespace

bool Xdotool::click(QPoint at, int button) const {
    // A plain move, then a short pause for the window under the pointer to see it, then the click.
    auto arguments = moveTo(at);
    arguments.insert(arguments.end(), {"sleep", "0.1", "click", std::to_string(button)});
    return run(arguments);
}

bool Xdotool::drag(QPoint from, QPoint to, int steps) const {
    if (steps < 1) steps = 1;
    std::vector<std::string> arguments = moveTo(from);
    arguments.insert(arguments.end(), {"sleep", "0.1", "mousedown", "1", "sleep", "0.1"});
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        const auto move = moveTo(at);
        arguments.insert(arguments.end(), move.begin(), move.end());
        arguments.insert(arguments.end(), {"sleep", "0.05"});
    }
    arguments.insert(arguments.end(), {"sleep", "0.1", "mouseup", "1"});
    return run(arguments);
}

bool Xdotool::focusWindow(const std::string& title) const {
    return run({"search", "--onlyvisible", "--name", "^" + title + "$", "windowfocus", "--sync"});
}

}  // namespace tandril::test
