#include <gtest/gtest.h>

#include <algorithm>

#include "support/XServer.h"
#include "display-state/PhysicalDisplayRestore.h"
#include "display-state/PhysicalDisplaySnapshot.h"
#include "display-state/SnapshotComparison.h"
#include "platform/dispatch/Clock.h"
#include "platform/display/X11DisplaySystem.h"
#include "platform/process/ChildProcess.h"
#include "support/Facility.h"

namespace tandril::displaystate {
namespace {

struct Run {
    int code = -1;
    std::string out, err;
};

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

Run keeper(const std::vector<std::string>& arguments, const std::optional<std::string>& display) {
    process::SpawnOptions options;
    options.executable = std::string(TANDRIL_HELPERS_DIR) + "/display-keeper";
    options.arguments = arguments;
    if (display)
        options.environment.set["DISPLAY"] = *display;
    else
        options.environment.set["DISPLAY"] = ":65000";  // nothing listens there
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    auto child = process::ChildProcess::spawn(options);
    Run run;
    run.out = drain(child->outputFd());
    run.err = drain(child->errorFd());
    auto status = child->wait(uptimeNow() + 60);
    if (status && status->exited) run.code = status->code;
    return run;
}

TEST(DisplayKeeper, UsageErrors) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--edr", "extra"}, {"-x"}, {"--EDR"}}) {
        auto run = keeper(arguments, std::nullopt);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, "usage: display-keeper [--edr]\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(DisplayKeeper, NoServerIsAnUnavailableSnapshot) {
    auto run = keeper({}, std::nullopt);
    EXPECT_EQ(run.code, 3);
    auto snapshot = json::parse(run.out);
    EXPECT_EQ(snapshot["status"], "unavailable");
    EXPECT_EQ(snapshot["reason"], "CGGetOnlineDisplayList failed");
    // The number of the failure, the general one as no X server answered to give its own.
    EXPECT_EQ(snapshot["cgError"], 1);
    EXPECT_TRUE(snapshot["displays"].empty());
}

TEST(DisplayKeeper, SnapshotsXvfb) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    auto run = keeper({"--edr"}, server->display());
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(run.out.back(), '\n');
    auto snapshot = json::parse(run.out);
    EXPECT_EQ(snapshot["status"], "available");
    ASSERT_EQ(snapshot["displays"].size(), 1u);
    EXPECT_TRUE(physicalDisplayBaselineIsUsable(snapshot));
    const auto& display = snapshot["displays"].begin().value();
    EXPECT_EQ(display["mode"]["value"]["pixelWidth"], 1280);
    EXPECT_EQ(display["hdr"]["value"], (json{{"supported", false}, {"enabled", 0}}));

    auto plain = keeper({}, server->display());
    EXPECT_EQ(plain.code, 0);
    auto withoutEdr = json::parse(plain.out);
    EXPECT_EQ(withoutEdr["displays"].begin().value()["edrHeadroom"]["reason"], "AppKit EDR observation disabled");
    EXPECT_FALSE(physicalDisplayBaselineIsUsable(withoutEdr));
}

TEST(DisplayKeeper, SnapshotChangeRestoreOnTheDummyDriver) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    auto system = display::X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);

    auto run = keeper({"--edr"}, server->display());
    ASSERT_EQ(run.code, 0) << run.err;
    const json baseline = json::parse(run.out);
    ASSERT_EQ(baseline["displays"].size(), 2u);
    ASSERT_TRUE(physicalDisplayBaselineIsUsable(baseline));
    EXPECT_EQ(comparePhysicalDisplaySnapshots(baseline, physicalDisplaySnapshot(*system, true))["status"], "unchanged");

    const display::DisplayID main = system->mainDisplay();
    auto modes = system->modes(main);
    auto small = std::find_if(modes.begin(), modes.end(),
                              [](const display::Mode& m) { return m.pixelWidth == 1280 && m.pixelHeight == 720; });
    ASSERT_NE(small, modes.end());
    auto configuration = system->beginConfiguration();
    ASSERT_EQ(configuration->setMode(main, *small), 0);
    ASSERT_EQ(configuration->complete(display::Configuration::Scope::app), 0);

    const std::string mainUUID = *system->uuid(main);
    auto after = json::parse(keeper({"--edr"}, server->display()).out);
    auto comparison = comparePhysicalDisplaySnapshots(baseline, after);
    EXPECT_EQ(comparison["status"], "changed");
    EXPECT_EQ(comparison["displays"][mainUUID]["mode"], "changed");
    EXPECT_FALSE(physicalRestoreVerified(baseline, after, false));

    std::vector<std::string> lines;
    bool unverified = true;
    auto actions = restorePhysicalMirrorAndMode(*system, baseline, unverified,
                                                [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(actions, std::optional<std::string>("mode"));
    EXPECT_FALSE(unverified);
    EXPECT_TRUE(lines.empty());
    auto restored = json::parse(keeper({"--edr"}, server->display()).out);
    EXPECT_EQ(comparePhysicalDisplaySnapshots(baseline, restored)["status"], "unchanged");
    EXPECT_TRUE(physicalRestoreVerified(baseline, restored, false));

    // A position change shows as a changed origin; restoring leaves positions to the arrangement.
    auto ids = system->activeDisplays(32).ids;
    const display::DisplayID other = ids[0] == main ? ids[1] : ids[0];
    configuration = system->beginConfiguration();
    ASSERT_EQ(configuration->setOrigin(other, 0, 1080), 0);
    ASSERT_EQ(configuration->complete(display::Configuration::Scope::app), 0);
    auto moved = comparePhysicalDisplaySnapshots(baseline, physicalDisplaySnapshot(*system, true));
    EXPECT_EQ(moved["displays"][*system->uuid(other)]["origin"], "changed");
    EXPECT_EQ(moved["displays"][mainUUID]["origin"], "unchanged");
}

}  // namespace
}  // namespace tandril::displaystate
