// The mirror window held to the window contract, and the faults a person met in it, each through the
// X server's own pointer and keys: a session in this process as the helper builds it (the server on
// loopback, the window with its view and chrome) and the phone's side streaming a picture to it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QToolTip>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "WindowContract.h"
#include "mirror/MirrorServer.h"
#include "mirror/MirrorStatusLine.h"
#include "mirror/media/MirrorMediaConsumers.h"
#include "mirror/media/MirrorVideoLayer.h"
#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorGlass.h"
#include "mirror/window/MirrorStatusPill.h"
#include "mirror/window/MirrorView.h"
#include "mirror/window/MirrorWindow.h"
#include "mirror/window/MirrorWindowRules.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/qt/QtMainQueue.h"
#include "support/app/Xdotool.h"
#include "support/media/MediaEncoders.h"
#include "support/mirror/MirrorDevice.h"
#include "support/Facility.h"

namespace tandril {
namespace {

using namespace tandril::mirror;
using test::WindowContract;

constexpr int sourceWidth = 240, sourceHeight = 320;

Bytes secret() { return Bytes(32, 0x3C); }

// The picture fills the window edge to edge and holds its controls.
class Root final : public QWidget {
public:
    MirrorView* mirror = nullptr;
    MirrorChromeView* chrome = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override {
        if (mirror) mirror->setGeometry(rect());
        if (chrome) chrome->setGeometry(rect());
        QWidget::resizeEvent(event);
    }
};

// One standalone mirror session: the window as the helper wires it, fed by the phone's side over a
// real loopback lane with a picture of stripes, input ready with the phone's keys, and its sound
// offered (the toolbar's full width).
class MirrorSession {
public:
    MirrorSession() {
        setMirrorLineOutput([this](std::string_view line) {
            if (line.rfind("QVMIRROR listening", 0) == 0) listening = true;
        });
        defaults_ = std::make_shared<UserDefaults>("mirror-contract", std::make_shared<MemoryDefaultsStore>());
        layer_ = std::make_shared<MirrorVideoLayer>(queue_);
        root_ = new Root;
        root_->resize(400, 820);
        root_->mirror = new MirrorView(layer_, root_);
        root_->chrome = new MirrorChromeView(root_->rect(), false, defaults_, root_);
        root_->chrome->setBelow(root_->mirror);
        window = makeMirrorWindow(root_->rect());
        window->onHover = [this](bool hovering) { root_->chrome->setHovering(hovering); };
        window->setWindowTitle(QString::fromStdString(mirrorWindowTitle(false, std::nullopt)));
        window->setMinimumSize(220, 220);
        window->setContentView(root_);

        MirrorServer::Setup setup;
        setup.main = &queue_;
        setup.port = "0";
        setup.defaults = defaults_;
        setup.decoder = std::make_shared<MirrorDisplayConsumer>(layer_, queue_);
        server_ = MirrorServer::make(
            PairingSecret(secret()), setup, [this](int w, int h) { dimensions(w, h); },
            [this](const MirrorInputPresentation& presentation) {
                root_->mirror->updateInput(presentation);
                root_->chrome->setInput(presentation);
            },
            [this](const std::string& text) { root_->chrome->setStatus(mirrorStatusPill(text)); });
        server_->onAudioAvailable = [this](bool available) { root_->chrome->setSound(available, false); };
        std::weak_ptr<MirrorServer> weak = server_;
        root_->mirror->onInput = [weak](ByteView command, std::uint64_t session) {
            auto server = weak.lock();
            return server && server->submitInput(command, session);
        };
        root_->chrome->setStatus(std::string("Waiting for Android"));
        server_->start();
    }

    ~MirrorSession() {
        stopReading_ = true;
        if (reader_.joinable()) reader_.join();
        device_.reset();
        server_.reset();
        test::qtUntil([] { return MirrorServer::liveServers().load() == 0; }, 10);
        delete window;
        setMirrorLineOutput({});
    }

    // Shows the window as the helper does, and the first time lets the phone stream its picture.
    MirrorWindow* open() {
        if (!streamed_) {
            centre();
            show();
            if (!stream()) return nullptr;
            streamed_ = true;
            // The typing hint stays on screen (it fades after a few seconds otherwise), so its text is
            // measured at rest in both appearances.
            root_->chrome->setHintShownUntil(std::numeric_limits<double>::infinity());
            root_->chrome->setHovering(true, false);
            root_->chrome->setHovering(false, false);
        } else {
            show();
        }
        return window;
    }

    MirrorChromeView& chrome() { return *root_->chrome; }
    QRect asked() const { return asked_; }
    // What the stream had not brought when the window was given up on.
    const std::string& lacking() const { return lacking_; }
    MirrorView& view() { return *root_->mirror; }

    MirrorWindow* window = nullptr;
    std::atomic<bool> listening{false};

private:
    void centre() {
        QRect frame = window->geometry();
        frame.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
        window->setGeometry(frame);
    }

    void show() {
        window->show();
        window->raise();
        window->activateWindow();
        root_->mirror->setFocus(Qt::OtherFocusReason);
    }

    bool stream() {
        if (!test::qtUntil([&] { return listening.load() && server_->listeningPort(); }, 10)) return false;
        const std::uint16_t port = *server_->listeningPort();
        std::atomic<bool> sent{false}, ok{false};
        // The phone's side blocks on its socket; Qt's events run meanwhile.
        std::thread phone([&] {
            device_ = test::MirrorDevice::connect(port, secret());
            if (!device_) return sent = true, void();
            testing::media::H264Options options;
            options.width = sourceWidth;
            options.height = sourceHeight;
            options.frames = 2;
            // Stripes and a gradient: drawn content, never one plain fill.
            options.painter = [](int, int x, int y) {
                return testing::media::Rgb{static_cast<std::uint8_t>(x * 255 / sourceWidth),
                                           static_cast<std::uint8_t>((y / 40) % 2 ? 200 : 60), 120};
            };
            bool good = device_->send(Bytes{0x70, 0x01}) && device_->awaitFrame(Bytes{0x71, 0x01}) &&  // liveness
                        device_->send(test::MirrorDevice::inputCapability(1, 9, sourceWidth, sourceHeight)) &&
                        device_->send(Bytes{0x7C, 0x01, 0x41}) &&
                        device_->send(Bytes{0x7A, 0x01, 0x03, 0x02, 0x00, 0x00, 0xBB, 0x80}) &&  // its sound, in AAC
                        device_->send(test::MirrorDevice::streamConfiguration(sourceWidth, sourceHeight));
            std::uint64_t pts = 0;
            for (const auto& unit : testing::media::encodeH264(options))
                good = good && device_->send(test::MirrorDevice::accessUnit(pts += 33333, unit.annexB));
            ok = good;
            sent = true;
        });
        test::qtUntil([&] { return sent.load(); }, 20);
        phone.join();
        if (!ok) return false;
        // What the helper sends back (input commands) is read and let go.
        reader_ = std::thread([this] {
            while (!stopReading_) device_->receive(0.2);
        });
        // Ready once the window has held the size the first frame asked for half a second: Qt takes
        // the asked place at once, and the window manager's notices of the window's earlier sizes
        // may still come after it. Where the window manager puts it is its own affair; no test here
        // depends on the place, only on the picture and the window's size and shape.
        auto heldSince = std::chrono::steady_clock::now();
        QRect held = window->geometry();
        const bool ready = test::qtUntil([&] {
            const auto now = std::chrono::steady_clock::now();
            if (window->geometry() != held || window->geometry().size() != asked_.size()) heldSince = now;
            held = window->geometry();
            return sized_ && layer_->picture() != nullptr && chrome().toolbar().soundAvailable &&
                   chrome().toolbar().navAvailable && window->geometry().size() == asked_.size() &&
                   now - heldSince >= std::chrono::milliseconds(500);
        }, 20);
        if (!ready)
            lacking_ = std::string(sized_ ? "" : " no size from the stream;") + (layer_->picture() ? "" : " no picture;") +
                       (chrome().toolbar().soundAvailable ? "" : " no sound offered;") +
                       (chrome().toolbar().navAvailable ? "" : " no phone keys;");
        return ready;
    }

    void dimensions(int width, int height) {
        const MirrorSizeF source{double(std::max(1, width)), double(std::max(1, height))};
        root_->mirror->setSourceSize(source);
        window->setContentAspectRatio(QSize(width, height));
        if (sized_) return;
        sized_ = true;
        const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
        const MirrorRectF frame =
            mirrorInitialFrame(source, {double(visible.x()), double(visible.y()), double(visible.width()), double(visible.height())}, 0);
        asked_ = QRectF(frame.x, frame.y, frame.width, frame.height).toRect();
        window->setGeometry(asked_);
    }

    QtMainQueue queue_{"mirror-contract-main"};
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<MirrorVideoLayer> layer_;
    Root* root_ = nullptr;
    std::shared_ptr<MirrorServer> server_;
    std::unique_ptr<test::MirrorDevice> device_;
    std::thread reader_;
    std::atomic<bool> stopReading_{false};
    bool streamed_ = false;
    bool sized_ = false;
    QRect asked_;  // the first frame's place
    std::string lacking_;
};

class MirrorContract : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        if (!test::ensureXApp(whyNot)) TANDRIL_NEEDS_FACILITY(whyNot);
        session = std::make_unique<MirrorSession>();
        xdo = std::make_unique<test::Xdotool>(std::getenv("DISPLAY"));
        park();  // the pointer comes to the window from outside, as a person's does
    }
    void TearDown() override {
        session.reset();
        test::qtUntil([] { return false; }, 0.05);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    MirrorWindow& shown() {
        MirrorWindow* window = session->open();
        if (!window) {
            const QRect at = session->window->geometry(), asked = session->asked();
            throw std::runtime_error("the picture never came, or the window never took its size:" + session->lacking() + " at " +
                                     std::to_string(at.x()) + "," + std::to_string(at.y()) + " " + std::to_string(at.width()) +
                                     "x" + std::to_string(at.height()) + ", asked " + std::to_string(asked.x()) + "," +
                                     std::to_string(asked.y()) + " " + std::to_string(asked.width()) + "x" +
                                     std::to_string(asked.height()));
        }
        test::qtUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }, 10);
        return *window;
    }

    // Presses at `from`, moves to `to` in steps and releases, as a person's hand does: the app sees
    // the press and each step while the button is still down, before the next comes.
    bool drag(QPoint from, QPoint to) {
        if (!pointerAt(from) || !xdo->run({"mousedown", "1"})) return false;
        bool ok = test::qtUntil([] { return QGuiApplication::mouseButtons() != Qt::NoButton; }, 3);
        constexpr int steps = 12;
        for (int i = 1; ok && i <= steps; ++i) ok = pointerAt(from + (to - from) * i / steps);
        return xdo->run({"mouseup", "1"}) && ok;
    }

    // The pointer rests in the screen's corner, clear of the window.
    void park() { pointerAt(QPoint(0, QGuiApplication::primaryScreen()->geometry().bottom())); }

    // `at` in the app's points; xdotool counts the server's pixels.
    bool pointerAt(QPoint at) {
        const QPoint pixel = pixels(at);
        if (!xdo->run({"mousemove", std::to_string(pixel.x()), std::to_string(pixel.y())})) return false;
        return test::qtUntil([&] { return QCursor::pos() == at; }, 3);
    }
    static QPoint pixels(QPoint at) {
        const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        return {int(std::lround(at.x() * ratio)), int(std::lround(at.y() * ratio))};
    }

    std::unique_ptr<MirrorSession> session;
    std::unique_ptr<test::Xdotool> xdo;
};

// The close, minimise and zoom buttons, in window order.
std::vector<QAbstractButton*> windowButtons(MirrorWindow& window) {
    std::vector<QAbstractButton*> found;
    for (const char* name : {"Close", "Minimize", "Zoom"})
        for (auto* b : window.findChildren<QAbstractButton*>())
            if (b->accessibleName() == name && b->window() == &window) found.push_back(b);
    return found;
}

TEST_F(MirrorContract, KeepsTheWindowContract) {
    const test::ContractResult r = WindowContract::run({"mirror", [&]() -> QWidget* { return session->open(); }});
    std::cout << "CONTRACT mirror: " << r.summary() << std::endl;
    EXPECT_TRUE(r.kept()) << "mirror breaks the contract:\n" << r.details();
}

// The pointer comes to the buttons from the picture, as a person's does: they show, and a click on
// Close closes the window where it stands rather than dragging it.
TEST_F(MirrorContract, WindowButtonsShowForThePointerFromThePictureAndTakeTheClick) {
    MirrorWindow& window = shown();
    ASSERT_TRUE(pointerAt(window.mapToGlobal(QPoint(window.width() / 2, window.height() / 2))));
    ASSERT_TRUE(test::qtUntil([&] { return session->chrome().hovering(); }, 3));
    const auto rects = window.buttonRects();
    ASSERT_EQ(rects.size(), 3u);
    // Up and left through the picture and the top strip to the buttons.
    const QPoint close = window.mapToGlobal(rects[0].center());
    const QPoint from = QCursor::pos();
    for (int i = 1; i <= 8; ++i) pointerAt(from + (close - from) * i / 8);
    for (const QRect& rect : {rects[2], rects[1], rects[0]}) {
        ASSERT_TRUE(pointerAt(window.mapToGlobal(rect.center())));
        EXPECT_TRUE(test::qtUntil([&] { return window.buttonsVisible(); }, 2)) << "hidden with the pointer on them";
    }
    const QPoint before = window.pos();
    ASSERT_TRUE(xdo->click(pixels(close)));
    EXPECT_TRUE(test::qtUntil([&] { return !window.isVisible(); }, 3)) << "Close did not close the window";
    EXPECT_EQ(window.pos(), before) << "the click dragged the window";
}

// A toolbar control's tooltip, shown by resting the real pointer on it, is in the house's look in
// Light and Dark: the floating sheet's colour, not the toolkit's yellow, its text at 4.5:1 or more,
// and rounded corners that show the picture behind it with a rim quieter than its text, not the
// stock square frame drawn in the text's ink.
TEST_F(MirrorContract, ToolTipsWearTheHouseLookInLightAndDark) {
    MirrorWindow& window = shown();
    int round = 0;
    for (const auto scheme : {lumo::LumoColorScheme::light, lumo::LumoColorScheme::dark}) {
        const std::string name = scheme == lumo::LumoColorScheme::light ? "light" : "dark";
        SCOPED_TRACE(name);
        lumo::LumoAppearance::setColorScheme(scheme);
        window.update();
        park();
        ASSERT_TRUE(pointerAt(window.mapToGlobal(QPoint(window.width() / 2, window.height() / 2))));
        ASSERT_TRUE(test::qtUntil([&] { return session->chrome().hovering(); }, 3));
        // A control of its own each round, as a person moves on to the next one.
        std::vector<QWidget*> helped;
        for (auto* control : session->chrome().findChildren<QAbstractButton*>())
            if (!control->toolTip().isEmpty() && control->isVisible() && control->isEnabled()) helped.push_back(control);
        ASSERT_GE(helped.size(), 2u) << "the toolbar has fewer than two controls with a tooltip";
        QWidget* control = helped[std::size_t(round++)];
        const QPoint at = control->mapToGlobal(control->rect().center());
        ASSERT_TRUE(pointerAt(at + QPoint(-2, 0)));
        ASSERT_TRUE(pointerAt(at));
        QPointer<QWidget> tip;  // the label goes once it has faded out
        ASSERT_TRUE(test::qtUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible() && w->windowHandle() &&
                    w->windowHandle()->isExposed())
                    tip = w;
            return tip != nullptr;
        }, 10)) << "resting on " << control->accessibleName().toStdString() << " showed no tooltip";
        const auto settled = WindowContract::settledScreen();
        ASSERT_TRUE(settled);
        const QRect area = tip->frameGeometry().intersected(settled->rect());
        settled->copy(area.adjusted(-60, -40, 60, 40)).save(
            QString::fromStdString((WindowContract::screenshotFolder() / ("mirror-tooltip-" + name + ".png")).string()));
        const QColor sheet = lumo::LumoColor::floatSheet().resolve(scheme);
        const QColor ground = settled->pixelColor(area.left() + 4, area.center().y());
        EXPECT_LE(std::abs(ground.red() - sheet.red()) + std::abs(ground.green() - sheet.green()) +
                      std::abs(ground.blue() - sheet.blue()),
                  12)
            << "the tooltip's ground is " << ground.name().toStdString() << ", not the sheet's " << sheet.name().toStdString();
        // Its ink against the ground as drawn. (The text itself is read off the screen only on the
        // first tip: under this X server a tip shown after another one has faded out can come up
        // without its text, with the toolkit's colours as with ours.)
        const auto luminance = [](const QColor& c) {
            const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double a = luminance(tip->palette().color(QPalette::ToolTipText)), b = luminance(ground);
        EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5);
        if (round == 1) {
            EXPECT_GE(WindowContract::textContrast(*settled, area.adjusted(2, 2, -2, -2)), 4.5);
        }
        const auto apart = [](QColor x, QColor y) {
            return std::abs(x.red() - y.red()) + std::abs(x.green() - y.green()) + std::abs(x.blue() - y.blue());
        };
        const QRect frame = tip->frameGeometry();
        const QColor ink = tip->palette().color(QPalette::ToolTipText);
        const QColor base = tip->palette().color(QPalette::ToolTipBase);
        // The very corner is not the panel: neither its ground nor a frame in the ink.
        const QColor corner = settled->pixelColor(frame.topLeft());
        EXPECT_GT(apart(corner, base), 24) << "the corner is the tip's ground " << corner.name().toStdString();
        EXPECT_GT(apart(corner, ink), 60) << "the corner is the text's ink " << corner.name().toStdString();
        // The rim in the middle of the top edge is nearer the ground than the ink.
        const QColor rim = settled->pixelColor(frame.center().x(), frame.top());
        EXPECT_LT(apart(rim, base), apart(rim, ink)) << "the rim " << rim.name().toStdString() << " is drawn in the text's ink";
        // The tip fades out on a timer of its own: the next round waits for a fresh one.
        QToolTip::hideText();
        ASSERT_TRUE(test::qtUntil([&] { return !tip || !tip->isVisible(); }, 5));
    }
    lumo::LumoAppearance::setColorScheme(lumo::LumoColorScheme::light);
}

// The window buttons are buttons to a screen reader: a name and the push button role each, and no
// stop of the Tab chain (the picture keeps the keys).
TEST_F(MirrorContract, WindowButtonsReadOutAsButtons) {
    MirrorWindow& window = shown();
    const auto buttons = windowButtons(window);
    ASSERT_EQ(buttons.size(), 3u) << "the window buttons have no accessible objects";
    for (QAbstractButton* b : buttons) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(b);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::Button) << b->accessibleName().toStdString();
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    }
}

// A click on the top strip brings the window forward and nothing else: no move is left hanging on
// the window manager, so Ctrl+W then closes the window. After a click in the picture too.
TEST_F(MirrorContract, CtrlWClosesTheWindowAfterAClickOnTheStripOrThePicture) {
    for (const bool onStrip : {true, false}) {
        SCOPED_TRACE(onStrip ? "after a click on the top strip" : "after a click in the picture");
        MirrorWindow& window = shown();
        ASSERT_TRUE(test::qtUntil([&] { return window.isActiveWindow(); }, 5));
        const QPoint before = window.pos();
        const QPoint at = onStrip ? window.mapToGlobal(QPoint(window.width() / 2, 12))
                                  : window.mapToGlobal(QPoint(window.width() / 2, window.height() / 2));
        ASSERT_TRUE(xdo->click(pixels(at)));
        test::qtUntil([&] { return QGuiApplication::mouseButtons() == Qt::NoButton && window.isActiveWindow(); }, 2);
        ASSERT_TRUE(xdo->key("ctrl+w"));
        EXPECT_TRUE(test::qtUntil([&] { return !window.isVisible(); }, 3)) << "Ctrl+W left the window open";
        EXPECT_EQ(window.pos(), before);
        park();
    }
}

// At 230 pixels wide the toolbar moves below the window buttons: Zoom stays clickable.
TEST_F(MirrorContract, NarrowWindowKeepsTheToolbarOffTheWindowButtons) {
    MirrorWindow& window = shown();
    window.resize(230, 230 * sourceHeight / sourceWidth);
    ASSERT_TRUE(test::qtUntil([&] { return window.width() == 230; }, 5)) << window.width();
    ASSERT_TRUE(pointerAt(window.mapToGlobal(QPoint(window.width() / 2, window.height() / 2))));
    ASSERT_TRUE(test::qtUntil([&] { return session->chrome().hovering(); }, 3));
    QWidget* capsuleView = session->chrome().capsule();
    const QRect capsule(capsuleView->mapTo(&window, QPoint()), capsuleView->size());
    EXPECT_TRUE(window.rect().contains(capsule)) << "the toolbar runs off the window";
    for (const QRect& button : window.buttonRects()) {
        EXPECT_FALSE(capsule.intersects(button)) << "the toolbar covers a window button";
        const QPoint centre = window.mapToGlobal(button.center());
        ASSERT_TRUE(pointerAt(centre));
        QWidget* hit = QApplication::widgetAt(centre);
        EXPECT_FALSE(hit && (hit == capsuleView || capsuleView->isAncestorOf(hit))) << "the toolbar takes the click";
    }
}

// A size asked of the window manager that the picture's shape would carry off the screen ends at the
// largest shape that fits, on the screen.
TEST_F(MirrorContract, ResizeInThePicturesShapeNeverRunsOffTheScreen) {
    MirrorWindow& window = shown();
    const QRect area = window.screen()->availableGeometry();
    const QSize before = window.size();
    ASSERT_TRUE(xdo->run({"windowsize", std::to_string(window.winId()), "1200", "1000"}));
    const auto fits = [&] {
        return window.size() != before && window.height() <= area.height() && window.width() <= area.width() &&
               std::abs(double(window.width()) / window.height() - double(sourceWidth) / sourceHeight) < 0.01;
    };
    EXPECT_TRUE(test::qtUntil(fits, 5)) << "resized to " << window.width() << "x" << window.height();
    EXPECT_EQ(window.height(), area.height()) << "the largest shape that fits is as tall as the screen";
    // And it stays on the screen: the window moves up rather than running off its bottom.
    EXPECT_TRUE(test::qtUntil([&] { return area.contains(window.frameGeometry()); }, 5))
        << "the frame " << window.frameGeometry().y() << "+" << window.frameGeometry().height() << " runs off a screen of "
        << area.y() << "+" << area.height();
}

// Dragging the right edge to the screen's side grows the picture's height with it: the window keeps
// on the screen rather than running off its bottom. It is on the screen once the window manager has
// ended the resize too, which may set the window's own moves aside as the hand lets go: at once, or
// after a hand that rests at the end of its drag, when the checks of the resize have long run their
// course.
TEST_F(MirrorContract, DraggingAnEdgeToTheLargestKeepsTheWindowOnTheScreen) {
    MirrorWindow& window = shown();
    const QRect area = window.screen()->availableGeometry();
    const auto onScreen = [&] { return area.contains(window.frameGeometry()); };
    const auto said = [&] {
        return "the frame " + std::to_string(window.frameGeometry().x()) + "," + std::to_string(window.frameGeometry().y()) +
               " " + std::to_string(window.frameGeometry().width()) + "x" + std::to_string(window.frameGeometry().height()) +
               " on a screen of " + std::to_string(area.y()) + "+" + std::to_string(area.height());
    };
    for (const bool rests : {false, true}) {
        SCOPED_TRACE(rests ? "a hand that rests before it lets go" : "a steady hand");
        // Low on the screen, with room below it for this size only; a new size each round, so the
        // window's checks begin again.
        const QRect low(area.left() + 100, area.top() + 150, rests ? 330 : 300, rests ? 440 : 400);
        window.setGeometry(low);
        // Dragged from where the X server has the window, which Qt's geometry runs ahead of.
        ASSERT_TRUE(test::qtUntil([&] { return test::serverGeometry(window) == low && window.geometry() == low; }, 5))
            << "never took the frame asked: the X server has the window at y=" << test::serverGeometry(window).y() << " "
            << test::serverGeometry(window).height() << " high";
        const QPoint from = window.mapToGlobal(QPoint(window.width() - 2, window.height() / 3));
        const QPoint to(area.right(), from.y());
        if (!rests) {
            ASSERT_TRUE(drag(from, to));
        } else {
            ASSERT_TRUE(pointerAt(from) && xdo->run({"mousedown", "1"}));
            bool moved = test::qtUntil([] { return QGuiApplication::mouseButtons() != Qt::NoButton; }, 3);
            for (int i = 1; moved && i <= 12; ++i) moved = pointerAt(from + (to - from) * i / 12);
            // The hand rests with the button down, longer than the window goes on checking its place
            // after its last resize (a second and a half): what is tested is a span of the person's,
            // not a wait for the window.
            if (moved) test::qtUntil([] { return false; }, 2.5);
            ASSERT_TRUE(xdo->run({"mouseup", "1"}));
            ASSERT_TRUE(moved);
        }
        EXPECT_TRUE(test::qtUntil([&] { return onScreen() && window.height() > area.height() / 2; }, 5)) << said();
        // Set aside off the screen by the window manager ending the resize, it comes back.
        if (test::qtUntil([&] { return !onScreen(); }, 1.8)) {
            EXPECT_TRUE(test::qtUntil(onScreen, 5)) << "left off the screen after the drag: " << said();
        }
        park();
    }
}

// Each edge of the window grips as far in as its grip reaches, as a frame's edge would: a drag
// from the innermost pixel of the grip on any side resizes the window.
TEST_F(MirrorContract, EachEdgeGripsAsFarInAsItsGripReaches) {
    MirrorWindow& window = shown();
    const int in = 4 - 1;  // the grip: the outermost four points of each side
    struct Case {
        const char* edge;
        std::function<QPoint()> at;  // in the window, in points
        QPoint by;
    };
    const std::vector<Case> cases{
        {"left", [&] { return QPoint(in, window.height() / 2); }, QPoint(30, 0)},
        {"right", [&] { return QPoint(window.width() - 1 - in, window.height() / 2); }, QPoint(-30, 0)},
        {"top", [&] { return QPoint(window.width() / 2, in); }, QPoint(0, 30)},
        {"bottom", [&] { return QPoint(window.width() / 2, window.height() - 1 - in); }, QPoint(0, -30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        const QSize before = window.size();
        const QPoint from = window.mapToGlobal(c.at());
        ASSERT_TRUE(drag(from, from + c.by));
        EXPECT_TRUE(test::qtUntil([&] { return window.size() != before; }, 5))
            << "a drag from " << c.at().x() << "," << c.at().y() << " of a " << before.width() << "x" << before.height()
            << " window left its size";
        park();
        test::qtUntil([&] { return QGuiApplication::mouseButtons() == Qt::NoButton; }, 3);
    }
}

// A window moved right after a resize stays where it was moved, even past the screen's bottom:
// the window's own checks after a resize bring back only what the resize carried off, never a
// place a person chose through the window manager, another client asked, or a move asked of the
// toolkit.
TEST_F(MirrorContract, AWindowMovedRightAfterAResizeStaysWhereItWasMoved) {
    MirrorWindow& window = shown();
    const QRect area = window.screen()->availableGeometry();
    const double ratio = window.windowHandle()->devicePixelRatio();  // xdotool counts the server's pixels
    const auto device = [&](int points) { return std::to_string(std::lround(points * ratio)); };
    const auto text = [](QRect r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    enum class Mover { person, client, toolkit };
    int round = 0;
    for (const Mover mover : {Mover::person, Mover::client, Mover::toolkit}) {
        SCOPED_TRACE(mover == Mover::person ? "dragged with Alt through the window manager"
                     : mover == Mover::client ? "moved by another client"
                                              : "moved through the toolkit");
        // A new size in the picture's shape each round, so the window's checks begin again.
        const QRect sized = ++round % 2 ? QRect(area.left() + 100, area.top() + 40, 300, 400)
                                        : QRect(area.left() + 100, area.top() + 40, 330, 440);
        window.setGeometry(sized);
        ASSERT_TRUE(test::qtUntil([&] { return test::serverGeometry(window) == sized && window.geometry() == sized; }, 5))
            << "never took " << text(sized) << ": " << text(test::serverGeometry(window));
        // Half of it below the screen's bottom.
        const QPoint low(sized.x() + 60, area.bottom() - sized.height() / 2);
        if (mover == Mover::person) {
            const QPoint grip = window.mapToGlobal(QPoint(sized.width() / 2, sized.height() / 2));
            ASSERT_TRUE(xdo->run({"keydown", "alt"}));
            const bool dragged = xdo->drag(pixels(grip), pixels(grip + (low - sized.topLeft())), 12);
            ASSERT_TRUE(xdo->run({"keyup", "alt"}));
            ASSERT_TRUE(dragged);
        } else if (mover == Mover::client) {
            ASSERT_TRUE(xdo->run({"windowmove", std::to_string(window.winId()), device(low.x()), device(low.y())}));
        } else {
            window.move(low);
        }
        ASSERT_TRUE(test::qtUntil([&] { return test::serverGeometry(window).topLeft() == low; }, 5))
            << "the move never landed: " << text(test::serverGeometry(window));
        // The checks run on for a moment after a resize: the window is not moved back meanwhile.
        EXPECT_FALSE(test::qtUntil([&] { return test::serverGeometry(window).topLeft() != low; }, 1.8))
            << "moved back to " << text(test::serverGeometry(window));
        park();
    }
    // Moved by another client while the window manager had yet to apply a frame the window asked: the
    // frame's size at the other place is the mover's, once the window has waited its while for the
    // frame's own place.
    const QRect asked(area.left() + 100, area.top() + 40, 330, 440);  // a new size: the checks begin again
    const QPoint low(asked.x() + 60, area.bottom() - asked.height() / 2);
    {
        const test::HeldWindowManager busy;
        window.setGeometry(asked);
        ASSERT_TRUE(xdo->run({"windowmove", std::to_string(window.winId()), device(low.x()), device(low.y())}));
    }
    ASSERT_TRUE(test::qtUntil([&] { return test::serverGeometry(window) == QRect(low, asked.size()); }, 5))
        << "the move never landed after the frame asked: " << text(test::serverGeometry(window));
    EXPECT_FALSE(test::qtUntil([&] { return test::serverGeometry(window).topLeft() != low; }, 4.5))
        << "moved back to " << text(test::serverGeometry(window));
    park();
}

// A frame asked while the window manager is busy is the one the window ends at: the window's own
// check that brings it back onto the screen, made from the place the X server still has, must not
// land after the newer frame.
TEST_F(MirrorContract, AFrameAskedWhileTheWindowManagerIsBusyIsWhereTheWindowEnds) {
    MirrorWindow& window = shown();
    const QRect area = window.screen()->availableGeometry();
    const auto text = [](QRect r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    // Carried past the screen's bottom by another client, as a person's tool may.
    const QRect before = test::serverGeometry(window);
    const QPoint low(area.left() + 100, area.bottom() - before.height() / 2);
    const double ratio = window.windowHandle()->devicePixelRatio();  // xdotool counts the server's pixels
    ASSERT_TRUE(xdo->run({"windowmove", std::to_string(window.winId()), std::to_string(std::lround(low.x() * ratio)),
                          std::to_string(std::lround(low.y() * ratio))}));
    ASSERT_TRUE(test::qtUntil([&] { return test::serverGeometry(window).topLeft() == low; }, 5))
        << "never moved: " << text(test::serverGeometry(window));
    // In the picture's shape, well within the screen.
    const QRect asked(area.right() - 400, area.top() + 40, 300, 400);
    {
        const test::HeldWindowManager busy;
        window.setGeometry(asked);
        test::qtUntil([] { return false; }, 0.6);  // the window's checks run meanwhile
    }
    EXPECT_TRUE(test::qtUntil([&] { return test::serverGeometry(window) == asked; }, 5))
        << "never took the frame asked: " << text(test::serverGeometry(window));
    // The checks run on for a moment after a resize: it is still there once they are done.
    test::qtUntil([] { return false; }, 1.8);
    EXPECT_EQ(text(test::serverGeometry(window)), text(asked));
}

// Dragging the bottom edge down near the screen's right side grows the picture's width with it:
// the window comes back flush with that side, moved by what it ran over and no more.
TEST_F(MirrorContract, DraggingTheBottomEdgeNearTheRightSideEndsFlushWithIt) {
    MirrorWindow& window = shown();
    const QRect area = window.screen()->availableGeometry();
    const QRect nearTheSide(area.right() - 340, area.top() + 40, 300, 400);
    window.setGeometry(nearTheSide);
    ASSERT_TRUE(test::qtUntil([&] { return test::serverGeometry(window) == nearTheSide && window.geometry() == nearTheSide; }, 5))
        << "never took the frame asked: the X server has the window at x=" << test::serverGeometry(window).x();
    const QPoint from = window.mapToGlobal(QPoint(window.width() / 2, window.height() - 2));
    ASSERT_TRUE(drag(from, QPoint(from.x(), area.bottom() - 40)));
    const auto flush = [&] { return window.width() > nearTheSide.width() + 40 && window.frameGeometry().right() == area.right(); };
    EXPECT_TRUE(test::qtUntil(flush, 5)) << "the frame " << window.frameGeometry().x() << "+" << window.frameGeometry().width()
                                         << " ends at " << window.frameGeometry().right() << " on a screen whose right side is "
                                         << area.right();
    park();
}

}  // namespace
}  // namespace tandril
