// A frameless window's move and resize on a real X server: what the window manager is handed once
// the pointer has travelled past the drag distance. The recorder listens on the root window for the
// substructure events a window manager takes, and reads the request as one would.
#include "lumo-kit/controls/LumoWindowGesture.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
#include "support/Facility.h"
#include "support/Wait.h"
#include "X11Desk.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <poll.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tandril::lumo {
namespace {

struct MoveResize {
    std::uint32_t window = 0;
    std::array<std::uint32_t, 5> data{};
};

// A second client of the desk's server that hears what is asked of the window manager.
class Recorder {
public:
    Recorder() {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, screen->root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_MOVERESIZE";
        if (auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr)) {
            type_ = reply->atom;
            std::free(reply);
        }
    }
    ~Recorder() { xcb_disconnect(c_); }
    bool ready() const { return !xcb_connection_has_error(c_) && type_ != 0; }

    // The next move or resize request, within `seconds`.
    std::optional<MoveResize> next(double seconds) {
        const double deadline = uptimeNow() + seconds;
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                std::optional<MoveResize> found;
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
                    if (m->type == type_ && m->format == 32) {
                        found = MoveResize{m->window, {}};
                        std::memcpy(found->data.data(), m->data.data32, sizeof found->data);
                    }
                }
                std::free(event);
                if (found) return found;
            }
            const double left = deadline - uptimeNow();
            if (left <= 0 || xcb_connection_has_error(c_)) return std::nullopt;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left * 1000) + 1);
        }
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_atom_t type_ = 0;
};

struct Shown {
    QWidget window;
    Shown() {
        window.setWindowFlag(Qt::FramelessWindowHint);
        window.resize(320, 200);
        window.move(100, 80);
        window.show();
    }
    bool exposed() {
        return test::waitUntil([&] {
            QApplication::processEvents();
            return window.windowHandle() && window.windowHandle()->isExposed();
        }, 10);
    }
};

// The run's scale, as the window manager's pixels relate to the window's own.
double runScale() {
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    return factor ? std::atof(factor) : 1.0;
}

std::uint32_t scaled(int v) { return static_cast<std::uint32_t>(v * runScale()); }

}  // namespace

// A shown frameless window on the desk, and the recorder listening beside it.
class WindowGestureOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto& d = x11desk::desk();
        if (!d.app) TANDRIL_NEEDS_FACILITY(d.whyNot);
        recorder = std::make_unique<Recorder>();
        ASSERT_TRUE(recorder->ready());
        shown = std::make_unique<Shown>();
        ASSERT_TRUE(shown->exposed());
    }
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<Shown> shown;
};

TEST_F(WindowGestureOnX11, TheMoveStartsOnlyPastTheDragDistanceAndFromThePressPoint) {
    QWidget& window = shown->window;
    const QPoint press(150, 120);
    const int drag = QApplication::startDragDistance();
    LumoWindowGesture gesture;

    // Within the drag distance nothing is asked; a move without the left button held (let go, or
    // another held in its place) ends the gesture.
    for (const Qt::MouseButtons other : {Qt::MouseButtons(Qt::NoButton), Qt::MouseButtons(Qt::RightButton)}) {
        gesture.press(window, press);
        EXPECT_FALSE(gesture.follow(window, press + QPoint(drag - 1, 0), Qt::LeftButton));
        EXPECT_TRUE(gesture.pending());
        EXPECT_FALSE(gesture.follow(window, press + QPoint(3 * drag, 0), other));
        EXPECT_FALSE(gesture.pending());
        EXPECT_FALSE(gesture.follow(window, press + QPoint(4 * drag, 0), Qt::LeftButton));
    }

    // At it, with the left button held: the move, from where the press went down.
    gesture.press(window, press);
    EXPECT_FALSE(gesture.follow(window, press + QPoint(drag - 1, 0), Qt::LeftButton));
    gesture.follow(window, press + QPoint(drag, 0), Qt::LeftButton);
    EXPECT_FALSE(gesture.pending());
    const auto asked = recorder->next(10);
    ASSERT_TRUE(asked) << "no request reached the window manager";
    EXPECT_EQ(asked->window, static_cast<std::uint32_t>(window.winId()));
    EXPECT_EQ(asked->data[0], scaled(press.x()));
    EXPECT_EQ(asked->data[1], scaled(press.y()));
    EXPECT_EQ(asked->data[2], 8u) << "a move";
    EXPECT_EQ(asked->data[3], 1u) << "by the first button, the one held";
    EXPECT_EQ(asked->data[4], 1u) << "from an application";
    // The gestures that ended early asked nothing: this was the first request.
    EXPECT_FALSE(recorder->next(0.2)) << "a second request";
}

TEST_F(WindowGestureOnX11, EachEdgeAsksForItsOwnResize) {
    const struct {
        Qt::Edges edges;
        std::uint32_t direction;
    } cases[] = {
        {Qt::TopEdge | Qt::LeftEdge, 0},    {Qt::TopEdge, 1},     {Qt::TopEdge | Qt::RightEdge, 2},
        {Qt::RightEdge, 3},                 {Qt::BottomEdge | Qt::RightEdge, 4}, {Qt::BottomEdge, 5},
        {Qt::BottomEdge | Qt::LeftEdge, 6}, {Qt::LeftEdge, 7},
    };
    for (const auto& c : cases) {
        const QPoint press(101, 81);
        LumoWindowGesture gesture;
        gesture.press(shown->window, press, c.edges);
        gesture.follow(shown->window, press + QPoint(0, 50), Qt::LeftButton);
        const auto asked = recorder->next(10);
        ASSERT_TRUE(asked) << "edges " << c.edges.toInt();
        EXPECT_EQ(asked->data[2], c.direction) << "edges " << c.edges.toInt();
        EXPECT_EQ(asked->data[0], scaled(press.x()));
        EXPECT_EQ(asked->data[3], 1u);
    }
}

// The same at a scale of 2, in a run of its own (of the desk's tests alone, so never of this one
// again): the window manager counts the screen's pixels.
TEST(WindowGestureX11, AtScaleTwoThePressPointIsGivenInTheScreensPixels) {
    process::SpawnOptions options;
    options.executable = "/proc/self/exe";
    options.arguments = {"--gtest_filter=WindowGestureOnX11.*"};
    options.environment.set["QT_SCALE_FACTOR"] = "2";
    options.input = process::StandardInput::null;
    auto child = process::ChildProcess::spawn(options);
    const auto output = child->readOutput(1 << 20, uptimeNow() + 120);
    const auto status = child->wait(uptimeNow() + 20);
    ASSERT_TRUE(status) << output.bytes;
    if (output.bytes.find("[  SKIPPED ]") != std::string::npos) TANDRIL_NEEDS_FACILITY(output.bytes);
    EXPECT_TRUE(status->success()) << output.bytes;
    EXPECT_NE(output.bytes.find("[  PASSED  ] 2 tests"), std::string::npos) << output.bytes;
}

}  // namespace tandril::lumo
