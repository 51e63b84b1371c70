// The camera area's answers to the real extension installer and attach watcher: the demand loop
// and the attach watch on settle, the camera held back while the installer replaces the
// extension, streaming with a cable camera alone, and the camera logs reaching the app's log.
#include "CameraAreaTwins.h"
#include "app/camera/receive/CameraFrameOutput.h"
#include "app/camera/setup/CameraAttachWatcher.h"
#include "app/camera/setup/CameraExtensionHost.h"
#include "app/camera/setup/CameraExtensionInstaller.h"

namespace tandril::test {
namespace {

struct TwinHost final : CameraExtensionHost {
    std::optional<long long> entry = 7;
    bool owned = true;
    std::filesystem::path executable() const override { return "/app/CameraExtension"; }
    bool bundled() const override { return true; }
    long long bundledVersion() const override { return 7; }
    std::optional<long long> entryVersion() const override { return entry; }
    std::string writeEntry(long long version) override {
        entry = version;
        return {};
    }
    bool installed() const override { return entry.has_value(); }
    std::optional<std::string> entryText() const override { return std::nullopt; }
    std::string restoreEntry(const std::optional<std::string>&) override { return {}; }
    std::string startDetached() override { return {}; }
    std::optional<int> startedProcess() const override { return std::nullopt; }
    std::optional<int> runningProgram() const override { return std::nullopt; }
    bool stop(int) override { return true; }
    bool trusted() const override { return owned; }
};

struct CameraAreaSetup : CameraAreaWorld {
    std::shared_ptr<UserDefaults> setupDefaults =
        std::make_shared<UserDefaults>("setup", std::make_shared<MemoryDefaultsStore>());
    std::shared_ptr<TwinHost> host = std::make_shared<TwinHost>();
    std::shared_ptr<CameraExtensionInstaller> installer;
    std::shared_ptr<CameraAttachWatcher> watcher;
    std::optional<int>& freshViewers = fresh.viewerCount;
    int& freshProbes = fresh.presenceAsked;
    std::function<void()>& duringCheck = fresh.whileViewersAsked;  // runs while the installer asks for viewers

    void SetUp() override {
        CameraAreaWorld::SetUp();
        fresh.listed = true;
        freshViewers = 0;
        installer = CameraExtensionInstaller::create(main, setupDefaults, host);
        installer->bootTime = [] { return 1'700'000'000LL; };
        installer->confirm = [](const CameraExtensionInstaller::Alert&) { return true; };
        watcher = CameraAttachWatcher::create(main, setupDefaults);
        area->wireInstaller(installer);
        area->wireAttachWatcher(watcher);
    }
};

TEST_F(CameraAreaSetup, SettleStartsTheDemandLoopThenTheAttachWatchWithOneListener) {
    installer->updateInstalledIfNewer();  // nothing to replace: settles at once
    EXPECT_GT(area->state().demandInterval, 0);
    EXPECT_TRUE(watcher->attached());
    EXPECT_EQ(count("Tandril Camera attached (start)"), 1);
    installer->owner()->settled();
    EXPECT_EQ(system->watches, 1);
    EXPECT_GT(area->state().demandInterval, 0);

    // A camera program's line and a receive line land under "camera".
    installer->owner()->log("extension line");
    CameraReceiverLog::record()("receiver line");
    EXPECT_EQ(count("extension line"), 1);
    EXPECT_EQ(count("receiver line"), 1);
}

// A relaunch for the camera quits this process only once the new one started, and not from inside
// the answer to the watch; a relaunch that could not start keeps this process running and says so.
TEST_F(CameraAreaSetup, ARelaunchForTheCameraQuitsOnlyOnceTheNewProcessStarted) {
    int quits = 0;
    area->setQuit([&] { ++quits; });
    watcher->owner()->relaunch();
    main.drain();
    EXPECT_EQ(fresh.relaunched, 1);
    EXPECT_EQ(quits, 0) << "quit though the new process never started";
    EXPECT_EQ(count("relaunch for the camera failed to start"), 1);

    fresh.relaunches = true;
    watcher->owner()->relaunch();
    EXPECT_EQ(quits, 0) << "quit from inside the watch's answer";
    main.drain();
    EXPECT_EQ(fresh.relaunched, 2);
    EXPECT_EQ(quits, 1);
}

TEST_F(CameraAreaSetup, WhileTheExtensionIsCheckedForReplacementNoCameraStartsAndOnlyAFreshProcessIsAsked) {
    host->entry = 6;
    link(phoneA);
    bool checked = false;
    duringCheck = [&] {
        checked = true;
        ASSERT_TRUE(installer->quiescing());
        EXPECT_FALSE(area->extensionAvailable());
        EXPECT_EQ(area->cameraBlockReason(phoneA), area->state().extensionMessage);
        const int before = freshProbes;
        system->present = false;  // this process would not see it; only the fresh probe is asked
        EXPECT_TRUE(installer->owner()->isPresent());
        EXPECT_EQ(freshProbes, before + 1);
        system->present = true;
    };
    installer->updateInstalledIfNewer();
    EXPECT_TRUE(checked);
}

// The camera counts as installed once it is listed, or once it is in place with no repair under
// way; never before its autostart entry is written.
TEST_F(CameraAreaSetup, TheCameraCountsAsInstalledWhenListedOrInPlaceOutsideARepair) {
    system->present = false;
    host->entry.reset();
    EXPECT_FALSE(area->extensionInstalled()) << "a camera never installed counts as installed";
    host->entry = 7;
    EXPECT_TRUE(area->extensionInstalled());
    installer->owner()->recovery(CameraRecovery::Phase::stuck);
    EXPECT_FALSE(area->extensionInstalled()) << "a camera under repair counts as in place";
    system->present = true;
    EXPECT_TRUE(area->extensionInstalled()) << "a listed camera counts as missing";
}

// The row that offers the install again gives the reason the last one failed.
TEST_F(CameraAreaSetup, AFailedInstallsReasonReachesTheArea) {
    EXPECT_EQ(area->installFailure(), std::nullopt);
    host->owned = false;  // a camera program another user could change
    installer->requestActivation();
    ASSERT_TRUE(installer->installFailure());
    EXPECT_EQ(area->installFailure(), installer->installFailure());
}

TEST_F(CameraAreaSetup, StatusRecoveryAndStreamingReachTheArea) {
    installer->owner()->status("Tandril Camera is ready.");
    EXPECT_EQ(area->state().extensionMessage, "Tandril Camera is ready.");
    installer->owner()->recovery(CameraRecovery::Phase::fixing);
    EXPECT_TRUE(area->needsRestart());
    area->enableMacCamera();  // the flow is busy: nothing changes
    EXPECT_EQ(area->state().recovery, CameraRecovery::Phase::fixing);

    EXPECT_FALSE(installer->owner()->hostStreaming());
    selected = cable;
    area->startUSBCamera();
    EXPECT_TRUE(installer->owner()->hostStreaming());
    EXPECT_EQ(installer->owner()->runningProcess(), 4242);
}

}  // namespace
}  // namespace tandril::test
