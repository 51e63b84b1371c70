// The setup window walked through in the real app, as a person would: opened from Settings ›
// General, its pages turned with the keyboard, the pairing code read off the screen by a phone that
// pairs and is approved, the phone's permission report listed and one of its screens asked for,
// Mirror tried through the real mirror helper, and Done.
//
// The app runs in a network namespace of the test's own with a veth pair, so the phone reaches the
// mirror helper from an address off the loopback, as a phone on the Wi-Fi does (the helper admits
// no loopback peer on that route). Its windows, buses and files are the test's as usual.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/settings/GeneralPane.h"
#include "platform/common/Bytes.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "support/app/AppOnDisplay.h"
#include "support/app/QrReader.h"
#include "support/link/DeviceControlChannel.h"
#include "support/mirror/MirrorDevice.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/pairing/PairingDevice.h"
#include "support/Facility.h"

namespace tandril {
namespace setup_walk_test {

namespace fs = std::filesystem;
using Node = test::AccessibilityBus::Node;
using Json = nlohmann::json;

// What the app shows, as it stands in the app's texts.
// BEGIN TEXTS
constexpr const char* setupTitle = "Tandril Setup";
constexpr const char* connectTitle = "How will your Android connect?";
constexpr const char* welcomeTitle = "Your Android, on your Mac";
constexpr const char* allowTitle = "Allow what connecting needs?";
constexpr const char* tryTitle = "Try it now?";
constexpr const char* doneTitle = "You’re all set";
constexpr const char* wifiRoute = "Wi‑Fi";
constexpr const char* showCode = "Show Pairing Code";
constexpr const char* codeLabel = "Private pairing code. Scan it with Tandril on Android.";
constexpr const char* approveAndroid = "Approve Android";
constexpr const char* continueTitle = "Continue";
constexpr const char* overWifi = "Connected over Wi‑Fi";
constexpr const char* showOn = "Show on ";
constexpr const char* inputTitle = "Tandril Input";
constexpr const char* allFilesTitle = "All Files Access";
constexpr const char* startMirror = "Start Mirror";
constexpr const char* isRunning = " is running";
constexpr const char* doneButton = "Done";
constexpr const char* mirrorTile = "Mirror";
constexpr const char* phoneKind = "Phone";
constexpr const char* countOf = " of ";
constexpr const char* countAllowed = " allowed";
constexpr const char* allFilesID = "android.all-files";
constexpr const char* doneKey = "onboarding.done";
// END TEXTS

const std::string macAddress = "10.231.8.1", phoneAddress = "10.231.8.2";
const std::string phoneName = "Pixel 8";

fs::path keep(const QImage& image, const std::string& name) {
    const auto folder = fs::path(TANDRIL_BUILD_DIR) / "screenshots" / "setup-walk";
    fs::create_directories(folder);
    const auto path = folder / name;
    image.save(QString::fromStdString(path.string()));
    return path;
}

// The phone's side once it has paired: it names itself, reports its permissions and answers the
// app's pings and permission requests, records what the app asks of it, and joins a Mirror session the app starts, all on a
// thread of its own inside the test's network namespace.
class Phone {
public:
    Phone(const support::NetworkNamespace& space, std::uint16_t port, support::PairingCode code)
        : thread_([this, &space, port, code] { run(space, port, code); }) {}
    ~Phone() {
        stop_ = true;
        thread_.join();
    }

    bool paired() const { return paired_; }
    bool finished() const { return finished_; }
    bool mirrorJoined() const { return mirrorJoined_; }
    std::vector<Json> received(const std::string& type) const {
        std::lock_guard guard(lock_);
        std::vector<Json> out;
        for (const auto& m : messages_)
            if (m.value("type", "") == type) out.push_back(m);
        return out;
    }

    // The report the phone sends whenever the app asks: two essential permissions missing, the third
    // allowed, and one that is not essential missing too.
    static Json report() {
        return {{"type", "device-permissions"},
                {"version", 1},
                {"permissions",
                 {{"android.input", "needed"},
                  {allFilesID, "needed"},
                  {"android.post-notifications", "allowed"},
                  {"android.camera", "needed"}}}};
    }

private:
    void run(const support::NetworkNamespace& space, std::uint16_t port, const support::PairingCode& code) {
        support::NetworkNamespace::Entered inside(space);
        const test::DeviceIdentity identity;
        auto attempt = test::pairDevice(port, identity, code.fingerprint, code.token, std::nullopt, 120);
        finished_ = true;
        if (!attempt.channel) return;
        paired_ = true;
        auto& channel = *attempt.channel;
        // As the companion does once linked: its name, then its first report unasked (the app asks
        // only a device that has reported before).
        channel.send({{"type", "device-info"}, {"version", 1}, {"name", phoneName}});
        channel.send(report());
        std::unique_ptr<test::MirrorDevice> mirror;
        while (!stop_) {
            const auto message = channel.receive(0.2);
            if (!message) continue;
            {
                std::lock_guard guard(lock_);
                messages_.push_back(*message);
            }
            const auto type = message->value("type", "");
            if (type == "ping") channel.send({{"type", "pong"}});
            if (type == "device-permissions-request") channel.send(report());
            if (type == "start" && message->value("mode", 0) == test::MirrorDevice::mirrorMode) {
                Bytes secret;
                if (!fromHex(message->value("secret", ""), secret)) continue;
                mirror = test::MirrorDevice::connect(macAddress, std::uint16_t(message->value("port", 0)), secret, 15);
                mirrorJoined_ = mirror != nullptr;
            }
        }
    }

    mutable std::mutex lock_;
    std::vector<Json> messages_;
    std::atomic<bool> stop_{false}, finished_{false}, paired_{false}, mirrorJoined_{false};
    std::thread thread_;
};

// The app's log lines about its sessions, for a failure's message.
std::string sessionLines() {
    std::string out;
    std::istringstream lines(test::AppProcess::logText());
    for (std::string line; std::getline(lines, line);)
        if (line.find("[session") != std::string::npos || line.find("mirror") != std::string::npos) out += line + "\n";
    return out;
}

// The objects of the setup window alone (a snapshot lists each window's objects after it).
std::vector<Node> setupWindow(const std::vector<Node>& nodes) {
    std::vector<Node> inside;
    bool in = false;
    for (const auto& n : nodes) {
        if (n.depth == 0) in = n.name == setupTitle && n.showing;
        if (in) inside.push_back(n);
    }
    return inside;
}

TEST(SetupWalk, FromSettingsThroughPairingPermissionsAndMirrorToDone) {
    if (auto why = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    support::NetworkNamespace space;
    ASSERT_TRUE(space.addVethPair("walk0", "walk1", macAddress + "/24", phoneAddress + "/24"));
    test::AppOnDisplay desk;
    test::AppProcess* app = nullptr;
    {
        // Launched at login, nothing opens by itself: the walk begins in Settings.
        support::NetworkNamespace::Entered inside(space);
        ASSERT_TRUE(inside.ok());
        app = desk.launch({"--launched-at-login"});
    }
    ASSERT_TRUE(app);
    const auto port = app->listeningPort();
    ASSERT_TRUE(port);
    auto& a11y = desk.a11y;
    const auto& display = desk.display;
    const auto& xdo = desk.xdo;

    // The object of the setup window `match` accepts, waiting for one.
    std::optional<QRect> frame;
    const auto inSetup = [&](const std::function<bool(const Node&)>& match, double seconds = 30) {
        std::optional<Node> found;
        test::eventually(
            [&] {
                for (const auto& n : setupWindow(a11y.snapshot(app->pid(), 20000))) {
                    if (n.depth == 0) frame = n.extents;
                    // Only what lies on the current page counts; its neighbours sit beside it.
                    if (n.depth > 0 && match(n) && n.showing && frame && frame->contains(n.extents.center())) {
                        found = n;
                        return true;
                    }
                }
                return false;
            },
            seconds);
        return found;
    };
    const auto named = [&](const std::string& name, double seconds = 30) {
        return inSetup([&](const Node& n) { return n.name == name; }, seconds);
    };
    const auto button = [&](const std::string& name, double seconds = 30) {
        return inSetup([&](const Node& n) { return n.name == name && n.role == "push button" && n.enabled; }, seconds);
    };
    const auto click = [&](const std::optional<Node>& node) { return node && xdo.click(node->extents.center()); };
    // What the setup window shows now, for a failure's message.
    const auto dump = [&] {
        const auto all = a11y.snapshot(app->pid(), 20000);
        std::string out = std::to_string(all.size()) + " objects; windows:";
        for (const auto& n : all)
            if (n.depth == 0) out += " '" + n.name + "'" + (n.showing ? "" : " (hidden)");
        out += "\n";
        for (const auto& n : setupWindow(all))
            if (n.showing)
                out += std::string(std::size_t(n.depth) * 2, ' ') + n.role + " '" + n.name + "' '" + n.text + "'\n";
        return out;
    };

    // Settings › General › Set Up Tandril.
    ASSERT_TRUE(desk.openSettings());
    const auto openSetup = desk.waitForShown([](const Node& n) {
        return n.name == GeneralPane::setUpButton && n.role == "push button";
    });
    ASSERT_TRUE(click(openSetup)) << "no way to set up from the General page";

    // No device yet: setup opens at Connect, in its fixed 1000 × 600 window.
    ASSERT_TRUE(named(connectTitle)) << "setup did not open at Connect";
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), QSize(1000, 600));
    keep(display.screenshot(), "1-connect.png");

    // Left pages back to Welcome; Right past Connect goes nowhere while no device is known.
    ASSERT_TRUE(xdo.focusWindow(setupTitle));
    ASSERT_TRUE(xdo.key("Left"));
    EXPECT_TRUE(named(welcomeTitle)) << "Left did not page back to Welcome";
    ASSERT_TRUE(xdo.key("Right"));
    EXPECT_TRUE(named(connectTitle)) << "Right did not page on to Connect\n" << dump();
    // Keys are handled in order: had Right left Connect, Left would come back to Connect, not Welcome.
    ASSERT_TRUE(xdo.key("Right"));
    ASSERT_TRUE(xdo.key("Left"));
    EXPECT_TRUE(named(welcomeTitle)) << "Right left Connect without a device\n" << dump();
    ASSERT_TRUE(xdo.key("Right"));
    EXPECT_TRUE(named(connectTitle, 5)) << "Right did not page on to Connect\n" << dump();
    EXPECT_FALSE(named(allowTitle, 1));

    // Wi‑Fi, then a code to scan.
    ASSERT_TRUE(click(inSetup([&](const Node& n) { return n.name == wifiRoute && n.enabled; })));
    ASSERT_TRUE(click(named(showCode))) << "no Show Pairing Code tile on the Wi‑Fi route";
    const auto code = named(codeLabel);
    ASSERT_TRUE(code) << "no pairing code after Show Pairing Code";
    const QImage screen = display.screenshot();
    keep(screen, "2-code.png");
    // The code is the 168-point square it should be, white around its modules, inside the window.
    EXPECT_EQ(code->extents.size(), QSize(168, 168));
    EXPECT_TRUE(frame->contains(code->extents));
    const QImage square = screen.copy(code->extents);
    EXPECT_EQ(QColor(square.pixel(84, 4)).lightness(), 255) << "no white margin above the code";
    int dark = 0;
    for (int y = 10; y < 158; y += 2)
        for (int x = 10; x < 158; x += 2) dark += QColor(square.pixel(x, y)).lightness() < 64;
    EXPECT_GT(dark, 74 * 74 / 4) << "the code's square holds no modules";
    const auto codes = test::readQrCodes(square);
    ASSERT_EQ(codes.size(), 1u) << "the square does not read as one code";
    const auto invitation = support::parsePairingCode(codes.front());
    ASSERT_TRUE(invitation) << "the code on screen is not a pairing invitation";

    // The phone scans it; the card asks to approve it.
    Phone phone(space, *port, *invitation);
    ASSERT_TRUE(click(button(approveAndroid, 60))) << "setup never asked to approve the phone";
    ASSERT_TRUE(test::eventually([&] { return phone.finished(); }, 60));
    ASSERT_TRUE(phone.paired()) << "the approved phone was not let in";
    // Connect turns done: the banner names the phone and Continue is enabled.
    EXPECT_TRUE(named(phoneName)) << "no banner for the paired phone";
    EXPECT_TRUE(named(overWifi));
    keep(display.screenshot(), "3-paired.png");
    ASSERT_TRUE(click(button(continueTitle)));

    // Allow lists what the phone reported missing, with its count, and shows a screen on it.
    ASSERT_TRUE(named(allowTitle)) << "Continue did not reach Allow";
    // A row reads its title, then its subtitle.
    const auto row = [&](const std::string& title) {
        return inSetup([&](const Node& n) { return n.name.starts_with(title + ", "); });
    };
    EXPECT_TRUE(row(inputTitle)) << "the phone's report is not listed\n" << dump();
    EXPECT_TRUE(row(allFilesTitle));
    const std::string count = std::string("1") + countOf + "3" + countAllowed;
    EXPECT_TRUE(inSetup([&](const Node& n) { return n.name == count || n.text == count; })) << "no count of " << count << "\n" << dump();
    keep(display.screenshot(), "4-allow.png");
    const auto showAllFiles = inSetup([&](const Node& n) {
        return n.name == std::string(showOn) + phoneKind && n.description == allFilesTitle && n.enabled;
    });
    ASSERT_TRUE(click(showAllFiles));
    ASSERT_TRUE(test::eventually([&] { return !phone.received("open-permission").empty(); }, 20))
        << "the phone was not asked to open the permission";
    EXPECT_EQ(phone.received("open-permission").front().value("permission", ""), allFilesID);
    ASSERT_TRUE(click(button(continueTitle)));

    // Try It: Mirror starts through the mirror helper, and the dock says it runs: for the moment it
    // holds before Done, then on the Done page's own line.
    ASSERT_TRUE(named(tryTitle)) << "Continue did not reach Try It";
    ASSERT_TRUE(click(button(startMirror)));
    const std::string running = std::string(mirrorTile) + isRunning;
    EXPECT_TRUE(test::eventually([&] { return phone.mirrorJoined(); }, 60))
        << "the phone never joined Mirror\n" << sessionLines();
    EXPECT_TRUE(inSetup([&](const Node& n) { return n.name == running || n.name == running + "."; }, 60))
        << "the dock never said Mirror runs\n" << sessionLines();
    keep(display.screenshot(), "5-running.png");

    // Then Done, which closes setup for good.
    ASSERT_TRUE(named(doneTitle, 20)) << "a running trial did not move on to Done";
    EXPECT_TRUE(named(running + ".", 5)) << dump();
    const auto done = button(doneButton);
    ASSERT_TRUE(done);
    ASSERT_TRUE(xdo.run({"search", "--name", std::string("^") + setupTitle + "$", "windowraise"}));
    ASSERT_TRUE(click(done));
    EXPECT_TRUE(test::eventually([&] { return setupWindow(a11y.snapshot(app->pid())).empty(); }, 20))
        << "Done did not close setup";
    const UserDefaults stored(identifiers::appIdentifier(), std::make_shared<FileDefaultsStore>());
    EXPECT_EQ(stored.boolValue(doneKey), true);
    EXPECT_TRUE(app->terminate());
}

}  // namespace setup_walk_test
}  // namespace tandril
