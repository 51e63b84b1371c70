#include "lumo-kit/navigation/LumoPushedPage.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/navigation/LumoOverlayScrollers.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoShadow.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace tandril::lumo {

// The large title row: optional 44-point glyph tile and the title, wrapping; drawn at the page's
// current opacity and shift (its geometry never moves, so the offset it reports stays true).
class LumoPushedTitleRow : public QWidget, public LumoAccessibleInfo {
public:
    LumoPushedTitleRow(const QString& title, std::optional<LumoSymbolName> icon, const LumoPushedPage* page, QWidget* parent)
        : QWidget(parent), title_(title), icon_(icon), page_(page) {
        lumoInstallAccessibility();
        setAccessibleName(title);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QAccessible::Role lumoRole() const override { return QAccessible::Heading; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QRectF t = textRect(width);
        return int(std::ceil(std::max({52.0, t.height(), icon_ ? 44.0 : 0.0})));
    }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    QRectF textRect(double width) const {
        const double x = icon_ ? 44 + 12 : 0;
        const double w = std::max(0.0, width - x);
        const int lines = std::max(1, LumoText::lineCount(title_, LumoType::title(), w, 1 << 20));
        return QRectF(x, 0, w, LumoText::height(LumoType::title(), lines));
    }
    QRectF iconRect() const { return icon_ ? QRectF(0, (height() - 44) / 2.0, 44, 44) : QRectF(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(page_->titleOpacity());
        p.translate(0, page_->titleShift());
        const LumoEnvironment env = LumoEnvironment::of(this);
        if (icon_) {
            const QRectF r = iconRect();
            LumoPaint::fill(p, r, 10, env.color(LumoColor::keyTint()));
            LumoSymbol::paint(p, QRectF(r.center() - QPointF(12, 12), QSizeF(24, 24)), *icon_, 1.75,
                              env.color(LumoColor::keyInk()));
        }
        QRectF t = textRect(width());
        t.moveTop((height() - t.height()) / 2);
        const int lines = std::max(1, LumoText::lineCount(title_, LumoType::title(), t.width(), 1 << 20));
        LumoText::draw(p, t, title_, LumoType::title(), env.theme.ink(), Qt::AlignLeft | Qt::AlignTop, lines);
    }

private:
    QString title_;
    std::optional<LumoSymbolName> icon_;
    const LumoPushedPage* page_;
};

// The bar's compact title, one line, shown and exposed only at full collapse.
class LumoPushedBarTitle : public QWidget, public LumoAccessibleInfo {
public:
    LumoPushedBarTitle(const QString& title, const LumoPushedPage* page, QWidget* parent)
        : QWidget(parent), title_(title), page_(page) {
        lumoInstallAccessibility();
        setAccessibleName(title);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QAccessible::Role lumoRole() const override { return QAccessible::StaticText; }
    bool lumoHidden() const override { return !page_->barTitleShown(); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!page_->barTitleShown()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        LumoText::draw(p, QRectF(rect()), title_, LumoType::section(), LumoEnvironment::of(this).theme.ink(),
                       Qt::AlignCenter);
    }

private:
    QString title_;
    const LumoPushedPage* page_;
};

double LumoPushedPage::progressFor(double offset) {
    if (!(offset > 0)) return 0;  // NaN counts as at rest
    return std::min(1.0, offset / collapseDistance);
}

double LumoPushedPage::titleShift() const {
    return LumoEnvironment::of(this).reduceMotion ? 0 : -8 * progress();
}

LumoPushedPage::LumoPushedPage(const QString& title, std::optional<LumoSymbolName> icon, const QString& backLabel,
                               std::function<void()> onBack, std::optional<LumoZoomSourceID> zoom, QWidget* actions,
                               QWidget* content, QWidget* parent)
    : QWidget(parent), title_(title), zoom_(std::move(zoom)), onBack_(std::move(onBack)), actions_(actions) {
    scroll_ = new LumoScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    body_ = new QWidget;
    body_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body_);
    const int bottom = int(std::ceil(LumoShadow::pane().reach().bottom));
    column->setContentsMargins(24, 54, 24, bottom);
    column->setSpacing(0);
    titleRow_ = new LumoPushedTitleRow(title, icon, this, body_);
    column->addWidget(titleRow_);
    if (content) column->addWidget(content);
    column->addStretch(1);
    scroll_->setWidget(body_);
    lumoOverlayScrollers(body_);

    bar_ = new QWidget(this);
    back_ = new LumoGlassIconButton(LumoSymbolName::navBack, 17, 1.75, backLabel, bar_);
    connect(back_, &QAbstractButton::clicked, this, [this] {
        if (onBack_) onBack_();
    });
    barTitle_ = new LumoPushedBarTitle(title, this, bar_);
    if (actions_) actions_->setParent(bar_);

    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { track(); });
    titleRow_->installEventFilter(this);
    body_->installEventFilter(this);
    resize(sizeHint());
}

QWidget* LumoPushedPage::titleRow() const { return titleRow_; }
QWidget* LumoPushedPage::barTitle() const { return barTitle_; }

void LumoPushedPage::track() {
    const double top = titleRow_->mapTo(scroll_->viewport(), QPoint(0, 0)).y();
    const double next = -top;
    if (next == offset_) return;
    offset_ = next;
    titleRow_->update();
    barTitle_->update();
}

void LumoPushedPage::placeBar() {
    bar_->setGeometry(0, 0, width(), int(barHeight));
    const QSize b = back_->sizeHint();
    back_->setGeometry(16, int((barHeight - b.height()) / 2), b.width(), b.height());
    int actionsLeft = width() - 16;
    if (actions_) {
        const QSize a = lumoPreferredSize(actions_);
        actionsLeft = width() - 16 - a.width();
        actions_->setGeometry(actionsLeft, int((barHeight - a.height()) / 2), a.width(), a.height());
    }
    // Centred over the bar, kept clear of the back button and the actions.
    const int sideRoom = std::max(16 + b.width(), width() - actionsLeft) + 8;
    const double lineHeight = LumoText::height(LumoType::section());
    barTitle_->setGeometry(sideRoom, int((barHeight - lineHeight) / 2), std::max(0, width() - 2 * sideRoom),
                           int(std::ceil(lineHeight)));
}

void LumoPushedPage::resizeEvent(QResizeEvent*) {
    scroll_->setGeometry(rect());
    placeBar();
    bar_->raise();
    track();
}

bool LumoPushedPage::eventFilter(QObject* watched, QEvent* e) {
    if ((watched == titleRow_ || watched == body_) && (e->type() == QEvent::Move || e->type() == QEvent::Resize)) {
        track();
    }
    return QWidget::eventFilter(watched, e);
}

}  // namespace tandril::lumo
