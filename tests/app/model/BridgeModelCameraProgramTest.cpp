// The installed camera program as the app keeps it: the model's camera setup on a private PipeWire,
// with the real camera program in an app tree of the test's own and its autostart entry in place.
// A program that ends, however it ends, comes back within seconds with its camera, the setup never
// reads the camera as missing meanwhile, and a camera app that opens the phone's camera afterwards
// starts it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "ModelFixture.h"
#include "app/camera/area/CameraAreaTwins.h"
#include "app/camera/area/PipeWireCameraSystem.h"
#include "app/camera/protocol/CameraControlCodec.h"
#include "app/camera/setup/CameraExtensionHost.h"
#include "app/views/BridgeModelMenuSource.h"
#include "app/views/DeviceMenuState.h"
#include "platform/process/ChildProcess.h"
#include "support/pipewire/CameraProgram.h"
#include "support/pipewire/PipeWireSession.h"
#include "webcam/CameraProducerAuthorization.h"
#include "webcam/CameraRoster.h"

namespace tandril::model_test {
namespace {

namespace fs = std::filesystem;

struct ModelCameraProgram : ModelFixture {
    std::unique_ptr<test::PipeWireSession> pipewire = std::make_unique<test::PipeWireSession>();
    test::TempFolder folder{"camera-app"};
    std::shared_ptr<LinuxCameraExtensionHost> host;
    std::vector<std::shared_ptr<test::TwinWifiRun>> runs;
    std::unique_ptr<process::ChildProcess> viewer;
    test::DeviceIdentity phone = trust("Pixel");
    std::string fp = phone.fingerprint();
    std::optional<test::DeviceControlChannel> channel;

    void SetUp() override {
        // The app tree the host reads: the built camera program at its place, its version and a
        // producer setting naming this test program, which feeds it.
        const fs::path root = folder / "Tandril.app";
        host = std::make_shared<LinuxCameraExtensionHost>(root);
        fs::create_directories(host->executable().parent_path());
        std::error_code error;
        fs::create_hard_link(test::CameraProgram::built(), host->executable(), error);
        if (error) fs::copy_file(test::CameraProgram::built(), host->executable());
        std::ofstream(host->executable().parent_path() / "version") << "9\n";
        std::ofstream(host->executable().parent_path() / "producer")
            << *CameraProducerAuthorization::executablePath(::getpid()) << "\n";
        // Installed at an earlier login; the program is not running now.
        ASSERT_EQ(host->writeEntry(9), "");

        start();
        model->startUp();
        main.drain();
        model->devicePermissions().changeCameraSwitches(
            [this](CameraSwitches& switches, UserDefaults* store) { switches.set(fp, true, store); });
        model->camera().setRunMakers(
            [this](const CameraControlChannel& linked, std::function<void(const CameraControlMessage&)> send) {
                auto run = std::make_shared<test::TwinWifiRun>();
                run->channelValue = linked;
                run->sender = std::move(send);
                runs.push_back(run);
                return run;
            },
            nullptr, nullptr);
        channel = link(phone);
        ASSERT_TRUE(channel);
        ASSERT_TRUE(channel->send(CameraControlMessage{CameraControlMessage::Capabilities{}}.json()));
        ASSERT_TRUE(main.runUntil([&] { return row(fp) && row(fp)->cameraSupported; }, 15));
    }

    void TearDown() override {
        viewer.reset();
        stopModel();
        // The program outlives the app, as it does at a person's desk: the test ends it.
        for (int i = 0; i < 5; ++i)
            if (const auto pid = host->runningProgram()) host->stop(*pid);
        pipewire.reset();
    }

    void launchApp() {
        model->startCameraSetup(std::make_shared<PipeWireCameraSystem>(), host,
                                [](const CameraExtensionInstaller::Alert&) { return false; }, [] {});
    }

    // Settings' Camera Extension row, read afresh as its timer would.
    PermissionState setupRow() {
        model->devicePermissions().macSetup().refresh();
        return model->devicePermissions().macSetup().states.get().at(PermissionID::macCameraExtension);
    }
};

// The program ends by a kill and by a crash mid-session: each time the app starts it again within a
// few seconds, its camera is listed again, and neither Settings nor the device menu ever ask for an
// install meanwhile. Afterwards a camera app opening the phone's camera starts it.
TEST_F(ModelCameraProgram, AnEndedCameraProgramComesBackAndTheCameraNeverReadsAsUninstalled) {
    BridgeModelMenuSource menu(model);
    DeviceMenuState menuState(menu);
    const auto menuAsksForInstall = [&] {
        const auto row = menuState.cameraRow();
        const bool offersInstall = std::any_of(row.trailing.begin(), row.trailing.end(), [](const DeviceMenuState::CameraControl& c) {
            return c.kind == DeviceMenuState::CameraControl::Kind::enableMacCamera;
        });
        return offersInstall || row.notice.has_value() || row.detail.find("Enable") != std::string::npos ||
               menu.permissionGaps(MenuPermissionFeature::camera, MenuPermissionRoute::wifi, fp, std::nullopt)
                   .required.has_value();
    };
    launchApp();
    EXPECT_EQ(setupRow(), PermissionState::allowed) << "the entry is in place: installed";
    // At the launch the app starts the installed program the login did not keep running.
    ASSERT_TRUE(main.runUntil([&] { return model->camera().extensionAvailable(); }, 20)) << log();
    for (const int signal : {SIGKILL, SIGSEGV}) {
        const auto before = host->runningProgram();
        ASSERT_TRUE(before);
        ASSERT_EQ(::kill(*before, signal), 0);
        const auto killed = std::chrono::steady_clock::now();
        ASSERT_TRUE(main.runUntil([&] { return !model->camera().extensionAvailable(); }, 10));
        bool askedForInstall = false;
        ASSERT_TRUE(main.runUntil(
            [&] {
                askedForInstall = askedForInstall || setupRow() != PermissionState::allowed || menuAsksForInstall();
                return model->camera().extensionAvailable();
            },
            10))
            << log();
        const double back = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        EXPECT_LT(back, 5) << "signal " << signal;
        EXPECT_FALSE(askedForInstall) << "signal " << signal;
        const auto after = host->runningProgram();
        ASSERT_TRUE(after);
        EXPECT_NE(*after, *before);
    }
    const std::string text = log();
    EXPECT_NE(text.find("camera program ended"), std::string::npos) << text;

    // The roster reaches the new program, which lists the phone's camera; a camera app opening it
    // starts the phone's camera.
    ASSERT_TRUE(main.runUntil(
        [&] {
            const auto counts = model->camera().viewerCounts();
            return counts && counts->contains(fp);
        },
        20))
        << log();
    viewer = pipewire->spawn("/usr/bin/gst-launch-1.0",
                             {"-q", "pipewiresrc", "target-object=" + CameraRoster::deviceID(fp).upper(),
                              "stream-properties=props,media.type=Video,media.category=Capture,media.role=Camera",
                              "num-buffers=1", "!", "fakesink"},
                             true);
    EXPECT_TRUE(main.runUntil([&] { return !runs.empty(); }, 20)) << log();
}

// A program that ends before its camera is listed would end the same way at once again: it is
// started again after a pause that doubles each time (half a second, then one, then two), never
// in a loop as fast as it ends.
TEST_F(ModelCameraProgram, AProgramThatEndsBeforeItsCameraIsListedIsStartedAgainAfterGrowingPauses) {
    // In the camera program's place, one that ends a moment after it starts.
    fs::remove(host->executable());
    std::ofstream(host->executable()) << "#!/bin/sh\nsleep 0.3\n";
    fs::permissions(host->executable(), fs::perms::owner_all);
    const std::size_t before = log().size();
    launchApp();
    std::vector<std::chrono::steady_clock::time_point> starts;
    ASSERT_TRUE(main.runUntil(
        [&] {
            const std::string text = log();
            std::size_t seen = 0;
            for (auto at = text.find("camera program started", before); at != std::string::npos;
                 at = text.find("camera program started", at + 1))
                ++seen;
            while (starts.size() < seen) starts.push_back(std::chrono::steady_clock::now());
            return seen >= 4;
        },
        30))
        << log();
    // The three pauses alone come to 3.5 s between the first start and the fourth.
    const double between = std::chrono::duration<double>(starts[3] - starts[0]).count();
    EXPECT_GE(between, 3.5) << log();
}

// A program the login's autostart started is kept as it runs: the launch starts no second one, and
// that one's end is followed like any other.
TEST_F(ModelCameraProgram, TheProgramTheLoginStartedIsKeptNotJoinedByASecond) {
    ASSERT_EQ(host->startDetached(), "");
    const auto first = host->startedProcess();
    ASSERT_TRUE(first);
    const auto programs = [&] {
        int found = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            found += fs::read_symlink(entry.path() / "exe", error) == host->executable();
        }
        return found;
    };
    launchApp();
    ASSERT_TRUE(main.runUntil([&] { return model->camera().extensionAvailable(); }, 20)) << log();
    ASSERT_TRUE(main.runUntil([&] { return log().find("camera program running pid=" + std::to_string(*first)) != std::string::npos; }, 20))
        << log();
    EXPECT_EQ(programs(), 1);
    EXPECT_EQ(log().find("camera program started"), std::string::npos) << log();
    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    ASSERT_TRUE(main.runUntil([&] { return log().find("camera program started") != std::string::npos; }, 10)) << log();
    ASSERT_TRUE(main.runUntil([&] { return model->camera().extensionAvailable(); }, 10)) << log();
    EXPECT_EQ(programs(), 1);
}

}  // namespace
}  // namespace tandril::model_test
