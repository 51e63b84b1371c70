#include "app/style/GlassWindows.h"

#include "app/style/PellionStyle.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoWindowGesture.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QCoreApplication>
#include <QCursor>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QDialog>
#include <QMenu>
#include <QPalette>
#include <QEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tandril {

using namespace lumo;

namespace {

// Presses that no control took reach the window: on its edges they resize it, on its top strip they
// move it, both through the window manager as its own frame would, once the pointer travels. An Escape that nothing in the
// window used (no field, no shortcut of the content's own) closes a panel.
class ChromeEvents : public QObject {
public:
    ChromeEvents(QWidget* window, bool escapeCloses) : QObject(window), window_(window), escapeCloses_(escapeCloses) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && escapeCloses_ && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                window_->close();
                return true;
            }
        }
        if (watched != window_) return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            return gesture_.pending() && gesture_.follow(*window_, move->globalPosition().toPoint(), move->buttons());
        }
        if (type == QEvent::MouseButtonRelease) gesture_.release();
        if (type != QEvent::MouseButtonPress) return false;
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton || !window_->windowFlags().testFlag(Qt::FramelessWindowHint)) return false;
        if (!window_->windowHandle() || window_->isMaximized() || window_->isFullScreen()) return false;
        const QPoint at = press->position().toPoint();
        const Qt::Edges edges = edgesAt(at);
        if (!edges && at.y() >= WindowChrome::stripHeight) return false;
        gesture_.press(*window_, press->globalPosition().toPoint(), edges);
        return true;
    }

private:
    Qt::Edges edgesAt(QPoint at) const {
        Qt::Edges edges;
        const int grip = WindowChrome::edgeGrip;
        if (window_->minimumWidth() != window_->maximumWidth()) {
            if (at.x() < grip) edges |= Qt::LeftEdge;
            if (at.x() >= window_->width() - grip) edges |= Qt::RightEdge;
        }
        if (window_->minimumHeight() != window_->maximumHeight()) {
            if (at.y() < grip) edges |= Qt::TopEdge;
            if (at.y() >= window_->height() - grip) edges |= Qt::BottomEdge;
        }
        return edges;
    }
    QWidget* window_;
    bool escapeCloses_;
    LumoWindowGesture gesture_;
};

// A decorated window learns its frame from the window manager only once it is shown: then it is
// centred once more with the frame counted, and left where the person puts it after that.
class CentreWithFrame : public QObject {
public:
    static constexpr const char* name = "centreWithFrame";
    explicit CentreWithFrame(QWidget* window) : QObject(window), window_(window) { setObjectName(name); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) && window_->isVisible() &&
            window_->frameGeometry() != window_->geometry()) {
            window_->removeEventFilter(this);
            deleteLater();
            QPointer<QWidget> target = window_;
            QTimer::singleShot(0, window_, [target] {
                if (target) centreOnPointerScreen(*target);
            });
        }
        return false;
    }

private:
    QWidget* window_;
};

// The ring over a Tab stop, a child laid over it that never takes the pointer.
class KeyboardFocusRing : public QWidget {
public:
    KeyboardFocusRing(QWidget& stop, double radius, double inset) : QWidget(&stop), stop_(stop), radius_(radius), inset_(inset) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        stop.installEventFilter(this);
        setGeometry(stop.rect());
        hide();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Resize: setGeometry(stop_.rect()); break;
            case QEvent::FocusIn: {
                const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
                if (why == Qt::TabFocusReason || why == Qt::BacktabFocusReason || why == Qt::ShortcutFocusReason) {
                    setGeometry(stop_.rect());
                    raise();
                    show();
                    stop_.setProperty(keyboardFocusProperty, true);
                }
                break;
            }
            case QEvent::FocusOut:
                hide();
                stop_.setProperty(keyboardFocusProperty, false);
                break;
            default: break;
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        LumoPaint::strokeInside(p, QRectF(rect()).adjusted(inset_, inset_, -inset_, -inset_), radius_, 2,
                                LumoEnvironment::of(&stop_).theme.keyIndicator());
    }

private:
    QWidget& stop_;
    double radius_, inset_;
};

// The house's check mark in a menu in place of the stock style's box: a checked item shows the
// check glyph in the menu's ink, an unchecked one nothing.
class HouseMenuStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox || !qobject_cast<const QMenu*>(widget)) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        if (!(option->state & State_On)) return;
        const QRectF box(option->rect);
        const double side = std::min({box.width(), box.height(), 14.0});
        const QRectF mark(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        const auto group = (option->state & State_Enabled) ? QPalette::Active : QPalette::Disabled;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        LumoSymbol::paint(*painter, mark, LumoSymbolName::statusCheck, LumoNumber::symbolWeightSemibold,
                          option->palette.color(group, QPalette::Text));
        painter->restore();
    }
};

QStyle* houseMenuStyle() {
    static QPointer<HouseMenuStyle> style;
    if (!style) {
        style = new HouseMenuStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

}  // namespace

void showKeyboardFocus(QWidget& stop, double radius, double inset) { new KeyboardFocusRing(stop, radius, inset); }

bool keyboardFocusShown(const QWidget& stop) { return stop.property(keyboardFocusProperty).toBool(); }

void houseMenu(QMenu& menu) {
    QMenu* target = &menu;
    const auto apply = [target] {
        const LumoEnvironment env = LumoEnvironment::of(target->parentWidget() ? target->parentWidget() : target);
        const QColor sheet = env.theme.color("color-float-sheet", LumoColor::floatSheet().resolve(env.colorScheme));
        const QColor wash = env.color(LumoColor::stateHover());
        const double a = wash.alphaF();
        const QColor hover = QColor::fromRgbF(float(wash.redF() * a + sheet.redF() * (1 - a)), float(wash.greenF() * a + sheet.greenF() * (1 - a)),
                                              float(wash.blueF() * a + sheet.blueF() * (1 - a)));
        target->setFont(LumoText::font(LumoType::secondary()));
        // The style's own drawing (items, check marks, separators and section titles) in these inks.
        QPalette palette = target->palette();
        for (const auto role : {QPalette::Window, QPalette::Button}) palette.setColor(role, sheet);
        // The stock style lightens the base a little for a menu's ground.
        palette.setColor(QPalette::Base, sheet.darker(108));
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
            palette.setColor(role, env.theme.ink());
        palette.setColor(QPalette::Highlight, hover);
        palette.setColor(QPalette::Disabled, QPalette::WindowText, env.theme.ink3());
        palette.setColor(QPalette::Disabled, QPalette::Text, env.theme.ink3());
        target->setPalette(palette);
    };
    apply();
    target->setStyle(houseMenuStyle());
    QObject::connect(target, &QMenu::aboutToShow, target, apply);
}

void houseDialog(QDialog& dialog) {
    pellionWindowGlass(&dialog);
    WindowChrome::apply(dialog, {.escapeCloses = true});
}

void WindowChrome::apply(QWidget& window, WindowChrome chrome) {
    QWidget* target = &window;
    auto* closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), target);
    QObject::connect(closeKey, &QShortcut::activated, target, [target] { target->close(); });
    window.installEventFilter(new ChromeEvents(target, chrome.escapeCloses));
}

namespace {

// Asks for the keyboard once more when the restored window is on the screen again: an ask made
// while the window manager was still restoring it can be passed over. Gone after that, or after a
// few seconds without it.
class ActivateWhenShown : public QObject {
public:
    ActivateWhenShown(QWidget* window, QWindow* handle) : QObject(handle), window_(window), handle_(handle) {
        handle->installEventFilter(this);
        QTimer::singleShot(5000, this, [this] { deleteLater(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == handle_ && event->type() == QEvent::Expose && handle_->isExposed()) {
            handle_->removeEventFilter(this);
            QPointer<QWidget> target = window_;
            QTimer::singleShot(0, target, [target] {
                if (!target || !target->isVisible() || target->isActiveWindow()) return;
                target->raise();
                target->activateWindow();
            });
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    QWindow* handle_;
};

}  // namespace

void bringForward(QWidget& window) {
    // Taking the minimised state away maps the window again, which the window manager takes for a
    // restore; the activation waits in the toolkit until the window is mapped.
    if (window.windowState() & Qt::WindowMinimized) {
        if (QWindow* handle = window.windowHandle()) new ActivateWhenShown(&window, handle);
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    }
    window.show();
    window.raise();
    window.activateWindow();
}

void centreOnPointerScreen(QWidget& window) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // A decorated window's frame adds to its size once it has one; before that the size stands for it.
    const QRect frame = window.frameGeometry();
    const QSize extra = frame.size() - window.size();
    const QSize room = area.size() - extra;
    if (window.width() > room.width() || window.height() > room.height())
        window.resize(std::min(window.width(), room.width()), std::min(window.height(), room.height()));
    const QSize outer = window.size() + extra;
    QPoint topLeft = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
    window.move(topLeft);
    const bool decorated = !window.windowFlags().testFlag(Qt::FramelessWindowHint);
    if (decorated && !window.isVisible() && !window.findChild<QObject*>(CentreWithFrame::name, Qt::FindDirectChildrenOnly))
        window.installEventFilter(new CentreWithFrame(&window));
}

void fitGlassPanel(QWidget& window, double height) {
    const double h = std::ceil(height);
    if (!(h > 0)) return;
    const QRect frame = window.geometry();
    if (std::abs(frame.height() - h) <= 0.5) return;
    // The top edge stays: Qt's y already names it, so only the height changes. A shown window that
    // would grow past the bottom of its screen's free area moves up to end there instead (never
    // above the area's top): an earlier, shorter page may have centred it lower.
    int top = frame.y();
    QScreen* screen = window.isVisible() ? window.screen() : nullptr;
    if (screen) {
        const QRect area = screen->availableGeometry();
        const int below = std::max(0, window.frameGeometry().bottom() - frame.bottom());  // a frame's lower edge
        const int overflow = top + int(h) - 1 + below - area.bottom();
        if (overflow > 0) top = std::max(area.top() + (frame.y() - window.frameGeometry().y()), top - overflow);
    }
    window.setFixedHeight(int(h));
    window.setGeometry(frame.x(), top, frame.width(), int(h));
    window.repaint();
}

GlassPanelWindow::GlassPanelWindow(const QString& title, double width, QWidget* content)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), content_(content), close_(nullptr), width_(width) {
    setWindowTitle(title);
    setFixedWidth(int(width));
    setFixedHeight(int(initialHeight));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, int(LumoLayout::desktopTitleBarPlainHeight), 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content_, 0, Qt::AlignTop);
    layout->addStretch(1);
    content_->installEventFilter(this);
    // Behind everything, the window glass (clear where a compositor shows the desktop through).
    pellionWindowGlass(this);
    // The close button in the title area, out of the Tab chain: the keyboard closes with Escape.
    close_ = new LumoDesktopCloseButton(QStringLiteral("Close"), [this] { this->close(); }, this);
    close_->setFocusPolicy(Qt::NoFocus);
    const double inset = (LumoLayout::desktopTitleBarPlainHeight - LumoDesktopCloseButton::diameter) / 2;
    close_->move(int(LumoLayout::windowPaneInset + inset), int(inset));
    close_->raise();
    WindowChrome::apply(*this, {.escapeCloses = true});
    reportHeight();
}

bool GlassPanelWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
                                event->type() == QEvent::Show))
        reportHeight();
    return QWidget::eventFilter(watched, event);
}

bool GlassPanelWindow::event(QEvent* event) {
    // The content's size hint changed: its layout asks this window to lay out again.
    if (event->type() == QEvent::LayoutRequest) reportHeight();
    return QWidget::event(event);
}

void GlassPanelWindow::reportHeight() {
    // Measured now, applied on a later turn: the window is resized after the layout pass that
    // measured its content, never during it, and a window gone by then is left alone.
    const double height = measuredHeight();
    QPointer<GlassPanelWindow> self = this;
    QTimer::singleShot(0, [self, height] {
        if (self) fitGlassPanel(*self, height);
    });
}

double GlassPanelWindow::measuredHeight() const {
    const int contentWidth = int(width_);
    const double measured = content_->hasHeightForWidth() ? content_->heightForWidth(contentWidth) : content_->sizeHint().height();
    return measured > 0 ? measured + LumoLayout::desktopTitleBarPlainHeight : 0;
}

void GlassPanelWindow::fitToContent() {
    content_->ensurePolished();
    if (auto* own = content_->layout()) own->activate();
    fitGlassPanel(*this, measuredHeight());
}

GlassPanelWindow* makeGlassPanelWindow(const QString& title, double width, QWidget* content) {
    return new GlassPanelWindow(title, width, content);
}

WindowControlsPlacement WindowControlsPlacement::place(const std::vector<QRectF>& buttons, double currentBarHeight) {
    WindowControlsPlacement out;
    out.buttons = buttons;
    if (buttons.empty()) return out;
    const double inset = LumoLayout::windowPaneInset + LumoSpace::space12;
    const QRectF& first = buttons.front();
    out.barHeight = std::max(currentBarHeight, inset + first.height() + LumoSpace::space4);
    const double dx = inset - first.left();
    const double dy = inset - first.top();
    if (std::abs(dx) > 0.5 || std::abs(dy) > 0.5) {
        for (auto& b : out.buttons) b.translate(dx, dy);
        out.moved = true;
    }
    return out;
}

InsetSidebarWindow::InsetSidebarWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), bar_(nullptr) {
    // The glass first, so it is the backdrop of everything added later.
    pellionWindowGlass(this);
    bar_ = new QWidget(this);
    auto* close = new LumoDesktopCloseButton("Close", [this] { this->close(); }, bar_);
    auto* minimise = new LumoDesktopRoundButton(LumoSymbolName::navChevronDown, 10, LumoNumber::symbolWeightMedium, "Minimize",
                                                LumoDesktopRoundButton::Kind::glass, bar_);
    QObject::connect(minimise, &QAbstractButton::clicked, this, [this] { showMinimized(); });
    auto* zoom = new LumoDesktopRoundButton(LumoSymbolName::actionAdd, 10, LumoNumber::symbolWeightMedium, "Zoom",
                                            LumoDesktopRoundButton::Kind::glass, bar_);
    QObject::connect(zoom, &QAbstractButton::clicked, this, [this] { isMaximized() ? showNormal() : showMaximized(); });
    buttons_ = {close, minimise, zoom};
    const int side = int(LumoDesktopCloseButton::diameter);
    int x = 0;
    for (auto* b : buttons_) {
        // One size for all three; the keyboard has Ctrl+W, so they stay out of the Tab chain.
        b->setFixedSize(side, side);
        b->setFocusPolicy(Qt::NoFocus);
        b->move(x, 0);
        x += side + 8;
    }
    bar_->resize(x - 8, side);
    bar_->raise();  // above the content, such as a sidebar's glass
    WindowChrome::apply(*this, {});
}

void InsetSidebarWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeWindowControls();
}

void InsetSidebarWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    placeWindowControls();
}

void InsetSidebarWindow::placeWindowControls() {
    // Placed in window coordinates; the bar is only as large as the buttons, so it never lies over
    // the content beside them.
    std::vector<QRectF> rects;
    for (auto* b : buttons_) rects.push_back(QRectF(b->geometry().translated(bar_->pos())));
    const auto placement = WindowControlsPlacement::place(rects, 0);
    QRect bounds;
    for (const auto& r : placement.buttons) bounds = bounds.united(r.toRect());
    if (placement.moved || bar_->geometry() != bounds) {
        bar_->setGeometry(bounds);
        for (std::size_t i = 0; i < buttons_.size(); ++i)
            buttons_[i]->setGeometry(placement.buttons[i].toRect().translated(-bounds.topLeft()));
    }
    bar_->raise();
}

}  // namespace tandril
