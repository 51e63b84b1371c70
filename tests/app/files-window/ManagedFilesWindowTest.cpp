// The files window over a real session, on a control channel to a phone whose storage is a real
// folder tree: the list shows the folder, header clicks sort every window, the side buttons move,
// and rename, new folder and delete reach the phone.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableView>
#include <QAccessible>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <set>
#include <QBuffer>
#include <QImage>
#include <QDateTime>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QLocale>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <optional>

#include "app/files-window/ManagedFilesWindow.h"
#include "app/files-window/ManagedFilesDragBundle.h"
#include "app/files-window/ManagedFilesGrid.h"
#include "app/files-window/ManagedFilesSidebar.h"
#include "lumo-kit/controls/LumoToolbar.h"
#include "lumo-kit/navigation/LumoOverlayScrollers.h"
#include "lumo-kit/navigation/LumoSidebarRow.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "lumo-kit/wallpaper/LumoEdges.h"
#include "app/files-window/ManagedFileInfo.h"
#include "app/files-window/ManagedFilesTransfer.h"
#include "app/files-window/ManagedFilesStates.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/views/LumoWaitingOn.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QMimeData>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include "app/files/BrowserLink.h"
#include "app/files/ManagedFilesSession.h"
#include "app/style/FilePreview.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/url-opener/UrlOpener.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/widgets/GuiStallMeter.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/PlainTextWalk.h"
#include "support/widgets/ChildrenOfType.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct FilesWindow : ::testing::Test {
    test::TempHome home{"tandril-files-window"};
    ManualClock clock;
    MainQueue main{clock};
    test::TempFolder storage{"files-window-phone"};
    std::unique_ptr<test::BrowserPhone> phone;
    std::unique_ptr<test::BrowserLink> link;
    std::shared_ptr<ManagedFilesSession> session;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<FileDefaultsStore>());
    std::shared_ptr<FilesSettings> settings = std::make_shared<FilesSettings>(defaults);

    void SetUp() override {
        test::ensureOffscreenApp();
        write(storage / "DCIM" / "IMG_0001.jpg", "jpeg");
        write(storage / "Download" / "notes.txt", "hello");
        write(storage / "big.bin", std::string(5000, 'x'));
        write(storage / "readme.txt", "read me");
        phone = std::make_unique<test::BrowserPhone>(storage.path());
        link = std::make_unique<test::BrowserLink>(main, *phone, [this](const json& reply, const std::shared_ptr<ControlChannel>& from) {
            if (session) session->receive(reply, from);
        });
        session = ManagedFilesSession::create(main, "Pixel", link->channel);
        session->refresh(true);
        ASSERT_TRUE(settle());
    }
    void TearDown() override {
        link->close();
        main.drain();
        session.reset();
        main.drain();
    }
    bool settle(double seconds = 20) {
        const bool done = main.runUntil([&] { return !*session->loading && !session->transfer->has_value() && !*session->more; }, seconds);
        QApplication::processEvents();
        return done;
    }
    // The phone's folder holds only photos, named IMG_00000.jpg on from `from` up to `to`.
    void onlyPhotos(int from, int to) {
        fs::remove_all(storage / "DCIM");
        fs::remove_all(storage / "Download");
        fs::remove(storage / "big.bin");
        fs::remove(storage / "readme.txt");
        for (int i = from; i < to; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
            std::ofstream(storage / name) << "jpeg";
        }
    }
    // A window on the session, in the list or as icons, shown.
    std::unique_ptr<ManagedFilesWindow> shown(bool icons) {
        settings->setMode(icons ? "icons" : "list");
        auto window = std::make_unique<ManagedFilesWindow>(session, "Files", settings, defaults);
        window->show();
        QApplication::processEvents();
        return window;
    }
    // The folder read again and shown as icons in one run, not grouped by date; none when the read
    // did not settle.
    std::unique_ptr<ManagedFilesWindow> ungroupedIcons() {
        settings->setGroupByDate(false);
        session->refresh(true);
        if (!settle()) return nullptr;
        return shown(true);
    }
    static std::vector<std::string> rows(ManagedFilesWindow& window) {
        std::vector<std::string> out;
        auto* model = window.table()->model();
        for (int r = 0; r < model->rowCount(); ++r) out.push_back(model->index(r, 0).data().toString().toStdString());
        return out;
    }
    static int row(ManagedFilesWindow& window, const std::string& name) {
        const auto all = rows(window);
        return int(std::find(all.begin(), all.end(), name) - all.begin());
    }
    void sideButton(ManagedFilesWindow& window, Qt::MouseButton button) {
        QWidget* target = window.table()->viewport();
        const QPointF at(10, 10);
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), button, button, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
};

// The window tests bound the GUI thread's own stalls with the meter, which leaves out only the time
// the thread stood waiting for a processor between two of its ticks: after a long wait of that
// kind, a piece of the thread's own work is still measured whole.
TEST(GuiStallMeterHarness, AStallAfterAWaitForAProcessorIsMeasuredWhole) {
    test::ensureOffscreenApp();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    const auto waited = [] {
        std::ifstream stats("/proc/thread-self/schedstat");
        std::int64_t running = 0, waiting = 0;
        stats >> running >> waiting;
        return double(waiting) / 1e9;
    };
    const test::GuiStallMeter meter;
    // A busy process shares this thread's one processor while the thread runs its event loop on and
    // on: the thread stands ready for a while.
    const pid_t hog = ::fork();
    if (hog == 0) {
        ::sched_setaffinity(0, sizeof one, &one);
        ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(hog, 0);
    const bool pinned = ::sched_setaffinity(0, sizeof one, &one) == 0;
    const double before = waited();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pinned && waited() - before < 0.3 && std::chrono::steady_clock::now() < end) QApplication::processEvents();
    const double stood = waited() - before;
    ::kill(hog, SIGKILL);
    ::waitpid(hog, nullptr, 0);
    ASSERT_TRUE(pinned);
    ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
    ASSERT_GE(stood, 0.3) << "the thread never waited for its processor";
    // A quarter of a second of the thread's own work, away from its event loop.
    timespec began{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &began);
    for (timespec now = began; double(now.tv_sec - began.tv_sec) + double(now.tv_nsec - began.tv_nsec) / 1e9 < 0.25;)
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return meter.longestOnTheWall() >= 0.25;
    }, 10));
    EXPECT_GE(meter.longest(), 0.2) << "the thread's own stall was taken for a wait for a processor";
}

TEST_F(FilesWindow, ListsTheFolderAndSortsEveryWindowFromTheHeader) {
    ManagedFilesWindow window(session, "Files \u00b7 Pixel \u00b7 Wi-Fi", settings, defaults);
    ManagedFilesWindow other(session, "Files \u00b7 Pixel \u00b7 Wi-Fi", settings, defaults);
    EXPECT_EQ(window.size(), QSize(920, 580));
    EXPECT_EQ(window.minimumSize(), QSize(680, 420));
    EXPECT_EQ(rows(window), (std::vector<std::string>{"DCIM", "Download", "big.bin", "readme.txt"}));
    EXPECT_EQ(window.table()->model()->headerData(1, Qt::Horizontal).toString(), "Date Modified");

    // A click on Size sorts largest first (folders stay on top), in both windows and in the settings.
    window.table()->model()->sort(2, Qt::AscendingOrder);
    EXPECT_EQ(settings->values().sortKey, "size");
    EXPECT_FALSE(settings->values().sortAscending);
    EXPECT_EQ(rows(other), (std::vector<std::string>{"DCIM", "Download", "big.bin", "readme.txt"}));
    EXPECT_EQ(defaults->string("files.sortKey"), "size");
    // The same header again reverses it.
    window.table()->model()->sort(2, Qt::AscendingOrder);
    EXPECT_TRUE(settings->values().sortAscending);
    EXPECT_EQ(rows(other), (std::vector<std::string>{"DCIM", "Download", "readme.txt", "big.bin"}));
    EXPECT_EQ(other.table()->horizontalHeader()->sortIndicatorSection(), 2);

    // Search narrows the rows; the selection follows the table into the session.
    window.searchField()->setText("READ");
    EXPECT_EQ(rows(window), std::vector<std::string>{"readme.txt"});
    window.table()->selectRow(0);
    ASSERT_EQ(session->selection->size(), 1u);
    EXPECT_TRUE(session->selected->has_value());
    window.searchField()->clear();
    EXPECT_EQ(session->selection->size(), 1u);
}

// Every size and kind of the folder shows whole in its column, and so do the columns' titles.
TEST_F(FilesWindow, SizesAndKindsAreNeverCut) {
    write(storage / "tiny.txt", std::string(100, 'x'));
    write(storage / "sheet.ods", "ods");
    session->refresh(true);
    ASSERT_TRUE(settle());
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.show();
    QApplication::processEvents();
    QTableView* table = window.table();
    const double padding = 2 * lumo::LumoSpace::space8;
    std::set<std::string> sizes, kinds;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        for (const int column : {2, 3}) {
            const QString text = table->model()->index(row, column).data().toString();
            (column == 2 ? sizes : kinds).insert(text.toStdString());
            EXPECT_LE(lumo::LumoText::width(text, lumo::LumoType::secondary()) + padding, table->columnWidth(column))
                << text.toStdString() << " is cut";
        }
    }
    EXPECT_TRUE(sizes.count("100 bytes"));
    EXPECT_GE(kinds.size(), 3u);
    for (const int column : {2, 3}) {
        const QString title = table->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_LE(lumo::LumoText::width(title, lumo::LumoType::secondary(), lumo::LumoFontWeight::medium) + padding + 10,
                  table->columnWidth(column));
    }
    // The name keeps the rest of the row.
    EXPECT_GT(table->columnWidth(0), 200);
}

TEST_F(FilesWindow, FoldersOpenAndTheSideButtonsMove) {
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    window.openItems({session->items->at(std::size_t(row(window, "Download")))});
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(window), std::vector<std::string>{"notes.txt"});
    ASSERT_TRUE(session->canNavigateBack());
    // The mouse's side buttons, the toolbar's arrows and Ctrl+[ / Ctrl+] move alike.
    const std::vector<std::pair<const char*, std::function<void(bool)>>> ways{
        {"side buttons", [&](bool back) { sideButton(window, back ? Qt::BackButton : Qt::ForwardButton); }},
        {"toolbar", [&](bool back) { QTest::mouseClick(back ? window.backButton() : window.forwardButton(), Qt::LeftButton); }},
        {"keys", [&](bool back) {
             QTest::keyClick(window.table(), back ? Qt::Key_BracketLeft : Qt::Key_BracketRight, Qt::ControlModifier);
         }},
    };
    for (const auto& [way, press] : ways) {
        SCOPED_TRACE(way);
        press(true);
        ASSERT_TRUE(settle());
        EXPECT_EQ(rows(window).size(), 4u);
        press(false);
        ASSERT_TRUE(settle());
        EXPECT_EQ(rows(window), std::vector<std::string>{"notes.txt"});
    }
    // Ctrl+Up goes to the enclosing folder as a step of its own, which Back then takes back.
    QTest::keyClick(window.table(), Qt::Key_Up, Qt::ControlModifier);
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(window).size(), 4u);
    QTest::keyClick(window.table(), Qt::Key_BracketLeft, Qt::ControlModifier);
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(window), std::vector<std::string>{"notes.txt"});

    // A move is remembered as it is made, not only at the close: a window made after it opens
    // where a window made after the close does, even when the app ends without closing this one.
    const QPoint opensAt = ManagedFilesWindow(session, "Files", settings, defaults).pos();
    window.move(window.pos() + QPoint(40, 30));
    QApplication::processEvents();
    const QPoint reopensAt = ManagedFilesWindow(session, "Files", settings, defaults).pos();
    EXPECT_NE(reopensAt, opensAt) << "the move was not remembered";

    // A resize is remembered as it is made too. Closing hides the window; it is kept for the next
    // showing, and a window made later opens at the size it was left at.
    const QSize left = window.size() + QSize(120, 80);
    window.resize(left);
    QApplication::processEvents();
    EXPECT_EQ(ManagedFilesWindow(session, "Files", settings, defaults).size(), left) << "the resize was not remembered";
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(defaults->data("Pellion Files").has_value());
    ManagedFilesWindow later(session, "Files", settings, defaults);
    EXPECT_EQ(later.size(), left);
    EXPECT_EQ(later.pos(), reopensAt);
}

// The toolbar's Refresh reads the folder again, Upload copies what the person chose into the folder
// shown, Ctrl+F opens the search with its text selected, and icons chosen after the list show
// every entry with the selection made in the list.
TEST_F(FilesWindow, TheToolbarRefreshesUploadsSearchesAndTurnsToIcons) {
    auto window = shown(false);
    window->activateWindow();
    window->openItems({session->items->at(std::size_t(row(*window, "Download")))});
    ASSERT_TRUE(settle());
    write(storage / "Download" / "later.txt", "made on the phone");
    QTest::mouseClick(window->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(*window), (std::vector<std::string>{"later.txt", "notes.txt"}));

    test::TempFolder local{"files-upload-from"};
    write(local / "trip.txt", "the trip");
    QString asked;
    window->askUploads = [&](const QString& message) {
        asked = message;
        return QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString((local / "trip.txt").string()))};
    };
    QTest::mouseClick(window->uploadButton(), Qt::LeftButton);
    ASSERT_TRUE(settle());
    EXPECT_EQ(asked, "Choose files or folders to copy to Download.");
    EXPECT_EQ(test::readFile(storage / "Download" / "trip.txt"), "the trip");
    EXPECT_EQ(rows(*window), (std::vector<std::string>{"later.txt", "notes.txt", "trip.txt"}));

    window->table()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(window->table(), Qt::Key_F, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(window->searchField()->hasFocus());
    EXPECT_TRUE(window->searchField()->isVisible());
    // While the search is being typed, Select All selects its text, not the entries.
    QTest::keyClicks(window->searchField(), "no");
    session->selection = std::set<std::string>{};
    for (const auto& e : window->menuFor({}))
        if (e.title == "Select All") e.action();
    EXPECT_EQ(window->searchField()->selectedText(), "no");
    EXPECT_TRUE(session->selection->empty());
    window->searchField()->clear();
    QApplication::processEvents();

    window->table()->setFocus();
    const auto notes = session->items->at(std::size_t(row(*window, "notes.txt")));
    session->selection = std::set<std::string>{notes.id};
    QApplication::processEvents();
    QTest::mouseClick(window->iconsButton(), Qt::LeftButton);
    QApplication::processEvents();
    ManagedFilesGrid* grid = window->grid();
    ASSERT_TRUE(grid->isVisible());
    for (const auto& item : *session->items) EXPECT_FALSE(grid->cellRect(item.id).isEmpty()) << item.name;
    EXPECT_EQ(*session->selection, std::set<std::string>{notes.id});
}

// Upload's own file dialog copies what was chosen in it, and nothing when it is dismissed.
TEST_F(FilesWindow, UploadsOwnDialogCopiesOnlyWhatItAccepted) {
    auto window = shown(false);
    test::TempFolder local{"files-upload-dialog"};
    write(local / "trip.txt", "the trip");
    const QString chosen = QString::fromStdString((local / "trip.txt").string());
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted" : "dismissed");
        // The dialog runs its own loop: it is answered from inside it, once it is up.
        bool answered = false;
        std::function<void()> answer = [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return QTimer::singleShot(20, answer);
            dialog->selectFile(chosen);
            answered = true;
            QDialog* asDialog = dialog;  // the file dialog's own accept, through the dialog's public one
            if (accept) {
                asDialog->accept();
            } else {
                asDialog->reject();
            }
        };
        QTimer::singleShot(0, answer);
        QTest::mouseClick(window->uploadButton(), Qt::LeftButton);
        ASSERT_TRUE(answered);
        ASSERT_TRUE(settle());
        EXPECT_EQ(fs::exists(storage / "trip.txt"), accept);
        EXPECT_EQ(row(*window, "trip.txt") < int(rows(*window).size()), accept);
    }
    EXPECT_EQ(test::readFile(storage / "trip.txt"), "the trip");
}

TEST_F(FilesWindow, SidebarVisitsPlacesAndVolumesByClickAndArrowKeys) {
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.show();
    QApplication::processEvents();
    auto* sidebar = window.sidebar();
    EXPECT_EQ(sidebar->accessibleName(), "Places on Pixel");
    const auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& r : sidebar->shownRows()) out.push_back(r.title + (r.selected ? "*" : ""));
        return out;
    };
    // The root is the storage volume itself, so its row is the marked one.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Download", "DCIM", "Internal storage*"}));
    EXPECT_EQ(sidebar->width(), 212 + 16);
    QTest::mouseClick(sidebar->rowWidgets().at(0), Qt::LeftButton);
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(window), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(titles(), (std::vector<std::string>{"Download*", "DCIM", "Internal storage"}));
    // Up on the first place stays; Down walks on, and the keys work from the column's focus.
    sidebar->setFocus();
    QTest::keyClick(sidebar, Qt::Key_Up);
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(window), std::vector<std::string>{"notes.txt"});
    QTest::keyClick(sidebar, Qt::Key_Down);
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(window), std::vector<std::string>{"IMG_0001.jpg"});
    // The title names the folder over the device; below the root it opens the enclosing folders.
    EXPECT_EQ(window.titleBlock()->accessibleName(), "DCIM, Pixel");
    ASSERT_EQ(window.titleBlock()->menu(), window.pathMenu());
    EXPECT_EQ(window.titleBlock()->toolTip(), "Enclosing folders");
    // A click on the folder's name opens the menu, as the toolkit delivers it to the window.
    QLabel* name = nullptr;
    for (auto* label : window.titleBlock()->findChildren<QLabel*>())
        if (label->text() == "DCIM") name = label;
    ASSERT_TRUE(name);
    QMenu* popped = nullptr;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            popped = menu;
            menu->close();
        }
    });
    closer.start();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, name->mapTo(&window, name->rect().center()));
    ASSERT_TRUE(main.runUntil([&] { QApplication::processEvents(); return popped != nullptr; }, 5));
    closer.stop();
    EXPECT_EQ(popped, window.pathMenu());
    ASSERT_EQ(window.pathMenu()->actions().size(), 1);
    EXPECT_EQ(window.pathMenu()->actions().front()->text(), "Internal storage");
    window.pathMenu()->actions().front()->trigger();
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(window).size(), 4u);
    EXPECT_EQ(window.titleBlock()->menu(), nullptr);
    EXPECT_EQ(window.titleBlock()->accessibleName(), "Internal storage, Pixel");
    QTest::mouseClick(window.backButton(), Qt::LeftButton);
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(window), std::vector<std::string>{"IMG_0001.jpg"});
}

TEST_F(FilesWindow, ToolbarFoldsSearchLabelsCopyAndGuardsItsButtons) {
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.uploadButton()->toolTip(), "Copy files from this Mac to Pixel");
    EXPECT_TRUE(window.refreshButton()->toolTip().startsWith("Refresh ("));
    EXPECT_TRUE(window.backButton()->toolTip().startsWith("Back ("));
    EXPECT_FALSE(window.backButton()->isEnabled());
    // Copy to Mac wants a selection.
    EXPECT_FALSE(window.copyButton()->isEnabled());
    window.table()->selectRow(row(window, "readme.txt"));
    EXPECT_TRUE(window.copyButton()->isEnabled());
    EXPECT_EQ(window.copyButton()->toolTip(), "Copy the selection to this Mac");
    // The search field's typed text and placeholder take the inks of the appearance shown, and of a
    // wallpaper's scheme that changes the placeholder's ink alone or the ink alone (each from the
    // plain light appearance before it).
    lumo::LumoEnvironment::setColorScheme(&window, lumo::LumoColorScheme::light);
    const auto lightEnv = lumo::LumoEnvironment::of(window.searchField());
    const QColor lightInk = lightEnv.theme.ink(), lightPlaceholder = lumo::LumoTextField::placeholderInk(lightEnv);
    lumo::LumoGlassTheme inkOnly, placeholderOnly;
    inkOnly.colors = lumo::LumoSchemeColors::Map{{"color-ink", "#123456"}, {"color-ink-3", lightPlaceholder.name().toStdString()}};
    placeholderOnly.colors =
        lumo::LumoSchemeColors::Map{{"color-ink", lightInk.name().toStdString()}, {"color-ink-3", "#654321"}};
    struct Inks {
        const char* name;
        lumo::LumoColorScheme scheme;
        std::optional<lumo::LumoGlassTheme> theme;
        std::optional<QColor> ink, placeholder;  // the light appearance's where none
    };
    for (const auto& c : std::vector<Inks>{
             {"light", lumo::LumoColorScheme::light, std::nullopt, std::nullopt, std::nullopt},
             {"the placeholder alone", lumo::LumoColorScheme::light, placeholderOnly, std::nullopt, QColor("#654321")},
             {"light again", lumo::LumoColorScheme::light, std::nullopt, std::nullopt, std::nullopt},
             {"the ink alone", lumo::LumoColorScheme::light, inkOnly, QColor("#123456"), std::nullopt},
             {"dark", lumo::LumoColorScheme::dark, std::nullopt, std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        lumo::LumoEnvironment::setColorScheme(&window, c.scheme);
        lumo::LumoEnvironment::setTheme(window.searchField(), c.theme);
        window.searchField()->repaint();
        const auto env = lumo::LumoEnvironment::of(window.searchField());
        ASSERT_EQ(env.colorScheme, c.scheme);
        if (c.scheme == lumo::LumoColorScheme::light) {
            ASSERT_EQ(env.theme.ink(), c.ink.value_or(lightInk));
            ASSERT_EQ(lumo::LumoTextField::placeholderInk(env), c.placeholder.value_or(lightPlaceholder));
        }
        EXPECT_EQ(window.searchField()->palette().color(QPalette::Text), env.theme.ink());
        EXPECT_EQ(window.searchField()->palette().color(QPalette::PlaceholderText), lumo::LumoTextField::placeholderInk(env));
    }
    lumo::LumoEnvironment::setTheme(window.searchField(), std::nullopt);
    lumo::LumoEnvironment::setColorScheme(&window, std::nullopt);

    struct Width {
        int width;
        bool labelled, field, button;
    };
    // Window widths around the folding lines: detail below 600 folds, 780 and more labels Copy.
    for (const auto& w : {Width{920, false, true, false}, Width{1000, true, true, false}, Width{790, false, true, false},
                          Width{810, false, false, true}, Width{700, false, false, true}}) {
        SCOPED_TRACE(w.width);
        window.resize(w.width, 580);
        QApplication::processEvents();
        EXPECT_EQ(window.copyLabelled(), w.labelled);
        EXPECT_EQ(window.copyButton()->width() > 32, w.labelled);
        EXPECT_EQ(window.copyButton()->accessibleName(), "Copy to Mac");
        EXPECT_EQ(window.searchGroup()->isVisible(), w.field);
        EXPECT_EQ(window.searchButton()->isVisible(), w.button);
        EXPECT_TRUE(window.titleBlock()->isVisible());
    }
    // Folded: Search opens the field in the title's place; Escape clears it and brings the title back.
    QTest::mouseClick(window.searchButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(window.searchGroup()->isVisible());
    EXPECT_FALSE(window.titleBlock()->isVisible());
    EXPECT_FALSE(window.searchButton()->isVisible());
    QTest::keyClicks(window.searchField(), "read");
    EXPECT_EQ(rows(window), std::vector<std::string>{"readme.txt"});
    QTest::keyClick(window.searchField(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(window.searchField()->text().isEmpty());
    EXPECT_EQ(rows(window).size(), 4u);
    EXPECT_TRUE(window.titleBlock()->isVisible());
    EXPECT_TRUE(window.searchButton()->isVisible());

    // Without the link, Refresh asks to reconnect first and the changes are off.
    session->disconnected();
    QApplication::processEvents();
    EXPECT_EQ(window.refreshButton()->toolTip(), "Reconnect first");
    EXPECT_FALSE(window.refreshButton()->isEnabled());
    EXPECT_FALSE(window.newFolderButton()->isEnabled());
    EXPECT_FALSE(window.uploadButton()->isEnabled());
    EXPECT_FALSE(window.sidebar()->rowWidgets().front()->isEnabled());
    EXPECT_FALSE(window.table()->isEnabled()) << "the list takes no clicks without the link";
}

// The buttons keep their places on the screen for every title that fits beside the full search
// field: the flexible space takes the slack. A longer title takes width from the search field first,
// down to its least width, and only then is cut with "…".
TEST_F(FilesWindow, ToolbarButtonsStayPutForEveryTitleThatFits) {
    // Folder names from short to far too long for any window here.
    std::vector<std::string> names;
    for (const std::size_t length : {4, 12, 20, 28, 36, 44, 52, 60, 80}) {
        std::string name = "Folder " + std::to_string(length) + " ";
        while (name.size() < length) name += "abcdefghij";
        names.push_back(name.substr(0, std::max<std::size_t>(length, 4)));
    }
    for (const auto& name : names) fs::create_directories(storage / name);
    session->refresh(true);
    ASSERT_TRUE(settle());
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.show();
    QApplication::processEvents();
    std::vector<QWidget*> buttons{window.iconsButton(), window.listButton(), window.sortButton(), window.newFolderButton(),
                                  window.uploadButton(), window.refreshButton(), window.copyButton(), window.searchGroup()};
    const auto places = [&] {
        std::vector<std::string> out;
        for (QWidget* b : buttons) {
            const QPoint at = b->mapToGlobal(QPoint(0, 0));
            out.push_back(std::to_string(at.x()) + "," + std::to_string(at.y()));
        }
        return out;
    };
    const auto titleLabel = [&]() -> QLabel* {
        for (auto* label : window.titleBlock()->findChildren<QLabel*>())
            if (label->font().weight() > QFont::Normal) return label;
        return nullptr;
    };
    const auto titleLine = [&] { return titleLabel() ? titleLabel()->text() : QString(); };
    const auto open = [&](const std::string& name) {
        const int r = row(window, name);
        const QRect at = window.table()->visualRect(window.table()->model()->index(r, 0));
        QWidget* target = window.table()->viewport();
        const QPointF point = at.center();
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(type, point, target->mapToGlobal(point), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        }
        return settle();
    };
    for (const int width : {1200, 920}) {
        SCOPED_TRACE(width);
        window.resize(width, 580);
        QApplication::processEvents();
        std::optional<std::vector<std::string>> fitting;  // where the buttons stand beside the full field
        int cut = 0, full = 0;
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(open(name));
            ASSERT_EQ(window.titleBlock()->accessibleName(), QString::fromStdString(name + ", Pixel"));
            QApplication::processEvents();
            const int search = window.searchGroup()->width();
            EXPECT_GE(search, 96);
            EXPECT_LE(search, 180);
            // A title is cut only once the search field has given all it can.
            if (titleLine().endsWith(QChar(0x2026))) {
                ++cut;
                EXPECT_EQ(search, 96) << "cut while the search field could give way";
            } else {
                EXPECT_EQ(titleLine(), QString::fromStdString(name));
            }
            // Every title that fits beside the full field leaves the buttons where they were.
            if (search == 180) {
                ++full;
                if (!fitting) fitting = places();
                EXPECT_EQ(places(), *fitting);
            }
            // The title ends before the first button after it.
            EXPECT_LE(window.titleBlock()->mapToGlobal(QPoint(window.titleBlock()->width(), 0)).x(),
                      window.iconsButton()->parentWidget()->mapToGlobal(QPoint(0, 0)).x());
            QTest::mouseClick(window.backButton(), Qt::LeftButton);
            ASSERT_TRUE(settle());
        }
        EXPECT_GE(full, width > 1000 ? 3 : 1) << "short names fit beside the full search field";
        EXPECT_GE(cut, 1) << "the longest name fits nowhere";
    }
    // A cut title ends within its box at every width, so that its "…" shows whole.
    ASSERT_TRUE(open(names.back()));
    for (int width = 880; width <= 960; width += 2) {
        window.resize(width, 580);
        QApplication::processEvents();
        const QLabel* label = titleLabel();
        ASSERT_TRUE(label);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width()) << width;
    }
}

TEST_F(FilesWindow, RenameNewFolderAndDeleteReachThePhone) {
    ManagedFilesWindow window(session, "Files", settings, defaults);
    std::vector<std::string> prompts;
    window.askName = [&](const std::string& title, const std::string& action, const std::string& draft) -> std::optional<std::string> {
        prompts.push_back(title + "/" + action + "/" + draft);
        return title == "Rename" ? std::string("renamed.txt") : std::string("Trips");
    };
    std::vector<std::string> confirmations;
    window.confirmDelete = [&](const std::string& title, const std::string& message) {
        confirmations.push_back(title + " " + message);
        return true;
    };
    ASSERT_TRUE(session->canChange());

    session->selection = std::set<std::string>{session->items->at(std::size_t(row(window, "readme.txt"))).id};
    ASSERT_TRUE(window.beginRename());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::exists(storage / "renamed.txt"));
    EXPECT_FALSE(fs::exists(storage / "readme.txt"));

    window.beginCreate();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::is_directory(storage / "Trips"));
    EXPECT_EQ(prompts, (std::vector<std::string>{"Rename/Rename/readme.txt", "New Folder/Create/untitled folder"}));

    session->selection = std::set<std::string>{session->items->at(std::size_t(row(window, "big.bin"))).id};
    window.askDelete(window.chosen());
    ASSERT_TRUE(settle());
    EXPECT_FALSE(fs::exists(storage / "big.bin"));
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_TRUE(confirmations[0].starts_with("Delete \u201cbig.bin\u201d? This deletes it from Pixel.")) << confirmations[0];
    EXPECT_EQ(row(window, "big.bin"), int(rows(window).size()));
    // Two entries chosen: Return does not rename.
    session->selection = std::set<std::string>{session->items->at(0).id, session->items->at(1).id};
    EXPECT_FALSE(window.beginRename());

    // Return or Enter on the list renames the one entry chosen; with a modifier they do not.
    window.askName = [&](const std::string& title, const std::string&, const std::string& draft) -> std::optional<std::string> {
        prompts.push_back(title + "/" + draft);
        return std::nullopt;
    };
    prompts.clear();
    session->selection = std::set<std::string>{session->items->at(std::size_t(row(window, "renamed.txt"))).id};
    QTest::keyClick(window.table(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(window.table(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(prompts.empty());
    QTest::keyClick(window.table(), Qt::Key_Return);
    QTest::keyClick(window.table(), Qt::Key_Enter);
    EXPECT_EQ(prompts, (std::vector<std::string>{"Rename/renamed.txt", "Rename/renamed.txt"}));

    // Without the link nothing is asked to be deleted, and nothing is.
    const auto kept = session->items->at(std::size_t(row(window, "renamed.txt")));
    session->disconnected();
    confirmations.clear();
    window.askDelete({kept});
    ASSERT_TRUE(settle());
    EXPECT_TRUE(confirmations.empty());
    EXPECT_TRUE(fs::exists(storage / "renamed.txt"));
}

// Every text the phone fills (its name, the files' and folders' names) shows as written in the
// window's labels, tooltips, rows and spoken names, and in the delete question, however it looks
// like markup: a link in a file's name is words, not a link. The question is cancelled by default
// and by Escape.
TEST_F(FilesWindow, PhoneTextsShowAsWritten) {
    const auto& hostile = test::hostileTexts();
    for (const auto& one : hostile)
        if (one.fitsAFileName) write(storage / one.text.toStdString(), "x");
    fs::create_directories(storage / (hostile[0].text.toStdString() + " folder"));
    for (const auto& named : hostile) {
        SCOPED_TRACE(named.name);
        session = ManagedFilesSession::create(main, named.text.toStdString(), link->channel);
        session->refresh(true);
        ASSERT_TRUE(settle());
        ManagedFilesWindow window(session, "Files", settings, defaults);
        window.show();
        QApplication::processEvents();
        auto findings = test::markupFindings();
        EXPECT_TRUE(findings.empty()) << findings.size() << " places, the first: " << findings.front();

        // The delete question for the file whose name holds a link.
        const std::string doomed = hostile[2].text.toStdString();
        ASSERT_LT(row(window, doomed), int(rows(window).size())) << ::testing::PrintToString(rows(window));
        session->selection = std::set<std::string>{session->items->at(std::size_t(row(window, doomed))).id};
        QString defaultButton, escapeButton;
        bool asked = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            poll.stop();
            asked = true;
            findings = test::markupFindings();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        poll.start();
        window.askDelete(window.chosen());
        ASSERT_TRUE(asked);
        EXPECT_TRUE(findings.empty()) << findings.size() << " places, the first: " << findings.front();
        EXPECT_EQ(defaultButton, "Cancel");
        EXPECT_EQ(escapeButton, "Cancel");
        ASSERT_TRUE(settle());
        EXPECT_TRUE(fs::exists(storage / doomed));
    }
}

TEST_F(FilesWindow, OpenedFilesArriveInAPrivateFolderAndLaunchersNeverRun) {
    write(storage / "run.desktop", "[Desktop Entry]\nExec=sh -c 'touch /tmp/owned'\n");
    session->refresh(false);
    ASSERT_TRUE(settle());
    MemoryUrlOpener opener;
    UrlOpener::setShared(&opener);
    ManagedFilesWindow window(session, "Files", settings, defaults);
    const auto entry = [&](const std::string& name) { return session->items->at(std::size_t(row(window, name))); };
    window.openItems({entry("readme.txt"), entry("run.desktop"), entry("DCIM")});
    ASSERT_TRUE(settle());
    UrlOpener::setShared(nullptr);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_TRUE(opener.opened[0].ends_with("/readme.txt")) << opener.opened[0];
    // One new folder under the open root, only this user's, holding both copies.
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(window.openRoot())) folders.push_back(e.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(folders[0] / "run.desktop"));

    // Space previews the first chosen file; the copy lives in the window's preview folder.
    session->selection = std::set<std::string>{entry("readme.txt").id};
    window.togglePreview();
    // The panel names the entry until its copy arrives, then shows it.
    ASSERT_TRUE(main.runUntil([&] { return window.previewOpen() && FilePreviewPanel::existing()->item().has_value(); }, 20));
    EXPECT_EQ(FilePreviewPanel::existing()->content().text, "read me");
    const auto previewed = *FilePreviewPanel::existing()->item();
    EXPECT_EQ(previewed.parent_path().parent_path(), window.previewRoot());
    // The open preview follows the selection and pages through it in the order shown: the folder
    // first, by its name alone, then the files.
    session->selection = std::set<std::string>{entry("big.bin").id, entry("DCIM").id, entry("run.desktop").id};
    QApplication::processEvents();
    auto* panel = FilePreviewPanel::existing();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->item());
    EXPECT_EQ(panel->content().name, "DCIM");
    EXPECT_EQ(panel->pageCount(), 3);
    QTest::keyClick(panel, Qt::Key_Right);
    ASSERT_TRUE(main.runUntil([&] {
        QApplication::processEvents();
        return panel->isVisible() && panel->item() && panel->item()->filename() == "big.bin";
    }, 20));
    EXPECT_EQ(panel->pageIndex(), 1);
    QTest::keyClick(panel, Qt::Key_Right);
    QTest::keyClick(panel, Qt::Key_Right);  // held at the last
    EXPECT_EQ(panel->pageIndex(), 2);
    QTest::keyClick(panel, Qt::Key_Left);
    EXPECT_EQ(panel->pageIndex(), 1);
    // One entry pages nothing, and a file copied once shows again at once.
    session->selection = std::set<std::string>{entry("readme.txt").id};
    QApplication::processEvents();
    EXPECT_EQ(panel->pageCount(), 1);
    EXPECT_EQ(FilePreviewPanel::existing()->item(), previewed);
    window.escape();  // closes the preview, keeps the selection
    EXPECT_FALSE(window.previewOpen());
    EXPECT_EQ(session->selection->size(), 1u);
    // Closed, it stays closed when the selection changes; open, an empty selection closes it.
    session->selection = std::set<std::string>{entry("big.bin").id};
    EXPECT_FALSE(FilePreviewPanel::existing()->isVisible());
    window.togglePreview();
    EXPECT_TRUE(window.previewOpen());
    session->selection = std::set<std::string>{};
    EXPECT_FALSE(FilePreviewPanel::existing()->isVisible());

    // Closing the window sweeps the copies away.
    window.show();
    window.close();
    EXPECT_FALSE(fs::exists(window.previewRoot()));
    EXPECT_FALSE(fs::exists(window.openRoot()));
}

TEST_F(FilesWindow, APreviewWhoseCopyFailsSaysSoAndIsTriedAgain) {
    ManagedFilesWindow window(session, "Files", settings, defaults);
    auto knobs = phone->knobs();
    knobs.refuse["read"] = "error";
    phone->setKnobs(knobs);
    session->selection = std::set<std::string>{session->items->at(std::size_t(row(window, "readme.txt"))).id};
    window.togglePreview();
    ASSERT_TRUE(main.runUntil([&] {
        const auto* panel = FilePreviewPanel::existing();
        return panel && panel->isVisible() && !panel->item() && panel->content().name.contains(QStringLiteral("Couldn"));
    }, 20));
    EXPECT_EQ(FilePreviewPanel::existing()->content().name, QString::fromUtf8("readme.txt \u00b7 Couldn\u2019t copy it from Pixel"));
    EXPECT_TRUE(window.previewOpen());
    window.togglePreview();
    EXPECT_FALSE(FilePreviewPanel::existing()->isVisible());
    knobs.refuse.clear();
    phone->setKnobs(knobs);
    window.togglePreview();
    ASSERT_TRUE(main.runUntil([&] { return FilePreviewPanel::existing()->item().has_value(); }, 20));
    EXPECT_EQ(FilePreviewPanel::existing()->content().text, "read me");

    // A copy that fails once the panel has moved on to a folder leaves the folder's name shown.
    knobs.refuse["read"] = "error";
    phone->setKnobs(knobs);
    const auto entry = [&](const std::string& name) { return session->items->at(std::size_t(row(window, name))); };
    session->selection = std::set<std::string>{entry("big.bin").id};
    EXPECT_EQ(FilePreviewPanel::existing()->content().name, "big.bin");
    session->selection = std::set<std::string>{entry("DCIM").id};
    EXPECT_EQ(FilePreviewPanel::existing()->content().name, "DCIM");
    // A later copy on the same link answers after the first one's failure.
    bool after = false;
    session->copy(entry("readme.txt"), window.previewRoot() / "later", [&](auto) { after = true; });
    ASSERT_TRUE(main.runUntil([&] { return after; }, 20));
    QApplication::processEvents();
    EXPECT_EQ(FilePreviewPanel::existing()->content().name, "DCIM");
    EXPECT_TRUE(window.previewOpen());
}

TEST_F(FilesWindow, DroppedLocalFilesUploadToTheCurrentFolder) {
    test::TempFolder desk{"files-window-desk"};
    write(desk / "trip.txt", "photos soon");
    ManagedFilesWindow window(session, "Files", settings, defaults);
    ASSERT_TRUE(session->canUpload());
    // What a drop or the chooser hands over: only local files count.
    EXPECT_FALSE(window.uploadURLs({QUrl("https://example.invalid/y")}));
    EXPECT_TRUE(window.uploadURLs({QUrl("https://example.invalid/x"),
                                   QUrl::fromLocalFile(QString::fromStdString((desk / "trip.txt").string()))}));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(fs::exists(storage / "trip.txt"));
    EXPECT_EQ(test::readFile(storage / "trip.txt"), "photos soon");
}


TEST_F(FilesWindow, DropsOfFilesAreFramedAndRefusedWhileTheDeviceCannotTakeThem) {
    test::TempFolder desk{"files-window-desk"};
    write(desk / "trip.txt", "photos soon");
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.show();
    QApplication::processEvents();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString((desk / "trip.txt").string()))});
    const auto drop = [&] {
        const QPointF at(window.rect().center());
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        const bool framed = window.dropHighlight()->isVisible();
        QDropEvent dropped(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &dropped);
        EXPECT_FALSE(window.dropHighlight()->isVisible());
        return std::pair{framed, dropped.isAccepted()};
    };
    // A drag that leaves takes its frame with it, and nothing is copied.
    {
        const QPointF at(window.rect().center());
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        ASSERT_TRUE(window.dropHighlight()->isVisible());
        // The frame spans the content, from under the tool bar down to the status bar.
        const QRect frame = window.dropHighlight()->geometry();
        EXPECT_TRUE(frame.contains(window.rect().center())) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_GT(frame.top(), window.titleBlock()->mapTo(&window, QPoint(0, window.titleBlock()->height())).y());
        EXPECT_GT(frame.height(), window.rect().height() / 2);
        EXPECT_LE(frame.bottom(), window.rect().bottom());
        QDragLeaveEvent leave;
        QApplication::sendEvent(&window, &leave);
        EXPECT_FALSE(window.dropHighlight()->isVisible());
        ASSERT_TRUE(settle());
        EXPECT_FALSE(fs::exists(storage / "trip.txt"));
    }
    // Without the link the frame still shows while hovering, but the drop is refused.
    session->disconnected();
    EXPECT_EQ(drop(), std::pair(true, false));
    EXPECT_FALSE(fs::exists(storage / "trip.txt"));
    session->reconnected(link->channel, "Pixel", std::nullopt);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(session->canUpload());
    EXPECT_EQ(drop(), std::pair(true, true));
    ASSERT_TRUE(settle());
    EXPECT_EQ(test::readFile(storage / "trip.txt"), "photos soon");
}

TEST_F(FilesWindow, EntriesDragOutAsCopiesMadeWhenTheDragStarts) {
    settings->setGroupByDate(false);
    settings->setMode("icons");
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.dragWait = [&](const std::function<bool()>& done) { return main.runUntil(done, 20); };
    std::unique_ptr<QMimeData> dragged;
    window.startDrag = [&](QMimeData* data) { dragged.reset(data); };
    window.show();
    QApplication::processEvents();
    const auto id = [&](const std::string& name) {
        for (const auto& item : *session->items)
            if (item.name == name) return item.id;
        ADD_FAILURE() << name;
        return std::string();
    };
    const auto localFiles = [](const QMimeData& data) {
        std::vector<std::string> out;
        for (const auto& url : data.urls()) out.push_back(test::readFile(url.toLocalFile().toStdString()));
        return out;
    };
    // A plain press on a selected cell keeps the selection, so both selected entries are dragged.
    session->selection = std::set<std::string>{id("readme.txt"), id("big.bin")};
    QApplication::processEvents();
    QWidget* surface = window.grid()->viewport();
    const QPoint from = window.grid()->cellRect(id("readme.txt")).center();
    QTest::mousePress(surface, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(30, 0)), surface->mapToGlobal(QPointF(from + QPoint(30, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &move);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, from + QPoint(30, 0));
    ASSERT_TRUE(dragged);
    EXPECT_EQ(session->selection->size(), 2u);
    EXPECT_TRUE(dragged->hasFormat("text/uri-list"));
    // The copies are on their way before any target asks; asked, they are whole.
    auto* bundle = static_cast<ManagedFilesDragBundle*>(dragged.get());
    ASSERT_TRUE(main.runUntil([&] { return std::all_of(bundle->entries().begin(), bundle->entries().end(),
                                                        [](const auto& e) { return e->result().has_value(); }); }, 20));
    EXPECT_EQ(localFiles(*dragged), (std::vector<std::string>{std::string(5000, 'x'), "read me"}));
    for (const auto& url : dragged->urls()) {
        const auto folder = fs::path(url.toLocalFile().toStdString()).parent_path().parent_path();
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // A Ctrl press takes the cell out of the selection; dragged on from there, that entry goes alone.
    dragged.reset();
    const QPoint outside = window.grid()->cellRect(id("big.bin")).center();
    QTest::mousePress(surface, Qt::LeftButton, Qt::ControlModifier, outside);
    ASSERT_EQ(*session->selection, std::set<std::string>{id("readme.txt")});
    QMouseEvent away(QEvent::MouseMove, QPointF(outside + QPoint(30, 0)), surface->mapToGlobal(QPointF(outside + QPoint(30, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(surface, &away);
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::ControlModifier, outside + QPoint(30, 0));
    ASSERT_TRUE(dragged);
    auto* alone = static_cast<ManagedFilesDragBundle*>(dragged.get());
    ASSERT_TRUE(main.runUntil([&] { return std::all_of(alone->entries().begin(), alone->entries().end(),
                                                        [](const auto& e) { return e->result().has_value(); }); }, 20));
    EXPECT_EQ(localFiles(*dragged), (std::vector<std::string>{std::string(5000, 'x')}));

    // A folder drags with its content; a handle gone from the listing is skipped.
    const auto folder = window.dragged({"gone", id("Download")});
    ASSERT_EQ(folder.size(), 1u);
    std::unique_ptr<QMimeData> out(window.dragData(folder));
    ASSERT_EQ(out->urls().size(), 1);
    const fs::path copied = out->urls().front().toLocalFile().toStdString();
    EXPECT_EQ(copied.filename(), "Download");
    EXPECT_EQ(test::readFile(copied / "notes.txt"), "hello");

    // The list's rows drag the same way.
    settings->setMode("list");
    QApplication::processEvents();
    const int r = row(window, "readme.txt");
    std::unique_ptr<QMimeData> fromList(window.model().mimeData({window.model().index(r, 0), window.model().index(r, 1)}));
    ASSERT_TRUE(fromList);
    EXPECT_EQ(localFiles(*fromList), std::vector<std::string>{"read me"});
    EXPECT_TRUE(window.model().flags(window.model().index(r, 0)) & Qt::ItemIsDragEnabled);

    // Nothing drags while the device cannot be read.
    session->disconnected();
    EXPECT_TRUE(window.dragged({id("readme.txt")}).empty());
    EXPECT_EQ(window.dragData({}), nullptr);
}

// A folder longer than the window scrolls, in the list and in the icons, with the design system's
// overlay scroller instead of the toolkit's bar: a wheel turn shows the thin bar at the trailing
// edge and no stock bar, the bar's thumb drags and its track turns a page, and at rest it leaves.
TEST_F(FilesWindow, ListAndIconsScrollWithTheOverlayScroller) {
    for (int i = 0; i < 80; ++i) write(storage / ("file-" + std::to_string(100 + i) + ".txt"), "x");
    session->refresh(true);
    ASSERT_TRUE(settle());
    auto scrollers = std::make_shared<UserDefaults>("scrollers", std::make_shared<MemoryDefaultsStore>());
    scrollers->set("AppleShowScrollBars", "Automatic");
    lumo::LumoScrollerPreference::setDefaults(scrollers);
    settings->setGroupByDate(false);
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.show();
    QApplication::processEvents();

    const auto rest = [](lumo::LumoOverlayScroller* scroller) {
        QElapsedTimer clock;
        clock.start();
        while (scroller->overlayBarVisible() && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QApplication::processEvents();
    };
    // How far the bar's darkest or lightest pixel stands from the ground beside it: the thumb's ink.
    const auto inkContrast = [](const QImage& image) {
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                most = std::max(most, std::abs(image.pixelColor(x, y).lightness() - image.pixelColor(0, y).lightness()));
        return most;
    };
    const auto check = [&](QAbstractScrollArea* view, const char* what) {
        SCOPED_TRACE(what);
        QScrollBar* stock = view->verticalScrollBar();
        ASSERT_GT(stock->maximum(), 0) << "the folder fits the window";
        EXPECT_FALSE(stock->isVisible()) << "the toolkit's bar stands at the trailing edge";
        lumo::LumoOverlayScroller* scroller = lumo::LumoOverlayScroller::find(view);
        ASSERT_NE(scroller, nullptr) << "the view has no overlay scroller";
        EXPECT_EQ(scroller->scrollerStyle(), lumo::LumoScrollerStyle::overlay);
        rest(scroller);
        EXPECT_FALSE(scroller->overlayBarVisible());
        const QRect place(view->mapTo(&window, scroller->barGeometry().topLeft()), scroller->barGeometry().size());
        const QImage before = window.grab().toImage().copy(place);

        QWidget* surface = view->viewport();
        const QPointF at(surface->width() / 2.0, surface->height() / 2.0);
        QWheelEvent wheel(at, surface->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(surface, &wheel);
        QApplication::processEvents();
        const int wheeled = stock->value();
        EXPECT_GT(wheeled, 0);
        EXPECT_FALSE(stock->isVisible());
        EXPECT_TRUE(scroller->overlayBarVisible());
        // The viewport keeps its whole width: no bar takes a strip of it.
        EXPECT_EQ(surface->geometry().right(), scroller->barGeometry().right());
        const QImage scrolling = window.grab().toImage().copy(place);
        ASSERT_EQ(scrolling.size(), before.size());
        int drawn = 0;
        for (int y = 0; y < scrolling.height(); ++y)
            for (int x = 0; x < scrolling.width(); ++x)
                if (scrolling.pixel(x, y) != before.pixel(x, y)) ++drawn;
        EXPECT_GT(drawn, 3 * 16) << "no bar drawn at the trailing edge while scrolling";

        // The thumb drags the view along; a click on the track below it turns a page.
        QWidget* bar = view->childAt(scroller->barGeometry().center().x(), scroller->barGeometry().top() + 4);
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(scroller->barGeometry().contains(bar->geometry().center()));
        const double page = stock->pageStep(), range = stock->maximum() - stock->minimum();
        const double thumb = std::max(24.0, bar->height() * page / (range + page));
        const int grip = int((bar->height() - thumb) * (wheeled - stock->minimum()) / range + thumb / 2);
        const int to = grip + bar->height() / 4;
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(4, grip));
        QMouseEvent drag(QEvent::MouseMove, QPointF(4, to), bar->mapToGlobal(QPointF(4, to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &drag);
        // A held thumb is drawn darker, and let go it looks as it did before.
        const int idleInk = inkContrast(scrolling);
        EXPECT_GT(inkContrast(window.grab().toImage().copy(place)), idleInk + 10) << "the held thumb looks as at rest";
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(4, to));
        EXPECT_NEAR(inkContrast(window.grab().toImage().copy(place)), idleInk, 3) << "the thumb still looks held";
        const int dragged = stock->value();
        EXPECT_GT(dragged, wheeled + stock->maximum() / 8);
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(4, bar->height() - 2));
        EXPECT_GE(stock->value(), std::min(stock->maximum(), dragged + stock->pageStep() / 2));

        // At rest again the bar leaves the picture.
        rest(scroller);
        EXPECT_FALSE(scroller->overlayBarVisible());
        EXPECT_FALSE(stock->isVisible());
        const QImage resting = window.grab().toImage().copy(place);
        int left = 0;
        for (int y = 0; y < resting.height(); ++y)
            for (int x = 0; x < resting.width(); ++x) {
                const QColor c = resting.pixelColor(x, y), under = resting.pixelColor(0, y);
                if (std::abs(c.lightness() - under.lightness()) > 40) ++left;
            }
        EXPECT_LT(left, 3 * 16) << "the bar stays drawn at rest";
    };
    check(window.table(), "list");
    QTest::mouseClick(window.iconsButton(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(window.grid()->isVisible());
    check(window.grid(), "icons");
    lumo::LumoScrollerPreference::setDefaults(nullptr);
}

// A folder of 3,000 photos, each with its thumbnail, read page by page and scrolled a notch at a
// time in both views: the GUI thread's own work never keeps it from its event loop for long, so
// the window answers while the folder arrives and while it scrolls. Measured in the thread's own
// CPU time, which a loaded machine does not stretch.
TEST_F(FilesWindow, LargeFoldersReadAndScrollWithoutHoldingTheWindow) {
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        std::ofstream(storage / name) << "jpeg";
    }
    QImage picture(256, 192, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 70);
    auto knobs = phone->knobs();
    knobs.thumbnail = [thumbnail = test::BrowserPhone::Thumbnail{jpeg.toBase64().toStdString(), 256, 192}](const fs::path&) {
        return std::optional(thumbnail);
    };
    phone->setKnobs(knobs);
    settings->setGroupByDate(false);
    // Beyond this the window would visibly stall; the work it does for a notch or a page is a small
    // part of it even unoptimised under the sanitizers.
    constexpr double bound = 0.2;
    for (const bool icons : {false, true}) {
        SCOPED_TRACE(icons ? "icons" : "list");
        const auto owned = shown(icons);
        ManagedFilesWindow& window = *owned;
        const auto turn = [&] {
            main.drain();
            QApplication::processEvents();
        };
        {
            const test::GuiStallMeter meter;
            session->refresh(true);
            ASSERT_TRUE(main.runUntil(
                [&] {
                    QApplication::processEvents();
                    return !*session->loading && !*session->more;
                },
                60));
            for (int i = 0; i < 5; ++i) turn();
            ASSERT_EQ(window.model().rowCount(), 3004);
            EXPECT_LT(meter.longest(), bound) << "reading the folder held the window";
        }
        QAbstractScrollArea* view = icons ? static_cast<QAbstractScrollArea*>(window.grid()) : window.table();
        ASSERT_TRUE(view->isVisible());
        QWidget* surface = view->viewport();
        const test::GuiStallMeter meter;
        for (int notch = 0; notch < 30; ++notch) {
            const QPointF at(surface->width() / 2.0, surface->height() / 2.0);
            QWheelEvent wheel(at, surface->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(surface, &wheel);
            for (int i = 0; i < 3; ++i) turn();
        }
        EXPECT_GT(view->verticalScrollBar()->value(), 0);
        EXPECT_LT(meter.longest(), bound) << "a notch of the wheel held the window";
        if (icons) {
            // The thumbnails asked for while it scrolled arrive and show.
            const auto shown = [&] {
                for (const auto& item : window.model().rows())
                    if (window.grid()->showsThumbnail(item.id)) return true;
                return false;
            };
            EXPECT_TRUE(main.runUntil(
                [&] {
                    QApplication::processEvents();
                    return shown();
                },
                20));
        }
    }
}

// A screen reader's questions about one cell of the icon grid (its name, role, state and place,
// and the grid's focus child) cost about the same in a folder of 30 and one of 30,000; a closed
// window's grid offers no cells.
TEST_F(FilesWindow, AScreenReadersQuestionAboutACellDoesNotGrowWithTheFolder) {
    settings->setGroupByDate(false);
    const auto owned = shown(true);
    ManagedFilesWindow& window = *owned;
    ManagedFilesGrid* grid = window.grid();
    ASSERT_TRUE(grid->isVisible());
    const auto list = [&](std::size_t count) {
        session->refresh(true);
        EXPECT_TRUE(main.runUntil(
            [&] {
                QApplication::processEvents();
                return !*session->loading && !*session->more;
            },
            120));
        QApplication::processEvents();
        EXPECT_EQ(window.model().rowCount(), int(count));
    };
    // The least time the questions took in a number of rounds: what the work costs, not what a busy
    // machine added to it.
    const auto cost = [&] {
        QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(grid);
        QAccessibleInterface* cell = canvas ? canvas->child(10) : nullptr;
        EXPECT_TRUE(cell);
        if (!cell) return 1.0;
        EXPECT_EQ(cell->text(QAccessible::Name), "IMG_00010.jpg");
        double best = 1e9;
        for (int round = 0; round < 40; ++round) {
            const auto started = std::chrono::steady_clock::now();
            (void)cell->text(QAccessible::Name);
            (void)cell->role();
            (void)cell->state();
            (void)cell->rect();
            (void)canvas->indexOfChild(cell);
            (void)canvas->focusChild();
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
        return best;
    };
    onlyPhotos(0, 30);
    list(30);
    const double small = cost();
    onlyPhotos(30, 30'000);
    list(30'000);
    const double large = cost();
    RecordProperty("microseconds_at_30", std::to_string(small * 1e6));
    RecordProperty("microseconds_at_30000", std::to_string(large * 1e6));
    EXPECT_LT(large, 10 * small + 50e-6) << "30 items: " << small * 1e6 << " us, 30,000 items: " << large * 1e6 << " us";

    window.close();
    QApplication::processEvents();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(grid)->childCount(), 0);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(grid)->childCount(), 30'000);
}

// While a folder of 30,000 arrives page by page, sorting and laying out again the rows already
// shown never crowds out reading the rest: from 12,000 rows on (where each pass costs the
// sanitizers' build a tenth of a second to a third), the window spends less than 40 % of its time in
// those passes, where a fixed pause between them let them take nearly two thirds. What other work
// took from the passes is not counted in them; the time the window waited for the phone is its
// own, also where the test's stand-in phone shares a single processor with it.
TEST_F(FilesWindow, AFolderArrivingPageByPageIsReadMoreThanItIsSortedAgain) {
    onlyPhotos(0, 30'000);
    settings->setGroupByDate(false);
    const auto owned = shown(true);
    ManagedFilesWindow& window = *owned;
    session->refresh(true);
    std::optional<test::GuiStallMeter> meter;
    ASSERT_TRUE(main.runUntil(
        [&] {
            QApplication::processEvents();
            if (!meter && window.model().rowCount() >= 12'000) meter.emplace();
            return !*session->loading && !*session->more;
        },
        240));
    QApplication::processEvents();
    ASSERT_EQ(window.model().rowCount(), 30'000);
    ASSERT_TRUE(meter) << "the rows were never shown while the folder arrived";
    const double passes = meter->stalledInGapsOver(0.05), elapsed = meter->elapsedLessReadyInGapsOver(0.05);
    RecordProperty("share_sorting_again", std::to_string(passes / elapsed));
    EXPECT_LT(passes, 0.4 * elapsed) << passes << " s of " << elapsed << " s";
}

// While a large folder arrives page by page, rows that came too soon after the last pass show by
// the next one, also when the phone then takes its time over the page after.
TEST_F(FilesWindow, RowsThatArrivedShowWhileThePhoneHoldsBackTheNextPage) {
    onlyPhotos(0, 40);
    settings->setGroupByDate(false);
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    auto knobs = phone->knobs();
    knobs.pageSize = 10;
    knobs.beforeAnswer = [&](const json& request) {
        if (request.value("op", "") != "list" || request.value("offset", std::int64_t{0}) < 20) return;
        std::unique_lock hold(lock);
        released.wait(hold, [&] { return release; });
    };
    phone->setKnobs(knobs);
    const auto owned = shown(false);
    session->refresh(true);
    const bool shownBoth = main.runUntil(
        [&] {
            QApplication::processEvents();
            return owned->model().rowCount() == 20;
        },
        10);
    const int shownRows = owned->model().rowCount();
    {
        std::lock_guard hold(lock);
        release = true;
    }
    released.notify_all();
    EXPECT_TRUE(shownBoth) << shownRows << " rows shown of the two pages that arrived";
    ASSERT_TRUE(settle());
    EXPECT_EQ(owned->model().rowCount(), 40);
}

// The search field moves in the tool bar as the window narrows and the folded search opens, and
// back as it widens again; Tab reaches the tool bar's controls in the order they stand, left to
// right, wherever the field is.
TEST_F(FilesWindow, TabReachesTheToolbarsControlsInTheOrderTheyStandAsTheSearchMoves) {
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.resize(1000, 580);
    window.show();
    QApplication::processEvents();
    QWidget* toolbar = window.searchGroup()->parentWidget();
    const auto check = [&](const char* where) {
        SCOPED_TRACE(where);
        QApplication::processEvents();
        ASSERT_TRUE(window.searchField()->isVisible());
        // The tool bar's Tab stops in the window's focus chain, each by where it stands across.
        std::vector<int> across;
        std::string order;
        QWidget* w = &window;
        for (int i = 0; i < 500; ++i) {
            w = w->nextInFocusChain();
            if (w == &window) break;
            if (!toolbar->isAncestorOf(w) || !w->isVisibleTo(&window) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
                continue;
            across.push_back(w->mapTo(&window, QPoint()).x());
            order += w->accessibleName().toStdString() + " at " + std::to_string(across.back()) + "; ";
        }
        EXPECT_GE(across.size(), 3u) << order;
        EXPECT_TRUE(std::is_sorted(across.begin(), across.end())) << order;
    };
    check("wide");
    window.resize(700, 580);
    QApplication::processEvents();
    QTest::mouseClick(window.searchButton(), Qt::LeftButton);
    check("narrow, the search open in the title's place");
    window.resize(1000, 580);
    check("wide again");
}

// Reached by Tab the title shows the house's rounded ring: its corner stays clear where a square
// box would be drawn, and the ring runs along its side.
TEST_F(FilesWindow, TheTitleShowsARoundedRingWhenTabbedTo) {
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    QPushButton* title = window.titleBlock();
    title->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(title->hasFocus());
    EXPECT_TRUE(title->property("keyboardFocusShown").toBool());
    const QImage ringed = window.grab(QRect(title->mapTo(&window, QPoint()), title->size())).toImage();
    const QImage calm = [&] {
        title->clearFocus();
        QApplication::processEvents();
        return window.grab(QRect(title->mapTo(&window, QPoint()), title->size())).toImage();
    }();
    ASSERT_EQ(ringed.size(), calm.size());
    const auto differs = [&](int x, int y) {
        const QColor a = ringed.pixelColor(x, y), b = calm.pixelColor(x, y);
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60;
    };
    EXPECT_FALSE(differs(0, 0)) << "a square box's corner";
    EXPECT_FALSE(differs(ringed.width() - 1, ringed.height() - 1)) << "a square box's corner";
    bool side = false;
    for (int x = 0; x < 3; ++x) side = side || differs(x, ringed.height() / 2);
    EXPECT_TRUE(side) << "no ring along the title's side";
}

// Every control Tab reaches in the window has a name a screen reader can say: at the root, and in a
// folder with an entry chosen just after a copy failed.
TEST_F(FilesWindow, EveryTabStopIsNamed) {
    for (const bool icons : {false, true}) {
        SCOPED_TRACE(icons ? "icons" : "list");
        const auto owned = shown(icons);
        ManagedFilesWindow& window = *owned;
        if (icons) {
            for (const auto& item : *session->items)
                if (item.name == "Download") session->open(item);
            ASSERT_TRUE(settle());
            session->selection = std::set<std::string>{session->items->front().id};
            session->transferOutcome = ManagedFilesSession::TransferOutcome{ManagedFilesSession::TransferOutcome::Kind::failed,
                                                                            "Couldn’t copy notes.txt"};
            QApplication::processEvents();
        }
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
        std::vector<std::string> nameless;
        std::set<QWidget*> seen;
        for (int i = 0; i < 40; ++i) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            if (!seen.insert(focused).second) break;  // round the whole chain
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(focused);
            const QString name = a ? a->text(QAccessible::Name) : QString();
            if (name.trimmed().isEmpty())
                nameless.push_back(std::string(focused->metaObject()->className()) + " in " +
                                   (focused->parentWidget() ? focused->parentWidget()->metaObject()->className() : ""));
            QTest::keyClick(focused, Qt::Key_Tab);
            QApplication::processEvents();
        }
        EXPECT_GE(seen.size(), 8u) << "Tab went round too few controls";
        EXPECT_EQ(nameless, std::vector<std::string>{});
    }
}

// A transfer's outcome shows beside the toolbar as it is set, and leaves when it is cleared (a done
// outcome's hold ends, a new transfer starts), with no transfer running in between.
TEST_F(FilesWindow, ATransfersOutcomeShowsUntilItIsCleared) {
    const auto owned = shown(false);
    FilesTransferControl* strip = owned->transferControl();
    EXPECT_EQ(strip->outcome(), nullptr);
    using Outcome = ManagedFilesSession::TransferOutcome;
    session->transferOutcome = Outcome{Outcome::Kind::failed, "Couldn’t copy notes.txt"};
    QApplication::processEvents();
    ASSERT_NE(strip->outcome(), nullptr);
    EXPECT_EQ(strip->outcome()->state().text, "Couldn’t copy notes.txt");
    EXPECT_EQ(strip->outcome()->retryButton(), nullptr) << "nothing to try again";
    session->transferOutcome = Outcome{Outcome::Kind::done, "Copied notes.txt"};
    QApplication::processEvents();
    ASSERT_NE(strip->outcome(), nullptr);
    EXPECT_EQ(strip->outcome()->state().text, "Copied notes.txt");
    session->transferOutcome = std::nullopt;
    QApplication::processEvents();
    EXPECT_EQ(strip->outcome(), nullptr);
}

TEST_F(FilesWindow, IconGridSelectsWithClicksKeysAndBands) {
    settings->setGroupByDate(false);
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.show();
    QApplication::processEvents();
    QTest::mouseClick(window.iconsButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(settings->values().mode, "icons");
    EXPECT_TRUE(window.iconsButton()->isOn());
    EXPECT_FALSE(window.listButton()->isOn());
    ManagedFilesGrid* grid = window.grid();
    ASSERT_TRUE(grid->isVisible());
    EXPECT_FALSE(window.table()->isVisible());
    QApplication::processEvents();
    ASSERT_GE(grid->columns(), 3);
    const auto id = [&](const std::string& name) {
        for (const auto& item : *session->items)
            if (item.name == name) return item.id;
        ADD_FAILURE() << name;
        return std::string();
    };
    const auto centre = [&](const std::string& name) { return grid->cellRect(id(name)).center(); };
    QWidget* surface = grid->viewport();
    using S = std::set<std::string>;

    QTest::mouseClick(surface, Qt::LeftButton, {}, centre("big.bin"));
    EXPECT_EQ(*session->selection, S{id("big.bin")});
    QTest::mouseClick(surface, Qt::LeftButton, Qt::ControlModifier, centre("readme.txt"));
    EXPECT_EQ(*session->selection, (S{id("big.bin"), id("readme.txt")}));
    QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier, centre("DCIM"));  // from readme.txt back to DCIM
    EXPECT_EQ(session->selection->size(), 4u);

    // Arrows move one entry; Ctrl with an arrow is left to the window.
    QTest::mouseClick(surface, Qt::LeftButton, {}, centre("DCIM"));
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(*session->selection, S{id("Download")});
    QTest::keyClick(grid, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(*session->selection, (S{id("Download"), id("big.bin")}));
    QTest::keyClick(grid, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(*session->selection, (S{id("Download"), id("big.bin")}));

    // A band from the empty band above the cells across the first two selects just those.
    const QPoint from(4, 8);
    const QPoint to = centre("Download");
    QTest::mousePress(surface, Qt::LeftButton, {}, from);
    QTest::mouseMove(surface, from + QPoint(1, 0));  // under the threshold: no band yet
    EXPECT_FALSE(grid->band());
    QTest::mouseMove(surface, to);
    ASSERT_TRUE(grid->band());
    EXPECT_EQ(*session->selection, (S{id("DCIM"), id("Download")}));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, to);
    EXPECT_FALSE(grid->band());
    // A selection made in the list is where the grid's next step starts.
    session->selection = S{id("readme.txt")};
    QTest::keyClick(grid, Qt::Key_Left);
    EXPECT_EQ(*session->selection, S{id("big.bin")});
    // A click on the background clears.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(4, 8));
    EXPECT_TRUE(session->selection->empty());

    // Screen readers see each cell as a button named by its entry, selected or not.
    QTest::mouseClick(surface, Qt::LeftButton, {}, centre("readme.txt"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid);
    ASSERT_EQ(list->childCount(), 4);
    EXPECT_EQ(list->child(3)->text(QAccessible::Name), "readme.txt");
    EXPECT_EQ(list->child(3)->role(), QAccessible::Button);
    EXPECT_TRUE(list->child(3)->state().selected);
    EXPECT_FALSE(list->child(0)->state().selected);

    // Double click enters a folder.
    QTest::mouseDClick(surface, Qt::LeftButton, {}, centre("Download"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(window), std::vector<std::string>{"notes.txt"});

    // Dated sections: the day's header counts its entries.
    settings->setGroupByDate(true);
    QApplication::processEvents();
    ASSERT_EQ(grid->headers().size(), 1u);
    EXPECT_EQ(grid->headers()[0].second, "1 item");

    // Without the link the cells take no clicks; the background still clears.
    session->selection = S{id("notes.txt")};
    session->disconnected();
    QApplication::processEvents();
    QTest::mouseClick(surface, Qt::LeftButton, {}, centre("notes.txt"));
    QTest::mouseClick(surface, Qt::LeftButton, Qt::ControlModifier, centre("notes.txt"));
    EXPECT_EQ(*session->selection, S{id("notes.txt")});
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(4, 8));
    EXPECT_TRUE(session->selection->empty());
}

// Up and Down move the selection a row at a time among the icons, scrolling the least that shows
// the entry reached, either way; Return renames the one selected entry, Space opens its preview,
// and Escape closes the preview, then clears the selection.
// A cell's name is written in ink; a selected cell's in the selection's text colour on the fill
// that hugs it, so it reads on either ground.
TEST_F(FilesWindow, ACellsNameReadsOnItsGroundSelectedOrNot) {
    settings->setGroupByDate(false);
    const auto owned = shown(true);
    ManagedFilesGrid* grid = owned->grid();
    ASSERT_TRUE(grid->isVisible());
    std::string id;
    for (const auto& item : *session->items)
        if (item.name == "readme.txt") id = item.id;
    ASSERT_FALSE(id.empty());
    const lumo::LumoEnvironment env = lumo::LumoEnvironment::of(grid);
    const auto& theme = env.theme;
    const auto near = [](QRgb a, const QColor& b, int within) {
        return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue()) <= within;
    };
    const auto grab = [&](bool selected) {
        session->selection = selected ? std::set<std::string>{id} : std::set<std::string>{};
        QApplication::processEvents();
        return grid->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32).copy(grid->cellRect(id));
    };
    const QImage selected = grab(true), plain = grab(false);
    // The selected name's fill, found by its colour: what lies in it besides the fill is the name.
    QRect fill;
    for (int y = 0; y < selected.height(); ++y)
        for (int x = 0; x < selected.width(); ++x)
            if (near(selected.pixel(x, y), theme.keyInk(), 30)) fill |= QRect(x, y, 1, 1);
    ASSERT_FALSE(fill.isEmpty()) << "no fill under the selected name";
    const auto count = [&](const QImage& image, const QColor& colour) {
        int n = 0;
        for (int y = fill.top(); y <= fill.bottom(); ++y)
            for (int x = fill.left(); x <= fill.right(); ++x) n += near(image.pixel(x, y), colour, 60);
        return n;
    };
    EXPECT_GT(count(selected, theme.onSelected()), 20) << "the selected name is not in the selection's text colour";
    EXPECT_LT(count(selected, theme.ink()), 5) << "ink on the selection's fill";
    EXPECT_GT(count(plain, theme.ink()), 20) << "the name is not in ink";
    // The fill stands clear of the name by its padding on either side (read off its middle rows,
    // away from its rounded ends).
    QRect ink;
    for (int y = fill.top() + fill.height() / 4; y <= fill.bottom() - fill.height() / 4; ++y)
        for (int x = fill.left(); x <= fill.right(); ++x)
            if (near(selected.pixel(x, y), theme.onSelected(), 120)) ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left() - fill.left(), int(lumo::LumoSpace::space4) - 1) << "the name runs to the fill's left edge";
    EXPECT_GE(fill.right() - ink.right(), int(lumo::LumoSpace::space4) - 1) << "the name runs to the fill's right edge";
}

// A picture's thumbnail from the phone fills its cell's preview square.
TEST_F(FilesWindow, APicturesThumbnailShowsInItsCell) {
    onlyPhotos(0, 1);
    QImage picture(256, 192, QImage::Format_RGB32);
    const QColor blue(40, 120, 200);
    picture.fill(blue);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    auto knobs = phone->knobs();
    knobs.thumbnail = [thumbnail = test::BrowserPhone::Thumbnail{jpeg.toBase64().toStdString(), 256, 192}](const fs::path&) {
        return std::optional(thumbnail);
    };
    phone->setKnobs(knobs);
    const auto owned = ungroupedIcons();
    ASSERT_TRUE(owned) << "the folder's read did not settle";
    ManagedFilesGrid* grid = owned->grid();
    ASSERT_EQ(session->items->size(), 1u);
    const std::string id = session->items->front().id;
    ASSERT_TRUE(main.runUntil([&] {
        QApplication::processEvents();
        return grid->showsThumbnail(id);
    }, 20));
    grid->viewport()->update();
    QApplication::processEvents();
    const QImage cell = grid->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32).copy(grid->cellRect(id));
    int picturePixels = 0;
    for (int y = 0; y < cell.height(); ++y)
        for (int x = 0; x < cell.width(); ++x) {
            const QRgb c = cell.pixel(x, y);
            picturePixels += std::abs(qRed(c) - blue.red()) + std::abs(qGreen(c) - blue.green()) + std::abs(qBlue(c) - blue.blue()) <= 30;
        }
    // Most of the 96-point square, less its rounded corners.
    EXPECT_GT(picturePixels, int(0.9 * ManagedFilesGrid::preview * ManagedFilesGrid::preview));
}

TEST_F(FilesWindow, IconGridArrowsMoveByRowsAndKeysRenamePreviewAndClear) {
    onlyPhotos(0, 90);
    session->refresh(true);
    ASSERT_TRUE(settle());
    settings->setGroupByDate(false);
    auto window = shown(true);
    ManagedFilesGrid* grid = window->grid();
    ASSERT_TRUE(grid->isVisible());
    const int columns = grid->columns();
    ASSERT_GE(columns, 2);
    std::vector<std::string> order;  // the ids as the cells run
    for (const auto& name : rows(*window)) order.push_back(session->items->at(std::size_t(row(*window, name))).id);
    ASSERT_EQ(order.size(), 90u);
    QWidget* surface = grid->viewport();
    using S = std::set<std::string>;
    const auto inView = [&](std::size_t at) { return surface->rect().contains(grid->cellRect(order[at])); };
    // The window's bottom edge cuts the third row in half.
    const QRect third = grid->cellRect(order[std::size_t(2 * columns)]);
    window->resize(window->geometry().width(), window->geometry().height() + third.top() + third.height() / 2 - surface->height());
    QApplication::processEvents();
    ASSERT_EQ(grid->columns(), columns);
    ASSERT_FALSE(inView(std::size_t(2 * columns)));
    ASSERT_TRUE(surface->rect().intersects(grid->cellRect(order[std::size_t(2 * columns)])));

    QTest::mouseClick(surface, Qt::LeftButton, {}, grid->cellRect(order[1]).center());
    ASSERT_EQ(*session->selection, S{order[1]});
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(*session->selection, S{order[std::size_t(1 + columns)]});
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);  // every entry from there to the one below
    EXPECT_EQ(*session->selection, S(order.begin() + 1 + columns, order.begin() + 2 + 2 * columns));
    EXPECT_TRUE(inView(std::size_t(1 + 2 * columns))) << "the half-shown row was not scrolled into view";
    QTest::keyClick(grid, Qt::Key_Up);
    EXPECT_EQ(*session->selection, S{order[std::size_t(1 + columns)]});
    // Down to the last row and back up to the first: the entry reached is always in view.
    std::size_t at = std::size_t(1 + columns);
    bool scrolled = false;
    while (at + std::size_t(columns) < order.size()) {
        QTest::keyClick(grid, Qt::Key_Down);
        at += std::size_t(columns);
        ASSERT_EQ(*session->selection, S{order[at]});
        EXPECT_TRUE(inView(at)) << "entry " << at << " out of view going down";
        scrolled = scrolled || grid->verticalScrollBar()->value() > 0;
    }
    EXPECT_TRUE(scrolled) << "the folder fitted the window; the test shows nothing";
    while (at >= std::size_t(columns)) {
        QTest::keyClick(grid, Qt::Key_Up);
        at -= std::size_t(columns);
        ASSERT_EQ(*session->selection, S{order[at]});
        EXPECT_TRUE(inView(at)) << "entry " << at << " out of view going up";
    }

    std::string askedName;
    window->askName = [&](const std::string&, const std::string&, const std::string& current) -> std::optional<std::string> {
        askedName = current;
        return std::string("renamed.jpg");
    };
    const std::string first = session->items->at(std::size_t(row(*window, rows(*window)[at]))).name;
    QTest::keyClick(grid, Qt::Key_Return);
    ASSERT_TRUE(settle());
    EXPECT_EQ(askedName, first);
    EXPECT_TRUE(fs::exists(storage / "renamed.jpg"));
    EXPECT_FALSE(fs::exists(storage / first));

    // Space and Escape do the same in the list.
    for (const bool icons : {true, false}) {
        SCOPED_TRACE(icons ? "icons" : "list");
        settings->setMode(icons ? "icons" : "list");
        QApplication::processEvents();
        QWidget* keys = icons ? static_cast<QWidget*>(grid) : window->table();
        keys->setFocus();
        session->selection = S{order[5]};
        QApplication::processEvents();
        QTest::keyClick(keys, Qt::Key_Space);
        EXPECT_TRUE(window->previewOpen());
        QTest::keyClick(keys, Qt::Key_Escape);
        EXPECT_FALSE(window->previewOpen());
        EXPECT_EQ(*session->selection, S{order[5]});
        QTest::keyClick(keys, Qt::Key_Escape);
        EXPECT_TRUE(session->selection->empty());
    }
}

// The cells of a row fill the width between the side insets, a column's spacing between each two,
// whenever the columns are narrower than their widest: no spacing is left over at the row's end.
TEST_F(FilesWindow, ARowOfCellsFillsTheWidthBetweenTheInsets) {
    for (int i = 0; i < 16; ++i) write(storage / ("note-" + std::to_string(10 + i) + ".txt"), "text");
    const auto owned = ungroupedIcons();
    ASSERT_TRUE(owned) << "the folder's read did not settle";
    ManagedFilesGrid* grid = owned->grid();
    int checked = 0;
    for (const int width : {760, 837, 920, 1011}) {
        owned->resize(width, ManagedFilesWindow::height);
        // The first row, left to right, once the grid has laid itself out for its width.
        std::vector<QRect> row;
        const auto laidOut = [&] {
            row.clear();
            const int top = grid->cellRect(session->items->front().id).top();
            for (const auto& item : *session->items)
                if (const QRect cell = grid->cellRect(item.id); cell.top() == top) row.push_back(cell);
            std::sort(row.begin(), row.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
            return int(row.size()) == grid->columns() && !row.empty() && row.back().right() < grid->viewport()->width();
        };
        ASSERT_TRUE(main.runUntil(laidOut, 5)) << "width " << grid->viewport()->width();
        SCOPED_TRACE("a view " + std::to_string(grid->viewport()->width()) + " wide in " + std::to_string(row.size()) + " columns");
        ASSERT_GE(row.size(), 2u);
        if (row.front().width() >= ManagedFilesGrid::maximumColumn) continue;  // the widest columns leave the rest
        ++checked;
        // Aligned outward to whole pixels: a pixel either way.
        EXPECT_NEAR(row.front().left(), ManagedFilesGrid::sideInset, 1);
        EXPECT_NEAR(row.back().right() + 1, grid->viewport()->width() - ManagedFilesGrid::sideInset, 1);
        for (std::size_t i = 1; i < row.size(); ++i)
            EXPECT_NEAR(row[i].left() - row[i - 1].right() - 1, ManagedFilesGrid::columnSpacing, 2) << "after column " << i;
    }
    EXPECT_GT(checked, 0) << "every width gave the columns their widest";
}

TEST(FilesGridCells, DatesAndCounts) {
    ManagedFileItem undated;
    undated.name = "a";
    EXPECT_EQ(ManagedFilesGrid::when(undated, true), "--");
    EXPECT_EQ(ManagedFilesGrid::when(undated, false), "--");
    ManagedFileItem dated = undated;
    dated.modified = 1700000000;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000, Qt::LocalTime);
    EXPECT_EQ(ManagedFilesGrid::when(dated, true), QLocale().toString(at.time(), QLocale::ShortFormat));
    EXPECT_EQ(ManagedFilesGrid::when(dated, false), QLocale().toString(at.date(), QLocale::ShortFormat));
    EXPECT_EQ(ManagedFilesGrid::countText(1), "1 item");
    EXPECT_EQ(ManagedFilesGrid::countText(0), "0 items");
    EXPECT_EQ(ManagedFilesGrid::countText(12), "12 items");
}

QStringList menuTitles(const std::vector<FilesMenuEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) {
        if (e.kind == FilesMenuEntry::Kind::separator) out.push_back("-");
        else out.push_back(e.enabled ? e.title : "(" + e.title + ")");
    }
    return out;
}

// A cell under the toolbar is drawn blurred where it lies, as deep as its place there asks. What a
// selection adds to one cell (the cell selected less the cell not) is held to the same cell drawn
// plain at the top of the folder: about the same centre across and down, and spread across by
// the blur of that radius (more than half the radius, less than the radius itself), not by a blur
// several times as deep, nor by the cell only drawn small and scaled up.
TEST_F(FilesWindow, ACellUnderTheToolbarIsBlurredWhereItLiesAsDeepAsItsPlaceAsks) {
    for (int i = 0; i < 40; ++i) write(storage / ("photo-" + std::to_string(100 + i) + ".jpg"), "jpeg");
    const auto owned = ungroupedIcons();
    ASSERT_TRUE(owned) << "the folder's read did not settle";
    ManagedFilesGrid* grid = owned->grid();
    ASSERT_TRUE(grid->isVisible());
    ASSERT_GE(grid->columns(), 3);
    // The first row's cell nearest the middle: its blur reaches neither side of the view.
    std::string middle;
    const int firstRow = grid->cellRect(session->items->front().id).top();
    const int across = grid->viewport()->width() / 2;
    for (const auto& item : *session->items) {
        const QRect cell = grid->cellRect(item.id);
        if (cell.top() != firstRow) continue;
        if (middle.empty() || std::abs(cell.center().x() - across) < std::abs(grid->cellRect(middle).center().x() - across))
            middle = item.id;
    }
    ASSERT_FALSE(middle.empty());
    struct Ink {
        double total = 0, x = 0, y = 0, spreadX = 0;
    };
    // The ink the selection adds within `region` of the view, its centre and its spread across.
    const auto ink = [&](QRect region) {
        const auto grab = [&](bool selected) {
            session->selection = selected ? std::set<std::string>{middle} : std::set<std::string>{};
            QApplication::processEvents();
            return grid->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        };
        const QImage with = grab(true), without = grab(false);
        region &= with.rect();
        Ink out;
        std::vector<double> columns(std::size_t(with.width()), 0.0);
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x) {
                const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
                const double d = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
                out.total += d, out.x += d * x, out.y += d * y;
                columns[std::size_t(x)] += d;
            }
        if (out.total <= 0) return out;
        out.x /= out.total, out.y /= out.total;
        for (std::size_t x = 0; x < columns.size(); ++x) out.spreadX += columns[x] * (double(x) - out.x) * (double(x) - out.x);
        out.spreadX = std::sqrt(out.spreadX / out.total);
        return out;
    };
    const auto scrollTo = [&](int value) {
        grid->verticalScrollBar()->setValue(value);
        QApplication::processEvents();
    };
    // Plain at the top of the folder, where nothing is under the toolbar yet.
    scrollTo(0);
    const QRect plainCell = grid->cellRect(middle);
    EXPECT_EQ(grid->topEdge()->strength(), 0) << "the toolbar's edge shows with nothing under it";
    const Ink plain = ink(plainCell.adjusted(-40, -40, 40, 40));
    ASSERT_GT(plain.total, 0) << "a selection draws nothing";
    // Scrolled until the cell's centre lies where the toolbar blurs the deepest.
    const int scroll = plainCell.center().y() - 30;
    ASSERT_GE(scroll, 40) << "the toolbar does not blur at its full strength there";
    scrollTo(scroll);
    const QRect cell = grid->cellRect(middle);
    ASSERT_EQ(cell, plainCell.translated(0, -scroll));
    EXPECT_EQ(grid->topEdge()->strength(), 1) << "the toolbar's edge is faint over the scrolled folder";
    const double radius = lumo::LumoEdgeZone::radius(cell.center().y(), grid->viewport()->height(),
                                                     lumo::LumoEdgeZone::topStrength(scroll), lumo::LumoEdges::top());
    ASSERT_GE(radius, 20) << "the cell is not under the toolbar";
    const QRect region = cell.adjusted(-40, -40, 40, 40) & grid->viewport()->rect();
    const Ink blurred = ink(region);
    ASSERT_GT(blurred.total, 0) << "a selection under the toolbar draws nothing";
    // Down, the view cuts off what lies above it: held to the plain ink of what the view shows.
    scrollTo(0);
    const Ink shown = ink(region.translated(0, scroll));
    EXPECT_NEAR(blurred.x, plain.x, 2) << "the blurred cell moved across";
    EXPECT_NEAR(blurred.y, shown.y - scroll, radius / 4) << "the blurred cell moved " << (blurred.y < shown.y - scroll ? "up" : "down");
    const double added = std::sqrt(std::max(0.0, blurred.spreadX * blurred.spreadX - plain.spreadX * plain.spreadX));
    EXPECT_LE(added, radius) << "blurred by " << added / radius << " of its radius (spread " << plain.spreadX << " -> "
                                 << blurred.spreadX << ")";
    EXPECT_GE(added, radius / 2) << "hardly blurred (spread " << plain.spreadX << " -> " << blurred.spreadX << ")";
}

// Scrolled to its end, a long folder leaves its row gap and the grid's 16-point foot below the last row.
TEST_F(FilesWindow, ALongFoldersLastRowEndsAboveTheGridsFoot) {
    for (int i = 0; i < 40; ++i) write(storage / ("photo-" + std::to_string(100 + i) + ".jpg"), "jpeg");
    const auto owned = ungroupedIcons();
    ASSERT_TRUE(owned) << "the folder's read did not settle";
    ManagedFilesGrid* grid = owned->grid();
    ASSERT_GT(grid->verticalScrollBar()->maximum(), 0) << "the folder fits the view";
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    QApplication::processEvents();
    int lowest = 0;
    for (const auto& item : *session->items) lowest = std::max(lowest, grid->cellRect(item.id).bottom() + 1);
    EXPECT_NEAR(grid->viewport()->height() - lowest, ManagedFilesGrid::rowSpacing + 16, 1);
}

TEST_F(FilesWindow, ContextMenusOfTheFolderAndItsEntriesAct) {
    ManagedFilesWindow window(session, "Files", settings, defaults);
    const auto entry = [&](const std::string& name) { return session->items->at(std::size_t(row(window, name))); };
    ASSERT_TRUE(session->canMove());
    EXPECT_EQ(menuTitles(window.menuFor({})), (QStringList{"New Folder", "Upload Files\u2026", "-", "Select All"}));
    EXPECT_EQ(menuTitles(window.menuFor({entry("DCIM")})),
              (QStringList{"Open", "Quick Look", "Copy to Mac\u2026", "-", "Get Info", "Rename", "Move To", "-", "Delete\u2026"}));
    // The window's keys stand beside what they do, Return renaming and Ctrl+Down opening among them.
    QStringList keyed;
    for (const auto& e : window.menuFor({entry("readme.txt")}))
        if (!e.keys.isEmpty()) keyed << e.title + "=" + e.keys.toString(QKeySequence::PortableText);
    EXPECT_EQ(keyed, (QStringList{"Open=Ctrl+Down", "Quick Look=Space", "Get Info=Ctrl+I", "Rename=Return", "Delete\u2026=Del"}));
    // Two folders alone offer no Open; three entries count in the Delete title.
    EXPECT_EQ(menuTitles(window.menuFor({entry("DCIM"), entry("Download")})),
              (QStringList{"Quick Look", "Copy to Mac\u2026", "-", "-", "Delete 2 Items\u2026"}));
    EXPECT_EQ(menuTitles(window.menuFor({entry("DCIM"), entry("big.bin"), entry("readme.txt")})).front(), "Open");

    // Move To lists the other folders, never the entry itself; moving reaches the phone.
    const auto menu = window.menuFor({entry("readme.txt")});
    const auto move = std::find_if(menu.begin(), menu.end(), [](const auto& e) { return e.title == "Move To"; });
    ASSERT_NE(move, menu.end());
    QStringList targets = menuTitles(move->children);
    EXPECT_TRUE(targets.contains("DCIM"));
    EXPECT_TRUE(targets.contains("Download"));
    EXPECT_FALSE(targets.contains("readme.txt"));
    EXPECT_FALSE(targets.front().startsWith("Enclosing Folder"));  // the top folder has no parent here
    for (const auto& target : move->children)
        if (target.title == "DCIM") target.action();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::exists(storage / "DCIM" / "readme.txt"));
    EXPECT_FALSE(fs::exists(storage / "readme.txt"));

    // Copy to Mac… copies into the folder chosen.
    test::TempFolder local{"files-copy-to"};
    QString asked;
    window.askDownloadFolder = [&](const QString& message) -> std::optional<fs::path> {
        asked = message;
        return local.path();
    };
    for (const auto& e : window.menuFor({entry("big.bin")}))
        if (e.title == "Copy to Mac\u2026") e.action();
    ASSERT_TRUE(settle());
    EXPECT_EQ(fs::file_size(local.path() / "big.bin"), 5000u);
    EXPECT_EQ(asked, "Choose where to save big.bin.");

    // Get Info shows the entry's details in a sheet.
    for (const auto& e : window.menuFor({entry("big.bin")}))
        if (e.title == "Get Info") e.action();
    ASSERT_NE(window.infoPanel(), nullptr);
    EXPECT_EQ(window.infoPanel()->windowTitle(), "big.bin");

    // Select All takes every row; Open enters a folder; inside it, Move To offers the enclosing
    // folder first, and moving there reaches the phone; Delete asks, then deletes on the phone.
    const auto act = [&](const std::vector<FilesMenuEntry>& entries, const QString& title) {
        for (const auto& e : entries)
            if (e.title == title) return e.action();
        ADD_FAILURE() << "no " << title.toStdString();
    };
    act(window.menuFor({entry("big.bin")}), "Quick Look");
    EXPECT_TRUE(window.previewOpen());
    EXPECT_EQ(*session->selection, std::set<std::string>{entry("big.bin").id});
    if (window.previewOpen()) FilePreviewPanel::existing()->close();
    std::string renaming;
    window.askName = [&](const std::string&, const std::string&, const std::string& current) -> std::optional<std::string> {
        renaming = current;
        return std::string("large.bin");
    };
    act(window.menuFor({entry("big.bin")}), "Rename");
    ASSERT_TRUE(settle());
    EXPECT_EQ(renaming, "big.bin");
    EXPECT_TRUE(fs::exists(storage / "large.bin"));
    act(window.menuFor({}), "Select All");
    EXPECT_EQ(session->selection->size(), session->items->size());
    act(window.menuFor({entry("DCIM")}), "Open");
    ASSERT_TRUE(settle());
    ASSERT_EQ(rows(window), (std::vector<std::string>{"IMG_0001.jpg", "readme.txt"}));
    const QString enclosing = "Enclosing Folder (" + QString::fromStdString(session->locations->front().name) + ")";
    const auto inner = window.menuFor({entry("IMG_0001.jpg")});
    const auto innerMove = std::find_if(inner.begin(), inner.end(), [](const auto& e) { return e.title == "Move To"; });
    ASSERT_NE(innerMove, inner.end());
    ASSERT_FALSE(innerMove->children.empty());
    EXPECT_EQ(innerMove->children.front().title, enclosing);
    act(innerMove->children, enclosing);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::exists(storage / "IMG_0001.jpg"));
    EXPECT_EQ(rows(window), std::vector<std::string>{"readme.txt"});
    std::string askedDelete;
    window.confirmDelete = [&](const std::string& title, const std::string&) {
        askedDelete = title;
        return true;
    };
    act(window.menuFor({entry("readme.txt")}), "Delete\u2026");
    ASSERT_TRUE(settle());
    EXPECT_EQ(askedDelete, "Delete \u201creadme.txt\u201d?");
    EXPECT_FALSE(fs::exists(storage / "DCIM" / "readme.txt"));
}

// Deleting a selection that holds an entry the phone will not delete asks about the rest, says the
// other stays, and deletes only the rest.
TEST_F(FilesWindow, ADeleteLeavesWhatThePhoneWillNotDeleteAndSaysSo) {
    auto knobs = phone->knobs();
    knobs.tamper = [](const json& request, json& reply) {
        if (request.value("op", "") != "list" || !reply.contains("entries")) return;
        for (auto& entry : reply["entries"])
            if (entry.value("name", "") == "readme.txt") entry["delete"] = false;
    };
    phone->setKnobs(knobs);
    session->refresh(true);
    ASSERT_TRUE(settle());
    ManagedFilesWindow window(session, "Files", settings, defaults);
    std::set<std::string> both;
    for (const auto& item : *session->items)
        if (item.name == "readme.txt" || item.name == "big.bin") both.insert(item.id);
    ASSERT_EQ(both.size(), 2u);
    session->selection = both;
    std::string title, message;
    window.confirmDelete = [&](const std::string& t, const std::string& m) {
        title = t;
        message = m;
        return true;
    };
    window.askDelete(window.chosen());
    ASSERT_TRUE(settle());
    EXPECT_EQ(title, "Delete \u201cbig.bin\u201d?");
    EXPECT_EQ(message, "This deletes it from Pixel. Android has no Trash for this, so it can\u2019t be undone. One other item can\u2019t be deleted and will stay.");
    EXPECT_FALSE(fs::exists(storage / "big.bin"));
    EXPECT_TRUE(fs::exists(storage / "readme.txt"));
}

// The titles of the menu that pops up while `act` runs, each with its key and "(off)" when it is
// disabled; the menu is closed once read. Empty when no menu popped up.
QStringList poppedMenu(const std::function<void()>& act) {
    QStringList titles;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) {
                titles << "-";
                continue;
            }
            QString title = a->text();
            if (!a->shortcut().isEmpty()) title += "=" + a->shortcut().toString(QKeySequence::PortableText);
            if (!a->isEnabled()) title += " (off)";
            titles << title;
        }
        menu->close();
        poll.stop();
    });
    poll.start();
    act();
    return titles;
}

// A right click on an entry, in the list or among the icons, menus the whole selection when the
// entry is in it, else that entry alone; on the background, the folder's own menu.
TEST_F(FilesWindow, ARightClickMenusTheSelectionItFallsInElseThatEntry) {
    for (const bool icons : {false, true}) {
        SCOPED_TRACE(icons ? "icons" : "list");
        settings->setGroupByDate(false);
        auto window = shown(icons);
        const auto id = [&](const std::string& name) {
            for (const auto& item : *session->items)
                if (item.name == name) return item.id;
            ADD_FAILURE() << name;
            return std::string();
        };
        QWidget* surface = icons ? window->grid()->viewport() : window->table()->viewport();
        const auto at = [&](const std::string& name) {
            if (icons) return window->grid()->cellRect(id(name)).center();
            return window->table()->visualRect(window->table()->model()->index(row(*window, name), 0)).center();
        };
        const auto rightClick = [&](QPoint point) {
            return poppedMenu([&] {
                QContextMenuEvent event(QContextMenuEvent::Mouse, point, surface->mapToGlobal(point));
                QApplication::sendEvent(surface, &event);
            });
        };
        session->selection = std::set<std::string>{id("big.bin"), id("readme.txt")};
        QApplication::processEvents();
        const QStringList both = rightClick(at("readme.txt"));
        ASSERT_FALSE(both.isEmpty()) << "no menu";
        EXPECT_EQ(both.front(), "Open=Ctrl+Down");
        EXPECT_EQ(both.back(), "Delete 2 Items\u2026=Del");
        const QStringList folder = rightClick(at("DCIM"));
        EXPECT_EQ(folder, (QStringList{"Open=Ctrl+Down", "Quick Look=Space", "Copy to Mac\u2026", "-", "Get Info=Ctrl+I",
                                       "Rename=Return", "Move To", "-", "Delete\u2026=Del"}));
        const QPoint background(surface->width() - 4, surface->height() - 4);
        EXPECT_EQ(rightClick(background), (QStringList{"New Folder", "Upload Files\u2026", "-", "Select All"}));
        EXPECT_EQ(*session->selection, (std::set<std::string>{id("big.bin"), id("readme.txt")}));
    }
}

TEST(FilesInfo, RowsAndPlace) {
    ManagedFileItem folder;
    folder.name = "Trips";
    folder.folder = true;
    const auto folderRows = ManagedFileInfo::rows(folder, "Pixel");
    ASSERT_EQ(folderRows.size(), 3u);
    EXPECT_EQ(folderRows[0], std::make_pair(QString("Kind"), QString("Folder")));
    EXPECT_EQ(folderRows[1], std::make_pair(QString("Modified"), QString("Unknown")));
    ManagedFileItem file;
    file.name = "a.bin";
    const auto fileRows = ManagedFileInfo::rows(file, "Pixel");
    ASSERT_EQ(fileRows.size(), 4u);
    EXPECT_EQ(fileRows[1], std::make_pair(QString("Size"), QString("--")));
    EXPECT_EQ(ManagedFileInfo::place("Pixel", {"Internal", "DCIM"}), "Pixel \u203a Internal \u203a DCIM");
    EXPECT_EQ(ManagedFileInfo::place("Pixel", {}), "Pixel");
    EXPECT_EQ(filesDeleteTitle(1), "Delete\u2026");
    EXPECT_EQ(filesDeleteTitle(3), "Delete 3 Items\u2026");
}

TEST_F(FilesWindow, SortMenuChoosesFieldOrderAndGrouping) {
    ManagedFilesWindow window(session, "Files", settings, defaults);
    EXPECT_EQ(window.sortButton()->toolTip(), "Sorted by Name, A to Z");
    const auto open = [&] {
        QMetaObject::invokeMethod(window.sortMenu(), "aboutToShow");
        QStringList out;
        for (QAction* a : window.sortMenu()->actions())
            out.push_back(a->isSeparator() ? (a->text().isEmpty() ? "-" : "[" + a->text() + "]")
                                           : (a->isChecked() ? "*" : "") + a->text());
        return out;
    };
    EXPECT_EQ(open(), (QStringList{"[Sort By]", "*Name", "Kind", "Date Modified", "Size", "[Order]", "*A to Z", "Z to A", "-",
                                   "*Folders on Top", "*Group Icons by Date"}));
    const auto pick = [&](const QString& title) {
        for (QAction* a : window.sortMenu()->actions())
            if (a->text() == title) return a->trigger();
        ADD_FAILURE() << title.toStdString();
    };
    pick("Size");
    EXPECT_EQ(window.sortButton()->toolTip(), "Sorted by Size, Largest First");
    open();
    pick("Smallest First");
    open();
    pick("Name");
    EXPECT_EQ(window.sortButton()->toolTip(), "Sorted by Name, A to Z");
    open();
    pick("Size");  // a field chosen anew starts at its own first direction
    EXPECT_EQ(window.sortButton()->toolTip(), "Sorted by Size, Largest First");
    open();
    pick("Group Icons by Date");
    EXPECT_FALSE(settings->values().groupByDate);
    EXPECT_EQ(rows(window), (std::vector<std::string>{"DCIM", "Download", "big.bin", "readme.txt"}));
    open();
    pick("Name");
    EXPECT_EQ(rows(window), (std::vector<std::string>{"DCIM", "Download", "big.bin", "readme.txt"}));
    open();
    pick("Folders on Top");
    EXPECT_FALSE(settings->values().sorting().foldersFirst);
    EXPECT_EQ(rows(window), (std::vector<std::string>{"big.bin", "DCIM", "Download", "readme.txt"}));
}

TEST(FilesTransfer, RingWordsAndChooserTexts) {
    namespace T = ManagedFilesTransferTexts;
    using D = ManagedFilesSession::Transfer::Direction;
    EXPECT_EQ(T::words({D::download, "report.pdf", 0, 0, 1}, "My Phone"), "Copying report.pdf");
    EXPECT_EQ(T::words({D::upload, "2 items", 0, 0, 2}, "My Phone"), "Copying to My Phone: 2 items");
    EXPECT_EQ(T::words({D::delete_, "a.jpg", 0, 0, 1}, "My Phone"), "Deleting a.jpg");
    EXPECT_FALSE(T::fraction({D::download, "a", 5, 0, 1}));
    EXPECT_EQ(T::percent(std::nullopt), 0);
    EXPECT_EQ(T::percent(0.125), 13);
    EXPECT_EQ(T::percent(0.5), 50);
    EXPECT_EQ(T::ringTooltip("Copying report.pdf", 0.42), "Copying report.pdf, 42% \u00b7 Click to stop");
    EXPECT_EQ(T::uploadMessage(std::nullopt, "My Phone"), "Choose files or folders to copy to My Phone.");
    EXPECT_EQ(T::uploadMessage(ManagedFilesSession::Location{"h", "DCIM", false}, "My Phone"),
              "Choose files or folders to copy to DCIM.");
    ManagedFileItem a;
    a.name = "a.jpg";
    EXPECT_EQ(T::downloadMessage({a}), "Choose where to save a.jpg.");
    EXPECT_EQ(T::downloadMessage({a, a}), "Choose where to save 2 items.");

    test::ensureOffscreenApp();
    FilesTransferRing ring;
    ring.set(std::nullopt, "Copying a");
    EXPECT_EQ(ring.toolTip(), "Copying a, 0% \u00b7 Click to stop");
    EXPECT_EQ(ring.accessibleName(), "Copying a");
    EXPECT_EQ(ring.text(), "0 percent");
}

TEST_F(FilesWindow, NoticesEmptyStatesAndTheStatusBarFollowTheSession) {
    fs::create_directories(storage / "Empty");
    session->refresh(false);
    ASSERT_TRUE(settle());
    ManagedFilesWindow window(session, "Files", settings, defaults);
    window.show();
    QApplication::processEvents();
    EXPECT_FALSE(window.notices()->isVisible());
    EXPECT_EQ(window.statusBar()->line()->accessibleName(), "5 items");
    session->selection = std::set<std::string>{session->items->at(0).id};
    QApplication::processEvents();
    EXPECT_EQ(window.statusBar()->line()->accessibleName(), "5 items \u00b7 1 selected");

    // A search with no match shows "No Results" over the listing, which still takes clicks.
    window.searchField()->setText("zzz");
    ASSERT_TRUE(window.emptyState()->isVisible());
    EXPECT_EQ(window.emptyState()->shown()->title, "No Results");
    EXPECT_TRUE(window.emptyState()->testAttribute(Qt::WA_TransparentForMouseEvents));
    window.searchField()->clear();
    EXPECT_FALSE(window.emptyState()->isVisible());
    window.openItems({session->items->at(std::size_t(row(window, "Empty")))});
    ASSERT_TRUE(settle());
    ASSERT_TRUE(window.emptyState()->isVisible());
    EXPECT_EQ(window.emptyState()->shown()->title, "This Folder Is Empty");

    // The link drops: the reconnect callout comes up and the bar counts what is shown.
    session->disconnected();
    QApplication::processEvents();
    ASSERT_TRUE(window.notices()->isVisible());
    ASSERT_TRUE(window.notices()->reconnect()->isVisible());
    EXPECT_EQ(window.notices()->reconnect()->toolTip(),
              "Pixel disconnected from Wi\u2011Fi. These files are from before. Reconnect to keep going here.");
    EXPECT_TRUE(window.notices()->reconnectButton()->isVisible());
    EXPECT_EQ(window.notices()->reconnectButton()->accessibleName(), "Reconnect over Wi\u2011Fi");
    EXPECT_EQ(window.statusBar()->line()->accessibleName(), "0 items");
}

// How many Refresh buttons a person sees on the permission panel.
int visibleRefreshes(const FilesPermissionPanel& panel) {
    int shown = 0;
    for (auto* button : test::all<lumo::LumoDesktopButton>(&panel))
        shown += button->text() == "Refresh" && button->isVisible();
    return shown;
}

// While Android refuses the folder for want of All Files Access, the panel stands in the listing's
// place: Open on the phone asks it and waits, the waiting view's Refresh reads again, and a phone
// that reports access while still refusing brings the panel's own words back.
TEST_F(FilesWindow, ThePermissionPanelAsksTheAndroidSettingAndWaitsForIt) {
    int opened = 0;
    session->openAllFilesOnAndroid = [&] { ++opened; };
    auto knobs = phone->knobs();
    knobs.refuse["list"] = "permission-required";
    phone->setKnobs(knobs);
    session->refresh(false);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(*session->folderGrantNeeded);
    auto window = shown(false);
    auto* panel = window->permissionPanel();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_FALSE(window->table()->isVisible());
    const auto texts = ManagedFilesStateTexts::permission("Pixel", true);
    EXPECT_TRUE(panel->title()->isVisible());
    EXPECT_EQ(panel->title()->text(), texts.title);
    ASSERT_TRUE(panel->openButton()->isVisible());
    EXPECT_EQ(panel->openButton()->text(), "Open on Pixel");
    EXPECT_TRUE(panel->openButton()->isEnabled());
    ASSERT_TRUE(panel->refreshButton()->isVisible());
    EXPECT_EQ(panel->refreshButton()->text(), "Refresh");
    EXPECT_TRUE(panel->refreshButton()->isEnabled());
    EXPECT_EQ(visibleRefreshes(*panel), 1) << "the panel offers Refresh twice";

    // Refresh reads the folder again, and waits for the read in progress.
    phone->clearRequests();
    panel->refreshButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(*session->loading);
    EXPECT_FALSE(panel->refreshButton()->isEnabled());
    EXPECT_TRUE(panel->openButton()->isEnabled());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(panel->refreshButton()->isEnabled());
    EXPECT_EQ(phone->requestsOf("list").size(), 1u);

    // Open on the phone: the panel waits on Android, without its title or buttons.
    panel->openButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(opened, 1);
    ASSERT_TRUE(panel->waiting());
    auto* waiting = dynamic_cast<lumo::LumoWaitingOn*>(panel->waiting());
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return waiting->isVisible();
    }, 10));
    EXPECT_EQ(waiting->model().title, "Allow on Pixel");
    EXPECT_FALSE(panel->title()->isVisible());
    EXPECT_FALSE(panel->openButton()->isVisible());
    EXPECT_FALSE(panel->refreshButton()->isVisible());
    phone->clearRequests();
    ASSERT_TRUE(waiting->cancelButton());
    EXPECT_EQ(waiting->cancelButton()->text(), "Refresh");
    waiting->cancelButton()->click();
    ASSERT_TRUE(settle());
    EXPECT_EQ(phone->requestsOf("list").size(), 1u);
    // Still refused, and Android not yet heard from: the panel goes on waiting.
    EXPECT_EQ(panel->waiting(), waiting);
    EXPECT_FALSE(panel->title()->isVisible());

    // Android tells of access but the folder is still refused: the panel speaks again.
    session->allFilesAccessChanged(true);
    ASSERT_TRUE(settle());
    QApplication::processEvents();
    EXPECT_FALSE(panel->waiting());
    EXPECT_TRUE(panel->title()->isVisible());
    EXPECT_TRUE(panel->openButton()->isVisible());

    // Once the phone lists the folder the listing takes the panel's place.
    knobs.refuse.clear();
    phone->setKnobs(knobs);
    panel->refreshButton()->click();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(window->table()->isVisible());
}

// Without a way to open the setting on Android, Refresh is the panel's one button; it waits for the
// link and for a read in progress.
TEST_F(FilesWindow, ThePermissionPanelWithoutTheAndroidSettingOnlyRefreshes) {
    auto knobs = phone->knobs();
    knobs.refuse["list"] = "permission-revoked";
    phone->setKnobs(knobs);
    session->refresh(false);
    ASSERT_TRUE(settle());
    auto window = shown(true);
    auto* panel = window->permissionPanel();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_FALSE(window->grid()->isVisible());
    EXPECT_EQ(panel->title()->text(), ManagedFilesStateTexts::permission("Pixel", false).title);
    EXPECT_FALSE(panel->openButton()->isVisible());
    auto* refresh = panel->refreshButton();
    ASSERT_TRUE(refresh->isVisible());
    EXPECT_EQ(visibleRefreshes(*panel), 1) << "the panel offers Refresh twice";
    EXPECT_TRUE(refresh->isEnabled());
    phone->clearRequests();
    refresh->click();
    QApplication::processEvents();
    EXPECT_TRUE(*session->loading);
    EXPECT_FALSE(refresh->isEnabled());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(phone->requestsOf("list").size(), 1u);
    session->disconnected();
    QApplication::processEvents();
    EXPECT_FALSE(refresh->isEnabled());
}

// A phone that stops answering leaves the listing under a warning that names the trouble; its
// Refresh, enabled once the link is free, reads again and the warning goes.
TEST_F(FilesWindow, AListingThePhoneNeverAnsweredWarnsAndRefreshesFromTheWarning) {
    auto window = shown(false);
    auto knobs = phone->knobs();
    knobs.silent.insert("list");
    phone->setKnobs(knobs);
    phone->clearRequests();
    session->refresh(false);
    // The phone holds the ask before its time runs out, so the one it never answers is this one.
    ASSERT_TRUE(main.runUntil([&] { return !phone->requestsOf("list").empty(); }, 10));
    QApplication::processEvents();
    EXPECT_FALSE(window->notices()->stale()->isVisible());
    clock.advance(ManagedFilesSession::replyTimeout);
    ASSERT_TRUE(main.runUntil([&] { return session->staleNotice->has_value(); }, 10));
    QApplication::processEvents();
    auto* stale = window->notices()->stale();
    ASSERT_TRUE(stale->isVisible());
    EXPECT_FALSE(window->notices()->reconnect()->isVisible());
    const QString notice = QString::fromStdString(**session->staleNotice);
    EXPECT_EQ(stale->toolTip(), notice);
    EXPECT_EQ(stale->accessibleName(), "Files status: " + notice);
    EXPECT_TRUE(window->notices()->refreshButton()->isEnabled());
    knobs.silent.clear();
    phone->setKnobs(knobs);
    phone->clearRequests();
    window->notices()->refreshButton()->click();
    QApplication::processEvents();
    EXPECT_FALSE(window->notices()->refreshButton()->isEnabled()) << "a second Refresh while the first reads";
    ASSERT_TRUE(settle());
    EXPECT_EQ(phone->requestsOf("list").size(), 1u);
    EXPECT_FALSE(window->notices()->isVisible());
}

// The reconnect callout's buttons reach the model: Reconnect asks for an attempt over the route,
// Cancel while it runs withdraws that same attempt and offers Reconnect again.
TEST_F(FilesWindow, TheReconnectCalloutAsksAndWithdrawsTheAttempt) {
    std::vector<Uuid> asked, withdrawn;
    session->configureReconnect(ManagedFilesSession::ReconnectRoute::usb, "phone-1", [&](const Uuid& a) { asked.push_back(a); },
                                [&](const Uuid& a) { withdrawn.push_back(a); });
    auto window = shown(false);
    auto* notices = window->notices();
    session->disconnected();
    QApplication::processEvents();
    ASSERT_TRUE(notices->reconnectButton()->isVisible());
    EXPECT_FALSE(notices->cancelButton()->isVisible());
    EXPECT_EQ(notices->reconnectButton()->accessibleName(), "Reconnect over USB");
    // The callout's ground, clear of its rim and its glyph: a warning's tint once an attempt failed.
    QWidget* callout = notices->reconnectButton()->parentWidget();
    const auto ground = [&] { return callout->grab().toImage().pixelColor(6, callout->height() / 2); };
    const QColor plain = ground();
    EXPECT_LT(plain.hsvSaturation(), 20) << plain.name().toStdString();
    notices->reconnectButton()->click();
    QApplication::processEvents();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(*session->reconnectState, ManagedFilesSession::ReconnectState::reconnecting);
    EXPECT_FALSE(notices->reconnectButton()->isVisible());
    ASSERT_TRUE(notices->cancelButton()->isVisible());
    // The attempt's working mark stands before Cancel.
    ASSERT_TRUE(notices->confirm());
    EXPECT_LT(notices->confirm()->geometry().right(), notices->cancelButton()->geometry().left());
    notices->cancelButton()->click();
    QApplication::processEvents();
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0], asked[0]);
    EXPECT_TRUE(notices->reconnectButton()->isVisible());
    EXPECT_FALSE(notices->cancelButton()->isVisible());

    // An attempt that fails offers its retry in place, which asks for a new attempt.
    notices->reconnectButton()->click();
    ASSERT_EQ(asked.size(), 2u);
    session->reconnectFailed(asked[1]);
    QApplication::processEvents();
    const QColor failed = ground();
    EXPECT_GT(failed.hsvSaturation(), plain.hsvSaturation() + 10) << failed.name().toStdString();
    ASSERT_TRUE(notices->confirm());
    ASSERT_TRUE(notices->confirm()->retryButton());
    notices->confirm()->retryButton()->click();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[2], asked[1]);
    EXPECT_EQ(*session->reconnectState, ManagedFilesSession::ReconnectState::reconnecting);
}
}  // namespace
}  // namespace tandril
