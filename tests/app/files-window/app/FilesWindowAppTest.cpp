// The files window in the real app on its own X server, over a phone whose storage is a real folder
// tree: the device menu's Files row opens it on the phone's tree, a header click sorts, keys and the
// mouse's side buttons move, a rename, a new folder and a delete reach the phone, a file dropped by
// another program uploads and an entry dragged to another program's window arrives there; when the
// phone goes away the callout shows, and when it links again the same folder comes back.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <iostream>

#include "support/TempHome.h"
#include "support/app/AccessibilityBus.h"
#include "support/app/AppOnDisplay.h"
#include "support/app/AppProcess.h"
#include "support/app/VirtualDisplay.h"
#include "support/app/XdndPeer.h"
#include "support/app/Xdotool.h"
#include "support/files/BrowserPhone.h"
#include "support/link/DeviceControlChannel.h"
#include "support/link/TrustedPhone.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using Node = test::AccessibilityBus::Node;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

fs::path keep(const QImage& image, const std::string& name) {
    const auto folder = fs::path(TANDRIL_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    const auto path = folder / name;
    image.save(QString::fromStdString(path.string()));
    return path;
}

std::string dump(const std::vector<Node>& nodes) {
    std::string out;
    for (const auto& n : nodes) {
        if (!n.showing) continue;
        out += std::string(std::size_t(n.depth) * 2, ' ') + n.role + " '" + n.name + "'\n";
    }
    return out;
}

TEST(FilesWindowInTheApp, TheFilesRowOpensThePhonesTreeAndChangesReachThePhone) {
    test::TempHome home("tandril-files-window-app");
    test::TempFolder storage{"files-window-app-phone"};
    write(storage / "DCIM" / "IMG_0001.jpg", "jpeg");
    write(storage / "Download" / "notes.txt", "hello");
    write(storage / "big.bin", std::string(5000, 'x'));
    write(storage / "readme.txt", "read me");
    test::BrowserPhone files(storage.path());

    auto phone = test::trustedPhone();

    test::VirtualDisplay display;
    test::AccessibilityBus a11y(display.name());
    const QRect bar(display.width() - 40, 0, 40, 28);
    test::TrayHost tray(display.name(), bar, bar.height());
    auto environment = a11y.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    auto app = test::AppProcess::start({}, environment);
    const auto port = app->listeningPort();
    ASSERT_TRUE(port) << test::AppProcess::logText();
    auto attempt = test::linkDevice(*port, phone, std::nullopt, 15);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    auto& channel = *attempt.channel;
    ASSERT_TRUE(channel.send({{"type", "file-manager-capabilities"}, {"version", 1}}));
    using Responder = test::BrowserPhoneResponder<test::DeviceControlChannel>;
    auto responder = std::make_unique<Responder>(channel, files);

    ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
    ASSERT_TRUE(test::AppProcess::waitForLog("statusButtonReady"));
    const test::Xdotool xdo(display.name());
    // The phone's row in the menu, then its Files row's button.
    const auto device = test::openMenuAndWaitFor(tray, xdo, a11y, app->pid(), [](const Node& n) {
        return n.role == "push button" && n.name.starts_with("Pixel 8,");
    }, 20);
    ASSERT_TRUE(device);
    ASSERT_TRUE(xdo.click(device->extents.center()));
    const auto open = a11y.waitFor(app->pid(), [](const Node& n) {
        return n.name == "Open Files\u2026" && n.showing && n.enabled;
    }, 20);
    ASSERT_TRUE(open) << dump(a11y.snapshot(app->pid()));
    ASSERT_TRUE(xdo.click(open->extents.center()));

    // The window lists the phone's root under its sidebar of places.
    const auto cell = [&](const std::string& name) {
        return a11y.waitFor(app->pid(), [&](const Node& n) { return n.name == name && n.showing && n.role == "table cell"; }, 20);
    };
    ASSERT_TRUE(cell("readme.txt")) << dump(a11y.snapshot(app->pid()));
    const auto places = a11y.waitFor(app->pid(), [](const Node& n) { return n.name == "Places on Pixel 8" && n.showing; }, 20);
    ASSERT_TRUE(places);
    const auto frame = a11y.waitFor(app->pid(), [](const Node& n) { return n.depth == 0 && n.name.starts_with("Files \u00b7 Pixel 8"); }, 20);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(xdo.focusWindow(frame->name));
    const QRect window = frame->extents;
    EXPECT_EQ(window.size(), QSize(920, 580));

    // The picture: the sidebar's light pane on the left, the header row and the rows' text to its right.
    const QImage root = display.screenshot();
    keep(root, "files-window-root.png");
    const auto light = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; };
    EXPECT_TRUE(light(root.pixel(window.left() + 100, window.top() + 400))) << "no sidebar pane";
    const auto inked = [&](const QImage& image, const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qGray(image.pixel(x, y)) < 100) return true;
        return false;
    };
    EXPECT_TRUE(inked(root, places->extents.adjusted(20, 40, -20, -places->extents.height() + 140))) << "no place names";
    const auto readme = cell("readme.txt");
    ASSERT_TRUE(readme);
    EXPECT_GE(readme->extents.left(), window.left() + 212);
    EXPECT_TRUE(inked(root, readme->extents));

    // Two clicks on the Size header: largest first, then smallest first.
    const auto above = [&](const std::string& a, const std::string& b) {
        const auto x = cell(a);
        const auto y = cell(b);
        return x && y && x->extents.top() < y->extents.top();
    };
    const auto size = a11y.waitFor(app->pid(), [](const Node& n) { return n.name == "Size" && n.role.find("header") != std::string::npos; }, 20);
    ASSERT_TRUE(size) << dump(a11y.snapshot(app->pid()));
    ASSERT_TRUE(xdo.click(size->extents.center()));
    ASSERT_TRUE(test::eventually([&] { return above("big.bin", "readme.txt"); }, 10));
    ASSERT_TRUE(xdo.click(size->extents.center()));
    ASSERT_TRUE(test::eventually([&] { return above("readme.txt", "big.bin"); }, 10));

    // A click selects a row, Down moves to the next and Return renames it on the phone.
    ASSERT_TRUE(xdo.click(cell("readme.txt")->extents.center()));
    ASSERT_TRUE(xdo.key("Down"));
    ASSERT_TRUE(test::eventually([&] {
        const auto big = cell("big.bin");
        return big && big->selected;
    }, 10));
    ASSERT_TRUE(xdo.key("Return"));
    const auto prompt = a11y.waitFor(app->pid(), [](const Node& n) { return n.name == "Name" && n.showing && n.focused; }, 20);
    ASSERT_TRUE(prompt) << dump(a11y.snapshot(app->pid()));
    ASSERT_TRUE(xdo.key("ctrl+a"));
    ASSERT_TRUE(xdo.type("large.bin"));
    ASSERT_TRUE(xdo.key("Return"));
    ASSERT_TRUE(test::eventually([&] { return fs::exists(storage / "large.bin") && !fs::exists(storage / "big.bin"); }, 20));
    ASSERT_TRUE(cell("large.bin"));

    // A double click enters Download; the side buttons go back and forward.
    const auto download = cell("Download");
    ASSERT_TRUE(download);
    ASSERT_TRUE(xdo.run({"mousemove", std::to_string(download->extents.center().x()), std::to_string(download->extents.center().y()),
                         "click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(cell("notes.txt")) << dump(a11y.snapshot(app->pid()));
    const QPoint inside = window.center();
    const auto gone = [&](const std::string& name) {
        return test::eventually([&] {
            const auto all = a11y.snapshot(app->pid());
            return std::none_of(all.begin(), all.end(), [&](const Node& n) { return n.name == name && n.showing; });
        }, 10);
    };
    ASSERT_TRUE(xdo.click(inside, 8));
    ASSERT_TRUE(cell("readme.txt"));
    EXPECT_TRUE(gone("notes.txt"));
    ASSERT_TRUE(xdo.click(inside, 9));
    ASSERT_TRUE(cell("notes.txt"));

    // New Folder on its shortcut, named in the prompt, made on the phone.
    ASSERT_TRUE(xdo.key("ctrl+shift+n"));
    ASSERT_TRUE(a11y.waitFor(app->pid(), [](const Node& n) { return n.name == "Name" && n.showing && n.focused; }, 20));
    ASSERT_TRUE(xdo.key("ctrl+a"));
    ASSERT_TRUE(xdo.type("Trips"));
    ASSERT_TRUE(xdo.key("Return"));
    ASSERT_TRUE(test::eventually([&] { return fs::is_directory(storage / "Download" / "Trips"); }, 20));
    ASSERT_TRUE(cell("Trips"));

    // Delete asks first; Delete Permanently removes the file on the phone.
    ASSERT_TRUE(xdo.click(cell("notes.txt")->extents.center()));
    ASSERT_TRUE(xdo.key("Delete"));
    const auto confirm = a11y.waitFor(app->pid(), [](const Node& n) { return n.name == "Delete Permanently" && n.showing; }, 20);
    ASSERT_TRUE(confirm) << dump(a11y.snapshot(app->pid()));
    ASSERT_TRUE(xdo.click(confirm->extents.center()));
    ASSERT_TRUE(test::eventually([&] { return !fs::exists(storage / "Download" / "notes.txt"); }, 20));
    EXPECT_TRUE(gone("notes.txt"));
    keep(display.screenshot(), "files-window-download.png");

    // A file dragged from another program onto the list uploads into the folder shown.
    test::TempFolder desk{"files-window-app-desk"};
    write(desk / "trip.txt", "photos soon");
    test::XdndPeer xdnd(display.name());
    const auto table = cell("Trips");
    ASSERT_TRUE(table);
    const auto dropped = xdnd.dragFiles({(desk / "trip.txt").string()}, table->extents.center() + QPoint(0, 120));
    EXPECT_TRUE(dropped.accepted) << dropped.problem;
    ASSERT_TRUE(test::eventually([&] { return fs::exists(storage / "Download" / "trip.txt"); }, 20));
    EXPECT_EQ(test::readFile(storage / "Download" / "trip.txt"), "photos soon");
    ASSERT_TRUE(cell("trip.txt"));

    // An entry dragged out onto another program's window arrives there as a copy of the phone's file.
    const QRect target(window.right() + 40, window.top() + 100, 300, 300);
    xdnd.showTarget(target);
    const auto trip = cell("trip.txt");
    ASSERT_TRUE(trip);
    ASSERT_TRUE(xdnd.dragOntoTarget(xdo, trip->extents.center(), target.center())) << "the drag never reached the target";
    ASSERT_TRUE(xdnd.waitForDrops(1, 30)) << "nothing arrived in the other window";
    const auto drop = xdnd.drops().front();
    ASSERT_EQ(drop.files.size(), 1u) << drop.data;
    EXPECT_EQ(fs::path(drop.files.front()).filename(), "trip.txt");
    EXPECT_EQ(test::readFile(drop.files.front()), "photos soon");

    // The phone goes away: the callout says so over the folder as it was.
    responder.reset();
    attempt.channel.reset();
    const auto callout = a11y.waitFor(app->pid(), [](const Node& n) {
        return n.showing && (n.name.find("disconnected from") != std::string::npos || n.text.find("disconnected from") != std::string::npos);
    }, 30);
    ASSERT_TRUE(callout) << dump(a11y.snapshot(app->pid()));
    keep(display.screenshot(), "files-window-disconnected.png");
    EXPECT_TRUE(cell("trip.txt"));
    // It links again: the same folder is listed afresh and the callout goes.
    auto again = test::linkDevice(*port, phone, std::nullopt, 15);
    ASSERT_EQ(again.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    ASSERT_TRUE(again.channel->send({{"type", "file-manager-capabilities"}, {"version", 1}}));
    // Made after the channel it reads, so it stops before the channel goes, however the test ends.
    const auto againResponder = std::make_unique<Responder>(*again.channel, files);
    write(storage / "Download" / "later.txt", "new");
    ASSERT_TRUE(cell("later.txt")) << dump(a11y.snapshot(app->pid()));
    EXPECT_TRUE(gone(callout->name));
    EXPECT_TRUE(a11y.waitFor(app->pid(), [](const Node& n) { return n.name == "Download, Pixel 8" && n.showing; }, 10));
    keep(display.screenshot(), "files-window-reconnected.png");
    const auto log = test::AppProcess::logText();
    // An open files window does not hold the app up when it quits.
    EXPECT_TRUE(app->terminate(20)) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

// The keyboard in the grid and the list of a folder several pages long, as a screen reader hears
// it: Home, End, Page Up and Page Down move the selection and keep it in view, the cell with the
// keyboard is the focused one (and no cell of a window in the background is), and a closed window
// leaves nothing behind for a reader to walk.
TEST(FilesWindowInTheApp, HomeEndAndPagesMoveTheKeyboardAndAReaderHearsWhere) {
    test::TempHome home("tandril-files-window-keys");
    test::TempFolder storage{"files-window-keys-phone"};
    for (int i = 0; i < 60; ++i) write(storage / (std::string(i < 10 ? "f-0" : "f-") + std::to_string(i) + ".txt"), "text");
    test::BrowserPhone files(storage.path());
    auto phone = test::trustedPhone();

    test::VirtualDisplay display;
    test::AccessibilityBus a11y(display.name());
    const QRect bar(display.width() - 40, 0, 40, 28);
    test::TrayHost tray(display.name(), bar, bar.height());
    auto environment = a11y.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    auto app = test::AppProcess::start({}, environment);
    const auto port = app->listeningPort();
    ASSERT_TRUE(port) << test::AppProcess::logText();
    auto attempt = test::linkDevice(*port, phone, std::nullopt, 15);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    ASSERT_TRUE(attempt.channel->send({{"type", "file-manager-capabilities"}, {"version", 1}}));
    test::BrowserPhoneResponder<test::DeviceControlChannel> responder(*attempt.channel, files);
    ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
    ASSERT_TRUE(test::AppProcess::waitForLog("statusButtonReady"));
    const test::Xdotool xdo(display.name());
    const auto shownNamed = [&](const std::string& name, double seconds = 20) {
        return a11y.waitFor(app->pid(), [&](const Node& n) { return n.name == name && n.showing && n.extents.width() > 0; }, seconds);
    };
    const auto device = test::openMenuAndWaitFor(tray, xdo, a11y, app->pid(), [](const Node& n) {
        return n.role == "push button" && n.name.starts_with("Pixel 8,");
    }, 20);
    ASSERT_TRUE(device);
    ASSERT_TRUE(xdo.click(device->extents.center()));
    const auto open = shownNamed("Open Files\u2026");
    ASSERT_TRUE(open) << dump(a11y.snapshot(app->pid()));
    ASSERT_TRUE(xdo.click(open->extents.center()));
    const auto frame = a11y.waitFor(app->pid(), [](const Node& n) { return n.depth == 0 && n.showing && n.name.starts_with("Files \u00b7 Pixel 8"); }, 20);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(xdo.focusWindow(frame->name));

    // The grid's cells in the reader's order, and the one the keyboard is on.
    struct Cells {
        std::vector<Node> all;
        std::optional<Node> focused;
        std::vector<std::string> selected;
    };
    const auto cells = [&](const std::string& role) {
        Cells out;
        for (const auto& n : a11y.snapshot(app->pid())) {
            if (n.role != role || !n.name.starts_with("f-")) continue;
            out.all.push_back(n);
            if (n.focused) out.focused = n;
            if (n.selected && (out.selected.empty() || out.selected.back() != n.name)) out.selected.push_back(n.name);
        }
        return out;
    };
    const auto icons = shownNamed("as Icons");
    ASSERT_TRUE(icons);
    ASSERT_TRUE(xdo.click(icons->extents.center()));
    const auto grid = a11y.waitFor(app->pid(), [](const Node& n) { return n.name == "Files" && n.role == "list" && n.showing; }, 20);
    ASSERT_TRUE(grid) << dump(a11y.snapshot(app->pid()));
    ASSERT_TRUE(test::eventually([&] { return cells("push button").all.size() == 60; }, 20)) << dump(a11y.snapshot(app->pid()));
    const auto first = cells("push button").all.front();
    const auto last = cells("push button").all.back();
    ASSERT_TRUE(xdo.click(first.extents.center()));

    // Each key: the cell it reaches is the one selected and focused, and it lies in the grid's view.
    const auto expectKeyboardOn = [&](const std::string& key, const std::function<bool(const Cells&)>& reached, const char* where) {
        SCOPED_TRACE(key);
        if (!key.empty()) { ASSERT_TRUE(xdo.key(key)); }
        Cells now;
        ASSERT_TRUE(test::eventually([&] {
            now = cells("push button");
            return now.focused && now.selected.size() == 1 && now.selected.front() == now.focused->name && reached(now);
        }, 20)) << where << ": focused " << (now.focused ? now.focused->name : "none") << ", " << now.selected.size() << " selected";
        const auto view = a11y.waitFor(app->pid(), [](const Node& n) { return n.name == "Files" && n.role == "list" && n.showing; }, 20);
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->extents.contains(now.focused->extents)) << now.focused->name << " is out of the grid's view";
    };
    const auto isAt = [](const std::string& name) { return [name](const Cells& c) { return c.focused->name == name; }; };
    expectKeyboardOn("", isAt(first.name), "a click");
    const auto gridTop = [&] {
        const auto now = a11y.waitFor(app->pid(), [](const Node& n) { return n.name == "Files" && n.role == "list" && n.showing; }, 20);
        return now ? now->extents.top() : -1;
    };
    expectKeyboardOn("End", isAt(last.name), "End");
    expectKeyboardOn("Home", isAt(first.name), "Home");
    // Page Down goes down by rows in the first cell's column, more than one row and not to the end.
    const auto laidOut = cells("push button").all;
    const int columns = int(std::count_if(laidOut.begin(), laidOut.end(), [&](const Node& n) { return n.extents.top() == laidOut.front().extents.top(); }));
    // Home scrolled back to the top: the first row below the toolbar laid over the grid (at least
    // its 36-point bar), not under it.
    EXPECT_GE(laidOut.front().extents.top() - gridTop(), 36);
    ASSERT_GE(columns, 2);
    std::string paged;
    expectKeyboardOn("Next", [&](const Cells& c) {
        const auto at = std::find_if(c.all.begin(), c.all.end(), [&](const Node& n) { return n.name == c.focused->name; }) - c.all.begin();
        paged = c.focused->name;
        return at >= 2 * columns && at % columns == 0 && at < 59;
    }, "Page Down");
    expectKeyboardOn("Prior", isAt(first.name), "Page Up");
    keep(display.screenshot(), "files-window-grid-keys.png");

    // The list: End and Home go to the last and first entry.
    const auto list = shownNamed("as List");
    ASSERT_TRUE(list);
    ASSERT_TRUE(xdo.click(list->extents.center()));
    const auto row = [&](const std::string& name) {
        return a11y.waitFor(app->pid(), [&](const Node& n) { return n.role == "table cell" && n.name == name && n.showing; }, 20);
    };
    const auto firstRow = row(first.name);
    ASSERT_TRUE(firstRow);
    ASSERT_TRUE(xdo.click(firstRow->extents.center()));
    ASSERT_TRUE(xdo.key("End"));
    EXPECT_TRUE(test::eventually([&] {
        const auto now = cells("table cell");
        return now.selected == std::vector<std::string>{last.name} && now.focused && now.focused->name == last.name;
    }, 20)) << "End in the list did not go to the last entry";
    ASSERT_TRUE(xdo.key("Home"));
    EXPECT_TRUE(test::eventually([&] {
        const auto now = cells("table cell");
        return now.selected == std::vector<std::string>{first.name} && now.focused && now.focused->name == first.name;
    }, 20)) << "Home in the list did not go to the first entry";

    // Another window takes the keyboard: no cell of this one is focused any longer.
    const auto settings = test::openMenuAndWaitFor(tray, xdo, a11y, app->pid(), [](const Node& n) {
        return n.role == "push button" && n.name.starts_with("Settings");
    }, 20);
    ASSERT_TRUE(settings);
    ASSERT_TRUE(xdo.click(settings->extents.center()));
    ASSERT_TRUE(a11y.waitFor(app->pid(), [](const Node& n) { return n.depth == 0 && n.showing && n.name == "General"; }, 20));
    ASSERT_TRUE(xdo.focusWindow("General"));
    EXPECT_TRUE(test::eventually([&] { return !cells("table cell").focused; }, 20)) << "a cell of the background window is focused";

    // Closed, the window's list and grid are gone from what a reader walks.
    ASSERT_TRUE(xdo.focusWindow(frame->name));
    ASSERT_TRUE(xdo.key("ctrl+w"));
    std::size_t walked = 0;
    EXPECT_TRUE(test::eventually([&] {
        const auto all = a11y.snapshot(app->pid());
        walked = all.size();
        return std::none_of(all.begin(), all.end(), [](const Node& n) { return n.name.starts_with("f-"); });
    }, 20)) << walked << " objects, with the closed window's entries among them";
    std::cout << "a walk after the close: " << walked << " objects" << std::endl;
    EXPECT_TRUE(app->terminate(20));
}

}  // namespace
}  // namespace tandril
