// Opening the device menu with 50 devices until its first paint has completed, beside the same 50
// rows (name and state) in a plain Qt table of the same size, its model built and painted in the
// same run (an empty window is printed too). Offscreen; best of several rounds, alternated.
// Also told (not compared): a redraw of the open menu after one device changed.
#include "app/views/DeviceMenu.h"
#include "support/widgets/FakeMenuSource.h"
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

constexpr int rounds = 15;
constexpr int devices = 50;

std::shared_ptr<test::FakeMenuSource> source() {
    auto s = std::make_shared<test::FakeMenuSource>();
    for (int i = 0; i < devices; ++i) {
        const std::string id = std::string("L").append(std::to_string(i));
        const std::string name = "Phone " + std::to_string(i);
        s->rows.push_back(test::row(id, name, i % 3 == 0, i % 7 == 0));
        s->physical.push_back(test::phone("local:" + std::to_string(i), name, id, std::nullopt));
    }
    return s;
}

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

double openMenu() {
    auto s = source();
    const auto start = Steady::now();
    DeviceMenu menu(s, DeviceMenuActions{});
    menu.show();
    menu.repaint();  // paints now, whole
    const double took = seconds(start);
    QApplication::processEvents();
    return took;
}

// A redraw of an open menu after one device's state changed: from the model's change to the end of
// the paint that shows it, as the open menu makes it (a redraw on the next turn of the event loop,
// then the paint of what it changed).
double redrawMenu(int changes) {
    auto s = source();
    DeviceMenu menu(s, DeviceMenuActions{});
    menu.show();
    menu.repaint();
    QApplication::processEvents();
    // The menu's paints, counted on the window.
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++count;
            return false;
        }
    } paints;
    QApplication::instance()->installEventFilter(&paints);
    double best = 1e9;
    for (int i = 0; i < changes; ++i) {
        // A device among the rows in sight.
        auto& changed = s->rows[std::size_t(i % 8)];
        changed.enabled = !changed.enabled;
        paints.count = 0;
        const auto start = Steady::now();
        s->poke();
        while (paints.count == 0 && seconds(start) < 1) QApplication::processEvents();
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        best = std::min(best, seconds(start));
    }
    QApplication::instance()->removeEventFilter(&paints);
    return best;
}

}  // namespace

int main() {
    test::ensureOffscreenApp();
    QSize size;
    {
        DeviceMenu probe(source(), DeviceMenuActions{});
        size = probe.sizeHint();
    }
    std::vector<QStringList> rows;
    const auto menuSource = source();
    for (const auto& row : menuSource->rows)
        rows.push_back({QString::fromStdString(row.name), row.enabled ? QStringLiteral("On") : QStringLiteral("Off")});
    double ours = 1e9, limit = 1e9, empty = 1e9;
    openMenu();  // fonts and styles load once
    test::plainViewFirstPaint(size, rows);
    for (int i = 0; i < rounds; ++i) {
        ours = std::min(ours, openMenu());
        limit = std::min(limit, test::plainViewFirstPaint(size, rows));
        empty = std::min(empty, test::emptyWindowFirstPaint(size, Qt::Tool | Qt::FramelessWindowHint));
    }
    const double redraw = redrawMenu(rounds);
    std::printf("device menu with %d devices, %dx%d: open to first paint %.2f ms; the same rows in a plain Qt table %.2f ms; "
                "empty window %.2f ms; redraw after one device changed %.2f ms\n",
                devices, size.width(), size.height(), ours * 1e3, limit * 1e3, empty * 1e3, redraw * 1e3);
    std::printf("device-menu: ours=%.6f limit=%.6f ratio=%.3f\n", ours, limit, limit / ours);
    return 0;
}
