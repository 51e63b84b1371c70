#include "mirror/MirrorReview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <cstdio>
#include <memory>
#include <vector>

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "mirror/input/MirrorInput.h"
#include "mirror/input/MirrorSplitLayout.h"
#include "mirror/media/H264Display.h"
#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorView.h"
#include "mirror/window/MirrorWindow.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril::mirror {

namespace {

void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// A widget drawn at twice its size in points.
QImage snapshot(QWidget& widget) {
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

void useScheme(const std::string& scheme) {
    lumo::LumoAppearance::setColorScheme(scheme == "dark" ? lumo::LumoColorScheme::dark : lumo::LumoColorScheme::light);
}

std::shared_ptr<UserDefaults> helperDefaults() {
    return std::make_shared<UserDefaults>(identifiers::appIdentifier() + ".mirror", std::make_shared<FileDefaultsStore>());
}

MirrorInputPresentation reviewInput(std::uint8_t status) {
    MirrorInputPresentation presentation;
    try {
        presentation.capability = MirrorInputCapability::parse(Bytes{0x75, 0x01, status, 0, 0, 0, 1, 0x02, 0x1C, 0x04, 0x92});
    } catch (const MirrorInputError&) {
    }
    presentation.ready = status == 1;
    presentation.session = 1;
    return presentation;
}

// The picture with its chrome, filling a root view.
struct Board final : QWidget {
    MirrorView* mirror = nullptr;
    MirrorChromeView* chrome = nullptr;
    void resizeEvent(QResizeEvent* event) override {
        if (mirror) mirror->setGeometry(rect());
        if (chrome) chrome->setGeometry(rect());
        QWidget::resizeEvent(event);
    }
};

}  // namespace

QImage mirrorAndroidScreen(QSize pixels, bool split) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double s = pixels.width() / (split ? 1280.0 : 540.0);
    auto rounded = [&](QRectF r, double radius, QColor colour) {
        QPainterPath path;
        path.addRoundedRect(QRectF(r.x() * s, r.y() * s, r.width() * s, r.height() * s), radius * s, radius * s);
        p.fillPath(path, colour);
    };
    auto text = [&](const QString& string, double x, double y, double size, QColor colour,
                    lumo::LumoFontWeight weight = lumo::LumoFontWeight::regular) {
        QFont font = lumo::LumoText::font(lumo::LumoType::body(), weight);
        font.setPixelSize(std::max(1, int(size * s)));
        p.setFont(font);
        p.setPen(colour);
        p.drawText(QPointF(x * s, y * s + QFontMetricsF(font).ascent()), string);
    };
    auto grey = [](double level) { return QColor::fromRgbF(float(level), float(level), float(level)); };
    auto white = [](double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); };
    if (!split) {
        QLinearGradient gradient(0, 0, 0, pixels.height());
        gradient.setColorAt(0, QColor::fromRgbF(0.16f, 0.20f, 0.33f));
        gradient.setColorAt(0.5, QColor::fromRgbF(0.55f, 0.42f, 0.47f));
        gradient.setColorAt(1, QColor::fromRgbF(0.93f, 0.70f, 0.55f));
        p.fillRect(image.rect(), gradient);
        text(QStringLiteral("9:41"), 24, 14, 15, Qt::white, lumo::LumoFontWeight::semibold);
        text(QStringLiteral("Saturday, October 24"), 40, 150, 17, white(0.85));
        text(QStringLiteral("9:41"), 36, 170, 86, Qt::white, lumo::LumoFontWeight::light);
        const QColor icons[] = {QColor(255, 59, 48), QColor(255, 149, 0), QColor(52, 199, 89), QColor(48, 176, 199),
                                QColor(88, 86, 214), QColor(255, 45, 85), QColor(255, 204, 0), QColor(175, 82, 222)};
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 4; ++column)
                rounded(QRectF(44 + 118 * column, 760 + 128 * row, 72, 72), 22, icons[4 * row + column]);
        rounded(QRectF(30, 1030, 480, 56), 28, white(0.85));
        text(QStringLiteral("Search"), 74, 1046, 18, QColor::fromRgbF(0, 0, 0, 0.5f));
        return image;
    }
    p.fillRect(image.rect(), grey(0.08));
    rounded(QRectF(0, 0, 634, 800), 0, Qt::white);
    text(QStringLiteral("Inbox"), 32, 40, 30, Qt::black, lumo::LumoFontWeight::bold);
    const QColor avatars[] = {QColor(88, 86, 214), QColor(255, 149, 0), QColor(52, 199, 89)};
    const char* senders[] = {"Ada", "Calendar", "Noor", "Photos", "Milo", "Travel"};
    for (int i = 0; i < 6; ++i) {
        const double y = 110 + 104 * i;
        rounded(QRectF(32, y, 52, 52), 26, avatars[i % 3]);
        text(QString::fromUtf8(senders[i]), 100, y + 2, 19, Qt::black, lumo::LumoFontWeight::semibold);
        text(QStringLiteral("Re: Tandril review notes for Monday"), 100, y + 30, 16, Qt::darkGray);
    }
    rounded(QRectF(646, 0, 634, 800), 0, Qt::white);
    rounded(QRectF(670, 24, 586, 48), 24, grey(0.89));
    text(QStringLiteral("tandril.app"), 698, 37, 17, Qt::darkGray);
    rounded(QRectF(670, 100, 586, 300), 18, QColor::fromRgbF(0.09f, 0.13f, 0.24f));
    text(QStringLiteral("Your Android, on your Mac"), 700, 330, 26, Qt::white, lumo::LumoFontWeight::semibold);
    for (int j = 0; j < 5; ++j) rounded(QRectF(670, 430 + 40 * j, 586 - 140 * (j % 2), 18), 9, grey(0.82));
    rounded(QRectF(637, 380, 6, 40), 3, grey(0.6));
    return image;
}

void mirrorUIReview(const std::string& folder) {
    QDir().mkpath(QString::fromStdString(folder));
    const QImage phone = mirrorAndroidScreen(QSize(1080, 2340), false);
    const QImage tablet = mirrorAndroidScreen(QSize(2560, 1600), true);
    auto defaults = helperDefaults();
    const std::string phoneReason = *MirrorSplitLayout{MirrorSplitAvailability::available, {}}.unavailableReason();
    struct ReviewState {
        const char* name;
        const char* state;
        QSizeF size;
        MirrorSizeF source;
        const QImage* image;
        bool pane;
        MirrorRectF crop;
        std::optional<std::string> status;
        MirrorInputPresentation input;
        bool splitAvailable;
        bool hover;
    };
    const std::vector<ReviewState> states = {
        {"controls", "controls", {380, 823.3333333333334}, {1080, 2340}, &phone, false, mirrorFullCrop, std::nullopt, reviewInput(1), false, true},
        {"connecting", "connecting", {380, 823.3333333333334}, {1080, 2340}, nullptr, false, mirrorFullCrop, std::string("Connecting\u2026"), {}, false, false},
        {"view-only", "view-only", {380, 823.3333333333334}, {1080, 2340}, &phone, false, mirrorFullCrop, std::nullopt, reviewInput(0), false, true},
        {"split-available", "split-available", {820, 512.5}, {2560, 1600}, &tablet, false, mirrorFullCrop, std::nullopt, reviewInput(1), true, true},
        {"split-pane-1", "split-panes", {400, 505}, {2560, 1600}, &tablet, true, {0, 0, 0.4953, 1}, std::nullopt, reviewInput(1), true, true},
        {"split-pane-2", "split-panes", {400, 505}, {2560, 1600}, &tablet, true, {0.5047, 0, 0.4953, 1}, std::nullopt, reviewInput(1), true, false},
    };
    for (const std::string scheme : {"light", "dark"}) {
        useScheme(scheme);
        for (std::size_t first = 0; first < states.size();) {
            std::vector<std::pair<std::unique_ptr<MirrorWindow>, std::string>> windows;
            std::size_t next = first;
            for (; next < states.size() && std::string(states[next].state) == states[first].state; ++next) {
                const ReviewState& state = states[next];
                const QSize size = state.size.toSize();
                std::unique_ptr<MirrorWindow> window(makeMirrorWindow(QRect(QPoint(-30000 - 1000 * int(windows.size()), -30000), size)));
                auto* board = new Board();
                board->resize(size);
                board->mirror = new MirrorView(std::make_shared<MirrorVideoLayer>(H264Display::defaultMainQueue()), board);
                board->mirror->setSourceSize(state.source);
                board->mirror->setCrop(state.crop);
                if (state.image) board->mirror->showReviewImage(*state.image);
                board->chrome = new MirrorChromeView(QRect(QPoint(), size), state.pane, defaults, board);
                window->setContentView(board);
                window->setContentAspectRatio(QSize(int(state.source.width * state.crop.width), int(state.source.height * state.crop.height)));
                window->setAttribute(Qt::WA_TransparentForMouseEvents);
                board->chrome->setSplit(state.splitAvailable, state.splitAvailable ? std::nullopt : std::optional<std::string>(phoneReason));
                board->chrome->setInput(state.input);
                board->chrome->setStatus(state.status);
                board->chrome->setHovering(state.hover, false);
                const QPoint away(-30000 - 1000 * int(windows.size()), -30000);
                window->move(away);
                window->show();  // far off every screen
                window->move(away);
                window->setButtonsVisible(state.hover);
                windows.emplace_back(std::move(window), state.name);
            }
            settle(200);
            for (auto& [window, name] : windows) {
                const std::string file = "mirror-" + name + "-" + scheme + ".png";
                const QImage image = snapshot(*window);
                if (image.isNull()) {
                    std::printf("capture failed %s: no picture\n", name.c_str());
                } else if (!image.save(QString::fromStdString(folder + "/" + file), "PNG")) {
                    std::printf("capture failed %s: cannot write %s\n", name.c_str(), file.c_str());
                } else {
                    std::printf("captured %s\n", file.c_str());
                }
                std::fflush(stdout);
                window->close();
            }
            first = next;
        }
    }
}

int mirrorChromeExport(const std::string& folder) {
    QDir().mkpath(QString::fromStdString(folder));
    auto defaults = helperDefaults();
    MirrorInputPresentation p0 = reviewInput(0);
    p0.ready = false;
    p0.features = MirrorInputFeatures(0x01);
    MirrorInputPresentation p1 = reviewInput(1);
    p1.features = MirrorInputFeatures(0x07);
    struct State {
        const char* name;
        std::optional<std::string> status;
        bool hover;
        std::optional<MirrorInputPresentation> input;
    };
    const State states[] = {
        {"waiting-consent", std::string("Allow on Android"), false, std::nullopt},
        {"connecting", std::string("Connecting\u2026"), false, std::nullopt},
        {"disconnected", std::string("Disconnected"), false, std::nullopt},
        {"failed", std::string("Couldn\u2019t start Mirror"), false, std::nullopt},
        {"controls-hint", std::nullopt, true, p0},
    };
    struct BoardSpec {
        const char* name;
        QSize size;
        std::optional<std::string> status;
        bool hover;
    };
    const BoardSpec boards[] = {
        {"board-portrait", {300, 700}, std::nullopt, true},
        {"board-waiting", {300, 700}, std::string("Allow on Android"), false},
        {"board-landscape", {520, 325}, std::nullopt, true},
    };
    auto write = [&](const QImage& image, const std::string& file) {
        if (image.isNull()) {
            std::fflush(stdout);
            std::exit(1);
        }
        image.save(QString::fromStdString(folder + "/" + file), "PNG");
    };
    for (const std::string scheme : {"light", "dark"}) {
        useScheme(scheme);
        for (const auto& state : states) {
            QWidget view;
            view.resize(760, 480);
            view.move(-20000, -20000);
            view.setAutoFillBackground(true);
            QPalette background = view.palette();
            background.setColor(QPalette::Window, QColor::fromRgbF(scheme == "light" ? 0.82f : 0.22f, scheme == "light" ? 0.82f : 0.22f,
                                                                 scheme == "light" ? 0.82f : 0.22f));
            view.setPalette(background);
            auto* chrome = new MirrorChromeView(QRect(0, 0, 760, 480), false, defaults, &view);
            if (state.input) chrome->setInput(*state.input);
            chrome->setStatus(state.status);
            chrome->setHovering(state.hover, false);
            view.show();
            view.move(-20000, -20000);
            settle(200);
            write(snapshot(view), std::string("mirror-") + state.name + "-" + scheme + ".png");
        }
    }
    for (const std::string scheme : {"light", "dark"}) {
        useScheme(scheme);
        for (const auto& board : boards) {
            std::unique_ptr<MirrorWindow> window(makeMirrorWindow(QRect(QPoint(-20000, -20000), board.size)));
            auto* root = new QWidget();
            root->resize(board.size);
            root->setAutoFillBackground(true);
            QPalette screen = root->palette();
            screen.setColor(QPalette::Window, lumo::LumoColor::mirrorScreen().resolve(lumo::LumoAppearance::colorScheme()));
            root->setPalette(screen);
            auto* chrome = new MirrorChromeView(QRect(QPoint(), board.size), false, defaults, root);
            window->setContentView(root);
            chrome->setInput(p1);
            chrome->setStatus(board.status);
            chrome->setHovering(board.hover, false);
            window->show();
            window->move(-20000, -20000);
            window->setButtonsVisible(board.hover);
            settle(200);
            write(snapshot(*window), std::string("mirror-") + board.name + "-" + scheme + ".png");
            std::string lights;
            for (const QRect& button : window->buttonRects()) {
                if (!lights.empty()) lights += " ";
                lights += '(';
                lights += std::to_string(button.x()) + ',' + std::to_string(button.y()) + ' ';
                lights += std::to_string(button.width()) + 'x' + std::to_string(button.height()) + ')';
            }
            std::printf("mirror-%s-%s: lights %s\n", board.name, scheme.c_str(), lights.c_str());
        }
    }
    std::printf("Mirror chrome export: %s\n", folder.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace tandril::mirror
