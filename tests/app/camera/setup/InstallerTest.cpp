#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/camera/setup/CameraExtensionInstaller.h"
#include "platform/dispatch/MainQueue.h"

namespace tandril {

namespace installer_test {

using Phase = CameraRecovery::Phase;

// The system as the installer sees it: what the app carries, the autostart entry, the running
// camera program and what starting or stopping one did.
struct FakeHost final : CameraExtensionHost {
    bool carried = true, vouched = true;
    long long carriedVersion = 7;
    std::optional<long long> entry;
    std::string startError, entryError;
    bool stops = true;
    std::vector<std::string> calls;
    std::optional<int> started;
    // The program a start runs as, and the one running now as a look through the processes finds it.
    int startsAs = 4242;
    std::optional<int> program;

    std::filesystem::path executable() const override { return "/app/CameraExtension"; }
    bool bundled() const override { return carried; }
    long long bundledVersion() const override { return carriedVersion; }
    std::optional<long long> entryVersion() const override { return entry; }
    std::string writeEntry(long long version) override {
        calls.push_back("entry " + std::to_string(version));
        if (entryError.empty()) entry = version;
        return entryError;
    }
    bool installed() const override { return carried && entry.has_value(); }
    std::optional<std::string> entryText() const override {
        return entry ? std::optional<std::string>("version " + std::to_string(*entry)) : std::nullopt;
    }
    std::string restoreEntry(const std::optional<std::string>& text) override {
        calls.push_back(text ? "restore " + *text : "remove entry");
        entry = text ? std::optional<long long>(std::stoll(text->substr(8))) : std::nullopt;
        return {};
    }
    std::string startDetached() override {
        calls.push_back("start");
        if (startError.empty()) program = started = startsAs;
        return startError;
    }
    std::optional<int> startedProcess() const override { return started; }
    std::optional<int> runningProgram() const override { return program; }
    bool stop(int pid) override {
        calls.push_back("stop " + std::to_string(pid));
        if (stops && program == pid) program.reset();
        return stops;
    }
    bool trusted() const override { return vouched; }
};

struct Rig {
    // The camera as the rig's fields say, and what the installer tells it.
    struct Owner final : CameraInstallerOwner {
        explicit Owner(Rig& rig) : rig(rig) {}
        Rig& rig;
        bool isPresent() override { return rig.present; }
        bool inThisApp() override { return rig.here; }
        std::optional<int> viewers() override { return rig.viewers; }
        bool hostStreaming() override { return rig.streaming; }
        std::optional<int> runningProcess() override { return rig.running; }
        void status(const std::string& s) override { rig.statuses.push_back(s); }
        void log(const std::string& s) override { rig.lines.push_back(s); }
        void recovery(Phase p) override { rig.phases.push_back(p); }
        void settled() override { ++rig.settled; }
        void quiesce() override { ++rig.quiesced; }
    };

    ManualClock clock{100};
    MainQueue main{clock};
    std::shared_ptr<MemoryDefaultsStore> store = std::make_shared<MemoryDefaultsStore>();
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>("test", store);
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<CameraExtensionInstaller> installer;
    std::vector<std::string> statuses, lines, alerts;
    std::vector<Phase> phases;
    bool present = false, here = true, streaming = false, answer = true;
    std::optional<int> viewers, running;
    int settled = 0, quiesced = 0;
    long long boot = 1'700'000'000;

    Rig() { make(); }
    void make() {
        installer = CameraExtensionInstaller::create(main, defaults, host);
        installer->setOwner(std::make_shared<Owner>(*this));
        installer->confirm = [this](const CameraExtensionInstaller::Alert& alert) {
            alerts.push_back(alert.message + " | " + alert.informative);
            return answer;
        };
        installer->bootTime = [this] { return boot; };
    }
    void advance(double seconds) {
        clock.advance(seconds);
        main.drain();
    }
};

TEST(CameraExtensionInstaller, LaunchUpdateWaitsForViewersThenReplacesTheRunningProgram) {
    Rig rig;
    rig.present = true;
    rig.host->entry = 6;
    rig.viewers = 1;
    rig.running = 4242;
    rig.installer->updateInstalledIfNewer();
    EXPECT_EQ(rig.lines, std::vector<std::string>{"extension 6 → bundled 7: waiting until no camera app uses Tandril Camera"});
    EXPECT_EQ(rig.settled, 1);
    rig.advance(10);
    rig.advance(10);
    EXPECT_EQ(rig.lines.size(), 1u);
    EXPECT_TRUE(rig.host->calls.empty());

    rig.viewers = 0;
    rig.advance(10);  // the check replaces, and the request runs in the same turn
    EXPECT_EQ(rig.lines.at(1), "extension 6 → bundled 7: nothing holds it (viewers 0), replacing");
    EXPECT_EQ(rig.quiesced, 1);
    EXPECT_EQ(rig.installer->lastReplaceQuiet(), true);
    EXPECT_EQ(rig.statuses, (std::vector<std::string>{"Waiting for Tandril Camera to start…",
                                                      "Starting Tandril Camera…", "Tandril Camera is ready."}));
    EXPECT_EQ(rig.host->calls, (std::vector<std::string>{"entry 7", "stop 4242", "start"}));
    EXPECT_EQ(rig.lines.at(2), "extension 6 → bundled 7: replacing");
    EXPECT_EQ(rig.lines.at(3), "extension update completed");
    EXPECT_EQ(rig.installer->enabledVersionKnown(), 7);
    EXPECT_FALSE(rig.installer->quiescing());
    EXPECT_EQ(rig.settled, 2);
    EXPECT_TRUE(rig.alerts.empty());
}

TEST(CameraExtensionInstaller, LaunchUpdateDecisions) {
    {
        SCOPED_TRACE("viewers unlisted, nothing streams: replaced at once, already quiescing");
        Rig rig;
        rig.present = true;
        rig.host->entry = 6;
        rig.installer->updateInstalledIfNewer();
        EXPECT_EQ(rig.lines.at(0), "extension 6 → bundled 7: nothing holds it (viewers unlisted), replacing");
        EXPECT_EQ(rig.quiesced, 0);
    }
    for (const std::optional<long long> enabled : {std::optional<long long>(7), std::optional<long long>(8),
                                                   std::optional<long long>()}) {
        SCOPED_TRACE(enabled.value_or(-1));
        Rig rig;
        rig.present = true;
        rig.host->entry = enabled;
        rig.installer->updateInstalledIfNewer();
        rig.main.drain();
        EXPECT_EQ(rig.settled, 1);
        EXPECT_TRUE(rig.host->calls.empty());
    }
    {
        SCOPED_TRACE("an entry without listed nodes is no enabled version");
        Rig rig;
        rig.host->entry = 6;
        rig.installer->updateInstalledIfNewer();
        EXPECT_EQ(rig.settled, 1);
        EXPECT_TRUE(rig.host->calls.empty());
    }
    for (const bool outside : {false, true}) {
        SCOPED_TRACE(outside ? "outside the install place" : "while the person's activation is under way");
        Rig rig;
        rig.host->entry = 6;
        if (outside) rig.installer->installedAppOverride = false;
        else rig.installer->requestActivation();  // asked, and its request waits for the main queue
        EXPECT_EQ(rig.installer->activeRequest() != nullptr, !outside);
        rig.present = true;
        rig.installer->updateInstalledIfNewer();
        EXPECT_EQ(rig.settled, 1);
        EXPECT_FALSE(rig.installer->quiescing());
        EXPECT_TRUE(rig.lines.empty()) << rig.lines.front();
        rig.main.drain();
        // Only the activation, as the person asked for it.
        EXPECT_EQ(rig.host->calls, outside ? std::vector<std::string>() : std::vector<std::string>({"entry 7", "start"}));
        EXPECT_EQ(rig.lines.empty() ? "" : rig.lines.front(), outside ? "" : "extension activation completed");
    }
}

TEST(CameraExtensionInstaller, UserActivationRefusesWhatItCannotInstall) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> setUp;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"not carried", [](Rig& r) { r.host->carried = false; },
         "The Tandril camera extension is missing from this app build."},
        {"not vouched for", [](Rig& r) { r.host->vouched = false; },
         "This copy of Tandril can\u2019t install its camera: its camera program must belong to you or the system, and no one else may change it."},
        {"outside the install place", [](Rig& r) { r.installer->installedAppOverride = false; },
         "Camera setup needs the installed Tandril app."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.setUp(rig);
        rig.installer->requestActivation();
        rig.main.drain();
        EXPECT_EQ(rig.statuses, std::vector<std::string>{c.status});
        EXPECT_EQ(rig.installer->installFailure(), c.status);
        EXPECT_TRUE(rig.host->calls.empty());
    }
}

TEST(CameraExtensionInstaller, UserActivationAsksFirstAndWaitsForTheCamera) {
    Rig rig;
    rig.answer = false;
    rig.installer->requestActivation();
    EXPECT_EQ(rig.alerts.size(), 1u);
    EXPECT_EQ(rig.alerts[0].rfind("Enable Tandril Camera? | Tandril will start its own camera program", 0), 0u);
    EXPECT_TRUE(rig.statuses.empty());  // cancelled: nothing

    rig.answer = true;
    rig.installer->requestActivation();
    rig.installer->requestActivation();
    EXPECT_EQ(rig.statuses.back(), "Camera setup is already waiting for Tandril Camera to start.");
    rig.main.drain();
    EXPECT_EQ(rig.host->calls, (std::vector<std::string>{"entry 7", "start"}));
    EXPECT_EQ(rig.statuses.back(), "Starting Tandril Camera…");
    rig.advance(2);
    rig.present = true;
    rig.clock.advance(1.5);
    rig.advance(0.5);
    EXPECT_EQ(rig.lines.back(), "Tandril Camera present 4 s after the activation (quiet replace: n/a)");
    EXPECT_EQ(rig.statuses.back(), "Tandril Camera is ready.");
    EXPECT_EQ(rig.installer->recovery().phase(), Phase::none);

    // Already listed with this version: ready at once, no question.
    rig.alerts.clear();
    rig.installer->requestActivation();
    EXPECT_TRUE(rig.alerts.empty());
    EXPECT_EQ(rig.statuses.back(), "Tandril Camera is ready.");
}

TEST(CameraExtensionInstaller, ReplacingARunningProgramIsTheUsersChoiceAndFailuresAreSaid) {
    Rig rig;
    rig.running = 77;
    rig.host->entry = 7;
    rig.answer = true;
    rig.installer->requestActivation();  // the question to enable
    rig.answer = false;
    rig.main.drain();  // the question to replace, declined
    EXPECT_EQ(rig.alerts.back(), "Update Tandril Camera? | Replace camera extension version 7 with 7?");
    EXPECT_EQ(rig.statuses.back(), "Couldn\u2019t enable Tandril Camera: the running camera program was kept");
    EXPECT_EQ(rig.host->calls, std::vector<std::string>{});
    EXPECT_FALSE(rig.installer->activeRequest());

    rig.answer = true;
    rig.host->startError = "the camera program could not be started: No such file or directory";
    rig.installer->requestActivation();
    rig.main.drain();
    EXPECT_EQ(rig.statuses.back(),
              "Couldn\u2019t enable Tandril Camera: the camera program could not be started: No such file or directory");
    // The entry the failed install wrote gives way to the one before it.
    EXPECT_EQ(rig.host->calls, (std::vector<std::string>{"entry 7", "stop 77", "start", "restore version 7"}));
    EXPECT_EQ(rig.host->entry, 7);

    // A program that will not end: the same.
    rig.host->calls.clear();
    rig.host->entry = 6;
    rig.host->startError.clear();
    rig.host->stops = false;
    rig.installer->requestActivation();
    rig.main.drain();
    EXPECT_EQ(rig.statuses.back(), "Couldn\u2019t enable Tandril Camera: the running camera program did not end");
    EXPECT_EQ(rig.installer->installFailure(), rig.statuses.back());
    EXPECT_EQ(rig.host->calls, (std::vector<std::string>{"entry 7", "stop 77", "restore version 6"}));

    // An entry that cannot be written: the running program is neither ended nor replaced.
    rig.host->calls.clear();
    rig.host->stops = true;
    rig.host->entryError = "the autostart entry could not be written: No space left on device";
    rig.installer->requestActivation();
    rig.main.drain();
    EXPECT_EQ(rig.statuses.back(), "Couldn\u2019t enable Tandril Camera: the autostart entry could not be written: No space left on device");
    EXPECT_EQ(rig.host->calls, std::vector<std::string>{"entry 7"});
    EXPECT_EQ(rig.host->entry, 6);
    EXPECT_FALSE(rig.installer->activeRequest());

    // An automatic update that fails is only logged.
    Rig automatic;
    automatic.present = true;
    automatic.host->entry = 6;
    automatic.running = 5;
    automatic.host->stops = false;
    automatic.installer->updateInstalledIfNewer();
    automatic.main.drain();
    EXPECT_EQ(automatic.lines.back(), "extension update ended: 3 the running camera program did not end");
    EXPECT_EQ(automatic.statuses.back(), "Waiting for Tandril Camera to start…");
    EXPECT_EQ(automatic.installer->installFailure(), std::nullopt);  // nobody asked for it
    EXPECT_FALSE(automatic.installer->quiescing());
}

// A first install whose camera is never listed leaves nothing behind: the program it started is
// ended, the entry it wrote removed, and the install is offered again.
TEST(CameraExtensionInstaller, AFirstInstallWhoseCameraNeverComesIsUndone) {
    Rig rig;
    rig.installer->requestActivation();
    rig.main.drain();
    EXPECT_EQ(rig.host->calls, (std::vector<std::string>{"entry 7", "start"}));
    EXPECT_TRUE(rig.installer->awaitingCamera());
    EXPECT_FALSE(rig.installer->installed()) << "a first install counts as done before its camera came";
    // While it waits, a second install is not started.
    rig.installer->requestActivation();
    EXPECT_EQ(rig.statuses.back(), "Camera setup is already waiting for Tandril Camera to start.");
    rig.main.drain();
    EXPECT_EQ(rig.host->calls.size(), 2u);
    for (int i = 0; i < 10; ++i) rig.advance(2);
    EXPECT_EQ(rig.lines.back(), "Tandril Camera missing 20 s after the activation: the install is undone");
    EXPECT_EQ(rig.host->calls, (std::vector<std::string>{"entry 7", "start", "stop 4242", "remove entry"}));
    EXPECT_EQ(rig.host->entry, std::nullopt);
    EXPECT_FALSE(rig.installer->awaitingCamera());
    EXPECT_EQ(rig.installer->recovery().phase(), Phase::none);
    EXPECT_EQ(rig.statuses.back(), "Couldn\u2019t enable Tandril Camera: Tandril Camera did not appear within 20 s");
    // The reason stays for the row that offers the install again.
    EXPECT_EQ(rig.installer->installFailure(), rig.statuses.back());
    EXPECT_FALSE(rig.defaults->contains(CameraExtensionInstaller::stuckBootKey));

    // Offered again, and this time the camera comes: what it made stays.
    rig.host->calls.clear();
    rig.installer->requestActivation();
    rig.main.drain();
    rig.present = true;
    EXPECT_EQ(rig.installer->installFailure(), std::nullopt);  // a new install starts afresh
    rig.advance(2);
    EXPECT_EQ(rig.statuses.back(), "Tandril Camera is ready.");
    EXPECT_EQ(rig.installer->installFailure(), std::nullopt);
    EXPECT_FALSE(rig.installer->awaitingCamera());
    EXPECT_EQ(rig.host->calls, (std::vector<std::string>{"entry 7", "start"}));
    EXPECT_EQ(rig.host->entry, 7);
    EXPECT_TRUE(rig.installer->installed());
}

// The camera program is kept running, but an activation or the repair ends and starts it on its
// own: once either is over, the keeper watches the program that runs then instead of starting a
// second one.
TEST(CameraExtensionInstaller, TheKeeperTakesOverTheProgramOnceAnActivationOrTheRepairIsOver) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> begin;
        std::function<bool(Rig&)> over;
        std::vector<std::string> calls;
    };
    const int self = static_cast<int>(::getpid());  // a process that runs all along, to be kept
    const std::vector<Case> cases = {
        {"a first install",
         [](Rig& r) { r.installer->requestActivation(); },
         [](Rig& r) { return r.installer->awaitingCamera(); },
         {"entry 7", "start"}},
        {"an update the person declines",
         [self](Rig& r) {
             r.host->entry = 6;
             r.host->program = self;
             r.running = self;
             // The keeper starts while the update waits for the person's answer.
             r.installer->confirm = [&r](const CameraExtensionInstaller::Alert& alert) {
                 r.alerts.push_back(alert.message);
                 if (alert.message != "Update Tandril Camera?") return true;
                 r.installer->keepRunning();
                 return false;
             };
             r.installer->requestActivation();
         },
         [](Rig& r) { return r.alerts.size() == 2; },
         {}},
        {"the repair",
         [](Rig& r) {
             r.host->entry = 7;
             r.defaults->set(CameraExtensionInstaller::stuckBootKey, static_cast<std::int64_t>(r.boot));
             r.installer->restoreStuckUpdate();
             r.installer->fixCamera();
         },
         [](Rig& r) { return r.installer->recovery().phase() != Phase::fixing; },
         {"start"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.host->startsAs = self;
        c.begin(rig);
        rig.installer->keepRunning();  // under way: the keeper waits
        ASSERT_TRUE(rig.main.runUntil([&] { return c.over(rig); }, 10));
        rig.main.drain();
        EXPECT_EQ(rig.installer->keptProcess(), std::optional(self));
        EXPECT_EQ(rig.host->calls, c.calls) << "a second program was started";
    }
}

TEST(CameraExtensionInstaller, MissingCameraIsRememberedForThisBootOnly) {
    // A replaced program whose camera does not come back: a restart is what may bring it.
    Rig rig;
    rig.running = 77;
    rig.host->entry = 6;
    rig.installer->requestActivation();
    rig.main.drain();
    for (int i = 0; i < 10; ++i) rig.advance(2);
    EXPECT_EQ(rig.lines.back(),
              "Tandril Camera missing 20 s after the activation (quiet replace: n/a): this computer needs a restart to start it");
    EXPECT_EQ(rig.installer->recovery().phase(), Phase::stuck);
    EXPECT_EQ(rig.statuses.back(), "Tandril Camera didn't start after the update.");
    EXPECT_EQ(rig.defaults->integer(CameraExtensionInstaller::stuckBootKey), rig.boot);

    // The next launch of the same boot, camera still missing: stuck again.
    rig.lines.clear();
    rig.make();
    rig.installer->restoreStuckUpdate();
    EXPECT_EQ(rig.installer->recovery().phase(), Phase::stuck);
    EXPECT_EQ(rig.lines.back(), "camera update still waiting for a restart");

    // Set up again in the same boot: nothing is installed again; the restart is what is asked for.
    rig.make();
    rig.alerts.clear();
    rig.host->calls.clear();
    rig.statuses.clear();
    rig.lines.clear();
    rig.installer->requestActivation();
    rig.main.drain();
    EXPECT_TRUE(rig.alerts.empty()) << rig.alerts.front();
    EXPECT_TRUE(rig.host->calls.empty());
    EXPECT_EQ(rig.installer->recovery().phase(), Phase::stuck);
    EXPECT_EQ(rig.statuses, std::vector<std::string>{"Tandril Camera didn't start after the update."});
    // The log names the version running, none (0) while its camera is missing, whatever the entry says.
    EXPECT_NE(std::find(rig.lines.begin(), rig.lines.end(),
                        "Install: extension 0 is in place but Tandril Camera is missing; restart needed"),
              rig.lines.end())
        << ::testing::PrintToString(rig.lines);

    // After a restart the record goes, and nothing is said.
    rig.make();
    rig.boot += 3600;
    rig.statuses.clear();
    rig.installer->restoreStuckUpdate();
    EXPECT_EQ(rig.installer->recovery().phase(), Phase::none);
    EXPECT_FALSE(rig.defaults->contains(CameraExtensionInstaller::stuckBootKey));
    EXPECT_TRUE(rig.statuses.empty());

    // No restart dialog to ask for: the person is told where this desktop offers one.
    rig.installer->restartMac();
    EXPECT_EQ(rig.statuses.back(), "Choose Restart… from your desktop’s system menu to finish updating Tandril Camera.");
}

TEST(CameraExtensionInstaller, FixCameraRestartsTheProgramAndWaitsForItsNodes) {
    struct Case {
        const char* name;
        std::int32_t status;
        std::string detail;
        Phase afterFix;
    };
    const std::string longError(200, 'e');
    for (const Case& c : {Case{"cancelled", 1, "User canceled", Phase::stuck},
                          Case{"failed", -1, longError, Phase::restart},
                          Case{"ran", 1, "No matching processes", Phase::waitingForList}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.defaults->set(CameraExtensionInstaller::stuckBootKey, static_cast<std::int64_t>(rig.boot));
        rig.installer->restoreStuckUpdate();
        std::promise<void> fixRan;
        rig.installer->runFix = [&] {
            fixRan.set_value();
            return std::pair<std::int32_t, std::string>(c.status, c.detail);
        };
        rig.installer->fixCamera();
        EXPECT_EQ(rig.installer->recovery().phase(), Phase::fixing);
        rig.installer->fixCamera();  // busy: nothing
        fixRan.get_future().wait();
        ASSERT_TRUE(rig.main.runUntil([&] { return rig.installer->recovery().phase() != Phase::fixing; }, 10));
        EXPECT_EQ(rig.installer->recovery().phase(), c.afterFix);
        if (c.afterFix == Phase::restart) {
            EXPECT_EQ(rig.lines.back(), "Fix Camera: failed (" + longError.substr(0, 160) + ")");
        }
        if (c.afterFix != Phase::waitingForList) continue;

        EXPECT_EQ(rig.lines.back(), "Fix Camera: ran");
        EXPECT_EQ(rig.statuses.back(), "Starting Tandril Camera…");
        rig.advance(2);
        rig.advance(2);
        rig.present = true;
        rig.here = false;
        rig.advance(2);
        EXPECT_EQ(rig.lines.back(), "Fix Camera: Tandril Camera listed 6 s after the fix (in this app: false)");
        EXPECT_EQ(rig.installer->recovery().phase(), Phase::reopening);
        rig.installer->cameraAttached();
        EXPECT_EQ(rig.installer->recovery().phase(), Phase::none);
        EXPECT_EQ(rig.statuses.back(), "Tandril Camera is ready.");
    }

    // The camera never comes back: restart after 30 s.
    Rig rig;
    rig.defaults->set(CameraExtensionInstaller::stuckBootKey, static_cast<std::int64_t>(rig.boot));
    rig.installer->restoreStuckUpdate();
    rig.installer->runFix = [] { return std::pair<std::int32_t, std::string>(0, ""); };
    rig.installer->fixCamera();
    ASSERT_TRUE(rig.main.runUntil([&] { return rig.installer->recovery().phase() != Phase::fixing; }, 10));
    for (int i = 0; i < 15; ++i) rig.advance(2);
    EXPECT_EQ(rig.lines.back(), "Fix Camera: Tandril Camera still not listed 30 s after the fix");
    EXPECT_EQ(rig.installer->recovery().phase(), Phase::restart);
}

// The repair the app runs: the camera program that runs is ended and a new one started; one that
// will not end, or one that cannot start, is a failed repair and a restart is offered.
TEST(CameraExtensionInstaller, FixCameraEndsTheRunningProgramAndStartsANewOne) {
    struct Case {
        const char* name;
        std::optional<int> running;
        bool stops;
        std::string startError;
        std::vector<std::string> calls;
        Phase afterFix;
        std::string line;
    };
    const std::string notStarted = "the camera program could not be started: Permission denied";
    for (const Case& c : {Case{"a running program that ends", 77, true, "", {"stop 77", "start"}, Phase::waitingForList, "Fix Camera: ran"},
                          Case{"none running", std::nullopt, true, "", {"start"}, Phase::waitingForList, "Fix Camera: ran"},
                          Case{"a running program that will not end", 77, false, "", {"stop 77"}, Phase::restart,
                               "Fix Camera: failed (the running camera program did not end)"},
                          Case{"a program that cannot start", std::nullopt, true, notStarted, {"start"}, Phase::restart,
                               "Fix Camera: failed (" + notStarted + ")"}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.running = c.running;
        rig.host->stops = c.stops;
        rig.host->startError = c.startError;
        rig.defaults->set(CameraExtensionInstaller::stuckBootKey, static_cast<std::int64_t>(rig.boot));
        rig.installer->restoreStuckUpdate();
        rig.installer->fixCamera();
        ASSERT_TRUE(rig.main.runUntil([&] { return rig.installer->recovery().phase() != Phase::fixing; }, 10));
        EXPECT_EQ(rig.host->calls, c.calls);
        EXPECT_EQ(rig.installer->recovery().phase(), c.afterFix);
        EXPECT_EQ(rig.lines.back(), c.line);
        if (c.afterFix != Phase::waitingForList) continue;
        // Listed in this app: the camera is ready.
        rig.present = true;
        rig.advance(2);
        EXPECT_EQ(rig.lines.back(), "Fix Camera: Tandril Camera listed 2 s after the fix (in this app: true)");
        EXPECT_EQ(rig.installer->recovery().phase(), Phase::none);
        EXPECT_EQ(rig.statuses.back(), "Tandril Camera is ready.");
        // The fixed camera waits for no restart: a later launch of this boot, before the program is
        // listed again, asks for none and says nothing.
        rig.make();
        rig.present = false;
        rig.statuses.clear();
        rig.lines.clear();
        rig.installer->restoreStuckUpdate();
        EXPECT_EQ(rig.installer->recovery().phase(), Phase::none);
        EXPECT_TRUE(rig.statuses.empty()) << rig.statuses.front();
        EXPECT_TRUE(rig.lines.empty()) << rig.lines.front();
    }
}

}  // namespace installer_test
}  // namespace tandril
