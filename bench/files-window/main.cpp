// Opening the files window on a folder of 10,000 entries, as a list and as icons, until its first
// paint has completed, beside the same rows (name, date, size and kind) in a plain Qt table and a
// plain Qt icon list of 920 × 580, each model built and painted in the same run. Offscreen; best of
// several rounds, alternated. The last line gives the view further from its plain counterpart.
#include "app/files-window/ManagedFilesWindow.h"
#include "app/files/ManagedFilesSession.h"
#include "platform/dispatch/MainQueue.h"
#include "support/widgets/FirstPaint.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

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

}  // namespace

int main() {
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
    std::printf("files window on %d entries, 920x580: open to first paint as a list %.2f ms, as icons %.2f ms\n", entries,
                asList * 1e3, asIcons * 1e3);
    std::printf("the same rows in a plain Qt table %.2f ms, in a plain Qt icon list %.2f ms; an empty window %.2f ms\n",
                plainList * 1e3, plainIcons * 1e3, empty * 1e3);
    const bool iconsWorse = plainIcons / asIcons < plainList / asList;
    const double ours = iconsWorse ? asIcons : asList, limit = iconsWorse ? plainIcons : plainList;
    std::printf("files-window: ours=%.6f limit=%.6f ratio=%.3f\n", ours, limit, limit / ours);
    return 0;
}
