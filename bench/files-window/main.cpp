// Opening the files window on a folder of 10,000 entries, as a list, until its first paint has
// completed, beside showing and painting an empty 920 × 580 window. Offscreen; best of several
// rounds, alternated.
#include "app/files-window/ManagedFilesWindow.h"
#include "app/files/ManagedFilesSession.h"
#include "platform/dispatch/MainQueue.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>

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

double openEmptyWindow() {
    const auto start = Steady::now();
    QWidget window;
    window.resize(ManagedFilesWindow::width, ManagedFilesWindow::height);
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
    auto settings = std::make_shared<FilesSettings>(nullptr);
    const auto items = folder();
    openWindow(main, settings, items);  // fonts and styles load once
    double ours = 1e9, limit = 1e9;
    for (int i = 0; i < rounds; ++i) {
        ours = std::min(ours, openWindow(main, settings, items));
        limit = std::min(limit, openEmptyWindow());
    }
    std::printf("files window on %d entries as a list, 920x580: open to first paint %.2f ms; empty window %.2f ms\n",
                entries, ours * 1e3, limit * 1e3);
    std::printf("files-window: ours=%.6f limit=%.6f ratio=%.3f\n", ours, limit, limit / ours);
    return 0;
}
