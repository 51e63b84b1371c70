// Opening the messages window with 10,000 conversations of one phone in the model until its first
// paint has completed, beside showing and painting an empty 900 × 620 window. Offscreen; best of
// several rounds, alternated.
#include "app/messages-window/MessagesWindow.h"
#include "app/messages/MessagesModel.h"
#include "platform/dispatch/MainQueue.h"
#include "support/widgets/FirstPaint.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int rounds = 9;
constexpr int conversations = 10000;

void fill(MessagesModel& model) {
    MessagesModel::Device device;
    device.id = "bench";
    device.name = "Pixel 7";
    device.connected = true;
    device.capabilities = MessagesCapabilities{true, true, true, true, 100, 200, 2000};
    device.threadsLoad = MessagesModel::Load::loaded();
    for (int i = 0; i < conversations; ++i) {
        const std::string number = "+1555" + std::to_string(1000000 + i);
        device.threads.push_back(SmsThreadSummary{i + 1, {number}, "Message number " + std::to_string(i),
                                                  1'700'000'000'000 - std::int64_t(i) * 60'000, i % 5,
                                                  {i % 2 ? "Contact " + std::to_string(i) : ""}, {}});
    }
    model.devices = std::map<std::string, MessagesModel::Device>{{device.id, device}};
    model.selectedDevice = std::optional<std::string>(device.id);
}

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

double openWindow(MessagesModel& model) {
    const auto start = Steady::now();
    MessagesWindow window(model);
    window.show();
    window.repaint();  // paints now, whole
    const double took = seconds(start);
    window.hide();
    QApplication::processEvents();
    return took;
}

double openView(MessagesModel& model) {
    const auto start = Steady::now();
    MessagesWindowView view(model);
    view.resize(900, 620);
    view.show();
    view.repaint();
    const double took = seconds(start);
    QApplication::processEvents();
    return took;
}

}  // namespace

int main() {
    test::ensureOffscreenApp();
    ManualClock clock;
    MainQueue queue(clock, "bench-messages-window");
    MessagesModel model(queue);
    fill(model);
    openWindow(model);  // fonts, glyphs and the glass load once
    double ours = 1e9, limit = 1e9;
    for (int i = 0; i < rounds; ++i) {
        ours = std::min(ours, openWindow(model));
        limit = std::min(limit, test::emptyWindowFirstPaint({900, 620}));
    }
    double viewOnly = 1e9;
    for (int i = 0; i < 3; ++i) viewOnly = std::min(viewOnly, openView(model));
    std::printf("views alone (no window glass): %.2f ms\n", viewOnly * 1e3);
    std::printf("messages window with %d conversations, 900x620: open to first paint %.2f ms; empty window %.2f ms\n",
                conversations, ours * 1e3, limit * 1e3);
    std::printf("messages-window: ours=%.6f limit=%.6f ratio=%.3f\n", ours, limit, limit / ours);
    std::fflush(stdout);
    return 0;
}
