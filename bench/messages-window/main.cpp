// Opening the messages window with 1,000, 10,000 and 100,000 conversations of one phone in the
// model until its first paint has completed, and scrolling its conversation list a page at a time,
// beside the same rows (title, date and snippet of each conversation) made into a plain Qt list view
// of the same size, shown and scrolled the same way. Offscreen; best of several rounds, alternated.
#include "app/messages-window/MessagesViews.h"
#include "app/messages-window/MessagesWindow.h"
#include "app/messages/MessagesModel.h"
#include "platform/dispatch/MainQueue.h"
#include "support/messages/SampleConversations.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QAbstractListModel>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int rounds = 7;
constexpr int scrollSteps = 30;
constexpr QSize windowSize{900, 620};

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

struct Figures {
    double open = 1e9;    // show to the end of the first paint
    double scroll = 1e9;  // one page down and its paint, the slowest step of a round
};

// Scrolls a page at a time, painting after each step; the slowest step.
double scrollPages(QWidget& window, QScrollBar* bar, int page) {
    double slowest = 0;
    for (int i = 0; i < scrollSteps; ++i) {
        const auto start = Steady::now();
        bar->setValue(bar->value() + page);
        window.repaint();
        slowest = std::max(slowest, seconds(start));
    }
    return slowest;
}

Figures ours(MessagesModel& model) {
    Figures f;
    const auto start = Steady::now();
    MessagesWindow window(model);
    window.show();
    window.repaint();  // paints now, whole
    f.open = seconds(start);
    auto* list = window.view()->sidebar()->findChild<QScrollArea*>();
    if (!list) std::abort();
    f.scroll = scrollPages(window, list->verticalScrollBar(), list->viewport()->height());
    window.hide();
    QApplication::processEvents();
    return f;
}

// The honest limit: the same rows (title, date and snippet, made when a row is drawn, as ours are)
// in Qt's own list view over a list model of the same summaries.
class Rows : public QAbstractListModel {
public:
    explicit Rows(const std::vector<SmsThreadSummary>& threads) : threads_(threads) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(threads_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        const auto& t = threads_[std::size_t(index.row())];
        const std::string& who = !t.names.empty() && !t.names[0].empty() ? t.names[0] : t.addresses[0];
        return QString::fromStdString(who) + QStringLiteral(" \u00b7 ") + QString::fromStdString(MessagesModel::relativeDate(t.date)) +
               QLatin1Char('\n') + QString::fromStdString(t.snippet);
    }

private:
    const std::vector<SmsThreadSummary>& threads_;
};

Figures plainList(const std::vector<SmsThreadSummary>& threads) {
    Figures f;
    const auto start = Steady::now();
    Rows rows(threads);
    QListView view;
    view.setUniformItemSizes(true);
    view.setModel(&rows);
    view.resize(windowSize);
    view.show();
    view.repaint();
    f.open = seconds(start);
    f.scroll = scrollPages(view, view.verticalScrollBar(), view.verticalScrollBar()->pageStep());
    view.hide();
    QApplication::processEvents();
    return f;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    test::ensureOffscreenApp();
    ManualClock clock;
    MainQueue queue(clock, "bench-messages-window");
    Figures last{}, lastLimit{};
    for (const int count : {1000, 10000, 100000}) {
        const auto threads = test::sampleConversations(count);
        auto model = std::make_unique<MessagesModel>(queue);
        test::showConversations(*model, threads);
        ours(*model);  // fonts, glyphs and the glass load once
        plainList(threads);
        Figures best, limit;
        for (int i = 0; i < rounds; ++i) {
            const Figures o = ours(*model);
            const Figures l = plainList(threads);
            best = {std::min(best.open, o.open), std::min(best.scroll, o.scroll)};
            limit = {std::min(limit.open, l.open), std::min(limit.scroll, l.scroll)};
        }
        std::printf("%6d conversations, 900x620: open to first paint %.2f ms (plain list view %.2f ms); "
                    "slowest page scrolled and painted %.2f ms (plain list view %.2f ms); a frame is 16.67 ms\n",
                    count, best.open * 1e3, limit.open * 1e3, best.scroll * 1e3, limit.scroll * 1e3);
        last = best;
        lastLimit = limit;
    }
    std::printf("messages-window: ours=%.6f limit=%.6f ratio=%.3f\n", last.open, lastLimit.open, lastLimit.open / last.open);
    std::fflush(stdout);
    return 0;
}
