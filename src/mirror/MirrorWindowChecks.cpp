#include "mirror/MirrorWindowChecks.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "mirror/MirrorChecks.h"
#include "mirror/input/MirrorInput.h"
#include "mirror/input/MirrorSplitLayout.h"
#include "mirror/media/H264Display.h"
#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorGlass.h"
#include "mirror/window/MirrorStatusPill.h"
#include "mirror/window/MirrorView.h"
#include "mirror/input/MirrorInputBuffer.h"
#include "platform/input/KeyMapping.h"
#include "mirror/window/MirrorWindow.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "mirror/window/MirrorWindowRules.h"

namespace tandril::mirror {

namespace {

bool inside(const MirrorRectF& area, const MirrorRectF& frame) {
    constexpr double slack = 1e-9;
    return frame.x >= area.x - slack && frame.y >= area.y - slack && frame.maxX() <= area.maxX() + slack &&
           frame.maxY() <= area.maxY() + slack;
}

// A split-layout frame as the device writes it.
Bytes packet(std::uint8_t availability, const std::vector<std::tuple<int, int, int, int, std::string>>& panes) {
    Bytes out{0x78, 0x01, availability, static_cast<std::uint8_t>(panes.size())};
    for (const auto& [left, top, right, bottom, label] : panes) {
        for (int value : {left, top, right, bottom}) {
            mirrorPrecondition(value >= 0 && value <= 0xFFFF, "pane edge fits its field");
            out.push_back(static_cast<std::uint8_t>(value >> 8));
            out.push_back(static_cast<std::uint8_t>(value));
        }
        mirrorPrecondition(label.size() <= 0xFF, "label length fits its field");
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    return out;
}

MirrorSplitLayout parsed(const Bytes& frame) {
    try {
        return MirrorSplitLayout::parse(frame);
    } catch (const std::exception& error) {
        mirrorPrecondition(false, error.what());
    }
    return {};
}

void drainFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
}

}  // namespace

void mirrorTitleSelfTest() {
    mirrorPrecondition(mirrorWindowTitle(true, "Galaxy Tab S9") == "Galaxy Tab S9");
    mirrorPrecondition(mirrorWindowTitle(true, "Galaxy Z Fold8") == "Galaxy Z Fold8");
    mirrorPrecondition(mirrorWindowTitle(true, "\n\t") == "Tandril");
    mirrorPrecondition(mirrorWindowTitle(true, "A\nB").find('\n') == std::string::npos);
    mirrorPrecondition(mirrorWindowTitle(true, std::string(100, 'x')).size() < 100);
    mirrorPrecondition(mirrorWindowTitle(false, "Galaxy Tab S9") == "Tandril");
    std::printf("%s\n", "Mirror per-device window title checks PASS");
    std::fflush(stdout);
}

void mirrorGeometrySelfTest() {
    for (const MirrorSizeF source : {MirrorSizeF{2560, 1600}, MirrorSizeF{1600, 2560}, MirrorSizeF{2208, 1840}}) {
        for (const MirrorRectF area : {MirrorRectF{0, 0, 1440, 875}, MirrorRectF{-1920, 64, 1024, 704}}) {
            const MirrorRectF frame = mirrorInitialFrame(source, area, 108);
            mirrorPrecondition(inside(area, frame));
            mirrorPrecondition(std::fabs(frame.width / (frame.height - 108) - source.width / source.height) < 0.000001);
            const MirrorRectF video = videoFrame({0, 0, frame.width, frame.height - 108}, source, mirrorFullCrop);
            mirrorPrecondition(std::fabs(video.width - frame.width) < 0.000001 &&
                               std::fabs(video.height - (frame.height - 108)) < 0.000001);
        }
    }
    // Crop origins, in our top-left coordinates: the top half of a tall picture starts at the top.
    const MirrorRectF square{0, 0, 100, 100};
    mirrorPrecondition(videoFrame(square, {100, 200}, {0, 0, 1, 0.5}) == (MirrorRectF{0, 0, 100, 200}));
    mirrorPrecondition(videoFrame(square, {100, 200}, {0, 0.5, 1, 0.5}) == (MirrorRectF{0, -100, 100, 200}));
    mirrorPrecondition(videoFrame(square, {200, 100}, {0, 0, 0.5, 1}) == (MirrorRectF{0, 0, 200, 100}));
    mirrorPrecondition(videoFrame(square, {200, 100}, {0.5, 0, 0.5, 1}) == (MirrorRectF{-100, 0, 200, 100}));

    const MirrorSplitLayout two = parsed(packet(0, {{0, 0, 4968, 10000, "Gmail"}, {5031, 0, 10000, 10000, "Chrome"}}));
    mirrorPrecondition(two.canSplit() && !two.unavailableReason());
    mirrorPrecondition(two.panes.size() == 2 && two.panes[0].label == "Gmail" && two.panes[1].label == "Chrome");
    mirrorPrecondition(std::fabs(two.panes[1].crop.x - 0.5031) < 0.00001);
    mirrorPrecondition(parsed(packet(0, {{0, 0, 10000, 10000, "Notes"}})).unavailableReason() ==
                       MirrorSplitLayout{MirrorSplitAvailability::available, {}}.unavailableReason());
    mirrorPrecondition(parsed(packet(1, {})).availability == MirrorSplitAvailability::unavailable &&
                       parsed(packet(1, {})).unavailableReason().has_value());
    mirrorPrecondition(MirrorSplitLayout::unknown().unavailableReason().has_value());
    for (const Bytes& bad : {Bytes{0x78, 0x01}, Bytes{0x78, 0x02, 0x00, 0x00}, Bytes{0x78, 0x01, 0x00, 0x07},
                             Bytes{0x78, 0x01, 0x00, 0x00, 0x09}, packet(0, {{5000, 0, 5000, 10000, ""}}),
                             packet(0, {{0, 0, 10001, 10000, ""}})}) {
        bool refused = false;
        try {
            (void)MirrorSplitLayout::parse(bad);
        } catch (const MirrorSplitLayoutError&) {
            refused = true;
        }
        mirrorPrecondition(refused);
    }

    const MirrorRectF usable{0, 0, 1440, 875};
    const auto frames = mirrorSplitFrames(two.panes, {1920, 1200}, usable, {720, 437}, 28);
    mirrorPrecondition(frames.size() == 2 && inside(usable, frames[0]) && inside(usable, frames[1]));
    mirrorPrecondition(frames[1].x > frames[0].maxX() && std::fabs(frames[0].y - frames[1].y) < 0.5);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& crop = two.panes[i].crop;
        mirrorPrecondition(std::fabs(frames[i].width / (frames[i].height - 28) - (crop.width * 1920) / (crop.height * 1200)) < 0.01);
    }
    const MirrorSplitLayout stacked = parsed(packet(0, {{0, 0, 10000, 5000, "Messages"}, {0, 5000, 10000, 10000, "Maps"}}));
    const auto tall = mirrorSplitFrames(stacked.panes, {1080, 2340}, usable, {1400, 900}, 28);
    mirrorPrecondition(tall.size() == 2 && inside(usable, tall[0]) && inside(usable, tall[1]));
    mirrorPrecondition(tall[1].maxY() < tall[0].y);
    const bool intersect = tall[0].x < tall[1].maxX() && tall[1].x < tall[0].maxX() && tall[0].y < tall[1].maxY() &&
                           tall[1].y < tall[0].maxY();
    mirrorPrecondition(!intersect);
    std::printf("%s\n", "Mirror geometry PASS: source-aspect initial fit, usable screen bounds, portrait/landscape/foldable, crop origins, split layout packet and pane placement");
    std::fflush(stdout);
}

void mirrorWindowLifetimeSelfTest() {
    mirrorPrecondition(QThread::currentThread() == QCoreApplication::instance()->thread());
    for (int n = 0; n < 6; ++n) {
        QPointer<MirrorWindow> weak;
        {
            MirrorWindow* window = makeMirrorWindow(QRect(80, 80, 320, 240));
            weak = window;
            mirrorPrecondition(!window->testAttribute(Qt::WA_DeleteOnClose));
            window->setWindowTitle(QStringLiteral("Mirror window lifetime test %1/6").arg(n + 1));
            auto* content = new QWidget();
            content->resize(320, 240);
            window->setContentView(content);
            window->show();
            drainFor(100);
            QScreen* screen = window->screen();
            const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
            const MirrorSizeF source = n % 2 == 0 ? MirrorSizeF{2560, 1600} : MirrorSizeF{1600, 2560};
            const MirrorRectF frame = mirrorInitialFrame(
                source, {double(area.x()), double(area.y()), double(area.width()), double(area.height())}, 22);
            window->setGeometry(QRectF(frame.x, frame.y, frame.width, frame.height).toRect());
            window->close();
            drainFor(250);
            mirrorPrecondition(!window->isVisible());
            window->setWindowTitle(QStringLiteral("Retained after close"));
            mirrorPrecondition(window->windowTitle() == QStringLiteral("Retained after close"));
            window->close();
            drainFor(100);
            window->deleteLater();  // the owner lets go
        }
        QElapsedTimer timer;
        timer.start();
        while (weak && timer.elapsed() < 5000) drainFor(20);
        mirrorPrecondition(!weak, "Closed window outlived its owner and animation cleanup");
    }
    std::printf("%s\n", "Mirror window lifetime PASS: shared factory, source resize, retained closed access, repeated close, owner release (6 cycles)");
    std::fflush(stdout);
}

void mirrorViewKeyboardSelfTest() {
    namespace W = MirrorInputWire;
    namespace F = MacModifierFlags;
    QWidget testWindow;
    testWindow.resize(540, 1170);
    bool testFocused = true;
    MirrorView view(std::make_shared<MirrorVideoLayer>(H264Display::defaultMainQueue()), &testWindow);
    view.setGeometry(testWindow.rect());
    view.focusOverride = [&testFocused] { return testFocused; };
    view.beep = [] {};
    mirrorPrecondition(view.focused());
    view.setSourceSize({540, 1170});

    MirrorInputBuffer buffer;
    std::vector<Bytes> sent;
    bool refuseAll = false;
    std::optional<std::uint8_t> refusedOperation;
    MirrorInputPresentation presentation{MirrorInputCapability::parse(Bytes{0x75, 1, 1, 0, 0, 0, 1, 0x02, 0x1C, 0x04, 0x92}),
                                         true, 1, MirrorInputFeatures(0x01)};
    view.onInput = [&](ByteView command, std::uint64_t session) {
        if (refuseAll || (refusedOperation && command.size() > 6 && command[6] == *refusedOperation)) return false;
        if (!buffer.enqueue(command, session, 0)) return false;
        sent.emplace_back(command.begin(), command.end());
        return true;
    };
    view.onResetInput = [&] { buffer.clearPending(); };
    auto update = [&] {
        buffer.configure(presentation);
        view.updateInput(presentation);
    };
    auto features = [&](std::optional<std::uint8_t> flags) {
        presentation.features = flags ? std::optional<MirrorInputFeatures>(MirrorInputFeatures(*flags)) : std::nullopt;
        update();
    };
    auto mark = [&](const QString& text) {
        view.setMarkedText(text, {static_cast<std::size_t>(text.size()), 0}, {MirrorTextRange::notFound, 0});
    };
    auto returnEvent = [](std::uint32_t flags, std::uint16_t code = MacKeyCode::returnKey) {
        MirrorKeyPress press;
        press.keyCode = code;
        press.flags = flags;
        press.shortcutKey = std::string("\r");
        press.selector = editingSelector(code == MacKeyCode::keypadEnter ? Qt::Key_Enter : Qt::Key_Return, flags);
        press.text = QStringLiteral("\r");
        return press;
    };
    auto compose = [](const char* text) { return *W::compose(1, text); };
    auto text = [](const char* value) { return *W::text(1, value); };
    auto since = [&](std::size_t count) { return std::vector<Bytes>(sent.begin() + static_cast<long>(count), sent.end()); };
    auto labelShown = [&] { return !view.composition().isHidden(); };
    const QString hieut = QStringLiteral("\u314E"), ha = QStringLiteral("\uD558"), han = QStringLiteral("\uD55C"),
                  geul = QStringLiteral("\uAE00"), ga = QStringLiteral("\uAC00");
    update();

    // Marked text stays local until the device can compose, then moves there once.
    mark(hieut);
    mirrorPrecondition(view.hasMarkedText() && sent.empty() && labelShown());
    mirrorPrecondition(buffer.enqueue(text("\uC55E"), 1, 0));
    features(0x05);
    mirrorPrecondition(view.marked() == hieut && buffer.pending().size() == 1);
    features(0x07);
    mirrorPrecondition(view.marked() == hieut && buffer.pending().size() == 2);
    mirrorPrecondition(sent == std::vector<Bytes>{compose("\u314E")} && !labelShown());
    features(0x03);
    mirrorPrecondition(view.marked() == hieut && sent.size() == 1 && buffer.pending().size() == 2);
    // One text command per committed syllable.
    mark(ha);
    mark(han);
    view.insertText(han);
    view.unmarkText();
    mirrorPrecondition(sent == std::vector<Bytes>{compose("\u314E"), compose("\uD558"), compose("\uD55C"), text("\uD55C")},
                       "one final commit per syllable");
    mark(geul);
    view.unmarkText();
    view.unmarkText();
    mirrorPrecondition(since(sent.size() - 2) == std::vector<Bytes>{compose("\uAE00"), text("\uAE00")});
    // A refused compose shows locally while the device still composes.
    mark(hieut);
    refuseAll = true;
    mark(ha);
    refuseAll = false;
    mirrorPrecondition(view.remoteComposing() && labelShown() && view.composition().text() == ha);
    // A reset without focus still ends the device's composition.
    testFocused = false;
    view.resetInput();
    mirrorPrecondition(!view.hasMarkedText() && buffer.pending() == std::deque<Bytes>{compose("")});
    testFocused = true;
    mark(han);
    features(0x05);
    mirrorPrecondition(!view.hasMarkedText() && sent.back() == compose(""));
    std::size_t count = sent.size();
    features(0x07);
    mirrorPrecondition(sent.size() == count);
    // Return and Enter against the features, the modifiers and refusals.
    mark(han);
    count = sent.size();
    for (std::uint16_t code : {MacKeyCode::returnKey, MacKeyCode::keypadEnter})
        mirrorPrecondition(!view.performSendShortcut(code, 0) && !view.performSendShortcut(code, F::shift));
    mirrorPrecondition(sent.size() == count && view.marked() == han);
    count = sent.size();
    view.insertText(han);
    view.doCommand("insertNewline:");
    mirrorPrecondition(since(count) == std::vector<Bytes>{text("\uD55C"), W::key(1, 66, 0)});
    mirrorPrecondition(!view.hasMarkedText());
    count = sent.size();
    view.keyDown(returnEvent(F::shift));
    mirrorPrecondition(since(count) == std::vector<Bytes>{W::key(1, 66, 1)});
    features(std::nullopt);
    buffer.clearPending();
    count = sent.size();
    mirrorPrecondition(!view.performSendShortcut(MacKeyCode::returnKey, 0) &&
                       !view.performSendShortcut(MacKeyCode::returnKey, F::shift));
    view.doCommand("insertNewline:");
    view.keyDown(returnEvent(F::shift));
    mirrorPrecondition(since(count) == std::vector<Bytes>{W::edit(1, 9, false), W::edit(1, 9, true)});
    features(0x0F);
    mark(han);
    count = sent.size();
    for (std::uint32_t mods : {F::shift, F::control, F::command, F::option, F::shift | F::control, F::shift | F::command,
                               F::shift | F::option})
        for (std::uint16_t code : {MacKeyCode::returnKey, MacKeyCode::keypadEnter})
            mirrorPrecondition(!view.performSendShortcut(code, mods));
    mirrorPrecondition(!view.performSendShortcut(0, 0) && !view.performSendShortcut(0, F::shift));
    mirrorPrecondition(sent.size() == count && view.marked() == han);
    for (std::uint16_t code : {MacKeyCode::returnKey, MacKeyCode::keypadEnter}) {
        for (std::uint32_t mods : {0u, F::capsLock}) {
            buffer.clearPending();
            mark(han);
            count = sent.size();
            mirrorPrecondition(view.performSendShortcut(code, mods));
            const std::vector<Bytes> sendAction{text("\uD55C"), W::action(1, W::Action::send)};
            mirrorPrecondition(since(count) == sendAction && !view.hasMarkedText());
            mirrorPrecondition(buffer.pending().size() >= 2 &&
                               std::vector<Bytes>(buffer.pending().end() - 2, buffer.pending().end()) == sendAction);
            count = sent.size();
            mirrorPrecondition(view.performSendShortcut(code, mods));
            mirrorPrecondition(since(count) == std::vector<Bytes>{W::action(1, W::Action::send)});
        }
    }
    features(0x27);
    for (std::uint16_t code : {MacKeyCode::returnKey, MacKeyCode::keypadEnter}) {
        for (const auto& [mods, action] : {std::pair<std::uint32_t, std::uint8_t>{0u, 8}, {F::capsLock, 8}, {F::shift, 9},
                                           {F::shift | F::capsLock, 9}}) {
            buffer.clearPending();
            mark(han);
            count = sent.size();
            mirrorPrecondition(view.performSendShortcut(code, mods));
            mirrorPrecondition(since(count) == std::vector<Bytes>{text("\uD55C"), W::action(1, action)} &&
                               !view.hasMarkedText());
            count = sent.size();
            view.keyDown(returnEvent(mods, code));
            mirrorPrecondition(since(count) == std::vector<Bytes>{W::action(1, action)});
        }
    }
    count = sent.size();
    view.keyDown(returnEvent(F::option));
    view.keyDown(returnEvent(F::control));
    mirrorPrecondition(since(count) == std::vector<Bytes>{W::action(1, 9), W::action(1, 9)});
    for (std::uint16_t code : {MacKeyCode::returnKey, MacKeyCode::keypadEnter}) {
        for (std::uint32_t mods : {0u, F::shift}) {
            buffer.clearPending();
            mark(geul);
            refuseAll = true;
            count = sent.size();
            mirrorPrecondition(view.performSendShortcut(code, mods));
            mirrorPrecondition(sent.size() == count && view.marked() == geul);
            refuseAll = false;
        }
    }
    buffer.clearPending();
    mark(geul);
    refusedOperation = W::opAction;
    count = sent.size();
    mirrorPrecondition(view.performSendShortcut(MacKeyCode::returnKey, 0));
    mirrorPrecondition(since(count) == std::vector<Bytes>{text("\uAE00")} && !view.hasMarkedText());
    refusedOperation.reset();
    mirrorPrecondition(view.performSendShortcut(MacKeyCode::returnKey, 0));
    mirrorPrecondition(since(count) == std::vector<Bytes>{text("\uAE00"), W::action(1, 8)});
    // A new capability epoch drops the marked text and the queue; the old epoch's compose is refused.
    mark(ga);
    presentation.capability = MirrorInputCapability::parse(Bytes{0x75, 1, 1, 0, 0, 0, 2, 0x02, 0x1C, 0x04, 0x92});
    update();
    mirrorPrecondition(!view.hasMarkedText() && buffer.pending().empty());
}

namespace {

// A presentation of capability status `status` (epoch 1; 1600 by 2560 only when ready to type).
MirrorInputPresentation chromeCheckState(std::uint8_t status, bool ready = true) {
    const std::uint8_t size = status == 1 ? 1 : 0;
    const Bytes frame{0x75, 1, status, 0, 0, 0, 1, static_cast<std::uint8_t>(0x06 * size),
                      static_cast<std::uint8_t>(0x40 * size), static_cast<std::uint8_t>(0x0A * size), 0};
    try {
        return MirrorInputPresentation{MirrorInputCapability::parse(frame), ready, 1, std::nullopt};
    } catch (const std::exception& error) {
        mirrorPrecondition(false, error.what());
        return {};
    }
}

// A distance in points as the failure texts write it: the shortest decimal, "3.0" for a whole one.
std::string points(double value) {
    char text[64];
    const auto [end, failed] = std::to_chars(text, text + sizeof text, value);
    std::string written(text, failed == std::errc() ? end : text);
    if (written.find_first_of(".en") == std::string::npos) written += ".0";
    return written;
}

}  // namespace

void mirrorChromeSelfTest() {
    // Status by exception: progress shows nothing, states the user should notice show short pills.
    const std::pair<const char*, const char*> statuses[] = {
        {"Receiving 1600 \u00D7 2560 H.264", nullptr},
        {"Unknown frame type: 120", nullptr},
        {"Unlock your Android and choose Start now to share its screen (within 2 minutes).", "Allow on Android"},
        {"Android connected \u00B7 authenticating", "Connecting\u2026"},
        {"Vavero Zozazu connected over Wi-Fi \u00B7 waiting for screen capture", "Connecting\u2026"},
        {"Screen capture ended", "Screen sharing paused"},
        {"Android disconnected", "Disconnected"},
        {"Vavero Zozazu handshake timed out", "Couldn\u2019t connect"},
        {"Pairing code mismatch \u00B7 connection closed", "Couldn\u2019t connect"},
        {"Listener failed: POSIXErrorCode(rawValue: 48)", "Couldn\u2019t start Mirror"},
    };
    for (const auto& [status, pill] : statuses)
        mirrorPrecondition(mirrorStatusPill(status) == (pill ? std::optional<std::string>(pill) : std::nullopt));
    for (const char* message : {"Unlock your Android and choose Start now to share its screen (within 2 minutes).",
                                "Android connected \u00B7 authenticating", "Vavero Zozazu handshake failed",
                                "Invalid stream dimensions", "Waiting for Android on TCP 47688"}) {
        const std::string pill = mirrorStatusPill(message).value_or("");
        int words = 0;
        bool inWord = false;
        for (char ch : pill) {
            if (ch == ' ') inWord = false;
            else if (!inWord) inWord = true, ++words;
        }
        mirrorPrecondition(words <= 4 && pill.find("\u00B7") == std::string::npos);
    }

    // Input hints follow the device's input capability.
    const MirrorInputPresentation empty;
    mirrorPrecondition(!empty.hint() && !empty.available());
    mirrorPrecondition(chromeCheckState(1).available() && !chromeCheckState(1).hint());
    mirrorPrecondition(!chromeCheckState(1, false).available() && !chromeCheckState(1, false).hint());
    const auto viewOnly = chromeCheckState(0);
    mirrorPrecondition(viewOnly.hint() == "View only");
    mirrorPrecondition(viewOnly.hintSteps() && viewOnly.hintSteps()->find("Tandril Input") != std::string::npos);
    mirrorPrecondition(chromeCheckState(2).hint() == "Unlock Android");
    mirrorPrecondition(chromeCheckState(3).hint().has_value());
    mirrorPrecondition(chromeCheckState(4).hint() == "View only");
    MirrorInputPresentation typing = chromeCheckState(1);
    typing.features = MirrorInputFeatures(0x01);

    // The pills sit in the middle of the main window's chrome, their text centred or beside the
    // spinner.
    const QRect mainChrome(0, 0, 1100, 688);
    auto defaults = std::make_shared<UserDefaults>(identifiers::appIdentifier() + ".mirror",
                                                   std::make_shared<FileDefaultsStore>());
    {
        MirrorChromeView chrome(mainChrome, false, defaults);
        for (const char* text : {"Connecting\u2026", "Waiting for Android", "Allow on Android", "Disconnected",
                                 "Couldn\u2019t connect", "Screen sharing paused", "Couldn\u2019t start Mirror"}) {
            chrome.setStatus(std::string(text));
            const auto geometry = chrome.statusGeometry();
            const QRectF pill(geometry.pill), label(geometry.text);
            mirrorPrecondition(std::fabs(pill.center().x() - 550) <= 1 && std::fabs(pill.center().y() - 344) <= 1,
                               std::string(text) + " pill not centred in the window");
            const double offset = label.center().x() - pill.center().x();
            const double expected = mirrorStatusPillIsBusy(text) ? 12 : 0;
            mirrorPrecondition(std::fabs(offset - expected) <= 1,
                               std::string(text) + " text off centre by " + points(offset - expected) + " pt");
        }
    }
    // The typing tip shows once per user, with what this user's defaults hold under its flag (of
    // whatever type) set aside meanwhile.
    const auto previous = defaults->object(MirrorChromeView::typingTipKey);
    defaults->remove(MirrorChromeView::typingTipKey);
    {
        MirrorChromeView chrome(mainChrome, false, defaults);
        chrome.setInput(typing);
        mirrorPrecondition(chrome.tipState().pill == QStringLiteral("Typing works best with Tandril Keyboard") &&
                               chrome.tipState().button,
                           "first typing tip should pop up once");
        chrome.setInput(empty);
        chrome.setInput(typing);
        mirrorPrecondition(chrome.tipState().pill.isEmpty() && chrome.tipState().button,
                           "typing tip must not pop up again; (?) keeps it");
        chrome.setInput(viewOnly);
        mirrorPrecondition(chrome.tipState().pill == QStringLiteral("View only") && !chrome.tipState().button,
                           "blocking hints still show and need no (?)");

        // What assistive technologies are shown of the hint. Shown, though off the screen, so the
        // accessibility state is the one a shown window gives.
        const MirrorInputPresentation plain = chromeCheckState(1);
        const MirrorInputPresentation& blocking = viewOnly;
        chrome.setAttribute(Qt::WA_DontShowOnScreen);
        chrome.show();
        chrome.setInput(plain);
        chrome.setHovering(true, false);
        mirrorPrecondition(chrome.hintWithheld());
        chrome.setInput(blocking);
        mirrorPrecondition(chrome.hintExposed());
        chrome.setStatus(std::string("Connecting\u2026"));
        mirrorPrecondition(chrome.hintWithheld());
        chrome.setStatus(std::nullopt);
        mirrorPrecondition(chrome.hintExposed());
        chrome.setHintShownUntil(-1e300);
        chrome.setHovering(false, false);
        mirrorPrecondition(chrome.hintWithheld());
        chrome.setHovering(true, false);
        mirrorPrecondition(chrome.hintExposed());
        chrome.setInput(typing);
        mirrorPrecondition(chrome.tipState().pill.isEmpty() && chrome.toolbar().tipAvailable && chrome.hintWithheld());
        chrome.setInput(plain);
        chrome.setHovering(false, false);
        // Faded out with the pointer gone, the capsule stays in the accessibility tree.
        QAccessibleInterface* capsule = QAccessible::queryAccessibleInterface(chrome.capsule());
        mirrorPrecondition(chrome.toolbar().navAvailable && chrome.capsule()->alpha() == 0 && !chrome.capsule()->isHidden() &&
                           capsule && !capsule->state().invisible);
    }
    std::printf("%s\n", "Mirror chrome checks PASS: status by exception, short pills, input hints, centred pills, one-time typing tip, accessibility visibility");
    std::fflush(stdout);
    if (previous) {
        defaults->setObject(MirrorChromeView::typingTipKey, *previous);
    } else {
        defaults->remove(MirrorChromeView::typingTipKey);
    }
}

}  // namespace tandril::mirror
