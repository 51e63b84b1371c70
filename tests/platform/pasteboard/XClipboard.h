#pragma once
#include <QGuiApplication>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"
#include "support/app/VirtualDisplay.h"

// A private X server with this process as one Qt client on it, and xclip as the other: it copies
// (and keeps serving its copy until someone else copies) and reads what this process offers.
namespace tandril::pasteboard_test {

class XSession {
public:
    XSession() {
        setenv("DISPLAY", display_.name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "tandril-clipboard-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    ~XSession() {
        endClients();
        app_.reset();
    }

    // Ends the xclip clients and removes their files; the application and its X server stay.
    void endClients() {
        copier_.reset();
        previous_.clear();
        home_.reset();
    }

    const std::string& display() const { return display_.name(); }

    // Runs Qt's event loop until `done` or `seconds` pass.
    template <class F>
    bool pumpUntil(F done, double seconds = 20) {
        const double end = uptimeNow() + seconds;
        while (!done()) {
            if (uptimeNow() > end) return false;
            QGuiApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // xclip takes the clipboard with `bytes` under `target` and serves it until replaced.
    bool copy(const std::string& target, const std::string& bytes) {
        const std::string file = home_->root().string() + "/copy-" + std::to_string(++files_);
        std::ofstream(file, std::ios::binary) << bytes;
        // The previous copier stays until the new one has taken over: it ends by itself then, and
        // the clipboard is never empty in between.
        if (copier_) previous_.push_back(std::move(copier_));
        process::SpawnOptions options;
        options.executable = "/usr/bin/xclip";
        options.arguments = {"-quiet", "-selection", "clipboard", "-t", target, "-i", file};
        options.environment.set["DISPLAY"] = display();
        options.input = process::StandardInput::null;
        options.output = process::StandardOutput::null;
        copier_ = process::ChildProcess::spawn(options);
        return true;
    }

    // What xclip reads from the clipboard under `target` (TARGETS lists the offered types), while
    // this process keeps answering; none when xclip fails.
    std::optional<std::string> read(const std::string& target) {
        const std::string file = home_->root().string() + "/read-" + std::to_string(++files_);
        process::SpawnOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", "exec /usr/bin/xclip -selection clipboard -o -t \"$1\" > \"$2\"", "sh", target, file};
        options.environment.set["DISPLAY"] = display();
        options.input = process::StandardInput::null;
        options.output = process::StandardOutput::null;
        auto reader = process::ChildProcess::spawn(options);
        std::optional<process::ExitStatus> status;
        if (!pumpUntil([&] { return (status = reader->tryWait()).has_value(); })) return std::nullopt;
        if (!status->success()) return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    test::VirtualDisplay display_;
    std::optional<test::TempHome> home_{std::in_place};
    std::unique_ptr<QGuiApplication> app_;
    std::unique_ptr<process::ChildProcess> copier_;
    std::vector<std::unique_ptr<process::ChildProcess>> previous_;
    int files_ = 0;
};

}  // namespace tandril::pasteboard_test
