// The real app binary as a child process in a temporary HOME, with the phone's side of the wires.
#include <gtest/gtest.h>
#include <QColor>
#include <QImage>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/camera/setup/CameraExtensionHost.h"
#include "app/camera/setup/CameraExtensionInstaller.h"
#include "app/main/launch/MenuBarInstance.h"
#include "app/main/launch/MenuBarReopen.h"
#include "app/updates/UpdateCenter.h"
#include "control-link/LinkClosing.h"
#include "app/notifications/NotificationRecords.h"
#include "platform/common/Bytes.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/process/ChildProcess.h"
#include "support/dbus/FakeNotificationServer.h"
#include "support/dbus/PrivateBus.h"
#include "support/mirror/FakeLogind.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/app/VirtualDisplay.h"
#include "support/Wait.h"
#include "support/app/AppProcess.h"
#include "support/link/DeviceControlChannel.h"
#include "support/messages/MessagesPhone.h"
#include "support/notifications/NotificationPhone.h"
#include "support/link/TrustedPhone.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using test::AppProcess;
using test::TempHome;
using Json = nlohmann::json;

using test::trustedPhone;

std::optional<test::DeviceControlChannel> link(std::uint16_t port, const test::DeviceIdentity& phone) {
    auto attempt = test::linkDevice(port, phone, std::nullopt, 15);
    if (attempt.outcome.verdict != test::DeviceIdentityHandshake::Verdict::accepted) return std::nullopt;
    return std::move(attempt.channel);
}

// Sends `message` and waits for the dispatcher's reply, which also proves that every earlier
// message of this channel has been handled on the main queue.
void roundTrip(test::DeviceControlChannel& channel) {
    ASSERT_TRUE(channel.send({{"type", "mode-resume-capabilities"}}));
    ASSERT_TRUE(channel.receiveType("mode-resume-capabilities", 15));
}

TEST(AppBinary, ProbesExitAtOnceAndTouchNothing) {
    TempHome home;
    for (const auto& [arguments, status] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"--camera-present"}, 1},
             {{"--camera-viewers", "--camera-present"}, 1},
             {{"--camera-viewers"}, 255}}) {
        auto app = AppProcess::start(arguments);
        const auto exit = app->wait(30);
        ASSERT_TRUE(exit && exit->exited);
        EXPECT_EQ(exit->code, status) << arguments.front();
    }
    EXPECT_FALSE(fs::exists(home.data() / "dev.tandril.corvane"));
    EXPECT_FALSE(fs::exists(home.config() / "tandril"));  // no migration ran
}

// The video codecs load when a camera stream's first decoder opens; a launch that maps them
// pays for some sixty libraries it may never use.
TEST(AppBinary, ALaunchMapsNoVideoCodecLibrary) {
    TempHome home;
    auto app = AppProcess::start();
    ASSERT_TRUE(app->listeningPort());
    std::ifstream maps("/proc/" + std::to_string(app->pid()) + "/maps");
    ASSERT_TRUE(maps.good());
    std::string line;
    std::size_t lines = 0;
    while (std::getline(maps, line)) {
        ++lines;
        EXPECT_EQ(line.find("libavcodec"), std::string::npos) << line;
        EXPECT_EQ(line.find("libswscale"), std::string::npos) << line;
    }
    EXPECT_GT(lines, 0u);
}

// The camera check runs once the launch has gone on, and still reaches its verdict: an update
// recorded as stuck in this boot, with no camera listed, is still waiting for a restart.
TEST(AppBinary, TheCameraCheckAfterLaunchStillReportsAStuckUpdate) {
    TempHome home;
    UserDefaults(identifiers::appIdentifier(), std::make_shared<FileDefaultsStore>())
        .set(CameraExtensionInstaller::stuckBootKey, static_cast<std::int64_t>(cameraHost::bootTime()));
    auto app = AppProcess::start();
    ASSERT_TRUE(app->listeningPort()) << AppProcess::logText();
    EXPECT_TRUE(AppProcess::waitForLog("[camera] camera update still waiting for a restart")) << AppProcess::logText();
    const auto stored = UserDefaults(identifiers::appIdentifier(), std::make_shared<FileDefaultsStore>())
                            .integer(CameraExtensionInstaller::stuckBootKey);
    EXPECT_EQ(stored, cameraHost::bootTime());
}

// The launch starts the update centre over the running app's own tree: an install that brought
// this build (the tree's build settings name it) is told once and its record is taken out.
TEST(AppBinary, TheLaunchTellsTheInstallThatBroughtThisBuild) {
    TempHome home;
    std::ifstream settings(AppProcess::binary().parent_path().parent_path() / "Info.json");
    const std::string build = Json::parse(settings).value("CFBundleVersion", "");
    ASSERT_FALSE(build.empty());
    // The record the install before the quit left, as the updater writes it.
    const std::string record = Json{{"fromVersion", "0.0.9"}, {"fromBuild", "0" + build}, {"toVersion", "0.1"},
                                    {"toBuild", build}, {"notes", "Faster pairing"}}
                                   .dump();
    ASSERT_TRUE(UserDefaults(identifiers::appIdentifier(), std::make_shared<FileDefaultsStore>())
                    .setData(UpdateCenter::pendingKey, asBytes(record)));
    auto app = AppProcess::start();
    ASSERT_TRUE(app->listeningPort()) << AppProcess::logText();
    EXPECT_TRUE(AppProcess::waitForLog("[update] installed 0" + build + "->" + build)) << AppProcess::logText();
    EXPECT_FALSE(UserDefaults(identifiers::appIdentifier(), std::make_shared<FileDefaultsStore>())
                     .data(UpdateCenter::pendingKey))
        << "the install's record outlives the launch that told it";
}

TEST(AppBinary, ATrustedPhoneLinksPingsAndHearsGoodbyeOnSigterm) {
    TempHome home;
    const auto phone = trustedPhone();
    auto app = AppProcess::start();
    const auto port = app->listeningPort();
    ASSERT_TRUE(port) << AppProcess::logText();

    auto channel = link(*port, phone);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->send({{"type", "ping"}}));
    EXPECT_TRUE(channel->receiveType("pong", 15));
    ASSERT_TRUE(channel->send(LinkClosingWire::capabilitiesMessage()));
    roundTrip(*channel);
    EXPECT_TRUE(AppProcess::waitForLog("[link] up device=" + phone.fingerprint().substr(0, 8) + " route=wifi"))
        << "the app's log:\n"
        << AppProcess::logText();

    app->child().sendSignal(SIGTERM);
    const auto goodbye = channel->receiveType("link-closing", 15);
    ASSERT_TRUE(goodbye);
    EXPECT_EQ((*goodbye)["reason"], "link-mac-quit");
    EXPECT_TRUE(channel->closedByMac(15));
    const auto exit = app->wait(30);
    ASSERT_TRUE(exit);
    // Exit status 0 under the sanitisers also means nothing leaked on the way out.
    EXPECT_TRUE(exit->success()) << exit->code << " " << exit->signal;
    EXPECT_NE(AppProcess::logText().find("[link] goodbye link-mac-quit to 1 phone(s)"), std::string::npos);
}

// A pipe in the log's place holds neither the start nor the quit: the log's lines are passed over,
// and SIGTERM ends the app as promptly as with a regular log.
TEST(AppBinary, APipeInTheLogsPlaceHoldsNeitherTheStartNorTheQuit) {
    TempHome home;
    fs::create_directories(AppProcess::logFile().parent_path());
    ASSERT_EQ(::mkfifo(AppProcess::logFile().c_str(), 0600), 0);
    auto app = AppProcess::start();
    ASSERT_TRUE(app->listeningPort()) << "the app never came to listen";
    const auto asked = std::chrono::steady_clock::now();
    const auto exit = app->terminate(10);
    ASSERT_TRUE(exit) << "SIGTERM did not end the app within 10 s";
    EXPECT_TRUE(exit->success()) << exit->code << " " << exit->signal;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_TRUE(fs::is_fifo(AppProcess::logFile())) << "the pipe was replaced";
}

TEST(AppBinary, AnUnknownPhoneIsRefusedAndAStrangerMessageEndsNothing) {
    TempHome home;
    const auto phone = trustedPhone();
    auto app = AppProcess::start();
    const auto port = app->listeningPort();
    ASSERT_TRUE(port);

    test::DeviceIdentity stranger;
    const auto refused = test::linkDevice(*port, stranger, std::nullopt, 15);
    EXPECT_EQ(refused.outcome.verdict, test::DeviceIdentityHandshake::Verdict::unknownPeer);

    auto channel = link(*port, phone);
    ASSERT_TRUE(channel);
    // An unknown type and a feature this build lacks are dropped; the channel goes on.
    ASSERT_TRUE(channel->send({{"type", "no-such-message"}}));
    ASSERT_TRUE(channel->send({{"type", "flow-chat-compat"}, {"version", 1}}));
    ASSERT_TRUE(channel->send({{"type", "remote-start"}, {"requestId", "r1"}}));
    const auto refusal = channel->receiveType("remote-error", 15);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, (Json{{"type", "remote-error"}, {"requestId", "r1"},
                              {"message", "Remote access is not enabled for this local connection."}}));
    EXPECT_TRUE(AppProcess::waitForLog("dropped flow-chat-compat"));

    // A message without a type ends this channel only: the phone links again at once.
    ASSERT_TRUE(channel->send({{"version", 1}}));
    EXPECT_TRUE(channel->closedByMac(15));
    auto again = link(*port, phone);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->send({{"type", "ping"}}));
    EXPECT_TRUE(again->receiveType("pong", 15));
    EXPECT_TRUE(app->child().running());
}

TEST(AppBinary, NotificationAndTextReachThePresenterAndTheMessagesModel) {
    TempHome home;
    test::PrivateBus bus;
    fake_notifications::FakeNotificationServer desktop(bus.address(), {"body", "actions", "inline-reply"});
    const auto phone = trustedPhone();
    notification_phone::showEveryNotificationOf(phone.fingerprint());

    auto app = AppProcess::start({}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const auto port = app->listeningPort();
    ASSERT_TRUE(port);
    auto channel = link(*port, phone);
    ASSERT_TRUE(channel);

    namespace note = notification_phone;
    ASSERT_TRUE(channel->send(note::capabilities()));
    const auto subscribe = channel->receiveType("notification-subscribe", 15);
    ASSERT_TRUE(subscribe) << AppProcess::logText();
    const std::string s = (*subscribe)["subscription"];
    ASSERT_TRUE(channel->send(note::state(s, "ready")));
    ASSERT_TRUE(channel->send(note::reset(s)));
    ASSERT_TRUE(channel->send(note::ready(s)));
    note::Posted posted;
    posted.key = note::key(3);
    posted.revision = note::uuid();
    posted.title = "Dinner?";
    posted.body = "At eight";
    ASSERT_TRUE(channel->send(note::upsert(s, posted)));
    ASSERT_TRUE(test::eventually([&] { return !desktop.notified().empty(); }));
    EXPECT_EQ(desktop.notified()[0].summary.rfind("Dinner? \u2014 Chat", 0), 0u) << desktop.notified()[0].summary;

    SmsIncoming text{"+15550100", "See you at 8", 1'700'000'000'000, 1'700'000'000'000, false, std::nullopt};
    ASSERT_TRUE(channel->sendPlaintext(testing::phone::incoming(text)));
    EXPECT_TRUE(AppProcess::waitForLog("[messages] rx messages-incoming bytes="));
    EXPECT_TRUE(AppProcess::waitForLog("decoded=1"));
    EXPECT_TRUE(AppProcess::waitForLog("[messages] incoming device=" + phone.fingerprint().substr(0, 8)));
    EXPECT_TRUE(app->terminate() && true);
}

TEST(AppBinary, ASecondInstanceLeavesAtOnceAndTheLockOutlivesNoCrash) {
    TempHome home;
    auto first = AppProcess::start();
    ASSERT_TRUE(first->listeningPort());
    auto second = AppProcess::start();
    const auto exit = second->wait(30);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->success());
    EXPECT_TRUE(first->child().running());
    EXPECT_EQ(test::readFile(AppProcess::logFile()).find("launched", test::readFile(AppProcess::logFile()).find("launched") + 1),
              std::string::npos);  // the second one never launched

    first->child().sendSignal(SIGKILL);
    ASSERT_TRUE(first->wait(30));
    auto third = AppProcess::start();
    EXPECT_TRUE(third->listeningPort()) << "a killed instance left its lock behind";
    EXPECT_TRUE(third->terminate());
}

// A second login session of the same user shares the first one's folders, bus and sound server.
// Tandril started there opens nothing of the first session's (its menu would show on the first
// session's screen): it says in an alert of its own where Tandril runs. A launch in the first
// session still opens the running one's menu.
TEST(AppBinary, ALaunchInAnotherLoginSessionOpensNothingOfTheFirstAndSaysSo) {
    TempHome home;
    auto first = AppProcess::start({}, {{"XDG_SESSION_ID", "11"}});
    ASSERT_TRUE(first->listeningPort());
    const Seconds began = uptimeNow();
    auto elsewhere = AppProcess::start({}, {{"XDG_SESSION_ID", "12"}});
    ASSERT_TRUE(AppProcess::waitForLog("already running in another login session: this one is told so"));
    std::printf("second session: told after %.0f ms\n", (uptimeNow() - began) * 1000);
    EXPECT_TRUE(elsewhere->child().running()) << "its alert stays until the person closes it";

    auto again = AppProcess::start({}, {{"XDG_SESSION_ID", "11"}});
    const auto exit = again->wait(30);
    ASSERT_TRUE(exit && exit->success());
    ASSERT_TRUE(AppProcess::waitForLog("[status-panel] reopen"));
    const std::string log = AppProcess::logText();
    std::size_t reopens = 0;
    for (auto at = log.find("[status-panel] reopen"); at != std::string::npos; at = log.find("[status-panel] reopen", at + 1))
        ++reopens;
    EXPECT_EQ(reopens, 1u) << log;
    EXPECT_TRUE(elsewhere->terminate());
    EXPECT_TRUE(first->terminate());
}

// On a systemd-managed GNOME login no program has XDG_SESSION_ID and each runs in the user
// manager's scopes, in no session: the login is the user's graphical session, which the session
// manager names (its User's Display). A launch there opens the running one's menu; a launch of
// another login (a console's, which names its own session) is told where Tandril runs.
TEST(AppBinary, OnAGnomeLoginALaunchOfAnotherLoginIsToldAndOneOfThisLoginOpensTheMenu) {
    TempHome home;
    test::PrivateBus system;
    test::FakeLogind logind{system.address(), test::FakeLogind::Callers::inTheUserManager};
    const std::map<std::string, std::string> gnome{{"DBUS_SYSTEM_BUS_ADDRESS", system.address()}};
    auto first = AppProcess::start({}, gnome);
    ASSERT_TRUE(first->listeningPort());
    const auto reopenSocket = MenuBarInstance::defaultDirectory() / MenuBarReopen::socketName;
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(reopenSocket); }, 30));

    auto console = gnome;
    console["XDG_SESSION_ID"] = "12";
    auto elsewhere = AppProcess::start({}, console);
    ASSERT_TRUE(AppProcess::waitForLog("already running in another login session: this one is told so"));
    EXPECT_TRUE(elsewhere->child().running()) << "its alert stays until the person closes it";

    auto again = AppProcess::start({}, gnome);
    const auto exit = again->wait(30);
    ASSERT_TRUE(exit && exit->success());
    ASSERT_TRUE(AppProcess::waitForLog("[status-panel] reopen"));
    EXPECT_EQ(AppProcess::logCount("[status-panel] reopen"), 1u) << AppProcess::logText();
    EXPECT_TRUE(AppProcess::waitForLog("[status-panel] orderedVisible")) << "the menu never opened:\n" << AppProcess::logText();
    EXPECT_TRUE(elsewhere->terminate());
    EXPECT_TRUE(first->terminate());
}

// A login killed while a typing helper had borrowed keys leaves the helper's option in the
// desktop's keyboard settings, naming its files: the app's next start takes out what helpers gone
// left, and nothing of the person's own.
TEST(AppBinary, TheStartTakesOutTheKeysATypingHelperOfAKilledLoginLeft) {
    TempHome home;
    const auto keyfile = home.config() / "glib-2.0" / "settings" / "keyfile";
    const auto xkb = home.config() / "xkb";
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A process id no process has, and the files of an earlier version too.
    write(keyfile, "[org/gnome/desktop/input-sources]\nxkb-options=['compose:ralt', 'tandril:typing-4194305-7-b', "
                   "'tandril:typing-a']\n");
    const std::string symbols = "// Tandril's: characters typed from a device that the layout lacks, while it types.\n"
                                "// in use: b\npartial xkb_symbols \"b\" {\n    key <I120> { symbols[Group1] = [ eacute ] };\n};\n";
    write(xkb / "symbols" / "tandril-typing-4194305-7", symbols);
    write(xkb / "symbols" / "tandril-typing", symbols);
    write(xkb / "rules" / "evdev", "// Tandril's: the system's rules, and the keys it adds while it types.\n! include %S/evdev\n\n"
                                   "! option = symbols\n  tandril:typing-4194305-7-a = +tandril-typing-4194305-7(a)\n"
                                   "  tandril:typing-4194305-7-b = +tandril-typing-4194305-7(b)\n");
    auto app = AppProcess::start({}, {{"GSETTINGS_BACKEND", "keyfile"}});
    ASSERT_TRUE(app->listeningPort());
    EXPECT_TRUE(test::waitUntil([&] { return read(keyfile).find("tandril:") == std::string::npos; }, 20)) << read(keyfile);
    EXPECT_NE(read(keyfile).find("xkb-options=['compose:ralt']"), std::string::npos) << read(keyfile);
    EXPECT_FALSE(std::filesystem::exists(xkb / "symbols" / "tandril-typing-4194305-7"));
    EXPECT_FALSE(std::filesystem::exists(xkb / "symbols" / "tandril-typing"));
    EXPECT_FALSE(std::filesystem::exists(xkb / "rules" / "evdev"));
    EXPECT_TRUE(app->terminate());

    // A helper that still runs keeps its option, file and rules: it is named by its process id and
    // that process's start (the 22nd field of its stat), here this test's own.
    const std::string stat = read("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string start;
    for (int number = 3; number <= 22 && (fields >> start); ++number) {
    }
    const std::string live = std::to_string(::getpid()) + "-" + start;
    write(keyfile, "[org/gnome/desktop/input-sources]\nxkb-options=['compose:ralt', 'tandril:typing-" + live +
                       "-b', 'tandril:typing-4194305-7-b']\n");
    write(xkb / "symbols" / ("tandril-typing-" + live), symbols);
    write(xkb / "symbols" / "tandril-typing-4194305-7", symbols);
    write(xkb / "rules" / "evdev", "// Tandril's: the system's rules, and the keys it adds while it types.\n! include %S/evdev\n\n"
                                   "! option = symbols\n  tandril:typing-" + live + "-b = +tandril-typing-" + live + "(b)\n");
    auto again = AppProcess::start({}, {{"GSETTINGS_BACKEND", "keyfile"}});
    ASSERT_TRUE(again->listeningPort());
    EXPECT_TRUE(test::waitUntil([&] { return read(keyfile).find("tandril:typing-4194305-7") == std::string::npos; }, 20))
        << read(keyfile);
    EXPECT_NE(read(keyfile).find("'compose:ralt', 'tandril:typing-" + live + "-b'"), std::string::npos) << read(keyfile);
    EXPECT_TRUE(std::filesystem::exists(xkb / "symbols" / ("tandril-typing-" + live)));
    EXPECT_FALSE(std::filesystem::exists(xkb / "symbols" / "tandril-typing-4194305-7"));
    EXPECT_NE(read(xkb / "rules" / "evdev").find("tandril:typing-" + live + "-b"), std::string::npos);
    EXPECT_TRUE(again->terminate());
}

// The display's connection broken (its server gone, as when the shell crashes) ends the app from
// inside its toolkit: the app's log says so.
TEST(AppBinary, ABrokenDisplayConnectionIsToldInTheLog) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    TempHome home;
    auto app = AppProcess::start({}, {{"DISPLAY", server->display()}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(app->listeningPort());
    ASSERT_EQ(::kill(server->pid(), SIGKILL), 0);
    ASSERT_TRUE(app->wait(30));
    EXPECT_TRUE(AppProcess::waitForLog("[app] the display's connection broke: The X11 connection broke", 5)) << AppProcess::logText();
}

// A launch at once after the first, while that one is still starting, is not lost: it waits for
// the first to answer once its menu can be shown, whether it is in the same login session (the
// menu opens) or in another (it is told so). Whichever of the two takes the lock, the other asks.
TEST(AppBinary, ALaunchWhileTheFirstStartsIsAnsweredOnceTheMenuCanShow) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempHome home;
        const bool sameSession = round % 2 == 0;
        auto first = AppProcess::start({}, {{"XDG_SESSION_ID", "11"}});
        auto second = AppProcess::start({}, {{"XDG_SESSION_ID", sameSession ? "11" : "12"}});
        if (sameSession) {
            // One of the two leaves at once it was answered; the other runs and opened its menu.
            ASSERT_TRUE(test::eventually([&] { return !first->child().running() || !second->child().running(); }, 60))
                << AppProcess::logText();
            const bool firstRuns = first->child().running();
            auto& left = firstRuns ? second : first;
            auto& running = firstRuns ? first : second;
            const auto exit = left->wait(30);
            ASSERT_TRUE(exit && exit->success());
            EXPECT_TRUE(AppProcess::waitForLog("[status-panel] reopen")) << AppProcess::logText();
            EXPECT_EQ(AppProcess::logCount("[status-panel] reopen"), 1u);
            EXPECT_TRUE(AppProcess::waitForLog("[status-panel] orderedVisible")) << "the menu never opened:\n" << AppProcess::logText();
            EXPECT_TRUE(running->terminate());
        } else {
            EXPECT_TRUE(AppProcess::waitForLog("already running in another login session: this one is told so", 60))
                << AppProcess::logText();
            EXPECT_TRUE(first->terminate());
            EXPECT_TRUE(second->terminate());
        }
        EXPECT_EQ(AppProcess::logCount("launched version="), 1u) << AppProcess::logText();
        if (HasFailure()) return;
    }
}

// A launch that finds the lock held by an instance that never answers (one hung before it listens,
// or on its way out) is not told another session has the app: it waits, and comes up as the one
// instance once the lock is let go.
TEST(AppBinary, ALaunchThatGetsNoAnswerWaitsForTheLockAndComesUpOnceItIsLetGo) {
    TempHome home;
    auto held = std::make_unique<MenuBarInstance>(MenuBarInstance::defaultDirectory());
    auto launch = AppProcess::start();
    ASSERT_TRUE(AppProcess::waitForLog("this launch waits for it to quit")) << AppProcess::logText();
    EXPECT_EQ(AppProcess::logCount("already running in another login session"), 0u) << AppProcess::logText();
    EXPECT_EQ(AppProcess::logCount("launched version="), 0u) << "it came up beside the holder:\n" << AppProcess::logText();
    ASSERT_TRUE(launch->child().running());
    held.reset();
    EXPECT_TRUE(launch->listeningPort()) << AppProcess::logText();
    EXPECT_EQ(MenuBarReopen::ask(MenuBarInstance::defaultDirectory()), MenuBarReopen::Answer::reopened);
    EXPECT_TRUE(launch->terminate());
}

// A launch that gets no answer and finds the lock still held once its patience is over gives up,
// and says so in the app's log before it ends.
TEST(AppBinary, ALaunchThatWaitedInVainForTheLockSaysSoInTheLogBeforeItEnds) {
    TempHome home;
    const MenuBarInstance held(MenuBarInstance::defaultDirectory());
    auto launch = AppProcess::start();
    const auto status = launch->wait(MenuBarReopen::quitPatience + 30);
    ASSERT_TRUE(status) << "the launch never gave up:\n" << AppProcess::logText();
    EXPECT_TRUE(status->success());
    EXPECT_EQ(AppProcess::logCount("another instance neither answered nor let go of its lock: this launch ends"), 1u)
        << AppProcess::logText();
    EXPECT_EQ(AppProcess::logCount("launched version="), 0u) << AppProcess::logText();
}

// Opened again while it quits: the running instance stops answering as its quit begins, and a
// launch made then comes up once the first has let go of the lock, linked to the phone again.
// The first is held still just after its socket went, so the launch meets it quitting.
TEST(AppBinary, ALaunchWhileTheInstanceQuitsComesUpOnceTheFirstHasLetGo) {
    TempHome home;
    const auto phone = trustedPhone();
    const auto socket = MenuBarInstance::defaultDirectory() / MenuBarReopen::socketName;
    auto first = AppProcess::start();
    const auto port = first->listeningPort();
    ASSERT_TRUE(port) << AppProcess::logText();
    auto channel = link(*port, phone);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(socket); }));

    first->child().sendSignal(SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return !fs::exists(socket); }, 30)) << AppProcess::logText();
    first->child().sendSignal(SIGSTOP);
    ASSERT_TRUE(test::waitUntil([&] { return test::processStopped(first->pid()); }, 10));
    try {
        MenuBarInstance taken(MenuBarInstance::defaultDirectory());
        FAIL() << "the first instance had let go of the lock before it was held still";
    } catch (const MenuBarInstance::Error& error) {
        ASSERT_EQ(error.failure(), MenuBarInstance::Failure::alreadyRunning);
    }

    auto second = AppProcess::start();
    ASSERT_TRUE(AppProcess::waitForLog("this launch waits for it to quit")) << AppProcess::logText();
    EXPECT_TRUE(second->child().running()) << "the launch ended while the first was quitting";
    first->child().sendSignal(SIGCONT);
    const auto ended = first->wait(60);
    ASSERT_TRUE(ended && ended->success());

    const auto again = second->listeningPort();
    ASSERT_TRUE(again) << AppProcess::logText();
    EXPECT_EQ(AppProcess::logCount("launched version="), 2u) << AppProcess::logText();
    EXPECT_EQ(MenuBarReopen::ask(MenuBarInstance::defaultDirectory()), MenuBarReopen::Answer::reopened);
    EXPECT_TRUE(AppProcess::waitForLog("[status-panel] orderedVisible")) << "the menu never opened:\n" << AppProcess::logText();
    EXPECT_TRUE(link(*again, phone)) << "the phone did not link again";
    EXPECT_TRUE(second->terminate());
}

// A lock that cannot be opened (here a dangling link in its place) names the folder the app
// keeps it in, which the person can look at; this desktop has no folder called Application Support.
TEST(AppBinary, ALockThatCannotBeOpenedNamesItsFolder) {
    TempHome home;
    const auto folder = MenuBarInstance::defaultDirectory();
    fs::create_directories(folder);
    fs::create_symlink(home.root() / "gone", folder / MenuBarInstance::fileName);
    process::SpawnOptions options;
    options.executable = AppProcess::binary().string();
    options.environment.set = {{"QT_QPA_PLATFORM", "offscreen"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandril-test-bus"}};
    options.environment.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeMerged;
    auto app = process::ChildProcess::spawn(options);
    const std::string expected = "Tandril could not start: The app could not open its local instance lock. Check access to " +
                                 folder.string() + " and try again.";
    const Seconds deadline = uptimeNow() + 30;
    std::optional<std::string> line;
    while ((line = app->readLine(deadline)) && line->find("could not start") == std::string::npos) {
    }
    ASSERT_TRUE(line) << "the app never said it could not start";
    EXPECT_EQ(*line, expected);
    EXPECT_TRUE(app->running()) << "its alert stays until the person closes it";
}

// A launch that goes no further leaves an alert on the person's screen with the mark of its kind:
// a lock that cannot be opened is a warning (the yellow triangle), the app open in another login
// session is information (the blue mark).
TEST(AppBinary, EachLeavingAlertShowsTheMarkOfItsKind) {
    test::VirtualDisplay display;
    const std::map<std::string, std::string> onTheScreen{{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}};
    // The alert of that title, once drawn, shows the mark of its kind on the left of its text, in
    // its colour (the warning's yellow, the information's blue) and none of the other's.
    enum class Mark { warning, information };
    const auto expectMark = [&](const std::string& title, Mark mark) {
        int yellow = 0, blue = 0;
        const bool drawn = test::waitUntil([&] {
            const auto shown = display.windowAt(QPoint(display.width() / 2, display.height() / 2));
            if (!shown || shown->title != title) return false;
            const QImage alert = display.screenshot().copy(shown->frame);
            yellow = blue = 0;
            for (int y = 0; y < alert.height(); ++y)
                for (int x = 0; x < std::min(alert.width(), 80); ++x) {
                    const QColor c = alert.pixelColor(x, y);
                    if (c.red() > 200 && c.green() > 170 && c.blue() < 90) ++yellow;
                    if (c.blue() > 150 && c.blue() - c.red() > 80) ++blue;
                }
            return yellow + blue > 40;
        }, 30);
        ASSERT_TRUE(drawn) << "no alert \"" << title << "\" came up:\n" << AppProcess::logText();
        EXPECT_GT(mark == Mark::warning ? yellow : blue, 40) << title;
        EXPECT_EQ(mark == Mark::warning ? blue : yellow, 0) << title;
    };
    {
        TempHome home;
        auto first = AppProcess::start({}, {{"XDG_SESSION_ID", "11"}});
        ASSERT_TRUE(first->listeningPort());
        auto screen = onTheScreen;
        screen["XDG_SESSION_ID"] = "12";
        auto elsewhere = AppProcess::start({}, screen);
        expectMark("Tandril is open in another session", Mark::information);
        EXPECT_TRUE(elsewhere->terminate());
        EXPECT_TRUE(first->terminate());
    }
    TempHome home;
    const auto folder = MenuBarInstance::defaultDirectory();
    fs::create_directories(folder);
    fs::create_symlink(home.root() / "gone", folder / MenuBarInstance::fileName);
    auto app = AppProcess::start({}, onTheScreen);
    expectMark("Tandril could not start", Mark::warning);
    EXPECT_TRUE(app->terminate());
}

}  // namespace
}  // namespace tandril
