// The files window, the alert card and the status panel held to the window contract, and the files
// window's own look checked on the screen: glyphs in the rows, the Lumo header and selection, the
// toolbar at the minimum width, the folder title whole, the grid's top edge and the sort glyph.
#include <gtest/gtest.h>

#include <QAccessible>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QPushButton>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include <fstream>
#include <unistd.h>

#include "ContractTest.h"
#include "WindowContract.h"
#include "app/files/BrowserLink.h"
#include "app/files-window/ManagedFilesGrid.h"
#include "app/files-window/ManagedFilesWindow.h"
#include "app/files/ManagedFilesSession.h"
#include "app/style/GlassWindows.h"
#include "app/alert-panel/AlertPanel.h"
#include "app/alert-panel/AlertPanelWindow.h"
#include "app/feedback/FeedbackForm.h"
#include "app/model/BridgeModel.h"
#include "app/views/StatusPanelController.h"
#include "control-link/ControlRuntime.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/MemoryNotificationCenter.h"
#include "trusted-store/ProtectedConnectionStore.h"
#include "app/files-window/FilesMetrics.h"
#include "app/reports/DiagnosticReportCenter.h"
#include "app/reports/MachineFacts.h"
#include "app/settings/SettingsBlocks.h"
#include "app/settings/SettingsWindow.h"
#include "app/style/PellionStyle.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"
#include "lumo-kit/wallpaper/WallpaperModel.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/controls/LumoToolbar.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "lumo-kit/wallpaper/LumoEdges.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/display/X11WindowList.h"
#include "platform/process/ChildProcess.h"
#include "platform/dispatch/MainQueue.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/dbus/PrivateBus.h"
#include "support/app/Xdotool.h"
#include "support/Facility.h"
#include "support/widgets/ChildrenOfType.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using test::WindowContract;
using test::WindowUnderTest;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class MoreContract : public test::ContractTest {
protected:
    MoreContract() : ContractTest("tandril-contract-more") {}
};

// A phone whose storage is a real folder tree, over a real control channel, and the files window
// over its session, opened as the app opens it.
class FilesContract : public MoreContract {
protected:
    void SetUp() override {
        MoreContract::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        write(storage / "DCIM" / "IMG_0001.jpg", "jpeg");
        write(storage / "Download" / "notes.txt", "hello");
        write(storage / "Music" / "song.mp3", "mp3");
        write(storage / "big.bin", std::string(5000, 'x'));
        write(storage / "holiday.zip", "zip");
        write(storage / "readme.txt", "read me");
        for (int i = 0; i < 40; ++i) write(storage / ("photo-" + std::to_string(i) + ".jpg"), "jpeg");
        phone = std::make_unique<test::BrowserPhone>(storage.path());
        link = std::make_unique<test::BrowserLink>(main, *phone, [this](const nlohmann::json& reply, const std::shared_ptr<ControlChannel>& from) {
            if (session) session->receive(reply, from);
        });
        session = ManagedFilesSession::create(main, "Pixel 7", link->channel);
        session->refresh(true);
        ASSERT_TRUE(settle());
    }
    void TearDown() override {
        window.reset();
        if (link) link->close();
        main.drain();
        session.reset();
        main.drain();
        MoreContract::TearDown();
    }
    bool settle(double seconds = 20) {
        return test::qtUntil([&] {
            main.drain();
            return !*session->loading && !session->transfer->has_value() && !*session->more;
        }, seconds);
    }
    ManagedFilesWindow* open() {
        if (!window) {
            window = std::make_unique<ManagedFilesWindow>(session, "Files \u00b7 Pixel 7 \u00b7 Wi\u2011Fi", settings, defaults);
            centreOnPointerScreen(*window);
            WindowChrome::apply(*window, {});
        }
        window->show();
        window->raise();
        window->activateWindow();
        return window.get();
    }
    bool shown() {
        return test::qtUntil([&] { return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); });
    }
    // The window's picture on the screen, once every paint has reached the server.
    QImage shot() {
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        const QImage screen = WindowContract::screen();
        return screen.copy(window->geometry());
    }
    void keep(const QImage& image, const std::string& name) {
        image.save(QString::fromStdString((WindowContract::screenshotFolder() / ("files-" + name + ".png")).string()));
    }

    MainQueue main;
    test::TempFolder storage{"contract-files-phone"};
    std::unique_ptr<test::BrowserPhone> phone;
    std::unique_ptr<test::BrowserLink> link;
    std::shared_ptr<ManagedFilesSession> session;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<MemoryDefaultsStore>());
    std::shared_ptr<FilesSettings> settings = std::make_shared<FilesSettings>(defaults);
    std::unique_ptr<ManagedFilesWindow> window;
};

TEST_F(FilesContract, FilesWindowKeepsTheContract) {
    // At its minimum width the window folds its search field into the Search button.
    expectKept({"files", [&]() -> QWidget* { return open(); }, false, {{"Search This Folder", "Search"}}});
}

// How far apart two colours are, channel by channel.
int distance(QRgb a, QRgb b) { return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)); }

TEST_F(FilesContract, FilesWindowLooksAsDesigned) {
    ASSERT_TRUE(open() && shown());
    test::Xdotool xdo(std::getenv("DISPLAY"));
    auto* table = window->table();
    const auto rowOf = [&](const std::string& name) {
        for (int r = 0; r < table->model()->rowCount(); ++r)
            if (table->model()->index(r, 0).data().toString().toStdString() == name) return r;
        return -1;
    };
    session->selection = std::set<std::string>{};
    QImage image = shot();
    keep(image, "list-light");
    const auto at = [&](QWidget* w, QPoint p) { return w->mapTo(window.get(), p); };
    const lumo::LumoEnvironment env = lumo::LumoEnvironment::of(table);

    // The folder title is whole at the window's first size.
    auto* title = window->titleBlock()->findChildren<QLabel*>().value(0);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Internal storage");

    // A folder's row starts with the folder glyph in the key ink; the rows use the design type.
    EXPECT_EQ(table->font(), lumo::LumoText::font(lumo::LumoType::secondary()));
    const QRect folderRow = table->visualRect(table->model()->index(rowOf("DCIM"), 0));
    long keyInk = 0;
    for (int y = folderRow.top(); y <= folderRow.bottom(); ++y)
        for (int x = folderRow.left(); x < folderRow.left() + 32; ++x)
            if (distance(image.pixel(at(table->viewport(), {x, y})), env.theme.keyInk().rgb()) < 60) ++keyInk;
    EXPECT_GE(keyInk, 12) << "no folder glyph beside DCIM";

    // The header stands on the same ground as the rows: no bevel of its own.
    auto* header = table->horizontalHeader();
    const QRect kind(header->sectionViewportPosition(3), 0, header->sectionSize(3), header->height());
    const QRgb ground = image.pixel(at(table->viewport(), {table->viewport()->width() - 30, table->viewport()->height() - 4}));
    const QRgb headerGround = image.pixel(at(header->viewport(), {kind.right() - 4, kind.center().y()}));
    EXPECT_LT(distance(headerGround, ground), 12) << "the header has a fill of its own";

    // A selected row takes the quiet Lumo wash, not the toolkit's blue.
    session->selection = std::set<std::string>{window->model().rows()[std::size_t(rowOf("big.bin"))].id};
    image = shot();
    keep(image, "selected");
    const QRect picked = table->visualRect(table->model()->index(rowOf("big.bin"), 0));
    const QRgb wash = image.pixel(at(table->viewport(), {picked.right() - 10, picked.center().y()}));
    EXPECT_LT(std::abs(qRed(wash) - qBlue(wash)), 16) << "selection colour " << std::hex << wash;
    EXPECT_LT(distance(wash, ground), 100) << "selection colour " << std::hex << wash;
    EXPECT_NE(wash, ground);

    // The sort control is its glyph, and a click opens its menu.
    QAbstractButton* sort = nullptr;
    for (auto* b : window->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Sort By") sort = b;
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ(sort->text().isEmpty() || sort->width() <= 32, true);
    EXPECT_LE(sort->width(), 32);
    xdo.click(sort->mapToGlobal(sort->rect().center()));
    EXPECT_TRUE(test::qtUntil([&] { return window->sortMenu()->isVisible(); }, 20));
    const auto menuShot = WindowContract::settledScreen();
    ASSERT_TRUE(menuShot);
    const QRect menuArea = window->sortMenu()->geometry();
    menuShot->copy(menuArea).save(QString::fromStdString((WindowContract::screenshotFolder() / "files-sort-menu.png").string()));
    // The menu stands on the house's floating sheet, not the toolkit's grey.
    const QColor sheet = lumo::LumoEnvironment::of(window.get()).theme.color("color-float-sheet",
                                                                            lumo::LumoColor::floatSheet().resolve(lumo::LumoColorScheme::light));
    const QRgb menuGround = menuShot->pixel(menuArea.right() - 3, menuArea.center().y());
    EXPECT_LT(distance(menuGround, sheet.rgb()), 12) << "the sort menu's ground " << std::hex << menuGround;
    xdo.key("Escape");
    EXPECT_TRUE(test::qtUntil([&] { return !window->sortMenu()->isVisible(); }, 20)) << "Escape left the sort menu open";

    // At the minimum width no toolbar control lies over another, folded search open or closed, and
    // Copy to Mac takes the pointer at its centre.
    window->resize(window->minimumSize());
    ASSERT_TRUE(test::qtUntil([&] { return window->size() == window->minimumSize(); }, 20)) << "the window never took its minimum size";
    const auto overlaps = [&] {
        std::vector<std::string> found;
        std::vector<QWidget*> controls;
        for (QWidget* c : WindowContract::controls(window.get()))
            if (c->parentWidget() && !table->isAncestorOf(c) && c->mapTo(window.get(), QPoint()).y() < 60) controls.push_back(c);
        for (std::size_t i = 0; i < controls.size(); ++i)
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                if (controls[i]->isAncestorOf(controls[j]) || controls[j]->isAncestorOf(controls[i])) continue;
                const QRect a(controls[i]->mapTo(window.get(), QPoint()), controls[i]->size());
                const QRect b(controls[j]->mapTo(window.get(), QPoint()), controls[j]->size());
                if (a.intersects(b))
                    found.push_back(controls[i]->accessibleName().toStdString() + " over " + controls[j]->accessibleName().toStdString());
            }
        return found;
    };
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    EXPECT_EQ(overlaps(), std::vector<std::string>{});
    QAbstractButton* copy = window->copyButton();
    const QPoint centre = copy->mapToGlobal(copy->rect().center());
    xdo.run({"mousemove", std::to_string(centre.x()), std::to_string(centre.y())});
    EXPECT_TRUE(test::qtUntil([&] { return QCursor::pos() == centre && copy->underMouse(); }, 20)) << "Copy to Mac never had the pointer";
    EXPECT_EQ(QApplication::widgetAt(centre), copy);
    keep(shot(), "minimum");
    xdo.click(window->searchButton()->mapToGlobal(window->searchButton()->rect().center()));
    EXPECT_TRUE(test::qtUntil([&] { return window->searchField()->hasFocus(); }, 20)) << "the Search button did not open the field";
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    EXPECT_EQ(overlaps(), std::vector<std::string>{});
    keep(shot(), "minimum-search");
    xdo.key("Escape");
    window->resize(ManagedFilesWindow::width, ManagedFilesWindow::height);

    // In the icon view the top edge tints as the cells pass under the toolbar.
    settings->setMode("icons");
    ManagedFilesGrid* grid = window->grid();
    ASSERT_TRUE(test::qtUntil([&] { return grid->isVisible() && grid->verticalScrollBar()->maximum() > 60; }, 20))
        << "the icon grid never showed, or is too short to scroll";
    lumo::LumoEdgeEffect* edge = nullptr;
    for (QWidget* w : grid->findChildren<QWidget*>())
        if (auto* e = dynamic_cast<lumo::LumoEdgeEffect*>(w)) edge = e;
    ASSERT_NE(edge, nullptr) << "the grid has no top edge effect";
    EXPECT_EQ(edge->bandHeight(), FilesMetrics::toolbarReserve);
    EXPECT_EQ(edge->strength(), 0);
    // The date section's title, sharp at rest, blurs once it passes under the toolbar.
    const auto headerContrast = [&] {
        const QImage now = shot();
        const QRect title(at(grid->viewport(), {int(ManagedFilesGrid::sideInset), int(FilesMetrics::toolbarReserve) -
                                                                                      grid->verticalScrollBar()->value()}),
                          QSize(120, 30));
        return WindowContract::textContrast(now, title);
    };
    const double sharp = headerContrast();
    EXPECT_GE(sharp, 4.5);
    grid->verticalScrollBar()->setValue(40);
    EXPECT_LT(headerContrast(), sharp / 2) << "the section title is not blurred under the toolbar";
    grid->verticalScrollBar()->setValue(20);
    EXPECT_DOUBLE_EQ(edge->strength(), 0.5);
    grid->verticalScrollBar()->setValue(60);
    EXPECT_DOUBLE_EQ(edge->strength(), 1);
    EXPECT_TRUE(edge->isVisible());
    EXPECT_EQ(edge->geometry(), QRect(0, 0, grid->viewport()->width(), int(FilesMetrics::toolbarReserve)));
    keep(shot(), "grid-scrolled");

    // The window stands on the app's glass: in Dark its ground is dark too.
    settings->setMode("list");
    const QPoint groundAt = at(table->viewport(), {table->viewport()->width() - 30, table->viewport()->height() - 4});
    const QRgb lightGround = shot().pixel(groundAt);
    PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::dark);
    // The new appearance has reached the screen once the ground changed and the screen came to rest.
    ASSERT_TRUE(test::qtUntil([&] { return shot().pixel(groundAt) != lightGround; }, 10)) << "the list never repainted in Dark";
    ASSERT_TRUE(WindowContract::settledScreen());
    image = shot();
    keep(image, "list-dark");
    const QRgb dark = image.pixel(at(table->viewport(), {table->viewport()->width() - 30, table->viewport()->height() - 4}));
    EXPECT_LT(qGray(dark), 100) << "the list stays light in Dark: " << std::hex << dark;
    EXPECT_EQ(window->searchField()->palette().color(QPalette::Text), lumo::LumoEnvironment::of(window->searchField()).theme.ink());
    PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::light);
}

// Get Info opens in the house's chrome (the window glass, a Lumo Done button) and closes by Ctrl+W as
// every window of the app does.
TEST_F(FilesContract, GetInfoWearsTheHousesChromeAndClosesByCtrlW) {
    ASSERT_TRUE(open() && shown());
    test::Xdotool xdo(std::getenv("DISPLAY"));
    ASSERT_TRUE(test::qtUntil([&] { return QApplication::activeWindow() == window.get(); }, 10));
    session->selection = std::set<std::string>{window->model().rows().front().id};
    ASSERT_TRUE(xdo.key("ctrl+i"));
    QPointer<QDialog> info;
    ASSERT_TRUE(test::qtUntil([&] {
        for (auto* d : window->findChildren<QDialog*>())
            if (d->isVisible()) info = d;
        return info && info->windowHandle() && info->windowHandle()->isExposed();
    }, 10)) << "Ctrl+I showed no Get Info";
    const auto settled = WindowContract::settledScreen();
    ASSERT_TRUE(settled);
    settled->copy(info->frameGeometry().intersected(settled->rect()))
        .save(QString::fromStdString((WindowContract::screenshotFolder() / "files-get-info.png").string()));
    // The lumo views carry no meta-object of their own: found by their C++ type.
    const auto has = [&](auto* probe, const char* name) {
        for (QWidget* w : info->findChildren<QWidget*>())
            if (dynamic_cast<decltype(probe)>(w) && (!name || w->objectName() == name)) return true;
        return false;
    };
    EXPECT_TRUE(has(static_cast<lumo::LumoDesktopGlass*>(nullptr), nullptr)) << "Get Info has no window glass";
    EXPECT_TRUE(has(static_cast<lumo::LumoDesktopButton*>(nullptr), "done")) << "Get Info's Done is a stock button";
    // Its ground is the glass, not the toolkit's grey.
    const QRgb ground = settled->pixel(info->mapToGlobal(QPoint(info->width() - 8, info->height() / 2)));
    EXPECT_NE(ground & 0xFFFFFF, 0xEFEFEFu) << "Get Info stands on the toolkit's grey";
    ASSERT_TRUE(test::qtUntil([&] { return QApplication::activeWindow() == info.data(); }, 10));
    ASSERT_TRUE(xdo.key("ctrl+w"));
    EXPECT_TRUE(test::qtUntil([&] { return !info || !info->isVisible(); }, 10)) << "Ctrl+W left Get Info open";
}

// Rename, from the keyboard as a person does it: Return on the selected file opens the house's
// dialog (the window glass, a Lumo field and buttons) with the focus in the field and the name
// selected; typing replaces it and Return renames the file on the phone. In Dark, Escape leaves it
// as it was. Its heading reads at 4.5:1 or more on its ground in both.
TEST_F(FilesContract, RenameIsTheHousesDialogAndAnswersReturnAndEscape) {
    ASSERT_TRUE(open() && shown());
    test::Xdotool xdo(std::getenv("DISPLAY"));
    ASSERT_TRUE(test::qtUntil([&] { return QApplication::activeWindow() == window.get(); }, 10));
    const auto rowNamed = [&](const std::string& name) -> const ManagedFileItem* {
        for (const auto& row : window->model().rows())
            if (row.name == name) return &row;
        return nullptr;
    };
    struct Round {
        const char* scheme;
        const char* keys;  // typed into the field, then the answering key
        const char* answer;
        const char* nameAfter;
    };
    for (const Round& round : {Round{"light", "renamed.txt", "Return", "renamed.txt"},
                               Round{"dark", "other.txt", "Escape", "renamed.txt"}}) {
        SCOPED_TRACE(round.scheme);
        const bool dark = std::string(round.scheme) == "dark";
        PellionStyle::wallpaper().setAppearance(dark ? lumo::LumoAppearance::Choice::dark : lumo::LumoAppearance::Choice::light);
        const auto* file = rowNamed(dark ? "renamed.txt" : "readme.txt");
        ASSERT_TRUE(file);
        session->selection = std::set<std::string>{file->id};
        window->table()->setFocus(Qt::OtherFocusReason);
        // The dialog waits for its answer in a loop of its own: it is looked at and answered from there.
        bool seen = false, fieldFocused = false, nameSelected = false, glass = false, lumoButtons = false;
        double headingContrast = 0;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QDialog* dialog = nullptr;
            for (auto* d : window->findChildren<QDialog*>())
                if (d->isVisible() && d->windowTitle() == QStringLiteral("Rename")) dialog = d;
            if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed() ||
                QApplication::activeWindow() != dialog)
                return;
            poll.stop();
            seen = true;
            auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            fieldFocused = field && dialog->isAncestorOf(field);
            nameSelected = field && !field->text().isEmpty() && field->selectedText() == field->text();
            for (QWidget* w : dialog->findChildren<QWidget*>()) {
                glass = glass || dynamic_cast<lumo::LumoDesktopGlass*>(w);
                lumoButtons = lumoButtons || dynamic_cast<lumo::LumoDesktopButton*>(w);
            }
            if (const auto settled = WindowContract::settledScreen()) {
                // The screen is in device pixels: at scale 2, twice the window's points.
                const qreal dpr = dialog->devicePixelRatioF();
                const auto pixels = [dpr](QRect r) { return QRect((QPointF(r.topLeft()) * dpr).toPoint(), (QSizeF(r.size()) * dpr).toSize()); };
                const QImage picture = settled->copy(pixels(dialog->frameGeometry()).intersected(settled->rect()));
                picture.save(QString::fromStdString((WindowContract::screenshotFolder() / ("files-rename-" + std::string(round.scheme) + ".png")).string()));
                // The heading's ink against its ground, on the screen.
                if (auto* heading = dialog->findChild<QLabel*>())
                    headingContrast = WindowContract::textContrast(*settled, pixels(QRect(heading->mapToGlobal(QPoint(0, 0)), heading->size())));
            }
            xdo.type(round.keys);
            xdo.key(round.answer);
        });
        poll.start();
        ASSERT_TRUE(xdo.key("Return"));
        ASSERT_TRUE(test::qtUntil([&] {
            bool open = false;
            for (auto* d : window->findChildren<QDialog*>()) open = open || d->isVisible();
            return seen && !open;
        }, 20)) << "Return on the file opened no Rename dialog, or it stayed open";
        ASSERT_TRUE(settle());
        EXPECT_TRUE(fieldFocused) << "the focus did not start in the field";
        EXPECT_TRUE(nameSelected) << "the name was not selected";
        EXPECT_TRUE(glass) << "the dialog has no window glass";
        EXPECT_TRUE(lumoButtons) << "the dialog's buttons are stock ones";
        EXPECT_GE(headingContrast, 4.5);
        EXPECT_TRUE(test::qtUntil([&] {
            main.drain();
            return rowNamed(round.nameAfter) != nullptr;
        }, 10)) << "the phone's file is not named " << round.nameAfter;
        EXPECT_TRUE(fs::exists(storage / round.nameAfter));
    }
    EXPECT_FALSE(fs::exists(storage / "other.txt"));
    PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::light);
}

// The desktop's own notification server (dunst, at its default top right) on a bus of the test's
// own and on the test's X display, and the app's alert cards beside its popups.
class AlertContract : public MoreContract {
protected:
    void SetUp() override {
        MoreContract::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (access("/usr/bin/dunst", X_OK) != 0) TANDRIL_NEEDS_FACILITY("dunst is not installed");
        process::SpawnOptions options;
        options.executable = "/usr/bin/dunst";
        options.environment.set = {{"DISPLAY", std::getenv("DISPLAY")}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
        options.input = process::StandardInput::null;
        options.output = process::StandardOutput::null;
        dunst = test::spawnTestXServer(options);
        windows = display::X11WindowList::open();
        ASSERT_TRUE(windows);
        panel = std::make_shared<AlertPanel>(main, &AlertPanelWindow::make);
    }
    void TearDown() override {
        panel.reset();
        dunst.reset();
        MoreContract::TearDown();
    }
    // The desktop's popup for a notification sent through its own client, once it is on screen.
    std::optional<QRect> desktopPopup(const std::string& title) {
        process::SpawnOptions options;
        options.executable = "/usr/bin/dunstify";
        options.arguments = {title, "The desktop's own copy of the notification"};
        options.environment.set = {{"DISPLAY", std::getenv("DISPLAY")}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
        options.output = process::StandardOutput::null;
        std::optional<QRect> found;
        test::qtUntil([&] {
            // Sent again until the server has taken its name on the bus and answers.
            if (!sent) {
                const auto result = process::run(options, 1 << 12, 10, 2);
                sent = result.outcome == process::RunResult::Outcome::finished && result.exit && result.exit->success();
            }
            const auto popups = windows->notificationWindows();
            if (!popups.empty()) found = points(popups[0]);
            return found.has_value();
        }, 15);
        sent = false;
        return found;
    }
    // Where the card stands as the X server has it; empty until the window manager lists it. (Qt's
    // frameGeometry() measures the frame once, and on a busy machine that can be while the window
    // manager is still building it: a card of 344x86 then reads as 1x1.) The cards have no frame,
    // so the server's rectangle is the card itself.
    QRect frameOf(QWidget* card) {
        if (card && card->windowHandle())
            for (const auto& shown : windows->windows())
                if (shown.id == card->winId()) return points(shown.frame);
        return {};
    }
    // A rectangle in the server's pixels, in the desk's points (two pixels a point at a scale of 2).
    static QRect points(const display::Rect& r) {
        const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        return QRectF(r.x / ratio, r.y / ratio, r.width / ratio, r.height / ratio).toAlignedRect();
    }
    static AlertCard card(const std::string& id) {
        AlertCard c;
        c.id = id;
        c.title = "Ann";
        c.subtitle = "Chat \u00b7 Pixel 7";
        c.body = "See you at 8, by the fountain in the park";
        return c;
    }
    QWidget* shownCard(const std::string& id) { return shownCard(card(id)); }
    QWidget* shownCard(const AlertCard& alert) {
        panel->show(alert);
        main.drain();
        auto* window = static_cast<AlertPanelWindow*>(panel->window());
        test::qtUntil([&] {
            main.drain();
            return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
        });
        return window;
    }

    MainQueue main;
    test::PrivateBus bus;
    std::unique_ptr<process::ChildProcess> dunst;
    std::unique_ptr<display::X11WindowList> windows;
    std::shared_ptr<AlertPanel> panel;
    bool sent = false;
};

TEST_F(AlertContract, CardStandsClearOfTheDesktopsOwnPopup) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto text = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" + std::to_string(r.height());
    };
    const auto clear = [&](QWidget* card, const QRect& popup) {
        const QRect frame = frameOf(card);
        return !frame.isEmpty() && !frame.intersects(popup) && frame.right() == area.right() - int(AlertPanelWindow::margin);
    };
    // The desktop's popup is up first: the card stands below it, right edge 24 in as before.
    const auto popup = desktopPopup("First");
    ASSERT_TRUE(popup) << "the notification server showed nothing";
    QWidget* card = shownCard("n|1");
    ASSERT_TRUE(card);
    EXPECT_TRUE(test::qtUntil([&] { return clear(card, *popup); }, 20))
        << "card " << text(frameOf(card)) << " under the popup at " << text(*popup);
    WindowContract::screen().save(QString::fromStdString((WindowContract::screenshotFolder() / "alert-below-desktop-popup.png").string()));

    // The card first, then the desktop's popup comes over it: the card moves out from under it.
    panel->close("n|1");
    main.drain();
    process::SpawnOptions close;
    close.executable = "/usr/bin/dunstctl";
    close.arguments = {"close-all"};
    close.environment.set = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    close.output = process::StandardOutput::null;
    ASSERT_TRUE(test::qtUntil([&] {
        (void)process::run(close, 1 << 12, 10, 2);
        return windows->notificationWindows().empty() && !static_cast<AlertPanelWindow*>(panel->window())->isVisible();
    }, 15));
    card = shownCard("n|2");
    // With no popup the card stands at the top, 24 in, once the window manager has placed it.
    EXPECT_TRUE(test::qtUntil([&] {
        const QRect frame = frameOf(card);
        return !frame.isEmpty() && frame.top() == area.top() + int(AlertPanelWindow::margin);
    }, 20)) << "card at " << text(frameOf(card));
    const auto later = desktopPopup("Second");
    ASSERT_TRUE(later);
    EXPECT_TRUE(test::qtUntil([&] { return clear(card, *later); }, 20))
        << "card at " << text(frameOf(card)) << ", popup " << text(*later);
    WindowContract::screen().save(QString::fromStdString((WindowContract::screenshotFolder() / "alert-moved-from-desktop-popup.png").string()));
}

// A card whose reply failed, with the device menu open at the same corner: the card stands clear
// of the menu, its corners show what lies behind it though no compositor runs, and made in Light it
// reads in Dark once the appearance changes.
TEST_F(AlertContract, FailedReplyCardStandsClearOfTheMenuAndFollowsTheAppearance) {
    // A white window over the whole screen, behind everything: what the card's corners must show.
    QWidget backdrop;
    backdrop.setWindowFlags(Qt::FramelessWindowHint);
    backdrop.setAutoFillBackground(true);
    QPalette white = backdrop.palette();
    white.setColor(QPalette::Window, Qt::white);
    backdrop.setPalette(white);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();
    ASSERT_TRUE(test::qtUntil([&] { return backdrop.windowHandle() && backdrop.windowHandle()->isExposed(); }));

    SerialQueue timers{"contract.alert-timers"};
    ControlRuntime runtime(systemClock(), timers, main);
    auto model = offlineModel(main, runtime);
    {
        StatusPanelController controller(model);
        AlertPanelWindow::keepClearOf(controller.panel());
        controller.show();
        main.drain();
        QWidget* menu = controller.panel();
        ASSERT_TRUE(test::qtUntil([&] { return menu->windowHandle() && menu->windowHandle()->isExposed() && !frameOf(menu).isEmpty(); }, 10));

        panel->onReply = [](const std::string&, const std::optional<std::string>&) {};
        AlertCard alert = card("n|9");
        alert.canReply = true;
        QWidget* window = shownCard(alert);
        ASSERT_TRUE(window);
        panel->beginReply("n|9");
        main.drain();
        panel->reply("n|9", std::string("On my way"));
        panel->finished("n|9", std::string("The phone couldn\u2019t send the reply"));
        main.drain();
        const auto* view = static_cast<AlertPanelWindow*>(window)->stack()->cards().at(0);
        // The card has taken the reason's row, and what that moved on the screen has come to rest.
        ASSERT_TRUE(test::qtUntil([&] { return view->replyRow() && view->replyRow()->reason()->isVisible(); }, 10));
        const auto settled = WindowContract::settledScreen();
        ASSERT_TRUE(settled);
        const auto shownText = [&] {
            return "card " + std::to_string(frameOf(window).x()) + "," + std::to_string(frameOf(window).y()) + " " +
                   std::to_string(frameOf(window).width()) + "x" + std::to_string(frameOf(window).height()) + ", menu " +
                   std::to_string(frameOf(menu).x()) + "," + std::to_string(frameOf(menu).y()) + " " +
                   std::to_string(frameOf(menu).width()) + "x" + std::to_string(frameOf(menu).height());
        };
        EXPECT_TRUE(test::qtUntil([&] { return !frameOf(window).isEmpty() && !frameOf(window).intersects(frameOf(menu)); }, 10))
            << shownText();
        settled->save(QString::fromStdString((WindowContract::screenshotFolder() / "alert-failed-reply-beside-menu-light.png").string()));
        // Just inside the card's top left corner, outside its rounded shape: the backdrop, not black.
        const QPoint corner = frameOf(window).topLeft() + QPoint(1, 1);
        EXPECT_GE(qGray(settled->pixel(corner)), 200) << "the card's corner shows " << QColor(settled->pixel(corner)).name().toStdString();

        const auto labelArea = [](const QString& text, const QWidget* in) {
            for (auto* label : in->findChildren<QLabel*>())
                if (label->isVisible() && label->accessibleName() == text)
                    return QRect(label->mapToGlobal(QPoint(0, 0)), label->size());
            return QRect();
        };
        PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::dark);
        // Dark once the screen has changed from the light one and come to rest.
        ASSERT_TRUE(test::qtUntil([&] { return WindowContract::screen() != *settled; }, 10)) << "Dark never reached the screen";
        const auto dark = WindowContract::settledScreen();
        ASSERT_TRUE(dark);
        dark->save(QString::fromStdString((WindowContract::screenshotFolder() / "alert-failed-reply-beside-menu-dark.png").string()));
        for (const QString& text : {QString("Ann"), QString::fromUtf8("Chat \u00b7 Pixel 7")}) {
            const QRect area = labelArea(text, view);
            ASSERT_FALSE(area.isEmpty()) << text.toStdString();
            EXPECT_GE(WindowContract::textContrast(*dark, area), 4.5) << text.toStdString() << " in Dark";
        }
        ASSERT_TRUE(view->replyRow() && view->replyRow()->reason()->isVisible());
        const QLabel* reason = view->replyRow()->reason();
        EXPECT_GE(WindowContract::textContrast(*dark, QRect(reason->mapToGlobal(QPoint(0, 0)), reason->size())), 4.5)
            << "why the reply failed, in Dark";
        PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::light);
        panel->close("n|9");
        main.drain();
    }
    model->quit();
    main.drain();
}

TEST_F(AlertContract, AlertCardKeepsTheContract) {
    // A call card: it stays until answered, declined or closed, however long the run takes.
    int n = 0;
    WindowUnderTest w{"alert-card", [&]() -> QWidget* {
                          AlertCard call = card("c|" + std::to_string(++n));
                          call.kind = AlertCard::Kind::call;
                          call.subtitle = "Incoming call \u00b7 Pixel 7";
                          call.body.clear();
                          return shownCard(call);
                      }, true};
    w.exempt = {{"placement", "the cards stand at the top right of the screen"},
                {"move", "the cards keep their place at the top right"},
                {"tab", "the panel never takes the keyboard unless a reply field opens"},
                {"close", "the panel never takes the keyboard; a card goes by its own buttons"}};
    expectKept(w);
}

// The status panel over a model with no phone yet, opened as a click on the status item opens it
// (a window of its own where no tray hosts the item).
TEST_F(MoreContract, StatusPanelKeepsTheContract) {
    MainQueue main;
    SerialQueue timers{"contract.control-timers"};
    ControlRuntime runtime(systemClock(), timers, main);
    auto model = offlineModel(main, runtime);
    {
        StatusPanelController controller(model);
        WindowUnderTest w{"status-panel", [&]() -> QWidget* {
                              controller.show();
                              main.drain();
                              return controller.panel();
                          }, true};
        w.exempt = {{"placement", "the panel opens under the status item, or at the screen's top right without one"}};
        expectKept(w);
    }
    model->quit();
    main.drain();
}

// The General page's diagnostics group as the settings window shows it: the log row, then the
// Feedback row, in Light and in Dark.
TEST_F(MoreContract, FeedbackRowIsASettingsRowThatFollowsTheAppearance) {
    MainQueue main;
    auto center = offlineReportCenter(main);
    QPointer<SettingsRow> log;
    QPointer<FeedbackRow> feedback;
    SettingsContext context;
    context.devices = [] { return std::vector<SettingsDevice>{}; };
    context.deviceStatus = [](const SettingsDevice&) { return QString(); };
    context.outstandingPermissions = [] { return 0LL; };
    context.updateBadge = [] { return 0LL; };
    context.makePage = [&](const SettingsPage&, bool) -> SettingsScroll* {
        auto* scroll = new SettingsScroll;
        auto* group = new SettingsGroup(QStringLiteral("Diagnostics"), std::nullopt);
        auto* reveal = new lumo::LumoDesktopButton(QStringLiteral("Show in Files"), lumo::LumoDesktopButton::Kind::glass);
        log = new SettingsRow(std::string("doc"), QStringLiteral("Log"), QStringLiteral("What the app did lately."), {}, reveal);
        group->addRow(log);
        feedback = new FeedbackRow(center, FeedbackFacts{"Laptop 7", "2.1"});
        group->addRow(feedback);
        scroll->addContent(group);
        return scroll;
    };
    SettingsWindows::show(context);
    QWidget* window = SettingsWindows::window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(test::qtUntil([&] { return feedback && feedback->isVisible() && window->windowHandle()->isExposed(); }));
    for (int i = 0; i < 10; ++i) QApplication::processEvents();

    // Its glyph, and the same row type, type sizes and height as the log row above it.
    auto* row = test::first<lumo::LumoListRow>(feedback);
    ASSERT_NE(row, nullptr) << "the Feedback row is not a settings row";
    ASSERT_NE(row->iconTile(), nullptr) << "the Feedback row has no glyph";
    EXPECT_EQ(feedback->height(), log->height());
    EXPECT_EQ(row->titleRect().height(), log->listRow()->titleRect().height());
    EXPECT_EQ(feedback->detailText(), "Tell us what went wrong, with a diagnostic report.");

    for (const auto choice : {lumo::LumoAppearance::Choice::light, lumo::LumoAppearance::Choice::dark}) {
        const bool dark = choice == lumo::LumoAppearance::Choice::dark;
        PellionStyle::wallpaper().setAppearance(choice);
        // Drawn in the new appearance: the row reads it, and the screen has come to rest.
        ASSERT_TRUE(test::qtUntil([&] { return lumo::LumoEnvironment::of(row).colorScheme == (dark ? lumo::LumoColorScheme::dark : lumo::LumoColorScheme::light); }, 10));
        const auto settled = WindowContract::settledScreen();
        ASSERT_TRUE(settled) << "the screen never came to rest";
        const QImage screen = *settled;
        screen.copy(window->geometry()).save(QString::fromStdString(
            (WindowContract::screenshotFolder() / (std::string("feedback-row-") + (dark ? "dark" : "light") + ".png")).string()));
        const QRect title = row->titleRect().toAlignedRect().translated(row->mapToGlobal(QPoint()));
        EXPECT_GE(WindowContract::textContrast(screen, title), 4.5) << (dark ? "Dark" : "Light");
    }
    PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::light);
    SettingsWindows::window()->close();
}

// Two cards up, then the device menu opens at their corner: they step beside it, and once Escape
// has closed the menu they go back to the corner, not left over what opens there next.
TEST_F(AlertContract, CardsThatSteppedAsideForTheMenuGoHomeWhenItCloses) {
    SerialQueue timers{"contract.alert-home-timers"};
    ControlRuntime runtime(systemClock(), timers, main);
    auto model = offlineModel(main, runtime);
    {
        StatusPanelController controller(model);
        AlertPanelWindow::keepClearOf(controller.panel());
        shownCard("n|1");
        QWidget* window = shownCard("n|2");
        ASSERT_TRUE(window);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const int m = int(AlertPanelWindow::margin);
        const auto inCorner = [&] {
            const QRect frame = frameOf(window);
            return !frame.isEmpty() && frame.right() == area.right() - m && frame.top() == area.top() + m;
        };
        const auto where = [&] {
            const QRect f = frameOf(window);
            return std::to_string(f.x()) + "," + std::to_string(f.y()) + " " + std::to_string(f.width()) + "x" + std::to_string(f.height());
        };
        ASSERT_TRUE(test::qtUntil(inCorner, 20)) << "cards at " << where();

        controller.show();
        main.drain();
        QWidget* menu = controller.panel();
        ASSERT_TRUE(test::qtUntil([&] { return menu->windowHandle() && menu->windowHandle()->isExposed() && !frameOf(menu).isEmpty(); }, 10));
        EXPECT_TRUE(test::qtUntil([&] { return !frameOf(window).isEmpty() && !frameOf(window).intersects(frameOf(menu)); }, 10))
            << "cards at " << where() << " under the menu";
        EXPECT_FALSE(inCorner());

        // The person closes the menu with the keyboard, as they opened it.
        test::Xdotool xdo(std::getenv("DISPLAY"));
        ASSERT_TRUE(test::qtUntil([&] { return menu->isActiveWindow(); }, 10)) << "the menu never took the keyboard";
        ASSERT_TRUE(xdo.key("Escape"));
        ASSERT_TRUE(test::qtUntil([&] { return !menu->isVisible(); }, 10)) << "Escape left the menu open";
        EXPECT_TRUE(test::qtUntil(inCorner, 10)) << "cards stay at " << where() << " after the menu went";
        WindowContract::screen().save(QString::fromStdString((WindowContract::screenshotFolder() / "alert-home-after-menu.png").string()));
        panel->close("n|1");
        panel->close("n|2");
        main.drain();
    }
    model->quit();
    main.drain();
}

// A reply typed into a card reads while it is sent and, once it failed, so does why, in Light and
// in Dark, against the card's own glass.
TEST_F(AlertContract, AReplyBeingSentAndWhyItFailedRead) {
    panel->onReply = [](const std::string&, const std::optional<std::string>&) {};
    AlertCard alert = card("n|r");
    alert.canReply = true;
    QWidget* window = shownCard(alert);
    ASSERT_TRUE(window);
    panel->beginReply("n|r");
    main.drain();
    auto* view = static_cast<AlertPanelWindow*>(window)->stack()->cards().at(0);
    ASSERT_TRUE(test::qtUntil([&] { return view->replyRow() && view->replyRow()->isVisible(); }, 5));
    auto* row = view->replyRow();
    row->field()->setText("On my way");
    panel->reply("n|r", std::string("On my way"));
    main.drain();
    ASSERT_TRUE(test::qtUntil([&] { return !row->field()->isEnabled(); }, 5)) << "the field stays open while the reply is sent";
    const auto on = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    for (const auto choice : {lumo::LumoAppearance::Choice::light, lumo::LumoAppearance::Choice::dark}) {
        const std::string scheme = choice == lumo::LumoAppearance::Choice::dark ? "dark" : "light";
        PellionStyle::wallpaper().setAppearance(choice);
        // The spinner beside the field turns for as long as the reply is sent: only the field need rest.
        const auto shot = WindowContract::settledScreen(5, on(row->field()->focusProxy()));
        ASSERT_TRUE(shot);
        shot->save(QString::fromStdString((WindowContract::screenshotFolder() / ("alert-reply-sending-" + scheme + ".png")).string()));
        EXPECT_GE(WindowContract::textContrast(*shot, on(row->field()->focusProxy())), 4.5) << "the reply being sent, in " << scheme;
    }
    panel->finished("n|r", std::string("The phone couldn\u2019t send the reply"));
    main.drain();
    ASSERT_TRUE(test::qtUntil([&] { return row->reason()->isVisible(); }, 5));
    for (const auto choice : {lumo::LumoAppearance::Choice::light, lumo::LumoAppearance::Choice::dark}) {
        const std::string scheme = choice == lumo::LumoAppearance::Choice::dark ? "dark" : "light";
        PellionStyle::wallpaper().setAppearance(choice);
        const auto shot = WindowContract::settledScreen();
        ASSERT_TRUE(shot);
        shot->save(QString::fromStdString((WindowContract::screenshotFolder() / ("alert-reply-failed-" + scheme + ".png")).string()));
        EXPECT_GE(WindowContract::textContrast(*shot, on(row->reason())), 4.5) << "why the reply failed, in " << scheme;
    }
    PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::light);
    panel->close("n|r");
    main.drain();
}


// Tab walks the Files window's toolbar as it reads, the search field in its trailing place last,
// and the field is the stop a screen reader is told of, with no focused nameless tool bar round it.
TEST_F(FilesContract, TabReadsTheToolbarInOrderAndTheSearchFieldIsItsOwnStop) {
    ASSERT_TRUE(open() && shown());
    ASSERT_TRUE(test::qtUntil([&] { return window->isActiveWindow(); }, 10));
    test::Xdotool xdo(std::getenv("DISPLAY"));
    std::vector<std::pair<std::string, int>> stops;  // the toolbar's stops Tab reaches, with their places
    bool searchFocused = false;
    std::string nameless;
    for (int i = 0; i < 30; ++i) {
        const QWidget* before = QApplication::focusWidget();
        xdo.key("Tab");
        test::qtUntil([&] { return QApplication::focusWidget() != before; }, 2);
        QWidget* focus = QApplication::focusWidget();
        if (!focus) continue;
        const QPoint at = focus->mapTo(window.get(), QPoint(0, 0));
        if (at.y() > 40 || at.x() < 100) continue;  // below the toolbar, or the sidebar's
        const std::string name = focus->accessibleName().toStdString();
        if (!stops.empty() && stops.front().first == name) break;
        stops.emplace_back(name, at.x());
        if (name != "Search This Folder") continue;
        searchFocused = true;
        // What a screen reader is told has the focus: the field alone.
        for (QObject* up = focus->parent(); up && up != window.get(); up = up->parent()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(up);
            if (a && a->state().focused && a->text(QAccessible::Name).isEmpty())
                nameless = up->metaObject()->className();
        }
    }
    ASSERT_TRUE(searchFocused) << "Tab never reached the search field";
    EXPECT_TRUE(nameless.empty()) << "a nameless " << nameless << " around the field says it has the focus";
    for (std::size_t i = 1; i < stops.size(); ++i)
        EXPECT_GT(stops[i].second, stops[i - 1].second) << "Tab goes from " << stops[i - 1].first << " back to " << stops[i].first;
}

}  // namespace
}  // namespace tandril
