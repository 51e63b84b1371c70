#include "WindowContract.h"

#include "app/style/PellionStyle.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"
#include "lumo-kit/wallpaper/WallpaperModel.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
#include "support/Wait.h"
#include "support/XServer.h"
#include "support/app/VirtualDisplay.h"
#include "support/app/Xdotool.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <csignal>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace tandril::test {

namespace {

struct XDesk {
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<process::ChildProcess> openbox;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<Xdotool> xdo;
    std::string whyNot;
};

XDesk& desk() {
    // Kept for the whole run: Qt's own statics outlive a QApplication destroyed earlier.
    static XDesk* made = [] {
        auto* d = new XDesk;
        try {
            // The same desk in logical pixels at every scale the run is given (QT_SCALE_FACTOR).
            const char* factor = std::getenv("QT_SCALE_FACTOR");
            const double scale = factor ? std::max(1.0, std::atof(factor)) : 1.0;
            d->display = std::make_unique<VirtualDisplay>(int(1280 * scale), int(800 * scale));
        } catch (const std::exception& e) {
            d->whyNot = e.what();
            return d;
        }
        d->openbox = startOpenbox(d->display->name(), d->whyNot);
        if (!d->openbox) return d;
        const std::string display = d->display->name();
        const bool managed = waitUntil([&] {
            process::SpawnOptions options;
            options.executable = "/usr/bin/xprop";
            options.arguments = {"-root", "_NET_SUPPORTING_WM_CHECK"};
            options.environment.set["DISPLAY"] = display;
            options.output = process::StandardOutput::pipeSeparate;
            const auto result = process::run(options, 1 << 16, 20, 2);
            return result.outcome == process::RunResult::Outcome::finished && result.output.find("window id") != std::string::npos;
        }, 20);
        if (!managed) {
            d->whyNot = "openbox did not take the screen";
            return d;
        }
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        static int argc = 1;
        static char name[] = "tests_app_window_contract";
        static char* argv[] = {name, nullptr};
        d->app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        d->xdo = std::make_unique<Xdotool>(display);
        return d;
    }();
    return *made;
}

Xdotool& xdo() { return *desk().xdo; }

bool moveTo(QPoint at) { return xdo().run({"mousemove", std::to_string(at.x()), std::to_string(at.y())}); }

// Where the pointer rests between checks: the screen's bottom-left corner, clear of every window.
void park() {
    moveTo(QPoint(0, 799));
    qtUntil([] { return QCursor::pos() == QPoint(0, 799); }, 2);
}

bool isControl(QWidget* w) {
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
           qobject_cast<QTextEdit*>(w) || qobject_cast<QAbstractSlider*>(w) || qobject_cast<QComboBox*>(w);
}

// The part of `w` a person sees, in its own coordinates.
QRect seenRect(QWidget* w) { return w->visibleRegion().boundingRect(); }

QString nameOf(QWidget* w) {
    QString n = w->accessibleName();
    if (n.isEmpty())
        if (auto* b = qobject_cast<QAbstractButton*>(w)) n = b->text();
    if (n.isEmpty()) n = w->objectName();
    return QString::fromUtf8(w->metaObject()->className()) + " '" + n + "'";
}

std::string str(const QString& s) { return s.toStdString(); }

double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRect onScreen(QWidget* w, QRect local) { return QRect(w->mapToGlobal(local.topLeft()), local.size()); }

bool waitShown(QPointer<QWidget> window) {
    return qtUntil([&] { return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); }, 10);
}

// A mark sent through the X server's event stream: Qt reads its events on a thread of its own, so
// an event the server has sent (the exposure of a window the window manager has just grown or
// moved) may not have reached the main thread when a round trip returns. The mark is a property
// changed on a window of our own; its notice comes after every event the server sent before it,
// and once Qt has handed it to the filter, those were handled in the same pass.
class EventMark final : public QAbstractNativeEventFilter {
public:
    EventMark() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        display_ = x11 ? x11->display() : nullptr;
        if (!display_) return;
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                CWEventMask, &attributes);
        atom_ = XInternAtom(display_, "TANDRIL_TEST_EVENT_MARK", False);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    // Whether every event the server sent before now has been handled (false: none came in time).
    bool pass() {
        if (!display_ || !window_) return false;
        const long mark = ++sent_;
        XChangeProperty(display_, window_, atom_, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&mark), 1);
        XFlush(display_);
        const double end = uptimeNow() + 10;
        while (seen_ < sent_) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (uptimeNow() > end) return false;
        }
        // What the events before it queued (an exposure's flush, a resize's paint) is delivered now.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        return true;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notice = static_cast<const xcb_property_notify_event_t*>(message);
        if (notice->window != window_ || notice->atom != atom_) return false;
        ++seen_;  // the marks come back in the order they were sent
        return true;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom atom_ = 0;
    long sent_ = 0, seen_ = 0;
};

// Every event the server has sent is handled, and every paint queued so far has reached the server.
void settle() {
    static EventMark* mark = new EventMark;  // for the whole run, as the desk is
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    mark->pass();
    QApplication::sync();
}

// The screen once what moves on it (a ring fading in, a hover fading out) has come to rest.
QImage stillScreen() {
    QImage last = WindowContract::screen();
    qtUntil([&] {
        settle();
        QImage next = WindowContract::screen();
        const bool same = next == last;
        last = std::move(next);
        return same;
    }, 2);
    return last;
}

bool activate(QWidget* window) {
    window->raise();
    window->activateWindow();
    return qtUntil([&] { return QApplication::activeWindow() == window; }, 5);
}

// Whether a screenshot of the window's area shows drawn content: neither the server's black nor
// one plain fill (a backdrop alone).
std::string drawnProblem(const QImage& shot, QRect area) {
    area = area.intersected(shot.rect());
    if (area.isEmpty()) return "off the screen";
    std::map<QRgb, int> counts;
    long black = 0, total = 0;
    // The rounded corners may show the server's black: left out.
    const int corner = 30;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            const bool inCorner = (x - area.left() < corner || area.right() - x < corner) &&
                                  (y - area.top() < corner || area.bottom() - y < corner);
            if (inCorner) continue;
            const QRgb c = shot.pixel(x, y) & 0xFFFFFF;
            ++total;
            if (qRed(c) < 3 && qGreen(c) < 3 && qBlue(c) < 3) ++black;
            ++counts[c];
        }
    }
    if (total == 0) return "empty";
    // Behind the content, along the window's inner edges where content seldom draws, the page colour
    // or the glass: never the server's black.
    long band = 0, bandBlack = 0;
    const auto sample = [&](int x, int y) {
        const QRgb c = shot.pixel(x, y);
        ++band;
        if (qRed(c) < 3 && qGreen(c) < 3 && qBlue(c) < 3) ++bandBlack;
    };
    for (int y = area.top() + corner; y < area.bottom() - corner; y += 2)
        for (int x : {area.left() + 3, area.right() - 3}) sample(x, y);
    for (int x = area.left() + corner; x < area.right() - corner; x += 2)
        for (int y : {area.top() + 3, area.bottom() - 3}) sample(x, y);
    if (band > 0 && bandBlack * 10 > band)
        return std::to_string(bandBlack * 100 / band) + "% of its edges black: nothing stands behind the content";
    (void)black;
    QRgb common = 0;
    int most = 0;
    for (const auto& [c, n] : counts)
        if (n > most) most = n, common = c;
    long differing = 0;
    for (const auto& [c, n] : counts)
        if (std::abs(qRed(c) - qRed(common)) + std::abs(qGreen(c) - qGreen(common)) + std::abs(qBlue(c) - qBlue(common)) > 60)
            differing += n;
    if (differing * 1000 < total * 3) return "blank: only the backdrop is drawn";
    return {};
}

std::string rectText(QRect r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" + std::to_string(r.height());
}

// Where Qt and the X server have the window, for a failure that depends on it.
std::string places(QWidget& window) {
    const QPoint corner = window.mapToGlobal(QPoint(0, 0));
    return " (Qt has the window at " + rectText(window.geometry()) + " and maps its corner to " + std::to_string(corner.x()) +
           "," + std::to_string(corner.y()) + ", the X server has it at " + rectText(serverGeometry(window)) + ")";
}

// Qt has a window's new frame at once; the window manager applies it on the server later, and Qt's
// own mapping to the screen (mapToGlobal) follows only once the server's notice of it is read. A
// click placed by that mapping before then lands where the window was (on the desktop, which takes
// the keyboard from it), so each check that clicks or drags waits for all three to agree.
void awaitServerFrame(const QPointer<QWidget>& window) {
    qtUntil([&] {
        if (!window) return false;
        const QRect server = serverGeometry(*window);
        return server == window->geometry() && window->mapToGlobal(QPoint(0, 0)) == server.topLeft();
    }, 5);
}

void checkPointer(QWidget* window, const std::vector<QWidget*>& controls, ContractResult& r) {
    for (QWidget* c : controls) {
        if (!c->isEnabled()) continue;
        const QRect seen = seenRect(c);
        const QPoint at = c->mapToGlobal(seen.center());
        if (!moveTo(at)) {
            r.fail("pointer", "xdotool failed");
            return;
        }
        // Qt has caught up with the pointer once the widget under it knows it is there.
        qtUntil([&] {
            QWidget* hit = QApplication::widgetAt(at);
            return QCursor::pos() == at && hit && hit->underMouse();
        }, 3);
        QWidget* hit = QApplication::widgetAt(at);
        if (!(hit == c || (hit && c->isAncestorOf(hit))) || !c->underMouse())
            r.fail("pointer", str(nameOf(c)) + " at its centre is covered by " + (hit ? str(nameOf(hit)) : "nothing of the app"));
    }
    park();
    (void)window;
}

void checkAccessible(const std::vector<QWidget*>& controls, QWidget* window, ContractResult& r) {
    for (QWidget* c : controls) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(c);
        if (!face) {
            r.fail("names", str(nameOf(c)) + " has no accessible object");
            continue;
        }
        if (face->text(QAccessible::Name).trimmed().isEmpty() && !qobject_cast<QLineEdit*>(c) &&
            !qobject_cast<QPlainTextEdit*>(c))
            r.fail("names", str(nameOf(c)) + " has an empty accessible name");
        if (face->role() == QAccessible::NoRole || face->role() == QAccessible::Client)
            r.fail("names", str(nameOf(c)) + " has no role");
    }
    // A text the screen shows is read out too: a labelled row never reads as nothing.
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().trimmed().isEmpty() || seenRect(l).isEmpty()) continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(l);
        if (!face || face->text(QAccessible::Name).trimmed().isEmpty())
            r.fail("names", "label '" + str(l->text()) + "' reads as nothing");
    }
}

void checkPlacement(QWidget* window, ContractResult& r) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (!area.contains(frame))
        r.fail("placement", "frame " + std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " " +
                                std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " runs off the screen");
    const QPoint off = frame.center() - area.center();
    if (std::abs(off.x()) > 2 || std::abs(off.y()) > 2)
        r.fail("placement", "not centred: off by " + std::to_string(off.x()) + "," + std::to_string(off.y()) + " (frame " +
                                std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " " + std::to_string(frame.width()) +
                                "x" + std::to_string(frame.height()) + " in " + std::to_string(area.x()) + "," +
                                std::to_string(area.y()) + " " + std::to_string(area.width()) + "x" +
                                std::to_string(area.height()) + ")");
}

// A place on the top strip that no control takes, in window coordinates.
std::optional<QPoint> stripSpot(QWidget* window) {
    const bool frameless = window->windowFlags().testFlag(Qt::FramelessWindowHint);
    if (!frameless) {
        const QRect frame = window->frameGeometry();
        const int titleY = (window->geometry().top() - frame.top()) / 2;
        if (titleY < 3) return std::nullopt;  // no title bar to drag by
        return window->mapFromGlobal(QPoint(frame.center().x(), frame.top() + titleY));
    }
    for (int y : {12, 8, 16, 24}) {
        for (int dx = 0; dx < window->width() / 2 - 12; dx += 10) {
            for (int x : {window->width() / 2 + dx, window->width() / 2 - dx}) {
                QWidget* hit = window->childAt(x, y);
                bool control = false;
                for (QWidget* w = hit; w && w != window; w = w->parentWidget())
                    if (isControl(w)) control = true;
                if (!control) return QPoint(x, y);
            }
        }
    }
    return std::nullopt;
}

// Presses at `from` (screen), moves by `by` in steps, releases; whether `moved` came true.
bool dragBy(QPoint from, QPoint by, const std::function<bool()>& moved) {
    moveTo(from);
    qtUntil([&] { return QCursor::pos() == from; }, 2);
    xdo().run({"mousedown", "1"});
    // The press reaches the app and the window manager takes the drag before the pointer moves.
    qtUntil([] { return QGuiApplication::mouseButtons() != Qt::NoButton; }, 1);
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    const int steps = 6;
    for (int i = 1; i <= steps; ++i) {
        moveTo(from + by * i / steps);
        for (int k = 0; k < 10; ++k) QApplication::processEvents();
    }
    qtUntil(moved, 3);
    xdo().run({"mouseup", "1"});
    // The window manager may apply the last step as the button comes up.
    const bool ok = qtUntil(moved, 3);
    park();
    return ok;
}

void checkMove(QWidget* window, ContractResult& r) {
    awaitServerFrame(window);
    const auto spot = stripSpot(window);
    if (!spot) {
        r.fail("move", "no free spot on the top strip");
        return;
    }
    const QPoint before = window->frameGeometry().topLeft();
    // Towards the side with more room, and no further than that room: the window manager holds
    // windows back at the screen's edges.
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    const int left = frame.left() - area.left(), right = area.right() - frame.right();
    const int up = frame.top() - area.top(), down = area.bottom() - frame.bottom();
    const QPoint by(left > right ? -std::clamp(left, 0, 40) : std::clamp(right, 0, 40),
                    up > down ? -std::clamp(up, 0, 30) : std::clamp(down, 0, 30));
    if (by.manhattanLength() < 10) {
        r.fail("move", "the window fills the screen: no room to drag it");
        return;
    }
    const auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 2; };
    if (!dragBy(window->mapToGlobal(*spot), by, [&] { return near(window->frameGeometry().topLeft() - before, by); }))
        r.fail("move", "dragging the top strip moved the window by " +
                           std::to_string((window->frameGeometry().topLeft() - before).x()) + "," +
                           std::to_string((window->frameGeometry().topLeft() - before).y()));
    window->move(window->pos() - by);
    awaitServerFrame(window);
    settle();
}

void checkEdgeResize(QWidget* window, ContractResult& r) {
    if (!window->windowFlags().testFlag(Qt::FramelessWindowHint)) return;  // the window manager's frame resizes it
    if (window->minimumSize() == window->maximumSize()) return;
    const QSize before = window->size();
    awaitServerFrame(window);
    // The middle of the bottom edge: the rounded corners are cut away where no compositor runs.
    const QPoint edge = window->mapToGlobal(QPoint(window->width() / 2, window->height() - 2));
    if (!dragBy(edge, QPoint(0, 20), [&] { return window->height() == before.height() + 20; }))
        r.fail("resize", "dragging the bottom edge resized it to " + std::to_string(window->width()) + "x" +
                             std::to_string(window->height()));
    window->resize(before);
    awaitServerFrame(window);
    settle();
}

// Whether a control hidden at this size has its stand-in visible in its place.
bool standsIn(const WindowUnderTest& w, QWidget* window, QWidget* hidden) {
    const auto it = w.standIns.find(str(hidden->accessibleName()));
    if (it == w.standIns.end()) return false;
    for (QWidget* c : WindowContract::controls(window))
        if (str(c->accessibleName()) == it->second && window->rect().contains(QRect(c->mapTo(window, QPoint(0, 0)), c->size())))
            return true;
    return false;
}

void checkResize(const WindowUnderTest& w, QWidget* window, const std::vector<QWidget*>& controls, ContractResult& r,
                 const std::string& mode) {
    const bool resizable = window->minimumSize() != window->maximumSize();
    const QSize normal = window->size();
    std::vector<std::pair<std::string, QSize>> sizes;
    if (resizable) {
        QScreen* screen = window->screen();
        sizes = {{"minimum", window->minimumSize().expandedTo(QSize(1, 1))},
                 {"screen", window->maximumSize().boundedTo(screen->availableGeometry().size())},
                 {"back", normal}};
    } else {
        sizes = {{"as opened", normal}};
    }
    std::vector<QPointer<QWidget>> watched(controls.begin(), controls.end());
    for (const auto& [what, size] : sizes) {
        window->resize(size);
        qtUntil([&] { return window->size() == size; }, 3);
        // What the window draws at the new size shows only once the server has that size and Qt has
        // handled what the server then sent (the exposure of a window grown), and the screen rests.
        awaitServerFrame(window);
        settle();
        const QImage shot = WindowContract::settledScreen().value_or(WindowContract::screen());
        if (const auto problem = drawnProblem(shot, window->geometry()); !problem.empty()) {
            r.fail(what == "as opened" ? "opaque" : "resize", mode + " at " + what + " size: " + problem + places(*window));
            shot.save(QString::fromStdString((WindowContract::screenshotFolder() / (w.name + "-at-" + what + "-size.png")).string()));
        }
        for (const auto& c : watched) {
            if (!c) continue;
            bool scrolls = false;
            for (QWidget* p = c->parentWidget(); p && p != window; p = p->parentWidget())
                if (qobject_cast<QAbstractScrollArea*>(p)) scrolls = true;
            if (scrolls) continue;
            const QRect inWindow(c->mapTo(window, QPoint(0, 0)), c->size());
            if (!c->isVisible() && standsIn(w, window, c)) continue;
            if (!c->isVisible() || seenRect(c).isEmpty() || !window->rect().contains(inWindow))
                r.fail("resize", str(nameOf(c)) + " is cut or hidden at " + what + " size");
        }
    }
}

void checkContrast(QWidget* window, const QImage& shot, ContractResult& r, const std::string& mode) {
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().trimmed().isEmpty() || !l->pixmap().isNull()) continue;
        const QRect seen = seenRect(l);
        if (seen.width() < 4 || seen.height() < 4) continue;
        const double ratio = WindowContract::textContrast(shot, onScreen(l, seen));
        if (ratio < 4.5) {
            std::ostringstream s;
            s << mode << ": '" << str(l->text().left(40)) << "' at " << std::fixed;
            s.precision(2);
            s << ratio << ":1";
            r.fail("contrast", s.str());
        }
    }
}

void checkTab(QWidget* window, const std::vector<QWidget*>& controls, ContractResult& r) {
    if (!activate(window)) {
        r.fail("tab", "the window never became active");
        return;
    }
    settle();
    QWidget* first = QApplication::focusWidget();
    if (first && first->window() == window && first->accessibleName() == "Close")
        r.fail("tab", "the window opens with focus on Close");
    std::vector<QWidget*> focusable;
    for (QWidget* c : controls)
        if (c->isEnabled() && (c->focusPolicy() & Qt::TabFocus)) focusable.push_back(c);
    std::set<QWidget*> reached;
    if (first) reached.insert(first);
    QWidget* last = first;
    QImage before = stillScreen();
    int stuck = 0;
    for (std::size_t i = 0; i < focusable.size() + 2; ++i) {
        xdo().run({"key", "Tab"});
        qtUntil([&] { return QApplication::focusWidget() != last; }, 1);
        settle();
        QWidget* now = QApplication::focusWidget();
        QImage after = stillScreen();
        if (now == last && focusable.size() > 1) {
            if (++stuck == 2) {
                r.fail("tab", "Tab stays in " + (now ? str(nameOf(now)) : std::string("nothing")));
                break;
            }
        } else {
            stuck = 0;
        }
        // A stop that is no control (a scroll area, a container) must show where the focus went
        // as much as a control does: a stop that shows nothing loses the person.
        if (now && now != last && now->window() == window && !isControl(now) && !now->focusProxy()) {
            // Its whole frame: a scroll area's own visible part is nil under its viewport.
            const QRect area = onScreen(now, now->rect()).adjusted(-4, -4, 4, 4).intersected(after.rect());
            long changed = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
                    if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 90) ++changed;
                }
            if (changed < std::max(8, (area.width() + area.height()) / 2))
                r.fail("focus ring", "Tab stops at " + str(nameOf(now)) +
                                         (now->parentWidget() ? " in " + str(nameOf(now->parentWidget())) : std::string()) +
                                         ", which shows nothing");
        }
        if (now && now != last && now->window() == window && isControl(now)) {
            reached.insert(now);
            // The ring: the control's area, a little beyond, looks different once it has the focus.
            // A field's editor stands in for its field, whose ring is drawn around the whole field.
            QWidget* owner = now;
            while (owner->parentWidget() && owner->parentWidget()->focusProxy() == owner) owner = owner->parentWidget();
            // So does an editor inside a capsule that has a ring of its own.
            for (auto* w : window->findChildren<QWidget*>())
                if (auto* ring = dynamic_cast<lumo::LumoFocusRing*>(w); ring && ring->field() && ring->field()->isAncestorOf(owner))
                    owner = ring->field();
            const QRect area = onScreen(owner, owner->rect()).adjusted(-4, -4, 4, 4).intersected(after.rect());
            const auto ringShows = [&](const QImage& shot) {
                long changed = 0;
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x) {
                        const QRgb a = before.pixel(x, y), b = shot.pixel(x, y);
                        if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 90)
                            ++changed;
                    }
                return changed >= std::max(8, (area.width() + area.height()) / 2);
            };
            // A ring that fades in may not have begun on a busy machine: wait for it a while.
            if (!ringShows(after) && !qtUntil([&] { return ringShows(after = stillScreen()); }, 2))
                r.fail("focus ring", str(nameOf(now)) + " shows no focus ring");
        }
        last = now;
        before = after;
    }
    for (QWidget* c : focusable)
        if (!reached.contains(c)) r.fail("tab", str(nameOf(c)) + " is never reached by Tab");
}

// Closes the window one way; whether it went away.
bool closesBy(const WindowUnderTest& w, QPointer<QWidget>& window, const std::function<void()>& how) {
    if (!window || !window->isVisible()) window = w.open();
    if (!window || !waitShown(window)) return false;
    settle();
    how();
    return qtUntil([&] { return !window || !window->isVisible(); }, 3);
}

void checkClose(const WindowUnderTest& w, QPointer<QWidget>& window, ContractResult& r) {
    const bool frameless = window && window->windowFlags().testFlag(Qt::FramelessWindowHint);
    if (frameless) {
        const bool byControl = closesBy(w, window, [&] {
            QWidget* close = nullptr;
            for (QWidget* c : WindowContract::controls(window))
                if (c->accessibleName() == "Close" || (qobject_cast<QAbstractButton*>(c) &&
                                                        qobject_cast<QAbstractButton*>(c)->text() == "Close"))
                    close = c;
            if (!close) return;
            awaitServerFrame(window);
            xdo().click(close->mapToGlobal(seenRect(close).center()));
        });
        if (!byControl) r.fail("close", "no visible control closes it");
    }
    if (w.panel) {
        if (!closesBy(w, window, [&] {
                activate(window);
                xdo().key("Escape");
            }))
            r.fail("close", "Escape does not close it");
    }
    if (!closesBy(w, window, [&] {
            activate(window);
            xdo().key("ctrl+w");
        }))
        r.fail("close", "Ctrl+W does not close it");
    if (window) window->close();
    park();
}

// Where the X server sends the keys: the window itself, one inside it, or another's.
QString serverFocus(const QPointer<QWidget>& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || !window) return QStringLiteral("unknown");
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const ::Window own = static_cast<::Window>(window->winId());
    if (focus == own) return QStringLiteral("the window");
    for (::Window w = focus; w && w != DefaultRootWindow(display);) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == own) return QStringLiteral("inside the window");
        w = parent;
    }
    return QStringLiteral("another window (0x%1)").arg(focus, 0, 16);
}

// The top-level window the X server has under the pointer: the window's own frame, the desktop, or another.
QString serverUnderPointer(const QPointer<QWidget>& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || !window) return QStringLiteral("unknown");
    ::Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    ::Window top = static_cast<::Window>(window->winId());
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, top, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (!parent || parent == root) break;
        top = parent;
    }
    if (!child) return QStringLiteral("the desktop at %1,%2").arg(rx).arg(ry);
    if (child == top) return QStringLiteral("the window at %1,%2").arg(rx).arg(ry);
    return QStringLiteral("another window (0x%1) at %2,%3").arg(child, 0, 16).arg(rx).arg(ry);
}

// A quick click on the top strip leaves no move hanging on the window manager: the window stays put
// while the pointer travels on with the button up, and Ctrl+W, which a hung move would swallow,
// still closes it.
void checkStripClick(const WindowUnderTest& w, QPointer<QWidget>& window, ContractResult& r) {
    if (!window || !window->isVisible()) window = w.open();
    if (!window || !waitShown(window)) return;
    settle();
    activate(window);
    awaitServerFrame(window);
    const auto spot = stripSpot(window);
    if (!spot) return;  // the drag already failed for it
    const QPoint before = window->frameGeometry().topLeft();
    const QPoint at = window->mapToGlobal(*spot);
    const std::string placedAtClick = places(*window);
    moveTo(at);
    qtUntil([&] { return QCursor::pos() == at; }, 2);
    const QString underAtClick = serverUnderPointer(window);
    xdo().click(at);
    // The click has reached the window before the pointer travels on: xdotool has ended, so the
    // server has made both events, and a round trip brings them in.
    settle();
    qtUntil([] { return QGuiApplication::mouseButtons() == Qt::NoButton; }, 2);
    for (int i = 1; i <= 6; ++i) {
        moveTo(at + QPoint(40, 30) * i / 6);
        for (int k = 0; k < 10; ++k) QApplication::processEvents();
    }
    settle();
    // The click brings the window forward; a busy window manager may take a moment to say so, and
    // a key sent before then goes to the window it still names. A hung move would still swallow it.
    const bool active = qtUntil([&] { return !window || QApplication::activeWindow() == window; }, 5);
    if (!active) r.fail("move", "after a click on the top strip the window is not the active one");
    // What the click and the keys met, for a failure to tell.
    QWidget* under = window ? window->childAt(*spot) : nullptr;
    const QString met = QStringLiteral("the click fell on ") + (under ? nameOf(under) : QStringLiteral("the window itself")) +
                        QStringLiteral(", an open popup: ") +
                        (QApplication::activePopupWidget() ? nameOf(QApplication::activePopupWidget()) : QStringLiteral("none")) +
                        QStringLiteral(", the keyboard on: ") +
                        (QApplication::focusWidget() ? nameOf(QApplication::focusWidget()) : QStringLiteral("nothing")) +
                        QStringLiteral(", the server's focus: ") + serverFocus(window);
    xdo().key("ctrl+w");
    const bool closed = qtUntil([&] { return !window || !window->isVisible(); }, 5);
    if (!closed)
        r.fail("move", "after a click on the top strip Ctrl+W does not close it (" + met.toStdString() + "; at the click" +
                           placedAtClick + ", under the pointer " + underAtClick.toStdString() + ")");
    if (window && window->frameGeometry().topLeft() != before) {
        const QPoint by = window->frameGeometry().topLeft() - before;
        r.fail("move", "after a click on the top strip the window followed the pointer by " + std::to_string(by.x()) + "," +
                           std::to_string(by.y()));
    }
    if (!closed) {
        // Ends a move the window manager still holds, so the next check starts clean.
        xdo().key("Escape");
        xdo().click(at + QPoint(40, 30));
        if (window) window->close();
    }
    park();
}

// Another window full of text, behind the window under test: dark lines on white in Light, light
// lines on near-black in Dark, 15 points apart so every line of the window in front meets some.
class TextWall : public QWidget {
public:
    TextWall() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        setWindowTitle("Text behind");
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
    }
    void set(bool dark, bool text) {
        dark_ = dark;
        text_ = text;
        repaint();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), dark_ ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white));
        if (!text_) return;
        QFont font = p.font();
        font.setPixelSize(13);
        p.setFont(font);
        p.setPen(dark_ ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x1a, 0x1a, 0x1a));
        const QString line = QString::fromUtf8("New Message \u00b7 Today 12:40 \u00b7 Ann: See you at six, by the fountain \u00b7 "
                                               "Account \u00b7 Pixel 8 \u00b7 Wednesday 09:15 \u00b7 ");
        const QString wide = line.repeated(6);
        for (int y = 0, n = 0; y < height(); y += 15, ++n) p.drawText(QPoint(-(n * 37 % 200), y + 12), wide);
    }

private:
    bool dark_ = false;
    bool text_ = false;
};

int channelDistance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Whether screen point (x, y) lies inside the window glass's rounded shape over `body`, a pixel in
// from its curve: outside it a translucent window is clear by design.
bool insideShape(QRect body, int x, int y) {
    const double radius = lumo::LumoDesktopGlass::defaultCornerRadius + 1;
    const double cx = std::clamp(x + 0.5, body.left() + radius, body.right() + 1 - radius);
    const double cy = std::clamp(y + 0.5, body.top() + radius, body.bottom() + 1 - radius);
    return std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius - 1;
}

// The worst contrast `ink` keeps in `area` of `over` against what was background in `plain` (the
// pixels within a small distance of plain's commonest colour there), and that background.
std::pair<double, QRgb> worstOver(const QImage& plain, const QImage& over, QRect area, std::optional<QRgb> ink, QRect body) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[plain.pixel(x, y) & 0xFFFFFF];
    QRgb background = 0;
    int most = 0;
    for (const auto& [c, n] : counts)
        if (n > most) most = n, background = c;
    QRgb core = background;
    if (ink) {
        core = *ink;
    } else {
        for (const auto& [c, n] : counts)
            if (contrast(c, background) > contrast(core, background)) core = c;
    }
    double worst = contrast(core, background);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (insideShape(body, x, y) && channelDistance(plain.pixel(x, y), background) <= 24) worst = std::min(worst, contrast(core, over.pixel(x, y)));
    return {worst, core};
}

void checkOverText(QWidget* window, const QImage& plain, const QImage& over, ContractResult& r, const std::string& mode) {
    const auto report = [&](const std::string& what, double ratio, const std::string& rule) {
        std::ostringstream s;
        s << mode << ": " << what << " at " << std::fixed;
        s.precision(2);
        s << ratio << ":1 over the text behind" << rule;
        r.fail("over text", s.str());
    };
    const QRect body = window->geometry().intersected(plain.rect());
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().trimmed().isEmpty() || !l->pixmap().isNull()) continue;
        const QRect seen = seenRect(l);
        if (seen.width() < 4 || seen.height() < 4) continue;
        const QRect area = onScreen(l, seen).intersected(plain.rect());
        if (area.isEmpty()) continue;
        const auto [own, ink] = worstOver(plain, plain, area, std::nullopt, body);
        const auto [worst, unused] = worstOver(plain, over, area, ink, body);
        (void)unused;
        // A text already short of 4.5:1 on its own is the contrast clause's finding; here what the
        // window behind takes away from it.
        if (worst < std::min(4.5, own) - 0.05) report("'" + str(l->text().left(40)) + "'", worst, "");
    }
    // Anywhere inside the window's rounded shape, what lies behind stays out of sight: text drawn
    // on a canvas rather than in a label counts as much.
    long inside = 0, through = 0;
    for (int y = body.top(); y <= body.bottom(); ++y)
        for (int x = body.left(); x <= body.right(); ++x) {
            if (!insideShape(body, x, y)) continue;
            ++inside;
            if (contrast(plain.pixel(x, y), over.pixel(x, y)) > 1.3) ++through;
        }
    if (inside > 0 && through * 1000 > inside * 2) {
        std::ostringstream s;
        s << mode << ": the text behind shows through " << std::fixed;
        s.precision(1);
        s << 100.0 * double(through) / double(inside) << "% of the window";
        r.fail("over text", s.str());
    }
    // A field's text or placeholder keeps over another window's text what it has over a plain one.
    for (QWidget* field : window->findChildren<QWidget*>()) {
        QString shown, placeholder;
        if (auto* line = qobject_cast<QLineEdit*>(field)) shown = line->text(), placeholder = line->placeholderText();
        else if (auto* plainEdit = qobject_cast<QPlainTextEdit*>(field)) shown = plainEdit->toPlainText(), placeholder = plainEdit->placeholderText();
        else if (auto* rich = qobject_cast<QTextEdit*>(field)) shown = rich->toPlainText(), placeholder = rich->placeholderText();
        else continue;
        if (!field->isVisible() || field->window() != window || seenRect(field).isEmpty()) continue;
        const QPalette& pal = field->palette();
        const QColor ink = shown.isEmpty() ? pal.color(QPalette::PlaceholderText) : pal.color(QPalette::Text);
        const QRect area = onScreen(field, seenRect(field)).intersected(plain.rect());
        if (area.isEmpty() || (shown.isEmpty() && placeholder.isEmpty())) continue;
        const auto [own, core] = worstOver(plain, plain, area, ink.rgb(), body);
        (void)core;
        const auto [worst, unused] = worstOver(plain, over, area, ink.rgb(), body);
        (void)unused;
        if (worst < std::min(4.5, own) - 0.05) {
            std::ostringstream rule;
            rule.precision(2);
            rule << std::fixed << " (" << own << ":1 over a plain one)";
            report(str(nameOf(field)), worst, rule.str());
        }
    }
}

void setAppearance(lumo::LumoAppearance::Choice choice) {
    PellionStyle::wallpaper().setAppearance(choice);
    settle();
}

}  // namespace

bool ensureXApp(std::string& whyNot) {
    auto& d = desk();
    whyNot = d.whyNot;
    return d.app != nullptr;
}

std::unique_ptr<DeskCompositor> DeskCompositor::start(std::string& whyNot) {
    if (!ensureXApp(whyNot)) return nullptr;
    constexpr const char* binary = "/usr/bin/xcompmgr";
    if (access(binary, X_OK) != 0) {
        whyNot = "xcompmgr is not installed (scripts/setup installs it)";
        return nullptr;
    }
    lumo::LumoCompositor::setOverride(std::nullopt);
    process::SpawnOptions options;
    options.executable = binary;
    options.environment.set = {{"DISPLAY", desk().display->name()}};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    std::unique_ptr<DeskCompositor> made(new DeskCompositor);
    made->child_ = spawnTestXServer(options);
    // It owns the compositing selection once it paints the screen.
    if (!made->child_ || !qtUntil([] { return lumo::LumoCompositor::isRunning(); }, 20)) {
        whyNot = "xcompmgr did not take the screen";
        return nullptr;
    }
    return made;
}

DeskCompositor::~DeskCompositor() {
    child_.reset();
    qtUntil([] { return !lumo::LumoCompositor::isRunning(); }, 10);
}

HeldWindowManager::HeldWindowManager() {
    if (desk().openbox) ::kill(desk().openbox->pid(), SIGSTOP);
}

HeldWindowManager::~HeldWindowManager() {
    if (desk().openbox) ::kill(desk().openbox->pid(), SIGCONT);
}

QRect serverGeometry(QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || !window.windowHandle()) return {};
    const auto id = static_cast<Window>(window.winId());
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, id, &root, &x, &y, &width, &height, &border, &depth) ||
        !XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child))
        return {};
    const double ratio = window.windowHandle()->devicePixelRatio();
    return QRect(int(std::lround(x / ratio)), int(std::lround(y / ratio)), int(std::lround(width / ratio)),
                 int(std::lround(height / ratio)));
}

bool qtUntil(const std::function<bool()>& done, double seconds) {
    const double end = uptimeNow() + seconds;
    while (true) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done()) return true;
        if (uptimeNow() > end) return false;
    }
}

bool ContractResult::kept() const {
    for (const auto& [clause, found] : failures)
        if (!found.empty()) return false;
    return true;
}

std::string ContractResult::summary() const {
    std::string out;
    std::vector<std::string> order = WindowContract::clauses();
    order.push_back("over text");
    for (const auto& clause : order) {
        if (!failures.contains(clause) && !exempted.contains(clause)) continue;
        const auto it = failures.find(clause);
        const std::size_t n = it == failures.end() ? 0 : it->second.size();
        const auto set = exempted.find(clause);
        const std::string value = set != exempted.end() ? "exempt(" + std::to_string(set->second.size()) + ")"
                                  : n == 0             ? std::string("ok")
                                                       : std::to_string(n);
        out += (out.empty() ? "" : " ") + clause + "=" + value;
    }
    return out;
}

std::string ContractResult::details() const {
    std::string out;
    for (const auto& [clause, found] : failures)
        for (const auto& f : found) out += "  " + clause + ": " + f + "\n";
    for (const auto& [clause, found] : exempted)
        for (const auto& f : found) out += "  " + clause + " (exempt): " + f + "\n";
    return out;
}

const std::vector<std::string>& WindowContract::clauses() {
    static const std::vector<std::string> all = {"pointer", "resize", "opaque", "close", "move",
                                                 "tab", "focus ring", "placement", "contrast", "appearance", "names"};
    return all;
}

std::vector<QWidget*> WindowContract::controls(QWidget* window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!isControl(w) || !w->isVisible() || w->window() != window) continue;
        if (seenRect(w).isEmpty()) continue;
        // The editor inside a spin box or a field's own parts count as their owner.
        bool inner = false;
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            if (qobject_cast<QComboBox*>(p)) inner = true;
        if (!inner) out.push_back(w);
    }
    return out;
}

std::optional<QImage> WindowContract::settledScreen(double seconds, QRect within) {
    QImage last = screen();
    QImage before;
    int shots = 1;
    const bool settled = qtUntil([&] {
        settle();
        QImage next = screen();
        ++shots;
        const QRect part = within.isNull() ? next.rect() : within.intersected(next.rect());
        const bool same = next.size() == last.size() && next.copy(part) == last.copy(part);
        before = std::move(last);
        last = std::move(next);
        return same;
    }, seconds);
    if (!settled) {
        // What kept moving, for the failure: where the last two of the shots differed.
        QRect changed;
        if (before.size() == last.size())
            for (int y = 0; y < last.height(); ++y)
                for (int x = 0; x < last.width(); ++x)
                    if (before.pixel(x, y) != last.pixel(x, y)) changed |= QRect(x, y, 1, 1);
        std::fprintf(stderr, "the screen did not settle in %.1f s (%d shots); the last change was at %d,%d %dx%d\n", seconds,
                     shots, changed.x(), changed.y(), changed.width(), changed.height());
        before.save(QString::fromStdString((screenshotFolder() / "unsettled-before.png").string()));
        last.save(QString::fromStdString((screenshotFolder() / "unsettled-after.png").string()));
        return std::nullopt;
    }
    return last;
}

QImage WindowContract::screen() {
    QApplication::sync();
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

std::filesystem::path WindowContract::screenshotFolder() {
    const auto folder = std::filesystem::path(TANDRIL_BUILD_DIR) / "screenshots" / "window-contract";
    std::filesystem::create_directories(folder);
    return folder;
}

double WindowContract::textContrast(const QImage& shot, QRect area) {
    area = area.intersected(shot.rect());
    if (area.isEmpty()) return 21;
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y) & 0xFFFFFF];
    QRgb background = 0;
    int most = 0;
    for (const auto& [c, n] : counts)
        if (n > most) most = n, background = c;
    // The ink is the colour the glyphs' cores reach: the one farthest from the background.
    double best = 1;
    for (const auto& [c, n] : counts) best = std::max(best, contrast(c, background));
    return best;
}

ContractResult WindowContract::run(const WindowUnderTest& w) {
    ContractResult r;
    for (const auto& clause : clauses()) r.failures[clause];
    park();
    setAppearance(lumo::LumoAppearance::Choice::light);
    QPointer<QWidget> window = w.open();
    if (!window || !waitShown(window)) {
        r.fail("placement", "the window did not show");
        return r;
    }
    settle();
    checkPlacement(window, r);
    auto controls = WindowContract::controls(window);
    checkTab(window, controls, r);
    park();
    settle();
    QImage shot = settledScreen().value_or(screen());
    shot.copy(window->frameGeometry().intersected(shot.rect())).save(QString::fromStdString((screenshotFolder() / (w.name + "-light.png")).string()));
    checkContrast(window, shot, r, "Light");
    checkAccessible(controls, window, r);
    checkPointer(window, controls, r);
    checkResize(w, window, controls, r, "Light");
    checkMove(window, r);
    checkEdgeResize(window, r);

    setAppearance(lumo::LumoAppearance::Choice::dark);
    if (window) {
        settle();
        shot = settledScreen().value_or(screen());
        shot.copy(window->frameGeometry().intersected(shot.rect())).save(QString::fromStdString((screenshotFolder() / (w.name + "-dark.png")).string()));
        checkContrast(window, shot, r, "Dark");
        if (const auto problem = drawnProblem(shot, window->geometry()); !problem.empty())
            r.fail("opaque", "Dark: " + problem + places(*window));
    }
    // Automatic on this light desktop looks as Light does.
    if (window) {
        setAppearance(lumo::LumoAppearance::Choice::light);
        const auto light = settledScreen();
        setAppearance(lumo::LumoAppearance::Choice::automatic);
        const auto automatic = settledScreen();
        if (window && light && automatic) {
            automatic->copy(window->frameGeometry().intersected(automatic->rect()))
                .save(QString::fromStdString((screenshotFolder() / (w.name + "-automatic.png")).string()));
            const QRect area = window->geometry().intersected(light->rect());
            long differing = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (channelDistance(light->pixel(x, y), automatic->pixel(x, y)) > 30) ++differing;
            const long total = std::max(1, area.width() * area.height());
            if (differing * 100 > total)
                r.fail("appearance", "Automatic on a light desktop differs from Light over " +
                                         std::to_string(differing * 100 / total) + "% of the window");
        }
    }
    setAppearance(lumo::LumoAppearance::Choice::light);
    checkClose(w, window, r);
    checkStripClick(w, window, r);
    for (const auto& [clause, rule] : w.exempt) {
        r.exempted[clause] = std::move(r.failures[clause]);
        r.failures.erase(clause);
    }
    return r;
}

ContractResult WindowContract::runOverText(const WindowUnderTest& w) {
    ContractResult r;
    r.failures["over text"];
    if (!lumo::LumoCompositor::isRunning()) {
        r.fail("over text", "no compositor runs");
        return r;
    }
    park();
    // A caret that blinks between two screenshots would read as text showing through.
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    TextWall wall;
    // A pixel short of the screen each way: a window manager takes a bare window of the screen's own
    // size for a full-screen one and stacks it above every other.
    wall.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, -1, -1));
    wall.set(false, false);
    wall.show();
    if (!waitShown(&wall)) r.fail("over text", "the window behind did not show");
    setAppearance(lumo::LumoAppearance::Choice::light);
    QPointer<QWidget> window = w.open();
    if (!window || !waitShown(window)) {
        r.fail("over text", "the window did not show");
    } else {
        activate(window);
        for (const auto choice : {lumo::LumoAppearance::Choice::light, lumo::LumoAppearance::Choice::dark}) {
            const bool dark = choice == lumo::LumoAppearance::Choice::dark;
            setAppearance(choice);
            if (!window) break;
            // The pair is taken again while the window itself still changed between them (a ring
            // or a hover fading), so only what lies behind tells them apart.
            QImage plain, over;
            for (int attempt = 0; attempt < 3; ++attempt) {
                wall.set(dark, false);
                plain = stillScreen();
                wall.set(dark, true);
                over = stillScreen();
                wall.set(dark, false);
                if (stillScreen() == plain) break;
            }
            over.copy(window->frameGeometry().intersected(over.rect()))
                .save(QString::fromStdString((screenshotFolder() / (w.name + "-over-text-" + (dark ? "dark" : "light") + ".png")).string()));
            checkOverText(window, plain, over, r, dark ? "Dark" : "Light");
        }
    }
    setAppearance(lumo::LumoAppearance::Choice::light);
    if (window) window->close();
    wall.close();
    QApplication::setCursorFlashTime(flash);
    park();
    return r;
}

}  // namespace tandril::test

// Font configuration's and the desktop bus library's one-time caches are not counted as leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
