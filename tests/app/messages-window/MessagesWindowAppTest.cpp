// The messages window in the real app on its own X server, with a phone linked over the network:
// the device menu opens it on the phone's conversations, a text typed and sent reaches the phone, a
// picture dropped from another program goes out as a picture message, an attachment dragged out
// lands in another program, a link opens through the desktop's opener, and a ringing call's Decline
// reaches the phone. What a screen reader sees finds the controls; screenshots show the window.
#include <gtest/gtest.h>

#include <QImage>
#include <QUrl>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/common/Bytes.h"
#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"
#include "support/app/AccessibilityBus.h"
#include "support/app/AppOnDisplay.h"
#include "support/app/AppProcess.h"
#include "support/app/VirtualDisplay.h"
#include "support/app/XdndPeer.h"
#include "support/app/Xdotool.h"
#include "support/dbus/FileManagerStandIn.h"
#include "support/link/DeviceControlChannel.h"
#include "support/messages/MessagesPhone.h"
#include "support/link/TrustedPhone.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using Node = test::AccessibilityBus::Node;
using test::AppProcess;

// The phone's end of the link: answers every messages request from its store on a thread of its
// own; the test adds what the phone says unasked (a ringing call) through `say`.
class LinkedPhone {
public:
    explicit LinkedPhone(test::DeviceControlChannel& channel) : channel_(channel) {}
    ~LinkedPhone() { stop(); }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    testing::MessagesPhone& store() { return phone_; }  // before start only
    bool say(const Bytes& message) {
        std::lock_guard lock(sendMutex_);
        return channel_.sendPlaintext(message);
    }
    std::vector<nlohmann::json> received(const std::string& type) {
        std::lock_guard lock(mutex_);
        return phone_.sentOfType(type);
    }
    std::vector<testing::MessagesPhone::Picture> pictures() {
        std::lock_guard lock(mutex_);
        return phone_.pictures;
    }
    std::vector<std::string> problems() {
        std::lock_guard lock(mutex_);
        return phone_.problems;
    }

private:
    void run() {
        while (!stop_) {
            auto message = channel_.receive(1);
            if (!message || !message->is_object()) continue;
            const std::string type = message->value("type", "");
            if (!type.starts_with("messages-")) continue;
            std::deque<Bytes> answers;
            {
                std::lock_guard lock(mutex_);
                phone_.handle(*message);
                answers.swap(phone_.outbox);
            }
            for (const auto& answer : answers) (void)say(answer);
        }
    }
    test::DeviceControlChannel& channel_;
    testing::MessagesPhone phone_;
    std::mutex mutex_, sendMutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

fs::path screenshotFolder() {
    const auto folder = fs::path(TANDRIL_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    return folder;
}

std::string describe(const std::vector<Node>& nodes) {
    std::string out;
    for (const auto& n : nodes)
        if (n.showing) out += std::string(std::size_t(n.depth) * 2, ' ') + n.role + " '" + n.name + "'\n";
    return out;
}

// A stand-in desktop opener first on PATH: it writes the address it was handed to a file.
fs::path installOpener(const fs::path& bin, const fs::path& record) {
    fs::create_directories(bin);
    const fs::path script = bin / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isBlack(QRgb pixel) { return qRed(pixel) < 8 && qGreen(pixel) < 8 && qBlue(pixel) < 8; }
// The tile's menu stands where the picture was: one light ground (the house's sheet in Light, in the
// running app's theme) along a stretch of its first row, where the picture under it is a gradient.
bool isMenuGround(const QImage& shot, QPoint at) {
    const QRgb ground = shot.pixel(at);
    if (QColor(ground).lightness() < 200) return false;
    for (int dx = 1; dx <= 12; ++dx)
        if (shot.pixel(at + QPoint(dx, 0)) != ground) return false;
    return true;
}

class MessagesWindowInTheApp : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        installOpener(home.root() / "bin", opened);
        environment = a11y.environment();
        environment["QT_QPA_PLATFORM"] = "xcb";
        environment["PATH"] = (home.root() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
        test::trustPhone(identity);
    }

    // Starts the app, links the phone and opens the window through the device menu's "Messages…".
    void openThroughTheDeviceMenu() {
        app = AppProcess::start({}, environment);
        const auto port = app->listeningPort();
        ASSERT_TRUE(port) << AppProcess::logText();
        attempt.emplace(test::linkDevice(*port, identity, std::nullopt, 15));
        ASSERT_EQ(attempt->outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
        phone.emplace(*attempt->channel);
        fill(phone->store());
        if (customiseStore) customiseStore(phone->store());
        phone->start();
        ASSERT_TRUE(test::eventually([&] { return !phone->received("messages-hello").empty(); }, 20))
            << AppProcess::logText();

        ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
        ASSERT_TRUE(AppProcess::waitForLog("statusButtonReady"));
        // The phone's row in the panel's list, then the actions of its detail.
        const auto row = test::openMenuAndWaitFor(tray, xdo, a11y, app->pid(), [](const Node& n) {
            return n.role == "push button" && n.name.starts_with("Pixel 8, ");
        });
        ASSERT_TRUE(row) << describe(a11y.snapshot(app->pid()));
        ASSERT_TRUE(xdo.click(row->extents.center()));
        const auto more = a11y.waitFor(app->pid(), [](const Node& n) {
            return n.name == "Actions for Pixel 8" && n.showing;
        });
        ASSERT_TRUE(more) << describe(a11y.snapshot(app->pid()));
        // Where the menu opens, under the button: it wears the house's sheet, so what tells it is
        // there is that the place changes.
        const QPoint under(more->extents.center().x() - 40, more->extents.bottom() + 20);
        const QRgb before = display.screenshot().pixel(under);
        ASSERT_TRUE(xdo.click(more->extents.center()));
        // The menu holds the keyboard (its items do not reach the screen reader while it is open):
        // "Device Settings…" first, then "Messages…".
        ASSERT_TRUE(test::eventually([&] { return display.screenshot().pixel(under) != before; }, 10))
            << "no menu under the actions button";
        ASSERT_TRUE(xdo.key("Down"));
        ASSERT_TRUE(xdo.key("Down"));
        ASSERT_TRUE(xdo.key("Return"));
    }

    std::optional<Node> waitShowing(const std::string& name, double seconds = 30) {
        return a11y.waitFor(app->pid(), [&](const Node& n) { return n.name == name && n.showing; }, seconds);
    }
    // A bubble's spoken text goes on with its time where it ends a run.
    std::optional<Node> waitStarting(const std::string& start, double seconds = 30) {
        return a11y.waitFor(app->pid(), [&](const Node& n) { return n.name.starts_with(start) && n.showing; }, seconds);
    }

    // Two conversations: Ann's with a picture and a link, Bob's with a plain text.
    void fill(testing::MessagesPhone& store) {
        const std::int64_t day = 1766059200000;  // a December afternoon, in milliseconds
        store.threads = {SmsThreadSummary{7, {"+15550107"}, "https://example.org/menu", day + 9000, 0, {"Ann Lee"}, {}},
                         SmsThreadSummary{8, {"+15550108"}, "See you", day + 5000, 0, {"Bob Stone"}, {}}};
        const SmsPart part{5, "image/jpeg", std::string("beach.jpg"), std::int64_t(beach.size())};
        store.messages[7] = {SmsMessage{71, 7, "+15550107", "Look", day + 8000, SmsBox::inbox, true, false, {part}},
                             SmsMessage{72, 7, "+15550107", "https://example.org/menu", day + 9000, SmsBox::inbox, true, false, {}}};
        store.messages[8] = {SmsMessage{81, 8, "+15550108", "See you", day + 5000, SmsBox::inbox, true, false, {}}};
        store.parts[{71, 5, PartVariant::full}] = beach;
        store.parts[{71, 5, PartVariant::thumb}] = beach;
        store.keepSent = true;
    }

    test::TempHome home{"tandril-messages-window"};
    test::VirtualDisplay display;
    test::AccessibilityBus a11y{display.name()};
    test::TrayHost tray{display.name(), QRect(display.width() - 40, 0, 40, 28), 28};
    test::Xdotool xdo{display.name()};
    test::DeviceIdentity identity;
    const Bytes beach = testing::makeJpeg(64, 48);
    const fs::path opened = home.root() / "opened.txt";
    std::map<std::string, std::string> environment;
    std::unique_ptr<AppProcess> app;
    std::function<void(testing::MessagesPhone&)> customiseStore;
    std::optional<test::DeviceLinkAttempt> attempt;
    std::optional<LinkedPhone> phone;
};

TEST_F(MessagesWindowInTheApp, OpensOnThePhonesConversationsSendsDropsDragsOutAndOpensLinks) {
    test::FileManagerStandIn fileManager(a11y.sessionBus());
    openThroughTheDeviceMenu();
    if (HasFatalFailure()) return;
    const auto ann = waitStarting("Ann Lee, ");
    ASSERT_TRUE(ann) << describe(a11y.snapshot(app->pid())) << AppProcess::logText();
    ASSERT_TRUE(waitStarting("Bob Stone, "));

    // One window, 900 by 620, centred; the list's rows lie inside it.
    const auto window = a11y.waitFor(app->pid(), [](const Node& n) { return n.depth == 0 && n.showing && n.extents.width() == 900; });
    ASSERT_TRUE(window) << describe(a11y.snapshot(app->pid()));
    EXPECT_EQ(window->extents.size(), QSize(900, 620));
    EXPECT_TRUE(window->extents.contains(ann->extents));
    const QRect frame = window->extents;
    EXPECT_LE((frame.center() - QPoint(display.width() / 2, display.height() / 2)).manhattanLength(), 4) << frame.x() << "," << frame.y();

    ASSERT_TRUE(xdo.click(ann->extents.center()));
    const auto link = waitStarting("Received: https://example.org/menu");
    ASSERT_TRUE(link) << describe(a11y.snapshot(app->pid()));
    const auto look = waitShowing("Received: Look");
    ASSERT_TRUE(look);
    EXPECT_FALSE(phone->received("messages-list-thread").empty());

    // The window as a person sees it: drawn where it says on the black root, the open row tinted.
    {
        const QImage shot = display.screenshot();
        shot.save(QString::fromStdString((screenshotFolder() / "messages-window-app.png").string()));
        EXPECT_FALSE(isBlack(shot.pixel(frame.left() + 4, frame.center().y())));
        EXPECT_FALSE(isBlack(shot.pixel(frame.right() - 4, frame.center().y())));
        EXPECT_TRUE(isBlack(shot.pixel(frame.left() - 4, frame.center().y())));
        EXPECT_TRUE(isBlack(shot.pixel(frame.right() + 4, frame.center().y())));
        // The selected row is tinted: it differs from Bob's row beside it.
        const auto bob = waitStarting("Bob Stone, ");
        ASSERT_TRUE(bob);
        EXPECT_NE(shot.pixel(ann->extents.right() - 30, ann->extents.top() + 4),
                  shot.pixel(bob->extents.right() - 30, bob->extents.top() + 4));
    }

    // A click on the link hands it to the desktop's opener.
    ASSERT_TRUE(xdo.click(QPoint(link->extents.left() + 30, link->extents.center().y())));
    EXPECT_TRUE(test::eventually([&] { return readText(opened) == "https://example.org/menu\n"; }, 20)) << readText(opened);

    // Typed text and Return reach the phone; the bubble shows it sent.
    const auto field = a11y.waitFor(app->pid(), [](const Node& n) { return n.name == "Message" && n.showing && n.enabled; });
    ASSERT_TRUE(field) << describe(a11y.snapshot(app->pid()));
    // The field takes the keyboard from a click on it; the keys are typed once it has it.
    const auto focusField = [&] {
        if (!xdo.click(field->extents.center())) return false;
        return test::eventually([&] {
            const auto now = a11y.waitFor(app->pid(), [](const Node& n) { return n.name == "Message" && n.showing; }, 2);
            return now && now->focused;
        }, 20);
    };
    ASSERT_TRUE(focusField()) << describe(a11y.snapshot(app->pid())) << AppProcess::logText();
    ASSERT_TRUE(xdo.type("On my way"));
    ASSERT_TRUE(xdo.key("Return"));
    ASSERT_TRUE(test::eventually([&] { return !phone->received("messages-send").empty(); }, 20)) << AppProcess::logText();
    const auto send = phone->received("messages-send").front();
    EXPECT_EQ(send["text"], "On my way");
    // The phone's answer turns the pending bubble into a sent one.
    const auto sent = waitStarting("Sent: On my way", 20);
    ASSERT_TRUE(sent) << describe(a11y.snapshot(app->pid()));
    {
        // Ours on the right on the accent, theirs on the left on a neutral fill.
        const auto theirs = waitStarting("Received: https://example.org/menu");
        ASSERT_TRUE(theirs);
        const QImage shot = display.screenshot();
        shot.save(QString::fromStdString((screenshotFolder() / "messages-window-sent-app.png").string()));
        EXPECT_NEAR(sent->extents.right(), frame.right() - 16, 4);
        EXPECT_NEAR(theirs->extents.left(), ann->extents.right() + 16, 40);
        const QColor ours(shot.pixel(sent->extents.left() + 4, sent->extents.center().y()));
        const QColor other(shot.pixel(theirs->extents.left() + 4, theirs->extents.center().y()));
        EXPECT_GT(ours.hsvSaturation(), 60) << ours.name().toStdString();
        EXPECT_LT(other.hsvSaturation(), 40) << other.name().toStdString();
    }

    // A picture dropped from a file manager is staged and goes out as a picture message.
    const fs::path picture = home.root() / "Pictures" / "harbour view.jpg";
    fs::create_directories(picture.parent_path());
    {
        const Bytes jpeg = testing::makeJpeg(640, 480);
        std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    }
    test::XdndPeer files(display.name());
    const auto dropped = files.dragFiles({picture.string()}, QPoint(frame.center().x() + 150, frame.center().y()));
    ASSERT_TRUE(dropped.accepted) << dropped.problem;
    EXPECT_EQ(dropped.action, "XdndActionCopy");
    EXPECT_NE(std::find(dropped.fetched.begin(), dropped.fetched.end(), "text/uri-list"), dropped.fetched.end());
    ASSERT_TRUE(waitShowing("Picture to send", 20)) << describe(a11y.snapshot(app->pid()));
    ASSERT_TRUE(focusField()) << describe(a11y.snapshot(app->pid())) << AppProcess::logText();
    ASSERT_TRUE(xdo.key("Return"));
    ASSERT_TRUE(test::eventually([&] { return !phone->pictures().empty(); }, 30)) << AppProcess::logText();
    EXPECT_EQ(phone->pictures().front().mime, "image/jpeg");
    EXPECT_GT(phone->pictures().front().bytes.size(), 1000u);
    EXPECT_LE(phone->pictures().front().bytes.size(), 280000u);

    // The attachment tile under "Look", dragged onto another program's window, lands there as the file.
    const auto lookNow = waitShowing("Received: Look");
    ASSERT_TRUE(lookNow);
    // The picture's tile stands above its bubble; screen readers find it as a button.
    const auto photo = waitShowing("Photo");
    ASSERT_TRUE(photo) << describe(a11y.snapshot(app->pid()));
    const QPoint tile = photo->extents.center();
    const QRect target(20, 600, 160, 160);
    files.showTarget(target);
    ASSERT_TRUE(files.dragOntoTarget(xdo, tile, target.center())) << "the drag never reached the target";
    ASSERT_TRUE(files.waitForDrops(1, 20)) << "nothing dropped; entered " << files.entered();
    const auto drop = files.drops().front();
    EXPECT_EQ(drop.type, "text/uri-list");
    ASSERT_EQ(drop.files.size(), 1u) << drop.data;
    EXPECT_EQ(fs::path(drop.files[0]).filename(), "beach.jpg");
    EXPECT_EQ(readText(drop.files[0]).size(), beach.size());

    // The tile's menu saves the file to Downloads; then it offers the folder, which the desktop's
    // file manager shows with the saved file selected. The menu holds the keyboard: Open, Quick Look,
    // Save to Downloads, Save As…, and once saved, the folder.
    const auto menuAtTile = [&](int downs) {
        const QPoint at = photo->extents.center();
        if (!xdo.click(at, 3)) return false;
        // The menu opens at the pointer, below and to the right.
        // Right of the first entry's word, inside the menu.
        if (!test::eventually([&] { return isMenuGround(display.screenshot(), at + QPoint(100, 12)); }, 10)) return false;
        for (int i = 0; i < downs; ++i)
            if (!xdo.key("Down")) return false;
        return xdo.key("Return");
    };
    ASSERT_TRUE(menuAtTile(3));
    const fs::path saved = home.root() / "Downloads" / "beach.jpg";
    ASSERT_TRUE(test::eventually([&] { return fs::exists(saved) && readText(saved).size() == beach.size(); }, 20))
        << AppProcess::logText();
    ASSERT_TRUE(menuAtTile(5));
    ASSERT_TRUE(test::eventually([&] { return !fileManager.shown().empty(); }, 20)) << AppProcess::logText();
    EXPECT_EQ(fileManager.shown().front(), std::vector<std::string>{"file://" + saved.string()});

    // A double click on the tile opens the fetched file through the desktop's opener.
    const QPoint at = photo->extents.center();
    ASSERT_TRUE(xdo.run({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "--repeat", "2", "--delay",
                         "60", "1"}));
    ASSERT_TRUE(test::eventually([&] { return readText(opened).find("file://") != std::string::npos; }, 20)) << readText(opened);
    const std::string lines = readText(opened);
    const std::string file = lines.substr(lines.find("file://"));
    EXPECT_TRUE(file.ends_with("/beach.jpg\n")) << file;
    const auto local = QUrl::fromEncoded(QByteArray::fromStdString(file.substr(0, file.size() - 1))).toLocalFile();
    EXPECT_EQ(readText(local.toStdString()).size(), beach.size());

    EXPECT_TRUE(phone->problems().empty()) << phone->problems().front();
    EXPECT_TRUE(app->terminate()) << "the app refused to quit";
}

TEST_F(MessagesWindowInTheApp, ARingingCallShowsTheBarAndDeclineReachesThePhone) {
    openThroughTheDeviceMenu();
    if (HasFatalFailure()) return;
    const auto ann = waitStarting("Ann Lee, ");
    ASSERT_TRUE(ann) << describe(a11y.snapshot(app->pid()));
    ASSERT_TRUE(xdo.click(ann->extents.center()));
    ASSERT_TRUE(waitShowing("Received: Look"));
    const auto window = a11y.waitFor(app->pid(), [](const Node& n) { return n.depth == 0 && n.showing && n.extents.width() == 900; });
    ASSERT_TRUE(window);
    ASSERT_TRUE(phone->say(testing::phone::call("ringing", "+15550107", "Ann Lee")));
    // The window's own Decline, not the alert card's.
    const auto decline = a11y.waitFor(app->pid(), [&](const Node& n) {
        return n.name == "Decline" && n.showing && n.extents.width() > 0 && window->extents.contains(n.extents);
    });
    ASSERT_TRUE(decline) << describe(a11y.snapshot(app->pid()));
    const QImage shot = display.screenshot();
    shot.save(QString::fromStdString((screenshotFolder() / "messages-call-bar-app.png").string()));
    EXPECT_FALSE(isBlack(shot.pixel(decline->extents.center().x(), decline->extents.center().y())));
    // The bar takes room from the transcript, whose newest bubble stays in view above the composer.
    const auto field = waitShowing("Message");
    ASSERT_TRUE(field);
    const auto newest = a11y.waitFor(app->pid(), [&](const Node& n) {
        return n.name.starts_with("Received: https://example.org/menu") && n.showing &&
               n.extents.bottom() < field->extents.top() && n.extents.top() > decline->extents.bottom();
    });
    ASSERT_TRUE(newest) << "the newest message went out of view\n" << describe(a11y.snapshot(app->pid()));
    ASSERT_TRUE(xdo.click(decline->extents.center()));
    ASSERT_TRUE(test::eventually([&] { return !phone->received("messages-call-action").empty(); }, 20))
        << AppProcess::logText();
    EXPECT_EQ(phone->received("messages-call-action").front()["action"], "decline");
    EXPECT_TRUE(app->terminate()) << "the app refused to quit";
}


// A person reading a long conversation: "Load Earlier" brings the older page, the picture's tile
// shows its thumbnail, a message the phone failed to send is sent again with Try Again, and text
// dragged over in a bubble is copied with Ctrl+C onto the desktop's clipboard.
TEST_F(MessagesWindowInTheApp, ReadingALongConversationLoadsEarlierShowsThumbnailsRetriesAndCopiesASelection) {
    const std::int64_t day = 1766059200000;
    const auto customise = [&](testing::MessagesPhone& store) {
        std::vector<SmsMessage> list;
        for (int i = 0; i < 52; ++i)
            list.push_back(SmsMessage{1000 + i, 7, "+15550107", "Older note " + std::to_string(i), day - 86'400'000 + i * 60'000,
                                      SmsBox::inbox, true, false, {}});
        list.push_back(store.messages[7][0]);  // "Look" with its picture
        list.push_back(SmsMessage{73, 7, "+15550107", "Meet at the harbour", day + 8500, SmsBox::inbox, true, false, {}});
        list.push_back(SmsMessage{74, 7, "+15550107", "This did not go", day + 8600, SmsBox::failed, true, false, {}});
        store.messages[7] = list;
    };
    customiseStore = customise;
    openThroughTheDeviceMenu();
    if (HasFatalFailure()) return;
    const auto ann = waitStarting("Ann Lee, ");
    ASSERT_TRUE(ann) << describe(a11y.snapshot(app->pid()));
    ASSERT_TRUE(xdo.click(ann->extents.center()));
    ASSERT_TRUE(waitStarting("Received: Meet at the harbour")) << describe(a11y.snapshot(app->pid()));

    // The picture's tile asks for its thumbnail as it comes into view, and shows it.
    const auto photo = waitShowing("Photo");
    ASSERT_TRUE(photo) << describe(a11y.snapshot(app->pid()));
    ASSERT_TRUE(test::eventually([&] {
        for (const auto& r : phone->received("messages-part"))
            if (r["variant"] == "thumb") return true;
        return false;
    }, 20)) << AppProcess::logText();
    std::string seenText;
    ASSERT_TRUE(test::eventually([&] {
        // The test picture changes colour across the tile; the waiting tile is one even grey.
        const QImage shot = display.screenshot();
        const QRect r = photo->extents;
        std::vector<QColor> seen;
        for (const QPoint at : {r.center() - QPoint(r.width() / 4, 0), r.center() + QPoint(r.width() / 4, 0),
                                r.center() - QPoint(0, r.height() / 4), r.center() + QPoint(0, r.height() / 4)})
            seen.emplace_back(shot.pixel(at));
        int spread = 0;
        for (const QColor& a : seen)
            for (const QColor& b : seen)
                spread = std::max({spread, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
        const int strong = spread > 16 ? 3 : 0;
        seenText.clear();
        for (const QColor& c : seen) seenText += c.name().toStdString() + " ";
        if (strong < 3) shot.save(QString::fromStdString((screenshotFolder() / "messages-transcript-app-waiting.png").string()));
        return strong >= 3;
    }, 20)) << "no thumbnail in the tile " << photo->extents.x() << "," << photo->extents.y() << " "
            << photo->extents.width() << "x" << photo->extents.height() << " " << seenText;
    display.screenshot().save(QString::fromStdString((screenshotFolder() / "messages-transcript-app.png").string()));

    // Try Again beside the failed message sends it again, whole.
    const auto retry = waitShowing("Try Again");
    ASSERT_TRUE(retry) << describe(a11y.snapshot(app->pid()));
    ASSERT_TRUE(xdo.click(retry->extents.center()));
    ASSERT_TRUE(test::eventually([&] { return !phone->received("messages-send").empty(); }, 20)) << AppProcess::logText();
    EXPECT_EQ(phone->received("messages-send").front()["text"], "This did not go");

    // Dragged over with the pointer, the first word of a bubble is selected; Ctrl+C copies it.
    const auto meet = waitStarting("Received: Meet at the harbour");
    ASSERT_TRUE(meet);
    const QPoint from(meet->extents.left() + 12, meet->extents.center().y());
    const QPoint to(meet->extents.left() + 12 + 40, meet->extents.center().y());
    const auto moveTo = [&](QPoint p) { return xdo.run({"mousemove", std::to_string(p.x()), std::to_string(p.y())}); };
    ASSERT_TRUE(moveTo(from));
    ASSERT_TRUE(xdo.run({"mousedown", "1"}));
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(moveTo(from + (to - from) * i / 8));
    ASSERT_TRUE(xdo.run({"mouseup", "1"}));
    ASSERT_TRUE(xdo.key("ctrl+c"));
    std::string copied;
    ASSERT_TRUE(test::eventually([&] {
        process::SpawnOptions options;
        options.executable = "/usr/bin/xclip";
        options.arguments = {"-o", "-selection", "clipboard"};
        options.environment.set["DISPLAY"] = display.name();
        options.output = process::StandardOutput::pipeSeparate;
        const auto result = process::run(options, 4096, 5, 1);
        copied = result.output;
        return result.outcome == process::RunResult::Outcome::finished && copied.starts_with("Meet");
    }, 20)) << copied;
    EXPECT_TRUE(std::string("Meet at the harbour").starts_with(copied)) << copied;
    EXPECT_LT(copied.size(), std::string("Meet at the harbour").size()) << copied;

    // "Load Earlier" above the first message asks for the page before it; then it is gone.
    // The wheel takes the transcript up to its top, where the button is.
    ASSERT_TRUE(moveTo(meet->extents.center()));
    ASSERT_TRUE(xdo.run({"click", "--repeat", "60", "--delay", "10", "4"}));
    const auto window = a11y.waitFor(app->pid(), [](const Node& n) { return n.depth == 0 && n.showing && n.extents.width() == 900; });
    ASSERT_TRUE(window);
    const auto earlier = a11y.waitFor(app->pid(), [&](const Node& n) {
        return n.name == "Load Earlier" && n.role == "push button" && n.showing && window->extents.contains(n.extents);
    });
    ASSERT_TRUE(earlier) << describe(a11y.snapshot(app->pid()));
    const auto before = phone->received("messages-list-thread").size();
    ASSERT_TRUE(xdo.click(earlier->extents.center()));
    ASSERT_TRUE(test::eventually([&] {
        const auto asks = phone->received("messages-list-thread");
        return asks.size() > before && asks.back().contains("beforeDate");
    }, 20)) << AppProcess::logText();
    ASSERT_TRUE(test::eventually([&] {
        const auto nodes = a11y.snapshot(app->pid());
        return std::none_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.name == "Load Earlier" && n.showing; }) &&
               std::any_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.name.starts_with("Received: Older note 0"); });
    }, 20)) << describe(a11y.snapshot(app->pid()));

    EXPECT_TRUE(phone->problems().empty()) << phone->problems().front();
    EXPECT_TRUE(app->terminate()) << "the app refused to quit";
}
}  // namespace
}  // namespace tandril
