#pragma once
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "support/TempHome.h"

namespace tandril::test {

// A main queue on a manual clock, a temporary HOME, and small shell scripts that stand in for the
// cable tool. Processes run in real time; the queue's timers move only when the test advances.
class CableToolFixture : public ::testing::Test {
protected:
    // Writes an executable script; `$D` in its body is the fixture's folder.
    std::string script(const std::string& name, const std::string& body) {
        auto path = folder / name;
        std::ofstream(path) << "#!/bin/sh\nD='" << folder.path().string() << "'\n" << body;
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    void write(const std::string& name, const std::string& content) { std::ofstream(folder / name) << content; }
    std::string read(const std::string& name) { return readFile(folder / name); }
    int lines(const std::string& name) {
        auto text = read(name);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    bool waitFor(const std::function<bool()>& done, double seconds = 20) { return main.runUntil(done, seconds); }
    // Advances the manual clock and runs what became due.
    void advance(double seconds) {
        clock.advance(seconds);
        main.drain();
    }

    TempHome home{"cable-home"};
    TempFolder folder{"cable-tool"};
    ManualClock clock;
    MainQueue main{clock};
    udev::MemoryUsbAttachSource usb;
};

inline std::string deviceJSON(const std::string& id, bool accessory) {
    return std::string(R"({"id":")") + id + R"(","accessory":)" + (accessory ? "true" : "false") + "}";
}

}  // namespace tandril::test
