#include "mirror/MirrorWindowChecks.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "mirror/MirrorChecks.h"
#include "mirror/input/MirrorInput.h"
#include "mirror/input/MirrorSplitLayout.h"
#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorStatusPill.h"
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

void mirrorChromeSelfTest() {
    // Status by exception: progress shows nothing, states the user should notice show short pills.
    mirrorPrecondition(!mirrorStatusPill("Receiving 1600 \u00D7 2560 H.264"));
    mirrorPrecondition(!mirrorStatusPill("Unknown frame type: 120"));
    mirrorPrecondition(mirrorStatusPill("Waiting for Android on TCP 47688") == "Waiting for Android");
    mirrorPrecondition(mirrorStatusPill("Android disconnected") == "Disconnected");
    mirrorPrecondition(mirrorStatusPill("Listener failed: POSIXErrorCode(rawValue: 48)") == "Couldn\u2019t start Mirror");
    mirrorPrecondition(!mirrorStatusPill(std::string(33, 'x')) && mirrorStatusPill(std::string(32, 'x')));
    for (const char* message : {"Unlock your Android and choose Start now to share its screen (within 2 minutes).",
                                "Android connected \u00B7 authenticating", "Vavero Zozazu handshake failed",
                                "Invalid stream dimensions", "Waiting for Android on TCP 47688"}) {
        const auto pill = mirrorStatusPill(message);
        mirrorPrecondition(pill.has_value(), message);
        int words = 0;
        bool inWord = false;
        for (char ch : *pill) {
            if (ch == ' ') inWord = false;
            else if (!inWord) inWord = true, ++words;
        }
        mirrorPrecondition(words <= 4 && pill->find("\u00B7") == std::string::npos, message);
    }
    // Input hints.
    const auto ready = MirrorInputCapability::parse(Bytes{0x75, 1, 1, 0, 0, 0, 1, 0x02, 0x1C, 0x04, 0x92});
    const auto off = MirrorInputCapability::parse(Bytes{0x75, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    const MirrorInputPresentation typing{ready, true, 1, MirrorInputFeatures(0x01)};
    const MirrorInputPresentation plain{ready, true, 1, MirrorInputFeatures(0x05)};
    const MirrorInputPresentation blocking{off, false, 1, MirrorInputFeatures(0x01)};
    mirrorPrecondition(typing.hint().has_value() && !plain.hint() && blocking.hint().has_value() && blocking.hintSteps());

    // The pills sit in the middle of a 1100 x 688 chrome, their text centred or beside the spinner.
    auto defaults = std::make_shared<UserDefaults>(identifiers::appIdentifier() + ".mirror",
                                                   std::make_shared<FileDefaultsStore>());
    const auto previous = defaults->boolValue(MirrorChromeView::typingTipKey);
    for (const char* text : {"Connecting\u2026", "Waiting for Android", "Allow on Android", "Disconnected",
                             "Couldn\u2019t connect", "Screen sharing paused", "Couldn\u2019t start Mirror"}) {
        MirrorChromeView chrome(QRect(0, 0, 1100, 688), false, defaults);
        chrome.setStatus(std::string(text));
        const auto geometry = chrome.statusGeometry();
        mirrorPrecondition(std::fabs(geometry.pill.center().x() - 550) <= 1 && std::fabs(geometry.pill.center().y() - 344) <= 1, text);
        const double offset = geometry.text.center().x() - geometry.pill.center().x();
        const double expected = mirrorStatusPillIsBusy(text) ? 12 : 0;
        mirrorPrecondition(std::fabs(offset - expected) <= 1, text);
    }
    // The typing tip shows once per user.
    defaults->remove(MirrorChromeView::typingTipKey);
    {
        MirrorChromeView chrome(QRect(0, 0, 760, 480), false, defaults);
        chrome.setInput(typing);
        mirrorPrecondition(chrome.tipState().pill == QString::fromStdString(*typing.hint()) && chrome.tipState().button);
        mirrorPrecondition(defaults->boolValue(MirrorChromeView::typingTipKey) == true);
        chrome.setInput(MirrorInputPresentation{});
        chrome.setInput(typing);
        mirrorPrecondition(chrome.tipState().pill.isEmpty() && chrome.tipState().button);
        chrome.setInput(blocking);
        mirrorPrecondition(chrome.tipState().pill == QString::fromStdString(*blocking.hint()) && !chrome.tipState().button);
    }
    // What assistive technologies are shown of the hint.
    {
        MirrorChromeView chrome(QRect(0, 0, 760, 480), false, defaults);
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
        mirrorPrecondition(chrome.toolbar().navAvailable && chrome.capsule() && !chrome.capsule()->isHidden());
    }
    if (previous) {
        defaults->set(MirrorChromeView::typingTipKey, *previous);
    } else {
        defaults->remove(MirrorChromeView::typingTipKey);
    }
    std::printf("%s\n", "Mirror chrome checks PASS: status by exception, short pills, input hints, centred pills, one-time typing tip, accessibility visibility");
    std::fflush(stdout);
}

}  // namespace tandril::mirror
