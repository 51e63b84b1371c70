#pragma once
// The cable tool's test build as the app finds it: a script in a test folder that runs the
// build, where detect runs see the accessory without the companion's link and every other run
// gets it, and the one cable that detect then reports. Header only: the tests that use it already
// link the cable controller.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/usb/CableTransportController.h"
#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"

namespace tandril::test {

struct CableTestbed {
    std::string tool;  // the script the app is given as its cable tool
    std::string id;    // the cable detect reports
};

// Writes the script into `folder`, points the environment at the companion's link with the
// accessory's serial, and runs detect once; none when detect does not report exactly one cable.
inline std::optional<CableTestbed> makeCableTestbed(const std::filesystem::path& folder, const std::string& testbed,
                                                    const std::string& linkPath, const std::string& serial,
                                                    ScopedEnvironment& environment) {
    CableTestbed out;
    out.tool = (folder / "cable_agent").string();
    std::ofstream(out.tool) << "#!/bin/sh\nif [ \"$1\" = detect ]; then CABLE_TESTBED_LINK= exec '" << testbed
                            << "' \"$@\"; fi\nexec '" << testbed << "' \"$@\"\n";
    ::chmod(out.tool.c_str(), 0755);
    environment.set("CABLE_TESTBED_LINK", linkPath);
    environment.set("CABLE_TESTBED_SERIAL", serial);
    process::SpawnOptions detect;
    detect.executable = testbed;
    detect.arguments = {"detect"};
    detect.environment.set = {{"CABLE_TESTBED_LINK", ""}};
    detect.input = process::StandardInput::null;
    detect.output = process::StandardOutput::pipeSeparate;
    const auto report = CableTransportController::readDetectReport(process::run(detect, 4096, 10, 1).output, false, true);
    if (!report.valid || report.devices.size() != 1) return std::nullopt;
    out.id = report.devices[0].id;
    return out;
}

}  // namespace tandril::test
