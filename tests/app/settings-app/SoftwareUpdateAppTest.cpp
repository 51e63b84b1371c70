// The Software Update page in the real app against an update feed of the test's own: Check for
// Updates with only the running build on offer says the app is up to date; with automatic updates
// switched off, a newer build on offer shows its version and the button to install it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/main/launch/MenuBarInstance.h"
#include "app/main/launch/MenuBarReopen.h"
#include "app/settings/SoftwareUpdatePane.h"
#include "app/updates/UpdateFeed.h"
#include "app/updates/UpdateState.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Ed25519.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/process/ChildProcess.h"
#include "support/AppTrees.h"
#include "support/link/DeviceControlChannel.h"
#include "support/link/TrustedPhone.h"
#include "support/app/AppCopy.h"
#include "support/Facility.h"
#include "support/SmallDisk.h"
#include "support/XServer.h"
#include "support/app/AppOnDisplay.h"
#include "support/app/UpdatedApp.h"
#include "SettingsDesk.h"
#include "support/https/HttpsServer.h"

namespace tandril {
namespace software_update_app_test {

using Node = test::AppOnDisplay::Node;
using Action = UpdatePresentation::Action;

using Desktop = test::SettingsDesk;
using test::shoot;

std::string title(Action action) {
    UpdatePresentation presentation;
    presentation.action = action;
    return presentation.buttonTitle().value_or("");
}

bool isCheckButton(const Node& n) {
    return n.role == "push button" && n.name == title(Action::checkForUpdates) && n.enabled;
}
// A click on Check for Updates once it is shown and can be pressed.
bool clickCheck(test::AppOnDisplay& desk) {
    const auto button = desk.waitForShown(isCheckButton);
    return button && desk.xdo.click(button->extents.center());
}

TEST(SoftwareUpdateInTheApp, CheckForUpdatesReadsTheFeedUpToDateThenANewerVersion) {
    test::TestAuthority authority;
    test::HttpsServer server(authority);
    const auto key = crypto::Ed25519SigningKey::generate();
    const std::string archive = "not fetched by a check";
    const auto serveBuild = [&](const std::string& build, const std::string& shown) {
        const auto digest = toHex(crypto::sha256(asBytes(archive)));
        const nlohmann::json item{
            {"version", build},
            {"displayVersion", shown},
            {"url", server.url("/Tandril-" + build + ".tar.gz")},
            {"length", archive.size()},
            {"sha256", digest},
            {"signature", toBase64(key.signature(asBytes(UpdateFeed::signedMessage(build, digest))))}};
        test::Reply reply;
        reply.contentType = "application/json";
        reply.body = nlohmann::json{{"items", nlohmann::json::array({item})}}.dump();
        server.route("GET", "/feed.json", reply);
    };

    test::AppOnDisplay desk;
    const test::AppCopy copy({{"CFBundleShortVersionString", "0.1"},
                              {"CFBundleVersion", "1"},
                              {"TandrilUpdateFeedURL", server.url("/feed.json")},
                              {"TandrilUpdatePublicKey", toBase64(key.publicKey().raw())},
                              {"TandrilUpdateCAFile", authority.caFile().string()}});
    desk.executable = copy.executable();
    auto* app = desk.launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(test::openSoftwareUpdate(desk));

    const auto check = [&] { return clickCheck(desk); };
    const auto line = [&](const std::string& start) {
        return desk.waitForShown([&](const Node& n) { return n.name.starts_with(start); });
    };

    // Only the running build on offer: up to date, checked just now.
    serveBuild("1", "0.1");
    ASSERT_TRUE(check());
    const Date now = wallNow();
    EXPECT_TRUE(line(UpdatePresentation::make(UpdateState::UpToDate{now}, now, now).line))
        << "the page did not say the app is up to date";
    // The app's own first background check comes a minute after launch; on a slow machine it may
    // already have read the feed too.
    EXPECT_GE(server.count("/feed.json"), 1u);

    // With automatic updates switched off on the page, a newer build is offered rather than fetched:
    // its version, and the button that installs it in place of Check for Updates.
    const auto automatic = desk.waitForShown([](const Node& n) {
        return n.name == SoftwareUpdatePane::automaticTitle && n.role != "label";
    });
    ASSERT_TRUE(automatic) << "no automatic-update switch";
    EXPECT_TRUE(automatic->checked);
    ASSERT_TRUE(desk.xdo.click(automatic->extents.center()));
    ASSERT_TRUE(desk.waitForShown([](const Node& n) {
        return n.name == SoftwareUpdatePane::automaticTitle && n.role != "label" && !n.checked;
    })) << "the switch did not turn off";
    serveBuild("2", "0.2");
    ASSERT_TRUE(check());
    EXPECT_TRUE(line(UpdatePresentation::make(UpdateState::Available{"0.2", "", std::nullopt}, now, now).line))
        << "the page does not show the newer version";
    EXPECT_TRUE(desk.waitForShown([](const Node& n) {
        return n.role == "push button" && n.name == title(Action::updateNow) && n.enabled;
    })) << "no button to install the newer version";
    EXPECT_GE(server.count("/feed.json"), 2u);
    EXPECT_EQ(server.count("/Tandril-2.tar.gz"), 0u);
    EXPECT_TRUE(app->terminate());
}

namespace fs = std::filesystem;

// Installs in a row, each the real program of a newer build: the app installs what Check for
// Updates found, starts the new app and quits, and the new app comes up once the old one has let
// go of its lock. After each there runs one app of the tree, of the new build, that answers a
// later launch and links the phone again.
TEST(SoftwareUpdateInTheApp, EachInstallInARowLeavesOneAppThatAnswersAndThePhoneLinksAgain) {
    test::TestAuthority authority;
    test::HttpsServer server(authority);
    const auto key = crypto::Ed25519SigningKey::generate();
    const auto settings = [&](int build) {
        return nlohmann::json{{"CFBundleShortVersionString", "0." + std::to_string(build)},
                              {"CFBundleVersion", std::to_string(build)},
                              {"TandrilUpdateFeedURL", server.url("/feed.json")},
                              {"TandrilUpdatePublicKey", toBase64(key.publicKey().raw())},
                              {"TandrilUpdateCAFile", authority.caFile().string()}};
    };
    test::AppOnDisplay desk;
    const Desktop wm(desk);
    if (!wm.windowManager) TANDRIL_NEEDS_FACILITY(wm.whyNot);
    const auto phone = test::trustedPhone();
    const test::AppCopy installed(settings(1));
    const fs::path tree = installed.executable().parent_path().parent_path().parent_path();
    // An app an install started is not the test's child: whatever runs of the tree when the test
    // ends, however it ends, is ended by its pid.
    struct EndApps {
        fs::path folder;
        ~EndApps() {
            for (const int running : test::appsUnder(folder))
                if (const auto app = process::ProcessReference::open(running)) app->sendSignal(SIGTERM);
            EXPECT_TRUE(test::eventually([&] { return test::appsUnder(folder).empty(); }, 60)) << "an app of the tree outlived the test";
        }
    } endApps{tree.parent_path()};
    desk.executable = installed.executable();
    ASSERT_TRUE(desk.launch());
    int pid = desk.pid();
    const auto linked = [&](int app) {
        std::optional<std::uint16_t> port;
        EXPECT_TRUE(test::eventually([&] {
            const auto ports = test::AppProcess::listeningPortsOf(app);
            if (!ports.empty()) port = ports.front();
            return port.has_value();
        })) << "the app never listened";
        return port && test::linkDevice(*port, phone, std::nullopt, 15).outcome.verdict ==
                           test::DeviceIdentityHandshake::Verdict::accepted;
    };
    ASSERT_TRUE(linked(pid));

    for (int build = 2; build <= 4; ++build) {
        SCOPED_TRACE("install of build " + std::to_string(build));
        const test::AppCopy next(settings(build));
        const fs::path nextTree = next.executable().parent_path().parent_path().parent_path();
        const std::string archive = test::archiveOf(nextTree, nextTree.parent_path() / "update.tar.gz");
        ASSERT_FALSE(archive.empty());
        const auto digest = toHex(crypto::sha256(asBytes(archive)));
        const std::string path = "/Tandril-" + std::to_string(build) + ".tar.gz";
        const nlohmann::json item{{"version", std::to_string(build)},
                                  {"displayVersion", "0." + std::to_string(build)},
                                  {"url", server.url(path)},
                                  {"length", archive.size()},
                                  {"sha256", digest},
                                  {"signature", toBase64(key.signature(asBytes(UpdateFeed::signedMessage(std::to_string(build), digest))))}};
        test::Reply feed;
        feed.contentType = "application/json";
        feed.body = nlohmann::json{{"items", nlohmann::json::array({item})}}.dump();
        server.route("GET", "/feed.json", feed);
        test::Reply body;
        body.body = archive;
        server.route("GET", path, body);

        const auto ready = test::AppProcess::logCount("statusButtonReady");
        const auto launched = test::AppProcess::logCount("launched version=");
        ASSERT_TRUE(test::openSoftwareUpdate(desk));
        ASSERT_TRUE(clickCheck(desk));
        // The old app goes and one new one comes up in its place, of the new build.
        pid = test::oneAppCameUpInPlaceOf(desk, tree, pid, ready);
        ASSERT_NE(pid, 0);
        EXPECT_EQ(test::AppProcess::logCount("launched version="), launched + 1) << test::AppProcess::logText();
        EXPECT_NE(test::readFile(tree / "Contents/Info.json").find("\"CFBundleVersion\": \"" + std::to_string(build) + "\""),
                  std::string::npos);
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), tree / "Contents/MacOS/Tandril");
        EXPECT_TRUE(test::AppProcess::waitForLog("installed " + std::to_string(build - 1) + "->" + std::to_string(build)));
        // It answers: a later launch opens its menu, and the phone links to it again.
        test::expectItAnswersALaterLaunch(desk);
        EXPECT_TRUE(linked(pid)) << "the phone did not link again";
        EXPECT_EQ(test::appsUnder(tree.parent_path()).size(), 1u);
        if (HasFailure()) break;
    }
}

// A port on loopback that refuses connections: bound for a moment to learn a free number, then closed.
int refusingPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// Check for Updates that cannot check, in a build without an update feed or against a feed that
// refuses the connection, says so on the page rather than leaving it as it was.
TEST(SoftwareUpdateInTheApp, ACheckThatCannotReachAFeedSaysItFailed) {
    const auto key = crypto::Ed25519SigningKey::generate();
    const int port = refusingPort();
    ASSERT_GT(port, 0);
    struct Case {
        const char* name;
        nlohmann::json settings;
        std::string says;
    };
    const Case cases[] = {
        // Like its neighbours in a build without them, and with no "Try again later".
        {"no feed in this build", {{"TandrilUpdateFeedURL", ""}}, "Updates aren\u2019t available in this build."},
        {"a feed that refuses",
         {{"TandrilUpdateFeedURL", "https://127.0.0.1:" + std::to_string(port) + "/feed.json"},
          {"TandrilUpdatePublicKey", toBase64(key.publicKey().raw())}},
         UpdatePresentation::make(UpdateState::Failed{"Couldn\u2019t check for updates"}, std::nullopt, 0).line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& failed = c.says;
        test::AppOnDisplay desk;
        const Desktop wm(desk);
        if (!wm.windowManager) TANDRIL_NEEDS_FACILITY(wm.whyNot);
        auto settings = c.settings;
        settings["CFBundleShortVersionString"] = "0.1";
        settings["CFBundleVersion"] = "1";
        const test::AppCopy copy(settings);
        desk.executable = copy.executable();
        auto* app = desk.launch();
        ASSERT_TRUE(app);
        ASSERT_TRUE(test::openSoftwareUpdate(desk));
        ASSERT_TRUE(clickCheck(desk));
        EXPECT_TRUE(desk.waitForShown([&](const Node& n) { return n.name == failed; }, 20))
            << "the page does not say the check failed";
        shoot(desk, std::string("check-for-updates-") + (c.settings["TandrilUpdateFeedURL"].get<std::string>().empty() ? "no-feed" : "refused"));
        // It can be asked again.
        EXPECT_TRUE(desk.waitForShown(isCheckButton));
        EXPECT_TRUE(app->terminate());
    }
}

// A build without an update feed updates nothing automatically: its switch shows off, even with
// the stored setting on, and cannot be changed, beside the line that says updates aren't available.
TEST(SoftwareUpdateInTheApp, WithoutAFeedTheSwitchIsOffAndUnavailable) {
    test::AppOnDisplay desk;
    const Desktop wm(desk);
    if (!wm.windowManager) TANDRIL_NEEDS_FACILITY(wm.whyNot);
    const test::AppCopy copy({{"TandrilUpdateFeedURL", ""}, {"CFBundleShortVersionString", "0.1"}, {"CFBundleVersion", "1"}});
    desk.executable = copy.executable();
    auto* app = desk.launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(test::openSoftwareUpdate(desk));
    const auto isSwitch = [](const Node& n) { return n.name == SoftwareUpdatePane::automaticTitle && n.role != "label"; };
    const auto automatic = desk.waitForShown(isSwitch);
    ASSERT_TRUE(automatic) << "no automatic-update switch";
    EXPECT_FALSE(automatic->checked) << "a build that cannot update shows automatic updates on";
    EXPECT_FALSE(automatic->enabled) << "the switch of a build that cannot update can be changed";
    ASSERT_TRUE(desk.xdo.click(automatic->extents.center()));
    ASSERT_TRUE(clickCheck(desk));
    EXPECT_TRUE(desk.waitForShown([](const Node& n) { return n.name == "Updates aren\u2019t available in this build."; }, 20));
    const auto after = desk.waitForShown(isSwitch);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->checked) << "a click turned the switch on";
    shoot(desk, "automatic-updates-no-feed");
    EXPECT_TRUE(app->terminate());
}

TEST(SoftwareUpdateInTheApp, ASwitchTheFullDiskRefusesStaysAsStoredAndSaysSo) {
    test::AppOnDisplay desk;
    test::SmallDisk disk(desk.home.config() / "tandril", 1 << 20);
    if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
    const Desktop wm(desk);
    if (!wm.windowManager) TANDRIL_NEEDS_FACILITY(wm.whyNot);
    const auto key = crypto::Ed25519SigningKey::generate();
    const int port = refusingPort();
    ASSERT_GT(port, 0);
    const test::AppCopy copy({{"TandrilUpdateFeedURL", "https://127.0.0.1:" + std::to_string(port) + "/feed.json"},
                              {"TandrilUpdatePublicKey", toBase64(key.publicKey().raw())},
                              {"CFBundleShortVersionString", "0.1"},
                              {"CFBundleVersion", "1"}});
    desk.executable = copy.executable();
    auto* app = desk.launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(test::openSoftwareUpdate(desk));
    const auto isSwitch = [](const Node& n) { return n.name == SoftwareUpdatePane::automaticTitle && n.role != "label"; };
    const auto automatic = desk.waitForShown(isSwitch);
    ASSERT_TRUE(automatic) << "no automatic-update switch";
    ASSERT_TRUE(automatic->checked);

    ASSERT_TRUE(disk.fill());
    ASSERT_TRUE(desk.xdo.click(automatic->extents.center()));
    EXPECT_TRUE(desk.waitForWindow("Setting Not Saved")) << "the person was not told the change was not saved";
    EXPECT_TRUE(desk.waitForShown([](const Node& n) { return n.name == SettingSaves::notSavedSentence; }));
    shoot(desk, "setting-not-saved");
    const auto after = desk.waitForShown(isSwitch);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->checked) << "the switch shows a change the disk refused";
    EXPECT_TRUE(test::AppProcess::waitForLog("automatic updates was not saved"));
    EXPECT_TRUE(app->terminate());
}

}  // namespace software_update_app_test
}  // namespace tandril
