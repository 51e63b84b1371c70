#include "app/style/GlassWindows.h"

#include "app/style/PellionStyle.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tandril {

using namespace lumo;

void fitGlassPanel(QWidget& window, double height) {
    const double h = std::ceil(height);
    if (!(h > 0)) return;
    const QRect frame = window.geometry();
    if (std::abs(frame.height() - h) <= 0.5) return;
    // The top edge stays: Qt's y already names it, so only the height changes.
    window.setFixedHeight(int(h));
    window.setGeometry(frame.x(), frame.y(), frame.width(), int(h));
    window.repaint();
}

GlassPanelWindow::GlassPanelWindow(const QString& title, double width, QWidget* content)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), content_(content), width_(width) {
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
    const int contentWidth = int(width_);
    const double measured = content_->hasHeightForWidth() ? content_->heightForWidth(contentWidth) : content_->sizeHint().height();
    const double height = measured > 0 ? measured + LumoLayout::desktopTitleBarPlainHeight : 0;
    QPointer<GlassPanelWindow> self = this;
    QTimer::singleShot(0, [self, height] {
        if (self) fitGlassPanel(*self, height);
    });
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
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), bar_(new QWidget(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* close = new LumoDesktopCloseButton("Close", [this] { this->close(); }, bar_);
    auto* minimise = new LumoDesktopRoundButton(LumoSymbolName::navChevronDown, 10, LumoNumber::symbolWeightMedium, "Minimize",
                                                LumoDesktopRoundButton::Kind::glass, bar_);
    QObject::connect(minimise, &QAbstractButton::clicked, this, [this] { showMinimized(); });
    auto* zoom = new LumoDesktopRoundButton(LumoSymbolName::actionAdd, 10, LumoNumber::symbolWeightMedium, "Zoom",
                                            LumoDesktopRoundButton::Kind::glass, bar_);
    QObject::connect(zoom, &QAbstractButton::clicked, this, [this] { isMaximized() ? showNormal() : showMaximized(); });
    buttons_ = {close, minimise, zoom};
    double x = 0;
    for (auto* b : buttons_) {
        b->resize(20, 20);
        b->move(int(x), 0);
        x += 20 + 8;
    }
    bar_->raise();  // above the content, such as a sidebar's glass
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
    std::vector<QRectF> rects;
    for (auto* b : buttons_) rects.push_back(QRectF(b->geometry()));
    const auto placement = WindowControlsPlacement::place(rects, bar_->height());
    bar_->setGeometry(0, 0, width(), int(std::ceil(placement.barHeight)));
    if (placement.moved)
        for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setGeometry(placement.buttons[i].toRect());
    bar_->raise();
}

}  // namespace tandril
