// A downloaded update in the app's own wiring: the update centre AppWindows starts over the real
// model with a linked phone. While any kind of session runs the update waits and says what for;
// it installs once that session has ended and the changes have rested, not at the centre's
// minute-long recheck; and when the app quits while it waits, the app's own engine installs it
// then, from a feed of the test's own, and a session's end after that starts nothing more.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/camera/area/CameraAreaTwins.h"
#include "app/device-files/DeviceFiles.h"
#include "app/files/ManagedFilesSession.h"
#include "app/main/windows/AppWindows.h"
#include "app/mic/PhoneMicArea.h"
#include "app/mic/PhoneMicListening.h"
#include "app/model/OrchestrationFixture.h"
#include "app/orchestration/session-starts/SessionStarts.h"
#include "app/updates/AppTree.h"
#include "app/updates/UpdateCenter.h"
#include "app/updates/UpdateFeed.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Ed25519.h"
#include "platform/net/Socket.h"
#include "platform/pipewire/PipeWireLink.h"
#include "platform/notify/DBusNotificationCenter.h"
#include "platform/process/ChildProcess.h"
#include "support/AppTrees.h"
#include "support/TempHome.h"
#include "support/files/BrowserPhone.h"
#include "support/https/HttpsServer.h"
#include "support/link/DeviceLane.h"
#include "support/pipewire/PipeWireSession.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril::orchestration_test {
namespace {

namespace fs = std::filesystem;
using S = UpdateState;

struct UpdateWait;

// One kind of session: how it begins and ends in the model, and what the update waits for.
struct Kind {
    const char* name;
    std::string waitsFor;
    std::function<std::function<void()>(UpdateWait&)> begin;  // answers how it ends
};

struct UpdateWait : LinkedPhoneFixture {
    std::shared_ptr<test::TwinCameraSystem> cameras = std::make_shared<test::TwinCameraSystem>();
    std::vector<std::shared_ptr<test::TwinWifiRun>> cameraRuns;
    std::unique_ptr<AppWindows> windows;
    int installs = 0;
    test::TempFolder work{"update-wait"};
    // The app tree the centre updates: a build without an update feed unless a test gives one.
    fs::path tree = work / "apps" / "Tandril.app";
    virtual void makeApp() { test::makeAppTree(tree, "100"); }

    void SetUp() override {
        test::ensureOffscreenApp();
        LinkedPhoneFixture::SetUp();
        model->camera().setCameraSystem(cameras);
        model->devicePermissions().changeCameraSwitches(
            [this](CameraSwitches& switches, UserDefaults* store) { switches.set(fp, true, store); });
        model->camera().setRunMakers(
            [this](const CameraControlChannel& channel, std::function<void(const CameraControlMessage&)> send) {
                auto run = std::make_shared<test::TwinWifiRun>();
                run->channelValue = channel;
                run->sender = std::move(send);
                cameraRuns.push_back(run);
                return run;
            },
            nullptr, nullptr);
        makeApp();
        windows = std::make_unique<AppWindows>(model);
        // No desktop notification server here: the notices stay unposted, the waiting is the test.
        windows->startUpdates(main, defaults,
                              std::make_shared<notify::DBusNotificationCenter>(notify::DBusNotificationCenter::Options{
                                  "unix:path=" + (home.root() / "no-bus").string(), "Tandril", {}, {}, {}}),
                              tree);
        main.drain();
    }
    void TearDown() override {
        windows.reset();
        main.drain();
    }

    UpdateCenter& updates() { return *windows->updates(); }

    // The phone's files browser, opened from its Files entry as the device menu does, with a file
    // of this computer dropped on it: the upload runs while the phone holds back its answer to the
    // first write, and ends once the phone goes on. The phone answers from a thread of its own
    // until the upload has ended.
    struct Browser {
        test::TempFolder storage{"update-wait-phone"};
        test::BrowserPhone phone{storage.path()};
        std::mutex lock;
        std::condition_variable changed;
        bool held = false, released = false;  // under `lock`
        std::unique_ptr<test::BrowserPhoneResponder<test::DeviceControlChannel>> answers;
        // The phone's thread is never left waiting: its responder ends with it.
        void release() {
            {
                std::lock_guard hold(lock);
                released = true;
            }
            changed.notify_all();
        }
        ~Browser() {
            release();
            answers.reset();
        }
    };
    std::function<void()> browserUpload() {
        auto browser = std::make_shared<Browser>();
        std::ofstream(browser->storage / "readme.txt") << "read me";
        const auto file = home.root() / "notes.txt";
        std::ofstream(file) << "hello";
        auto knobs = browser->phone.knobs();
        knobs.beforeAnswer = [b = browser.get()](const nlohmann::json& request) {
            if (request.value("op", "") != "write") return;
            std::unique_lock hold(b->lock);
            b->held = true;
            b->changed.notify_all();
            b->changed.wait(hold, [b] { return b->released; });
        };
        browser->phone.setKnobs(knobs);
        std::shared_ptr<ManagedFilesSession> session;
        model->deviceFiles().state().showBrowser = [&session](const std::shared_ptr<ManagedFilesSession>& shown, const std::string&) {
            session = shown;
        };
        phoneSends(*channel, {{"type", "file-manager-capabilities"}, {"version", 1}});
        browser->answers = std::make_unique<test::BrowserPhoneResponder<test::DeviceControlChannel>>(*channel, browser->phone);
        model->deviceFiles().performEntry(fp, std::nullopt);
        model->deviceFiles().state().showBrowser = [](const std::shared_ptr<ManagedFilesSession>&, const std::string&) {};
        EXPECT_TRUE(session) << "the Files entry opened no browser";
        if (!session) return [] {};
        EXPECT_TRUE(main.runUntil([&] { return !*session->loading && !session->items->empty(); }, 15))
            << "the browser's first listing never came";
        session->upload({file});
        EXPECT_TRUE(main.runUntil([&] {
            std::lock_guard hold(browser->lock);
            return browser->held;
        }, 15)) << "the upload never reached the phone";
        EXPECT_TRUE(session->transfer->has_value());
        return [this, browser, session] {
            browser->release();
            EXPECT_TRUE(main.runUntil([&] { return !session->transfer->has_value(); }, 15)) << "the upload never ended";
            EXPECT_EQ(test::readFile(browser->storage / "notes.txt"), "hello");
            browser->answers.reset();
        };
    }

    // The engine hands over a downloaded, verified update.
    void updateReady() {
        updates().found("2.1", "105", "", std::nullopt, nullptr);
        updates().ready([this] { ++installs; });
        main.drain();
    }

    // An update ready while a session of `kind` runs waits and says what for, and installs within
    // 3 s of the session's end.
    void waitsThenInstalls(const Kind& kind) {
        SCOPED_TRACE(kind.name);
        installs = 0;
        refreshLink(*channel);  // a menu start over a quiet link would ask the phone first
        const auto end = kind.begin(*this);
        main.drain();
        ASSERT_EQ(model->updateBlocker(), std::optional(kind.waitsFor));
        updateReady();
        EXPECT_EQ(installs, 0) << "installed in the middle of the session";
        ASSERT_EQ(*updates().state, UpdateState(S::ReadyToInstall{"2.1", kind.waitsFor}));
        const auto shown = updates().presentation();
        EXPECT_EQ(shown.line.find("Installs when " + kind.waitsFor + " ends") != std::string::npos, true) << shown.line;
        EXPECT_EQ(shown.buttonTitle(), std::optional("Restart Now (ends " + kind.waitsFor + ")"));
        // Changes that leave the session running keep it waiting.
        advance(5);
        EXPECT_EQ(installs, 0);

        end();
        main.drain();
        EXPECT_EQ(model->updateBlocker(), std::nullopt);
        advance(1.5);
        EXPECT_EQ(installs, 0) << "the install does not wait for the sessions to settle";
        advance(1.5);
        EXPECT_EQ(installs, 1) << "no install within 3 s of the session's end";
    }
};

std::function<void()> wifiMode(UpdateWait& t, BridgeMode mode) {
    auto session = t.startFromMenu(mode);
    EXPECT_TRUE(session);
    return [&t, session] {
        t.model->disable(t.fp);
        session->exit();
    };
}

std::vector<Kind> kinds() {
    return {
        {"Mirror over Wi-Fi", "Mirror", [](UpdateWait& t) { return wifiMode(t, BridgeMode::mirror); }},
        {"External Display over Wi-Fi", "External Display", [](UpdateWait& t) { return wifiMode(t, BridgeMode::display); }},
        {"Duzu over Wi-Fi", "Duzu", [](UpdateWait& t) { return wifiMode(t, BridgeMode::flow); }},
        {"Remote Mac, asked by the phone", "Remote Mac",
         [](UpdateWait& t) -> std::function<void()> {
             t.model->sessionStarts().setRemoteEnabled(true);
             t.model->sessionStarts().startRemote(t.model->controlChannels().state().current.at(t.fp),
                                                  Uuid::random().upper());
             t.main.drain();
             auto session = t.wifi(t.fp);
             EXPECT_TRUE(session);
             if (!session) return [] {};
             EXPECT_EQ(session->mode(), BridgeMode::remote);
             return [&t, session] {
                 t.model->disable(t.fp);
                 session->exit();
             };
         }},
        {"Mirror on a cable", "Mirror",
         [](UpdateWait& t) -> std::function<void()> {
             const std::string id = "0123456789abcdef0123456789abcdef";
             t.cable.listed = {{id, true, true}};
             t.cable.owners[id] = t.fp;
             const auto answer = t.model->reserveRoute("usb:" + id, BridgeMode::mirror, true, std::vector<std::string>{id});
             const auto reservation = std::get<DeviceSessionOwner::Reserved>(answer).reservation;
             auto session = std::make_shared<FakeSession>(BridgeMode::mirror, std::nullopt);
             EXPECT_TRUE(t.model->recordCableSession(id, session, reservation, nullptr));
             return [&t, id, reservation, session] {
                 t.model->removeCableSession(id);
                 t.model->releaseReservation(reservation.token, SessionEnd(SessionCause::stoppedOnMac), std::nullopt);
             };
         }},
        {"the camera over Wi-Fi", "Camera",
         [](UpdateWait& t) -> std::function<void()> {
             t.phoneSends(*t.channel, CameraControlMessage{CameraControlMessage::Capabilities{}}.json());
             t.model->camera().startCamera(t.fp);
             EXPECT_EQ(t.cameraRuns.size(), 1u);
             if (t.cameraRuns.empty()) return [] {};
             return [&t] { t.cameraRuns.back()->finish(true); };
         }},
        {"an upload from the files browser over Wi-Fi", "the file transfer",
         [](UpdateWait& t) -> std::function<void()> { return t.browserUpload(); }},
    };
}

TEST_F(UpdateWait, AReadyUpdateWaitsForEachKindOfSessionAndInstallsSoonAfterItEnds) {
    for (const auto& kind : kinds()) {
        waitsThenInstalls(kind);
        if (HasFailure()) return;
    }
}

// What the blocker reads may keep changing while its answer stays (the camera area announces each
// look of a camera app that waits for a phone): the install still comes soon after the session.
TEST_F(UpdateWait, ChangesThatLeaveTheAnswerAloneDoNotHoldTheInstallBack) {
    refreshLink(*channel);
    auto session = startFromMenu(BridgeMode::mirror);
    ASSERT_TRUE(session);
    updateReady();
    ASSERT_EQ(*updates().state, UpdateState(S::ReadyToInstall{"2.1", std::string("Mirror")}));
    model->disable(fp);
    session->exit();
    main.drain();
    for (int look = 0; look < 6 && installs == 0; ++look) {
        model->cameraChanges() = model->cameraChanges().get() + 1;
        advance(0.5);
    }
    EXPECT_EQ(installs, 1) << "the camera's announcements kept the install waiting";
}

// The phone's microphone, as a recording app on this computer draws it through the app's own
// model: the virtual microphone on a sound server of the test's own, a recorder on it, and a phone
// that answers "mic-start" by streaming over the link it names until the link goes.
struct UpdateWaitForTheMicrophone : UpdateWait {
    test::ScopedEnvironment environment;
    std::unique_ptr<test::PipeWireSession> sound;
    std::unique_ptr<pipewire::PipeWireLink> graph;
    std::unique_ptr<process::ChildProcess> microphone, recorder;
    test::TempFolder recordings{"update-wait-mic"};
    std::thread phoneSide;
    std::mutex streaming;
    std::condition_variable stopped;
    bool stopStreaming = false;  // under `streaming`

    void SetUp() override {
        environment.set("PELLION_MIC_SHM", "/tandril-uw-" + std::to_string(::getpid()));
        UpdateWait::SetUp();
        if (HasFatalFailure()) return;
        sound = std::make_unique<test::PipeWireSession>();
        graph = std::make_unique<pipewire::PipeWireLink>("tandril-update-wait");
        ASSERT_TRUE(graph->waitConnected(20));
        model->listenToMicrophone(*graph, nullptr);
        microphone = sound->spawn(std::string(TANDRIL_HELPERS_DIR) + "/TandrilMicrophone", {}, true);
        ASSERT_TRUE(main.runUntil([&] { return model->mic().installed(); }, 20));
    }
    void TearDown() override {
        stopRecording();
        stopPhone();
        UpdateWait::TearDown();
        // The model listens through the link: it goes first.
        stopModel();
        graph.reset();
        if (microphone) microphone->terminate();
        sound.reset();
    }

    void stopRecording() {
        if (!recorder) return;
        recorder->sendSignal(SIGINT);
        EXPECT_TRUE(recorder->wait(uptimeNow() + 10));
        recorder.reset();
    }
    void stopPhone() {
        {
            std::lock_guard hold(streaming);
            stopStreaming = true;
        }
        stopped.notify_all();
        if (phoneSide.joinable()) phoneSide.join();
    }

    // The phone streams silence in 480-sample frames, a frame each 10 ms, until the app lets the
    // link go.
    void stream(std::uint16_t port, Bytes secret) {
        net::Fd socket = net::connectTcp("127.0.0.1", port);
        test::DeviceLaneClient client(secret, 6);
        if (!client.run(socket, uptimeNow() + 10)) return;
        auto sender = client.sender();
        Bytes frame{0x7D, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        frame.resize(frame.size() + 480 * 2, 0);
        auto next = std::chrono::steady_clock::now();
        std::unique_lock hold(streaming);
        while (!stopStreaming) {
            hold.unlock();
            if (net::writeAll(socket, sender.seal(frame), uptimeNow() + 5) != net::IoStatus::ok) return;
            next += std::chrono::milliseconds(10);
            hold.lock();
            // The next frame is due on the phone's clock; the test's stop ends the wait at once.
            stopped.wait_until(hold, next, [this] { return stopStreaming; });
        }
    }

    bool phase(PhoneMicLinkStatus::Simple simple) const {
        const auto& statuses = *model->mic().linkStatus();
        const auto found = statuses.find(fp);
        return found != statuses.end() && found->second.phase == PhoneMicLinkStatus::Phase(simple);
    }

    // A recorder starts on the virtual microphone: the phone's microphone link starts and goes
    // live. It ends when the recorder stops and the link's quiet hold has passed.
    std::function<void()> record() {
        phoneSends(*channel, {{"type", "mic-capabilities"}, {"version", 1}, {"codecs", {"pcm16"}}, {"switch", true},
                              {"permission", "granted"}, {"ready", true}});
        recorder = sound->spawn("/usr/bin/pw-record",
                                {"--target", PhoneMicListening::deviceUID(), "--rate", "48000", "--channels", "1",
                                 "--format", "f32", (recordings / "heard.wav").string()});
        const auto start = nextOf(*channel, {"mic-start"}, 20);
        EXPECT_TRUE(start);
        if (!start) return [] {};
        Bytes secret;
        EXPECT_TRUE(fromBase64((*start)["secret"].get<std::string>(), secret));
        const std::uint16_t port = (*start)["port"];
        phoneSide = std::thread([this, port, secret] { stream(port, secret); });
        EXPECT_TRUE(main.runUntil([&] { return phase(PhoneMicLinkStatus::Simple::live); }, 20))
            << "the phone's microphone never went live";
        return [this] {
            stopRecording();
            // The link outlives the recording by its quiet hold, which counts from when the graph
            // tells the app that the recorder went; the session ends when the link goes.
            const double until = uptimeNow() + 20;
            while (model->mic().link() && uptimeNow() < until) {
                main.runFor(0.05);
                advance(0.125);
            }
            EXPECT_FALSE(model->mic().link()) << "the link outlived the recording";
            EXPECT_TRUE(phase(PhoneMicLinkStatus::Simple::idle)) << "the link failed where the app let it go";
            stopPhone();
        };
    }
};

// A recording app's draw on the phone's microphone over Wi-Fi holds a ready update like any
// session, and the update installs soon after the recording stops and its link has gone.
TEST_F(UpdateWaitForTheMicrophone, AReadyUpdateWaitsForThePhonesMicrophoneAndInstallsSoonAfterItEnds) {
    waitsThenInstalls({"the phone's microphone over Wi-Fi", "the phone microphone",
                       [this](UpdateWait&) { return record(); }});
}

// The app's engine over a feed of the test's own, which offers build 105 of the app tree.
struct UpdateWaitAtQuit : UpdateWait {
    test::TestAuthority authority;
    test::HttpsServer server{authority};
    crypto::Ed25519SigningKey key = crypto::Ed25519SigningKey::generate();
    fs::path mark = work / "relaunched";
    test::ScopedEnvironment environment;

    void makeApp() override {
        environment.set("TANDRIL_RELAUNCH_MARK", mark.string());
        test::makeAppTree(tree, "100",
                 {{"TandrilUpdateFeedURL", server.url("/feed.json")},
                  {"TandrilUpdatePublicKey", toBase64(key.publicKey().raw())},
                  {"TandrilUpdateCAFile", authority.caFile().string()}});
        test::makeAppTree(work / "new", "105");
        const auto archive = test::archiveOf(work / "new", work / "new.tar.gz");
        const auto digest = toHex(crypto::sha256(asBytes(archive)));
        const nlohmann::json item{
            {"version", "105"},
            {"displayVersion", "2.1"},
            {"url", server.url("/Tandril-105.tar.gz")},
            {"length", archive.size()},
            {"sha256", digest},
            {"signature", toBase64(key.signature(asBytes(UpdateFeed::signedMessage("105", digest))))}};
        test::Reply feed;
        feed.contentType = "application/json";
        feed.body = nlohmann::json{{"items", nlohmann::json::array({item})}}.dump();
        server.route("GET", "/feed.json", feed);
        test::Reply body;
        body.body = archive;
        server.route("GET", "/Tandril-105.tar.gz", body);
    }
    void TearDown() override {
        UpdateWait::TearDown();
        server.stop();
    }
    bool treeIs(const std::string& build) const {
        return test::readFile(AppTree::infoFile(tree)).find("\"" + build + "\"") != std::string::npos;
    }
};

// The app quits while an update waits for a session: the app's engine installs it then, without
// starting the app again, and what the quit ends afterwards (the phone's session) starts no
// install of the centre's own.
TEST_F(UpdateWaitAtQuit, AnUpdateWaitingForASessionInstallsWhenTheAppQuits) {
    refreshLink(*channel);
    auto session = startFromMenu(BridgeMode::mirror);
    ASSERT_TRUE(session);
    updates().perform(UpdatePresentation::Action::checkForUpdates);
    ASSERT_TRUE(main.runUntil([&] { return updates().state->is<S::ReadyToInstall>() || updates().state->is<S::Failed>(); }, 60));
    ASSERT_EQ(*updates().state, UpdateState(S::ReadyToInstall{"2.1", std::string("Mirror")}));
    advance(5);
    EXPECT_TRUE(treeIs("100")) << "installed in the middle of the session";

    updates().quitting();
    EXPECT_TRUE(treeIs("105")) << "the waiting update was not installed at quit";
    model->disable(fp);
    session->exit();
    advance(5);
    main.runFor(0.3);
    EXPECT_TRUE(test::readFile(mark).empty()) << "the app was started again after the person quit";
}

// A settings file cut short reads as no settings at all: the windows and their update centre start
// all the same.
struct UpdateWaitWithSettingsCutShort : UpdateWait {
    void makeApp() override {
        test::makeAppTree(tree, "100", {{"TandrilUpdateFeedURL", "https://127.0.0.1:9/feed.json"}});
        const auto info = test::readFile(AppTree::infoFile(tree));
        std::ofstream(AppTree::infoFile(tree), std::ios::trunc) << info.substr(0, info.size() / 2);
    }
};

TEST_F(UpdateWaitWithSettingsCutShort, TheWindowsStartAllTheSame) {
    ASSERT_TRUE(windows->updates());
    EXPECT_TRUE(updates().isResting());
}

}  // namespace
}  // namespace tandril::orchestration_test
