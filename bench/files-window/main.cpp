// The files window on large folders, at scale 2, offscreen.
//
// Opening: the window on a folder of 10,000 entries already listed, until its first paint has
// completed, beside the same rows (name, date, size and kind) in a plain Qt table and a plain Qt icon
// list of 920 × 580, each model built and painted in the same run; best of several rounds, alternated.
//
// Browsing: a folder of 3,000 and one of 30,000 photos read over a real session from a phone that
// lists it in pages and answers every thumbnail asked for, as a list and as icons: the time until
// its first page shows and until the whole folder is listed and painted, the GUI thread's work
// meanwhile, and its longest stretch of its own work (thread CPU time between two turns of its
// event loop) while the folder is read and while the view scrolls 40 notches of the wheel down and
// 10 back up, one every 30 ms; beside it the same rows scrolled the same way in a plain Qt table and
// a plain Qt icon list. The last line gives the longest stretch of the window's views against the
// plain views' longest. ONLY=3000 (or 30000) browses that folder alone, as a list, or as icons with
// ICONS=1.
#include "app/files-window/ManagedFilesGrid.h"
#include "app/files-window/ManagedFilesWindow.h"
#include "app/files/BrowserLink.h"
#include "app/files/ManagedFilesSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/qt/QtMainQueue.h"
#include "support/TempHome.h"
#include "support/files/BrowserPhone.h"
#include "support/widgets/FirstPaint.h"
#include "support/widgets/GuiStallMeter.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <time.h>

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int rounds = 9;
constexpr int entries = 10'000;

std::vector<ManagedFileItem> folder() {
    std::vector<ManagedFileItem> items;
    for (int i = 0; i < entries; ++i) {
        ManagedFileItem item;
        item.id = std::string("h").append(std::to_string(i));
        item.folder = i % 20 == 0;
        item.name = item.folder ? "Folder " : "IMG_";
        item.name += std::to_string(i);
        if (!item.folder) item.name += ".jpg";
        if (!item.folder) item.size = 1000 + i * 37;
        item.modified = 1'700'000'000.0 + i * 60;
        items.push_back(std::move(item));
    }
    return items;
}

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

double openWindow(MainQueue& main, const std::shared_ptr<FilesSettings>& settings, const std::vector<ManagedFileItem>& items) {
    auto session = ManagedFilesSession::create(main, "Pixel", nullptr);
    session->items = items;
    const auto start = Steady::now();
    ManagedFilesWindow window(session, "Files \u00b7 Pixel \u00b7 Wi-Fi", settings);
    window.show();
    window.repaint();
    const double took = seconds(start);
    QApplication::processEvents();
    return took;
}

// A thumbnail as a phone sends one: a 256 × 192 JPEG.
test::BrowserPhone::Thumbnail thumbnail() {
    QImage image(256, 192, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x, y, (x * y) & 0xff));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 70);
    return {bytes.toBase64().toStdString(), image.width(), image.height()};
}

// Runs the event loop for `ms` milliseconds.
void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);  // wakes the loop while it waits
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void wheel(QWidget* surface, int notches) {
    for (int i = 0; i < std::abs(notches); ++i) {
        const QPointF at(surface->width() / 2.0, surface->height() / 2.0);
        QWheelEvent event(at, surface->mapToGlobal(at), QPoint(), QPoint(0, notches < 0 ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(surface, &event);
        spin(30);
    }
}

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Browse {
    double firstShown = 0;   // seconds until the first page is shown
    double listed = 0;       // seconds until the whole folder is listed and painted
    double work = 0;         // the GUI thread's CPU time meanwhile
    double openStretch = 0;  // the longest stretch of own work meanwhile
    double scrollStretch = 0;
};

Browse browse(Queue& main, const std::filesystem::path& storage, bool icons) {
    test::BrowserPhone phone(storage);
    auto knobs = phone.knobs();
    static const auto picture = thumbnail();
    knobs.thumbnail = [](const std::filesystem::path&) { return std::optional(picture); };
    phone.setKnobs(knobs);
    std::shared_ptr<ManagedFilesSession> session;
    test::BrowserLink link(main, phone, [&session](const nlohmann::json& reply, const std::shared_ptr<ControlChannel>& from) {
        if (session) session->receive(reply, from);
    });
    session = ManagedFilesSession::create(main, "Pixel", link.channel);
    auto settings = std::make_shared<FilesSettings>(nullptr);
    settings->setMode(icons ? "icons" : "list");
    settings->setGroupByDate(false);
    Browse out;
    {
        ManagedFilesWindow window(session, "Files \u00b7 Pixel \u00b7 Wi-Fi", settings);
        window.show();
        spin(50);
        const auto start = Steady::now();
        {
            const test::GuiStallMeter meter;
            const double cpu = threadSeconds();
            session->refresh(true);
            while ((*session->loading || *session->more) && seconds(start) < 600) {
                QApplication::processEvents(QEventLoop::WaitForMoreEvents);
                if (!out.firstShown && window.model().rowCount() > 0) out.firstShown = seconds(start);
            }
            window.repaint();
            out.listed = seconds(start);
            out.work = threadSeconds() - cpu;
            spin(100);
            out.openStretch = meter.longest();
        }
        QWidget* surface = icons ? window.grid()->viewport() : window.table()->viewport();
        const test::GuiStallMeter meter;
        wheel(surface, -40);
        wheel(surface, 10);
        spin(100);
        out.scrollStretch = meter.longest();
    }
    link.close();
    QApplication::processEvents();
    return out;
}

// The same rows in a plain Qt view, scrolled the same way: the longest stretch.
double plainScroll(const std::vector<QStringList>& rows, bool icons) {
    test::PlainRowsView plain(rows, icons);
    QAbstractItemView& view = plain.view();
    view.resize(ManagedFilesWindow::width, ManagedFilesWindow::height);
    view.show();
    spin(50);
    const test::GuiStallMeter meter;
    wheel(view.viewport(), -40);
    wheel(view.viewport(), 10);
    spin(100);
    return meter.longest();
}

}  // namespace

int main() {
    qputenv("QT_SCALE_FACTOR", "2");
    test::ensureOffscreenApp();
    MainQueue main;
    auto list = std::make_shared<FilesSettings>(nullptr);
    auto icons = std::make_shared<FilesSettings>(nullptr);
    icons->setMode("icons");
    const auto items = folder();
    std::vector<QStringList> rows;
    for (const auto& item : items)
        rows.push_back({QString::fromStdString(item.name), QString::fromStdString(item.modifiedText()),
                        QString::fromStdString(item.sizeText()), QString::fromStdString(item.kind())});
    const QSize size(ManagedFilesWindow::width, ManagedFilesWindow::height);
    openWindow(main, list, items);  // fonts and styles load once
    openWindow(main, icons, items);
    test::plainViewFirstPaint(size, rows);
    test::plainViewFirstPaint(size, rows, true);
    double asList = 1e9, asIcons = 1e9, plainList = 1e9, plainIcons = 1e9, empty = 1e9;
    for (int i = 0; i < rounds; ++i) {
        asList = std::min(asList, openWindow(main, list, items));
        asIcons = std::min(asIcons, openWindow(main, icons, items));
        plainList = std::min(plainList, test::plainViewFirstPaint(size, rows));
        plainIcons = std::min(plainIcons, test::plainViewFirstPaint(size, rows, true));
        empty = std::min(empty, test::emptyWindowFirstPaint(size));
    }
    std::printf("files window on %d entries, 920x580 at scale 2: open to first paint as a list %.2f ms, as icons %.2f ms\n",
                entries, asList * 1e3, asIcons * 1e3);
    std::printf("the same rows in a plain Qt table %.2f ms, in a plain Qt icon list %.2f ms; an empty window %.2f ms\n",
                plainList * 1e3, plainIcons * 1e3, empty * 1e3);

    QtMainQueue qtMain("bench");
    double ours = 0, limit = 0;
    const char* only = std::getenv("ONLY");
    for (const int count : {3'000, 30'000}) {
        if (only && count != std::atoi(only)) continue;
        const test::TempFolder storage("files-window-bench");
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
            std::ofstream(storage / name) << "jpeg";
        }
        std::vector<QStringList> plainRows;
        for (int i = 0; i < count; ++i) plainRows.push_back(rows[std::size_t(i % entries)]);
        for (const bool asIconView : {false, true}) {
            if (only && asIconView != (std::getenv("ICONS") != nullptr)) continue;
            const Browse b = browse(qtMain, storage.path(), asIconView);
            const double plain = plainScroll(plainRows, asIconView);
            std::printf("%d photos as %s: first page shown in %.0f ms, all listed and painted in %.0f ms (%.0f ms of the GUI "
                        "thread's work), longest stretch %.1f ms while listed, %.1f ms while scrolled; a plain Qt %s %.1f ms\n",
                        count, asIconView ? "icons" : "a list", b.firstShown * 1e3, b.listed * 1e3, b.work * 1e3,
                        b.openStretch * 1e3, b.scrollStretch * 1e3, asIconView ? "icon list" : "table", plain * 1e3);
            ours = std::max(ours, std::max(b.openStretch, b.scrollStretch));
            limit = std::max(limit, plain);
        }
    }
    std::printf("files-window: ours=%.6f limit=%.6f ratio=%.3f\n", ours, limit, limit / ours);
    return 0;
}
