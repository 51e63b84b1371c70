#include "app/views/StatusPanelController.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <limits>
#include <filesystem>

#include "app/mic/PhoneMicArea.h"
#include "app/model/BridgeModel.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/style/PellionGlyph.h"
#include "app/style/PellionStyle.h"
#include "app/views/BridgeModelMenuSource.h"
#include "app/views/DeviceMenu.h"
#include "app/views/StatusNotifierItem.h"
#include "platform/common/Identifiers.h"
#include "platform/display/DesktopSession.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "app/views/StatusPanelGeometry.h"
#include "app/views/StatusPanelTrace.h"

namespace tandril {

using StatusPanelTrace::Event;
using StatusPanelTrace::record;

namespace {

const QColor lightGlyph(0xf2, 0xf2, 0xf2);
const QColor darkGlyph(0x1f, 0x1f, 0x1f);

// What the item says while the phone's microphone is on, and its name for a screen reader then.
const char* const microphoneOnTip = "Phone microphone on";
const char* const microphoneOnTitle = "Tandril, Phone microphone on";

// The app glyph for the bar in `tint` (trays do not tint a monochrome image themselves), with the
// microphone mark in the corner of its square while the phone's microphone is on.
QIcon glyph(const QColor& tint, bool microphone) {
    const TemplateImage image = PellionGlyph::trayImage(18, microphone);
    QPixmap pixmap = QPixmap::fromImage(image.tinted(tint));
    pixmap.setDevicePixelRatio(image.scale);
    return QIcon(pixmap);
}

double luminance(const QColor& colour) {
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

// The glyph that stands out more on `background`: past this luminance black contrasts more than
// white does.
QColor tintFor(const QColor& background) { return luminance(background) > 0.179 ? darkGlyph : lightGlyph; }

// What the tray shows behind the item: the corners of its rectangle, where the glyph never draws.
std::optional<QColor> trayBackground(const QRect& item) {
    QScreen* screen = QGuiApplication::screenAt(item.center());
    if (!screen) return std::nullopt;
    const QRect local = item.translated(-screen->geometry().topLeft());
    const QImage shot = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
    if (shot.width() < 3 || shot.height() < 3) return std::nullopt;
    int red = 0, green = 0, blue = 0;
    for (const QPoint corner : {QPoint(1, 1), QPoint(shot.width() - 2, 1), QPoint(1, shot.height() - 2),
                                QPoint(shot.width() - 2, shot.height() - 2)}) {
        const QColor colour = shot.pixelColor(corner);
        red += colour.red();
        green += colour.green();
        blue += colour.blue();
    }
    return QColor(red / 4, green / 4, blue / 4);
}

// The glyph as a symbolic icon in the app's own icon folder, which the tray is told of: a tray that
// follows the icon theme draws it in its bar's foreground colour. The folder, or none when it
// cannot be written.
std::optional<std::string> writeSymbolicIcon(const std::string& name, bool microphone) {
    const std::filesystem::path folder = paths::applicationSupport() / "icons";
    const std::filesystem::path file = folder / "hicolor" / "scalable" / "apps" / (name + ".svg");
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    QString data;
    const QPainterPath outline = PellionGlyph::outline(microphone);
    for (int i = 0; i < outline.elementCount(); ++i) {
        const QPainterPath::Element e = outline.elementAt(i);
        const auto at = [](const QPainterPath::Element& p) { return QString::number(p.x, 'f', 3) + " " + QString::number(p.y, 'f', 3); };
        if (e.isMoveTo()) data += "M" + at(e) + " ";
        else if (e.isLineTo()) data += "L" + at(e) + " ";
        else if (e.isCurveTo() && i + 2 < outline.elementCount()) {
            data += "C" + at(e) + " " + at(outline.elementAt(i + 1)) + " " + at(outline.elementAt(i + 2)) + " ";
            i += 2;
        }
    }
    const QString svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
                        "<path fill=\"#2e3436\" fill-rule=\"" +
                        QString(outline.fillRule() == Qt::WindingFill ? "nonzero" : "evenodd") + "\" d=\"" + data.trimmed() +
                        "\"/></svg>\n";
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly) || out.write(svg.toUtf8()) < 0 || !out.commit()) return std::nullopt;
    return folder.string();
}

void notYetWindow(const std::string& what) {
    static const Logger logger("app", "device-menu");
    logger.info(what + " is not part of this build");
}

}  // namespace

KeyablePanel::KeyablePanel(StatusPanelController& controller)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), controller_(controller) {
    setWindowTitle("Tandril");
    // The window glass is the panel's backdrop, from the app's wallpaper theme.
    pellionWindowGlass(this);
}

void KeyablePanel::keyPressEvent(QKeyEvent* event) {
    // Ctrl+W closes it as every window of the app closes.
    const bool closeKey = event->key() == Qt::Key_W && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    if (event->key() == Qt::Key_Escape || closeKey) {
        controller_.escapePressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool KeyablePanel::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && isVisible()) controller_.resignedKey();
    return QWidget::event(event);
}

void KeyablePanel::closeEvent(QCloseEvent* event) {
    controller_.willClose();
    QWidget::closeEvent(event);
}

namespace {

// A clear window that takes the clicks on the area it covers and hands them on; it never takes
// the keyboard.
class OutsideClicks final : public QWidget {
public:
    explicit OutsideClicks(std::function<void()> pressed)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
          pressed_(std::move(pressed)) {
        setWindowTitle("Tandril click catcher");
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (pressed_) pressed_();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
    }

private:
    std::function<void()> pressed_;
};

}  // namespace

namespace DeviceMenuWindow {

Made make(StatusPanelController& controller, std::shared_ptr<BridgeModel> model, const MenuWindows& windows) {
    auto* panel = new KeyablePanel(controller);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    DeviceMenuActions actions = windows.actions;
    if (!actions.showPairing) actions.showPairing = [] { notYetWindow("the pairing window"); };
    if (!actions.showFeedback) actions.showFeedback = [] { notYetWindow("the problem report window"); };
    if (!actions.showSettings)
        actions.showSettings = [](const std::optional<std::string>&) { notYetWindow("the settings window"); };
    if (!actions.showPermission)
        actions.showPermission = [](const std::string&, const std::optional<std::string>&) { notYetWindow("the permissions settings"); };
    actions.quit = [] { QCoreApplication::quit(); };
    auto source = std::make_shared<BridgeModelMenuSource>(std::move(model));
    source->notificationSettings = windows.notificationSettings;
    source->followUpdates(windows.updateNeedsAttention, windows.updatesChanged);
    auto* host = new DeviceMenu(std::move(source), std::move(actions), panel);
    layout->addWidget(host);
    return {panel, host};
}

QSize size(const DeviceMenu& host) {
    const QSize wanted = host.sizeHint();
    return {std::min(wanted.width(), 720), std::min(wanted.height(), 10'000)};
}

}  // namespace DeviceMenuWindow

StatusPanelController::StatusPanelController(std::shared_ptr<BridgeModel> model, const MenuWindows& windows)
    : model_(std::move(model)) {
    statusItem_ = std::make_unique<QSystemTrayIcon>();
    const auto made = DeviceMenuWindow::make(*this, model_, windows);
    panel_.reset(made.panel);
    host_ = made.host;
    // The model asks whether the device menu is on screen: a failed start it shows is then not
    // also a desktop notification.
    model_->orchestration().panelVisible = [panel = QPointer<QWidget>(panel_.get())] {
        return panel && panel->isVisible();
    };
    const std::string iconName = identifiers::appIdentifier() + "-symbolic";
    const auto icons = writeSymbolicIcon(iconName, false);
    if (icons && writeSymbolicIcon(microphoneIconName(), true)) {
        // The tray's threads: the click and the answer go to the main thread, and nowhere once
        // this is gone.
        notifier_ = StatusNotifierItem::start(
            {identifiers::appIdentifier(), "Tandril", iconName, *icons},
            [this](int x, int y) {
                QMetaObject::invokeMethod(this, [this, x, y] {
                    clicked_ = onTheScreens(QPoint(x, y));
                    toggle();
                }, Qt::QueuedConnection);
            },
            [this](bool watched) {
                QMetaObject::invokeMethod(this, [this, watched] { trayAnswered(watched); }, Qt::QueuedConnection);
            });
    }
    if (!notifier_) trayAnswered(false);
    watchMicrophone();
}

std::string StatusPanelController::microphoneIconName() { return identifiers::appIdentifier() + "-microphone-symbolic"; }

// The phone's microphone counts as on while some phone's microphone link is live or silenced (a
// link that is starting, failed or refused is not on). The item says so as long as it lasts: the
// microphone mark with the glyph, and its tooltip.
void StatusPanelController::watchMicrophone() {
    microphoneWatch_ = model_->mic().linkStatus().sink([this](const auto& statuses) {
        bool on = false;
        for (const auto& [device, status] : statuses) {
            using Simple = PhoneMicLinkStatus::Simple;
            const auto* phase = std::get_if<Simple>(&status.phase);
            on = on || (phase && (*phase == Simple::live || *phase == Simple::silenced));
        }
        showMicrophone(on);
    });
}

void StatusPanelController::showMicrophone(bool on) {
    if (on == microphoneOn_) return;
    microphoneOn_ = on;
    // Routine, twice a recording: for whoever asks for debug lines.
    static const Logger logger("app", "status-item");
    logger.debug(on ? "status item shows the phone microphone on" : "status item shows the phone microphone off");
    if (notifier_)
        notifier_->show(on ? microphoneIconName() : identifiers::appIdentifier() + "-symbolic",
                        on ? microphoneOnTitle : "Tandril", on ? microphoneOnTip : "Tandril");
    paintItem();
}

// The XEmbed item as things stand, wherever it is painted from (the tray's answer, its background
// read, the microphone's changes): the glyph in the tray's tint, with the microphone mark while the
// phone's microphone is on, and the tooltip that goes with it. Until the tray has placed the item,
// the desktop's colour scheme (which the application palette follows) stands in for its background.
void StatusPanelController::paintItem() {
    const QColor tint = tint_.isValid() ? tint_ : tintFor(QGuiApplication::palette().color(QPalette::Window));
    statusItem_->setIcon(glyph(tint, microphoneOn_));
    lumo::setPlainToolTip(*statusItem_, microphoneOn_ ? microphoneOnTip : "Tandril");
}

// Whether a StatusNotifierItem tray took our item; without one, the desktop's own tray if any.
// With neither at the start, both are waited for: the notifier item registers once a watcher comes,
// and the toolkit docks its icon in an XEmbed tray that comes later; the first to come keeps it.
void StatusPanelController::trayAnswered(bool watched) {
    if (watched) {
        if (notified_ || !notifier_) return;
        notified_ = true;
        // The icon waiting for an XEmbed tray gives way.
        statusItem_->hide();
        record(Event::statusButtonReady);
        return;
    }
    if (statusItem_->isVisible()) return;
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    if (tray) notifier_.reset();
    record(tray ? Event::statusButtonReady : Event::statusButtonMissing);
    // The tray's background is read once it has placed the item; the scheme's tint till then.
    tint_ = tintFor(QGuiApplication::palette().color(QPalette::Window));
    paintItem();
    QObject::connect(statusItem_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Each click toggles, however quickly it follows the last: the tray reports a second click
        // within the double-click time as a double click.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) toggle();
    });
    statusItem_->show();
    matchTrayBackground();
}

// Trays say nothing about their colour, and Qt does not tell when the tray has docked the item:
// until then its geometry is where the hidden window was made. Once the item has moved from
// there, the background behind it is read once and the glyph tinted to stand out on it.
void StatusPanelController::matchTrayBackground(int attempt, std::optional<QRect> first) {
    const auto item = itemRectangle();
    if (!first) first = item.value_or(QRect());
    if (item && *item != *first) {
        if (const auto background = trayBackground(*item)) {
            const QColor tint = tintFor(*background);
            if (tint != tint_) {
                tint_ = tint;
                paintItem();
            }
            static const Logger logger("app", "status-panel");
            logger.info(std::string("status item tint ") + (tint_ == darkGlyph ? "dark" : "light") + " on " +
                        background->name().toStdString());
        }
        return;
    }
    if (attempt >= 40) return;  // a tray without geometry (a notifier host) keeps the scheme's tint
    QTimer::singleShot(250, this, [this, attempt, first] { matchTrayBackground(attempt + 1, first); });
}

StatusPanelController::~StatusPanelController() {
    model_->orchestration().panelVisible = [] { return false; };
    if (animation_) animation_->stop();
    statusItem_->hide();
}

bool StatusPanelController::panelVisible() const { return panel_->isVisible(); }
QWidget* StatusPanelController::panel() const { return panel_.get(); }

void StatusPanelController::toggle() {
    record(Event::buttonToggle);
    if (panel_->isVisible()) close();
    else open();
}

void StatusPanelController::show() {
    record(Event::showRequested);
    open();
}

// The toolkit's icon counts once an XEmbed tray holds it; before that it only waits for one.
bool StatusPanelController::hasItem() const {
    return notified_ || (statusItem_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable());
}

// Any process on the bus may say where a click was: a place off every screen is taken to the
// nearest point of the desktop's screens.
QPoint StatusPanelController::onTheScreens(QPoint point) {
    QRect desktop;
    for (const QScreen* screen : QGuiApplication::screens()) desktop |= screen->geometry();
    if (desktop.isEmpty()) return point;
    return {std::clamp(point.x(), desktop.left(), desktop.right()), std::clamp(point.y(), desktop.top(), desktop.bottom())};
}

QRect StatusPanelController::barUnder(QPoint point) {
    const QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) return QRect(point, QSize(1, 1));
    const QRect full = screen->geometry(), area = screen->availableGeometry();
    if (point.y() < area.top()) return QRect(point.x(), full.top(), 1, area.top() - full.top());
    if (point.y() > area.bottom()) return QRect(point.x(), area.bottom() + 1, 1, full.bottom() - area.bottom());
    return QRect(point, QSize(1, 1));
}

std::optional<QRect> StatusPanelController::itemRectangle() const {
    if (notified_) {
        if (clicked_) return barUnder(*clicked_);
        // Opened before any click (from the app list): under the bar at the right of the main
        // screen, where the status area is, as the window without a tray opens.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect full = screen->geometry(), area = screen->availableGeometry();
            return QRect(area.x() + area.width() - 1, full.y(), 1, std::max(1, area.y() - full.y()));
        }
        return std::nullopt;
    }
    const QRect item = statusItem_->geometry();
    if (item.isValid() && !item.isEmpty()) return item;
    return std::nullopt;
}

void StatusPanelController::open() {
    record(Event::openRequested);
    if (!hasItem()) {
        record(Event::openNoButton);
        openWindow();
        return;
    }
    const auto item = itemRectangle();
    record(item ? Event::buttonWindowVisible : Event::buttonWindowHidden);
    // A tray that tells no geometry: the click happened under the pointer.
    const QRect button = item ? *item : QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(button.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const std::optional<QRect> full = screen ? std::optional<QRect>(screen->geometry()) : std::nullopt;
    const std::optional<QRect> area = screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt;
    // The phones report their permissions afresh while the panel is open.
    if (model_) model_->devicePermissions().refresh();
    host_->refresh();
    const QSize size = DeviceMenuWindow::size(*host_);
    // Any process on the bus may say where a click was: the bar's bottom edge of a point near the
    // end of the coordinates lies past what an int holds.
    const int barBottom = static_cast<int>(std::clamp<qint64>(qint64(button.y()) + button.height(),
                                                              std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    const QRect frame = StatusPanelGeometry::frame(button, barBottom, full, area, size);
    placed_ = frame;
    record(frame.intersects(area.value_or(button)) ? Event::geometryIntersectsScreen : Event::geometryOutsideScreen);

    if (animation_) animation_->stop();
    panel_->setFixedSize(frame.size());
    panel_->setGeometry(frame.translated(0, -slide));
    panel_->setWindowOpacity(0.0);
    // The shell tells the panel of no click on the desktop: a clear window under it over the
    // screen's area takes that click.
    if (notified_ && area && display::currentDesktopSession() == display::DesktopSession::wayland) {
        if (!outsideClicks_) outsideClicks_ = std::make_unique<OutsideClicks>([this] { close(); });
        outsideClicks_->setGeometry(*area);
        outsideClicks_->show();
        outsideClicks_->raise();
    }
    panel_->show();
    panel_->raise();
    panel_->activateWindow();

    auto* motion = new QPropertyAnimation(panel_.get(), "pos", panel_.get());
    motion->setDuration(motionMilliseconds);
    motion->setStartValue(frame.topLeft() - QPoint(0, slide));
    motion->setEndValue(frame.topLeft());
    motion->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(motion, &QPropertyAnimation::valueChanged, panel_.get(), [this, motion] {
        const double progress = motion->currentTime() / double(motionMilliseconds);
        panel_->setWindowOpacity(std::min(1.0, progress));
    });
    QObject::connect(motion, &QPropertyAnimation::finished, panel_.get(), [this] { panel_->setWindowOpacity(1.0); });
    animation_ = motion;
    motion->start(QAbstractAnimation::DeleteWhenStopped);

    record(panel_->isVisible() ? Event::orderedVisible : Event::orderedHidden);
    QPointer<QWidget> weakPanel = panel_.get();
    QTimer::singleShot(250, this, [this, weakPanel] {
        if (!weakPanel) return;
        record(panel_->isVisible() ? Event::settledVisible : Event::settledHidden);
        record(panel_->isActiveWindow() ? Event::settledKey : Event::settledNotKey);
        record(Event::settledOnActiveSpace);
        record(panel_->isVisible() ? Event::settledUnoccluded : Event::settledOccluded);
        record(panel_->windowOpacity() > 0 ? Event::settledAlphaVisible : Event::settledAlphaZero);
    });
    highlighted_ = true;
}

// No tray to hang from (GNOME without a notifier host, a bare window manager): the menu becomes a
// window of its own at the top right of the main screen, where such desktops keep their status
// area, and stays until it is closed; a window the person moved is shown again where they left it.
void StatusPanelController::openWindow() {
    if (!windowed_) {
        windowed_ = true;
        panel_->setWindowFlags(Qt::Window);
        panel_->setWindowTitle("Tandril");
    }
    if (model_) model_->devicePermissions().refresh();
    host_->refresh();
    const QSize size = DeviceMenuWindow::size(*host_);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && !panel_->isVisible()) {
        const QRect area = screen->availableGeometry();
        const QRect corner(area.x() + area.width() - 1, area.y(), 1, 1);
        placed_ = StatusPanelGeometry::frame(corner, area.y(), screen->geometry(), area, size);
        panel_->move(placed_.topLeft());
    }
    if (animation_) animation_->stop();
    panel_->setFixedSize(size);
    panel_->setWindowOpacity(1.0);
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    record(panel_->isVisible() ? Event::orderedVisible : Event::orderedHidden);
}

void StatusPanelController::close() {
    record(Event::closeRequested);
    if (outsideClicks_) outsideClicks_->hide();
    if (!panel_->isVisible()) {
        record(Event::closeAlreadyHidden);
        cleanUp();
        return;
    }
    if (animation_) animation_->stop();
    auto* fade = new QPropertyAnimation(panel_.get(), "windowOpacity", panel_.get());
    fade->setDuration(motionMilliseconds);
    fade->setStartValue(panel_->windowOpacity());
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, this, [this] {
        panel_->hide();
        record(Event::closed);
        panel_->setWindowOpacity(1.0);
        cleanUp();
    });
    animation_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void StatusPanelController::cleanUp() {
    highlighted_ = false;
    if (outsideClicks_) outsideClicks_->hide();
}

void StatusPanelController::escapePressed() {
    record(Event::escapeOrderedOut);
    if (animation_) animation_->stop();
    panel_->hide();
    cleanUp();
}

void StatusPanelController::resignedKey() {
    record(Event::resignedKey);
    if (windowed_) return;
    close();
}

void StatusPanelController::willClose() {
    record(Event::windowWillClose);
    cleanUp();
}

}  // namespace tandril
