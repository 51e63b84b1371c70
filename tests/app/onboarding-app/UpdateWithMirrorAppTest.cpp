// An update that comes while Mirror runs, in the whole app: Tandril on a private X server with a
// window manager, a tray and a sound server, a trusted phone linked over a veth pair, Mirror started
// from the tray menu and the phone streaming. Each update is the real program of a newer build,
// found by Check for Updates on a feed of the test's own, and waits for Mirror. It installs once the
// phone ends Mirror, then on Restart Now, and last when the app quits; after each of the first two
// there runs one app of the new build that answers a later launch, and the phone links to it again;
// the quit ends the process within seconds, with the new build in place and no app started again.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/main/launch/MenuBarInstance.h"
#include "app/main/launch/MenuBarReopen.h"
#include "app/updates/UpdateFeed.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Ed25519.h"
#include "platform/process/ChildProcess.h"
#include "support/AppTrees.h"
#include "support/Facility.h"
#include "support/Wait.h"
#include "support/XServer.h"
#include "support/app/AppCopy.h"
#include "support/app/AppOnDisplay.h"
#include "support/app/UpdatedApp.h"
#include "support/https/HttpsServer.h"
#include "support/link/DeviceControlChannel.h"
#include "support/link/TrustedPhone.h"
#include "support/media/MediaEncoders.h"
#include "support/mirror/MirrorDevice.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/pipewire/PipeWireSession.h"

namespace tandril {
namespace update_with_mirror_app_test {

using Node = test::AppOnDisplay::Node;
namespace media = tandril::testing::media;
namespace fs = std::filesystem;

const std::string macAddress = "10.231.19.1", phoneAddress = "10.231.19.2";

// The linked phone's control channel on a thread of its own: it answers pings and permission
// requests, keeps the mirror start the app asks for, and says what the test gives it.
class Phone {
public:
    explicit Phone(test::DeviceControlChannel& channel) : channel_(channel), thread_([this] { run(); }) {}
    ~Phone() {
        stop_ = true;
        thread_.join();
    }
    std::optional<nlohmann::json> mirrorStart() const {
        std::lock_guard guard(lock_);
        return start_;
    }
    bool say(const nlohmann::json& message) {
        std::lock_guard guard(sending_);
        return channel_.send(message);
    }

private:
    static nlohmann::json report() {
        return {{"type", "device-permissions"},
                {"version", 1},
                {"permissions", {{"android.input", "allowed"}, {"android.post-notifications", "allowed"}}}};
    }
    void run() {
        say({{"type", "device-info"}, {"version", 1}, {"name", "Pixel 8"}});
        say(report());
        while (!stop_) {
            const auto message = channel_.receive(0.2);
            if (!message) continue;
            const auto type = message->value("type", "");
            if (type == "ping") say({{"type", "pong"}});
            if (type == "device-permissions-request") say(report());
            if (type == "start" && message->value("mode", 0) == test::MirrorDevice::mirrorMode) {
                std::lock_guard guard(lock_);
                start_ = *message;
            }
        }
    }

    test::DeviceControlChannel& channel_;
    std::mutex sending_;
    mutable std::mutex lock_;
    std::optional<nlohmann::json> start_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The phone's side of a running Mirror: its stream, sent on until the phone ends it.
struct Stream {
    std::unique_ptr<test::MirrorDevice> device;
    std::atomic<bool> streaming{true};
    std::thread sender;
    ~Stream() { stop(); }
    void stop() {
        streaming = false;
        if (sender.joinable()) sender.join();
    }
};

struct UpdateWithMirror : ::testing::Test {
    std::optional<support::NetworkNamespace> space;
    test::AppOnDisplay desk;
    std::unique_ptr<test::PipeWireSession> sound;
    std::unique_ptr<process::ChildProcess> openbox;
    test::TestAuthority authority;
    std::optional<test::HttpsServer> feed;
    crypto::Ed25519SigningKey key = crypto::Ed25519SigningKey::generate();
    test::DeviceIdentity phoneIdentity;
    std::vector<std::unique_ptr<test::AppCopy>> builds;
    fs::path tree;
    int pid = 0;
    std::optional<test::DeviceControlChannel> channel;
    std::unique_ptr<Phone> phone;

    void SetUp() override {
        if (auto why = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
        space.emplace();
        ASSERT_TRUE(space->addVethPair("updm0", "updm1", macAddress + "/24", phoneAddress + "/24"));
        std::string whyNot;
        openbox = test::startOpenbox(desk.display.name(), whyNot);
        ASSERT_NE(openbox, nullptr) << whyNot;
        // The sound server points this process at its runtime folder, where the app's keys are
        // looked for too: the phone is trusted after it.
        sound = std::make_unique<test::PipeWireSession>();
        test::trustPhone(phoneIdentity);
        {
            support::NetworkNamespace::Entered inside(*space);
            ASSERT_TRUE(inside.ok());
            feed.emplace(authority);
        }
        builds.push_back(std::make_unique<test::AppCopy>(settings(1)));
        tree = builds.front()->executable().parent_path().parent_path().parent_path();
        desk.executable = builds.front()->executable();
        {
            support::NetworkNamespace::Entered inside(*space);
            ASSERT_TRUE(desk.launch({}, {{"XDG_RUNTIME_DIR", sound->runtimeDir().string()}}));
        }
        pid = desk.pid();
        ASSERT_TRUE(link());
    }
    void TearDown() override {
        phone.reset();
        channel.reset();
        // An app the last install started is not the test's child: it is ended by its pid.
        if (!tree.empty())
            for (const int running : test::appsUnder(tree.parent_path()))
                if (const auto app = process::ProcessReference::open(running)) app->sendSignal(SIGTERM);
        if (!tree.empty()) { EXPECT_TRUE(test::eventually([&] { return test::appsUnder(tree.parent_path()).empty(); }, 60)); }
    }

    nlohmann::json settings(int build) const {
        return {{"CFBundleShortVersionString", "0." + std::to_string(build)},
                {"CFBundleVersion", std::to_string(build)},
                {"TandrilUpdateFeedURL", feed->url("/feed.json")},
                {"TandrilUpdatePublicKey", toBase64(key.publicKey().raw())},
                {"TandrilUpdateCAFile", authority.caFile().string()}};
    }

    // The phone links to the app that runs now, from its side of the veth pair.
    bool link() {
        phone.reset();
        channel.reset();
        std::optional<std::uint16_t> port;
        EXPECT_TRUE(test::eventually([&] {
            const auto ports = test::AppProcess::listeningPortsOf(pid);
            if (!ports.empty()) port = ports.front();
            return port.has_value();
        })) << "the app never listened";
        if (!port) return false;
        support::NetworkNamespace::Entered inside(*space);
        auto attempt = test::linkDevice(*port, phoneIdentity, std::nullopt, 15);
        if (attempt.outcome.verdict != test::DeviceIdentityHandshake::Verdict::accepted) {
            ADD_FAILURE() << "the phone was not let in on port " << *port << " (verdict " << (attempt.outcome.verdict ? int(*attempt.outcome.verdict) : -1) << ")";
            return false;
        }
        channel.emplace(std::move(*attempt.channel));
        phone = std::make_unique<Phone>(*channel);
        return true;
    }

    // The feed offers `build`: this build's program with the rest of its tree.
    void offer(int build) {
        builds.push_back(std::make_unique<test::AppCopy>(settings(build)));
        const fs::path next = builds.back()->executable().parent_path().parent_path().parent_path();
        const std::string archive = test::archiveOf(next, next.parent_path() / "update.tar.gz");
        const auto digest = toHex(crypto::sha256(asBytes(archive)));
        const std::string version = std::to_string(build), path = "/Tandril-" + version + ".tar.gz";
        const nlohmann::json item{{"version", version},
                                  {"displayVersion", "0." + version},
                                  {"url", feed->url(path)},
                                  {"length", archive.size()},
                                  {"sha256", digest},
                                  {"signature", toBase64(key.signature(asBytes(UpdateFeed::signedMessage(version, digest))))}};
        test::Reply list;
        list.contentType = "application/json";
        list.body = nlohmann::json{{"items", nlohmann::json::array({item})}}.dump();
        feed->route("GET", "/feed.json", list);
        test::Reply body;
        body.body = archive;
        feed->route("GET", path, body);
    }

    // Mirror, from the tray menu, with the phone streaming to the helper the app started.
    std::unique_ptr<Stream> startMirror() {
        const auto authenticated = test::AppProcess::logCount("QVMIRROR authenticated");
        EXPECT_TRUE(desk.clickMenuButton([](const std::string& name) { return name.starts_with("Pixel 8"); }));
        const auto button = desk.waitForShown([](const Node& n) { return n.role == "push button" && n.name.starts_with("Mirror"); });
        EXPECT_TRUE(button);
        if (!button || !desk.xdo.click(button->extents.center())) return nullptr;
        EXPECT_TRUE(test::eventually([&] { return phone->mirrorStart().has_value(); }, 30)) << test::AppProcess::logText();
        const auto start = phone->mirrorStart();
        if (!start) return nullptr;
        Bytes secret;
        EXPECT_TRUE(fromHex(start->value("secret", ""), secret));
        auto stream = std::make_unique<Stream>();
        {
            support::NetworkNamespace::Entered inside(*space);
            stream->device = test::MirrorDevice::connect(macAddress, std::uint16_t(start->value("port", 0)), secret, 15);
        }
        EXPECT_NE(stream->device, nullptr);
        if (!stream->device) return nullptr;
        auto& device = *stream->device;
        EXPECT_TRUE(device.send(Bytes{0x70, 0x01}));
        EXPECT_TRUE(device.awaitFrame(Bytes{0x71, 0x01}));
        EXPECT_TRUE(device.send(test::MirrorDevice::streamConfiguration(240, 320)));
        media::H264Options options;
        options.width = 240;
        options.height = 320;
        options.frames = 3;
        options.painter = [](int, int, int) { return media::Rgb{230, 20, 20}; };
        stream->sender = std::thread([s = stream.get(), units = media::encodeH264(options)] {
            std::uint64_t pts = 0;
            while (s->streaming) {
                for (const auto& unit : units)
                    if (!s->device->send(test::MirrorDevice::accessUnit(pts += 33333, unit.annexB))) return;
                test::waitUntil([&] { return !s->streaming; }, 0.3);
            }
        });
        EXPECT_TRUE(test::AppProcess::waitForLogAfter("QVMIRROR authenticated", authenticated)) << test::AppProcess::logText();
        return stream;
    }

    // Check for Updates on the Software Update page: the newer build downloads and waits for Mirror.
    bool checkAndWait() {
        // Settings opens on General; Down in the sidebar brings Software Update.
        if (!desk.openSettings() || !desk.waitForWindow("General") || !desk.focusSidebar() || !desk.xdo.key("Down") ||
            !desk.waitForWindow("Software Update")) {
            ADD_FAILURE() << "the Software Update page did not open";
            return false;
        }
        const auto check = desk.waitForShown([](const Node& n) { return n.role == "push button" && n.name == "Check for Updates" && n.enabled; });
        if (!check || !desk.xdo.click(check->extents.center())) return false;
        const bool waits = bool(desk.waitForShown([](const Node& n) { return n.name.find("Installs when Mirror ends") != std::string::npos; }, 120));
        EXPECT_TRUE(waits) << "the update does not wait for Mirror:\n" << test::AppProcess::logText();
        return waits;
    }

    // The app an install started in place of the one that ran: one app of the tree, of `build`,
    // that answers a later launch and that the phone links to again.
    void cameUp(int build, std::size_t readyBefore, std::size_t launchedBefore) {
        pid = test::oneAppCameUpInPlaceOf(desk, tree, pid, readyBefore);
        ASSERT_NE(pid, 0);
        EXPECT_EQ(test::AppProcess::logCount("launched version="), launchedBefore + 1);
        EXPECT_NE(test::readFile(tree / "Contents/Info.json").find("\"CFBundleVersion\": \"" + std::to_string(build) + "\""),
                  std::string::npos);
        test::expectItAnswersALaterLaunch(desk);
        EXPECT_TRUE(link()) << "the phone did not link again";
    }
};

TEST_F(UpdateWithMirror, InstallsAfterMirrorEndsOnRestartNowAndAtQuitEachLeaveOneAppOrNone) {
    {
        SCOPED_TRACE("after the phone ends Mirror");
        auto stream = startMirror();
        ASSERT_TRUE(stream);
        offer(2);
        ASSERT_TRUE(checkAndWait());
        const auto ready = test::AppProcess::logCount("statusButtonReady");
        const auto launched = test::AppProcess::logCount("launched version=");
        stream->stop();
        ASSERT_TRUE(phone->say({{"type", "status"}, {"state", "stopped"}, {"sessionId", phone->mirrorStart()->value("sessionId", "")}}));
        cameUp(2, ready, launched);
        if (HasFatalFailure()) return;
    }
    {
        SCOPED_TRACE("Restart Now");
        auto stream = startMirror();
        ASSERT_TRUE(stream);
        offer(3);
        ASSERT_TRUE(checkAndWait());
        const auto restart = desk.waitForShown([](const Node& n) { return n.role == "push button" && n.name == "Restart Now (ends Mirror)"; });
        ASSERT_TRUE(restart);
        const auto ready = test::AppProcess::logCount("statusButtonReady");
        const auto launched = test::AppProcess::logCount("launched version=");
        ASSERT_TRUE(desk.xdo.click(restart->extents.center()));
        cameUp(3, ready, launched);
        if (HasFatalFailure()) return;
    }
    {
        SCOPED_TRACE("at quit");
        auto stream = startMirror();
        ASSERT_TRUE(stream);
        offer(4);
        ASSERT_TRUE(checkAndWait());
        const auto launched = test::AppProcess::logCount("launched version=");
        const auto app = process::ProcessReference::open(pid);
        ASSERT_TRUE(app);
        const Seconds began = uptimeNow();
        ASSERT_TRUE(app->sendSignal(SIGTERM));
        ASSERT_TRUE(test::eventually([&] { return test::appsUnder(tree.parent_path()).empty(); }, 60)) << test::AppProcess::logText();
        const double took = uptimeNow() - began;
        std::printf("quit with an update waiting for Mirror: %.2f s\n", took);
        EXPECT_LT(took, 10) << "the quit held the process " << took << " s";
        EXPECT_NE(test::readFile(tree / "Contents/Info.json").find("\"CFBundleVersion\": \"4\""), std::string::npos)
            << "the waiting update was not installed at quit";
        EXPECT_EQ(test::AppProcess::logCount("launched version="), launched) << "an app was started again after the quit";
    }
}

}  // namespace update_with_mirror_app_test
}  // namespace tandril
