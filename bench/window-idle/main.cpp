// Windows a person leaves open while nothing in them changes: the pairing window showing its QR
// invitation, the device menu with 50 devices, the settings window on General, the files window on
// 10,000 entries as icons, the messages window on 1,000 conversations, and the main mirror window
// once the phone's screen is still: one picture in, as the phone sends it, then nothing.
// Each is shown, left to settle for a second, then watched for ten seconds of stillness: the
// process's CPU, the event loop's wakes (each time it was about to sleep) and the paint events.
// The limit is an empty window of the same size watched the same way in the same run. Offscreen.
// With --pairing-on-xvfb [SECONDS] it watches only the pairing window, on an Xvfb of its own through
// the X11 platform, for SECONDS (60 unless told), and tells the X server's CPU beside its own and how
// evenly the waiting mark's frames come over two turns of its spinner.
#include "app/files-window/ManagedFilesWindow.h"
#include "app/messages-window/MessagesWindow.h"
#include "app/files/ManagedFilesSession.h"
#include "app/settings/GeneralPane.h"
#include "support/widgets/GeneralPageStandIn.h"
#include "app/views/DeviceMenu.h"
#include "app/settings/PairingWindow.h"
#include "app/settings/SettingsWindow.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/views/LumoWaitingOn.h"
#include "mirror/media/H264Display.h"
#include "mirror/window/MirrorStatusPill.h"
#include "pairing/LocalPairingController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/qt/QtMainQueue.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/media/MediaEncoders.h"
#include "support/messages/SampleConversations.h"
#include "support/mirror/MirrorWindowScene.h"
#include "support/widgets/FakeMenuSource.h"
#include "support/widgets/OffscreenApp.h"
#include "support/ProcessCpu.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <unistd.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using namespace tandril;

namespace {

double stillSeconds = 10;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Paint events anywhere in the application.
class PaintCounter : public QObject {
public:
    long paints = 0;
    std::map<std::string, long> byClass;
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::Paint && target->isWidgetType()) {
            ++paints;
            ++byClass[target->metaObject()->className()];
        }
        return false;
    }
};

struct Stillness {
    double cpuPercent = 0;  // of one core
    double wakes = 0;       // a second
    double paints = 0;      // a second
    std::string painted;    // which widgets, the most painted first
};

Stillness watch() {
    runFor(1);  // first paints, layout passes and any entrance motion
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    long wakes = 0;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    const auto c = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] { ++wakes; });
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(stillSeconds);
    const double cpu = cpuSeconds() - cpu0, seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    QObject::disconnect(c);
    qApp->removeEventFilter(&counter);
    std::vector<std::pair<long, std::string>> ranked;
    for (const auto& [name, n] : counter.byClass) ranked.emplace_back(n, name);
    std::sort(ranked.rbegin(), ranked.rend());
    std::string painted;
    for (std::size_t i = 0; i < ranked.size() && i < 4; ++i) {
        if (i) painted.append(", ");
        painted.append(ranked[i].second).append(" ").append(std::to_string(ranked[i].first));
    }
    return {cpu / seconds * 100, static_cast<double>(wakes) / seconds, static_cast<double>(counter.paints) / seconds, painted};
}

Stillness emptyWindow(QSize size) {
    QWidget window;
    window.setFixedSize(size);
    window.show();
    return watch();
}

// The waiting mark's frames over two turns of its spinner: how far apart in time they come and how
// far the arc's ends step along their path between them as drawn (device pixels).
struct MarkMotion {
    double framesPerTurn = 0;
    std::vector<double> intervalsMs, stepsPx;
    long straight = 0;  // frames that went to the window without a paint
};

MarkMotion markMotion(QWidget& window) {
    MarkMotion m;
    lumo::LumoWaitingOn* view = nullptr;
    for (QWidget* w : window.findChildren<QWidget*>())
        if (auto* v = dynamic_cast<lumo::LumoWaitingOn*>(w); v && v->isVisible()) view = v;
    if (!view) return m;
    const double radius = (34 - lumo::LumoWaitingOn::ringStroke) / 2 * view->devicePixelRatioF();
    QElapsedTimer clock;
    clock.start();
    double lastAt = -1, lastArc = 0;
    long frames = 0;
    const long straight0 = view->framesPresentedStraight();
    view->setOnFrameShown([&] {
        const double at = static_cast<double>(clock.nsecsElapsed()) / 1e6, arc = view->drawnRotation();
        if (lastAt >= 0) {
            const double moved = std::fmod(arc - lastArc + 720, 360);
            m.intervalsMs.push_back(at - lastAt);
            m.stepsPx.push_back(std::min(moved, 360 - moved) / 180 * 3.14159265358979 * radius);
        }
        lastAt = at;
        lastArc = arc;
        ++frames;
    });
    const double turns = 2;
    runFor(1.6 * turns);
    view->setOnFrameShown({});
    m.framesPerTurn = static_cast<double>(frames) / turns;
    m.straight = view->framesPresentedStraight() - straight0;
    return m;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

Stillness pairingWindow(MainQueue& main, MarkMotion* motion = nullptr) {
    Published<std::shared_ptr<LocalPairingController>> pairing;
    Published<std::optional<std::string>> pairingError;
    auto controller = LocalPairingController::create(
        crypto::P256SigningKey::generate(), {}, [](const TrustedConnectionPeer&) {}, [](const std::string&) {}, main);
    controller->networks = [] { return std::vector<std::string>{"192.168.7.2/24"}; };
    pairing = controller;
    PairingWindows::showPairing({&pairing, &pairingError});
    const Stillness s = watch();
    if (motion) *motion = markMotion(*PairingWindows::pairingWindow());
    PairingWindows::pairingWindow()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return s;
}

Stillness deviceMenu() {
    auto source = std::make_shared<test::FakeMenuSource>();
    for (int i = 0; i < 50; ++i) {
        const std::string id = std::string("L").append(std::to_string(i));
        std::string name = "Phone ";
        name += std::to_string(i);
        source->rows.push_back(test::row(id, name, i % 3 == 0, i % 7 == 0));
        source->physical.push_back(test::phone(std::string("local:").append(std::to_string(i)), name, id, std::nullopt));
    }
    DeviceMenu menu(source, DeviceMenuActions{});
    menu.show();
    return watch();
}

Stillness settingsWindow() {
    SettingsContext c;
    c.devices = [] { return std::vector<SettingsDevice>{{"phone-1", "Pixel"}}; };
    c.deviceStatus = [](const SettingsDevice&) { return QStringLiteral("Connected"); };
    c.outstandingPermissions = [] { return 0LL; };
    c.updateBadge = [] { return 0LL; };
    c.showPairing = [] {};
    c.makePage = [](const SettingsPage& page, bool) -> SettingsScroll* {
        if (page != SettingsPage::general()) return nullptr;
        return new GeneralPane(test::signedInGeneralPage());
    };
    c.refreshPermissions = [] {};
    c.startSetup = [] {};
    c.stopSetup = [] {};
    SettingsWindows::show(c, 0, std::nullopt, std::nullopt);
    const Stillness s = watch();
    SettingsWindows::window()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return s;
}

Stillness filesWindow(MainQueue& main) {
    auto session = ManagedFilesSession::create(main, "Pixel", nullptr);
    std::vector<ManagedFileItem> items;
    for (int i = 0; i < 10'000; ++i) {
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
    session->items = items;
    auto settings = std::make_shared<FilesSettings>(nullptr);
    settings->setMode("icons");
    ManagedFilesWindow window(session, "Files \u00b7 Pixel \u00b7 Wi-Fi", settings);
    window.show();
    return watch();
}

Stillness messagesWindow(QtMainQueue& main) {
    MessagesModel model(main);
    test::showConversations(model, test::sampleConversations(1000));
    MessagesWindow window(model);
    window.show();
    return watch();
}

Stillness mirrorWindow(QtMainQueue& main) {
    testing::media::H264Options options;
    options.width = 1080;
    options.height = 2340;
    options.frames = 1;
    options.profile = "high";
    const auto units = testing::media::encodeH264(options);
    auto layer = std::make_shared<mirror::MirrorVideoLayer>(main);
    mirror::H264Display display(layer, {}, mirror::H264Display::defaultMaximumReplayFrames,
                                mirror::H264Display::defaultMaximumReplayBytes, main, [](std::string_view) {});
    test::MirrorWindowScene scene(layer);
    scene.window->show();
    // As the helper does when the stream's configuration comes: the pill gives way to the picture.
    scene.chrome->setStatus(mirror::mirrorStatusPill("Receiving 1080 \u00d7 2340 H.264"));
    display.configureDimensions(1080, 2340);
    display.append(units.at(0).annexB, 0);
    QElapsedTimer shown;
    shown.start();
    while (layer->presentedFrames() < 1 && shown.elapsed() < 10'000) runFor(0.01);
    if (layer->presentedFrames() < 1) std::fprintf(stderr, "window-idle: the mirror window showed no picture\n");
    const Stillness s = watch();
    scene.window->hide();
    return s;
}

void print(const char* name, const Stillness& s) {
    std::printf("%-38s %6.2f %% of a core, %6.1f wakes/s, %6.1f paints/s%s%s\n", name, s.cpuPercent, s.wakes, s.paints,
                s.painted.empty() ? "" : " (", s.painted.empty() ? "" : (s.painted + ")").c_str());
}


int pairingOnXvfb(int argc, char** argv, double seconds) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) {
        std::fprintf(stderr, "window-idle: no X server: %s\n", whyNot.c_str());
        return 1;
    }
    ::setenv("DISPLAY", server->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    test::TempHome home;
    MainQueue main;
    stillSeconds = seconds;
    const double x0 = test::processCpuSeconds(server->pid());
    QElapsedTimer wall;
    wall.start();
    MarkMotion motion;
    const Stillness pairing = pairingWindow(main, &motion);
    // The X server's share over the whole run, the second of settling included.
    const double x = (test::processCpuSeconds(server->pid()) - x0) / (static_cast<double>(wall.nsecsElapsed()) / 1e9) * 100;
    std::printf("%.0f seconds of stillness on Xvfb, after a second to settle:\n", seconds);
    print("pairing window, QR invitation", pairing);
    std::printf("the X server meanwhile: %.2f %% of a core\n", x);
    // How evenly the frames come: the change from one interval to the next (a stutter is a long
    // wait between short ones).
    std::vector<double> changes;
    for (std::size_t i = 1; i < motion.intervalsMs.size(); ++i) changes.push_back(std::abs(motion.intervalsMs[i] - motion.intervalsMs[i - 1]));
    std::printf("the waiting mark over two turns: %.1f frames a turn (%ld went straight to the window); between frames "
                "%.1f / %.1f / %.1f / %.1f ms (min, median, p90, max), from one interval to the next %.1f / %.1f ms "
                "(p90, max); the arc's ends stepping %.2f / %.2f / %.2f px (min, median, max)\n",
                motion.framesPerTurn, motion.straight, percentile(motion.intervalsMs, 0), percentile(motion.intervalsMs, 0.5),
                percentile(motion.intervalsMs, 0.9), percentile(motion.intervalsMs, 1), percentile(changes, 0.9),
                percentile(changes, 1), percentile(motion.stepsPx, 0), percentile(motion.stepsPx, 0.5),
                percentile(motion.stepsPx, 1));
    std::printf("window-idle-pairing-x11: ours=%.3f %% limit=1.000 %% ratio=%.3f\n", pairing.cpuPercent,
                1.0 / std::max(pairing.cpuPercent, 0.01));
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--pairing-on-xvfb")
        return pairingOnXvfb(argc, argv, argc > 2 ? std::atof(argv[2]) : 60);
    test::ensureOffscreenApp();
    test::TempHome home;
    MainQueue main;
    const Stillness empty = emptyWindow({920, 580});
    const Stillness pairing = pairingWindow(main);
    const Stillness menu = deviceMenu();
    const Stillness settings = settingsWindow();
    const Stillness files = filesWindow(main);
    QtMainQueue qtMain("main");
    const Stillness messages = messagesWindow(qtMain);
    const Stillness mirror = mirrorWindow(qtMain);
    std::printf("ten seconds of stillness, after a second to settle:\n");
    print("empty 920x580 window", empty);
    print("pairing window, QR invitation", pairing);
    print("device menu, 50 devices", menu);
    print("settings window, General", settings);
    print("files window, 10,000 entries as icons", files);
    print("messages window, 1,000 conversations", messages);
    print("mirror window, the phone's screen still", mirror);
    // Shares of a core; a floor of 0.01 % keeps a window that takes nothing from dividing by zero.
    const double worst = std::max({pairing.cpuPercent, menu.cpuPercent, settings.cpuPercent, files.cpuPercent,
                                   messages.cpuPercent, mirror.cpuPercent, 0.01});
    const double limit = std::max(empty.cpuPercent, 0.01);
    std::printf("window-idle: ours=%.3f %% limit=%.3f %% ratio=%.3f\n", worst, limit, limit / worst);
    std::fflush(stdout);
    return 0;
}
