#include "app/onboarding/OnboardingBlocks.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QMargins>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>
#include <QStyle>
#include <QTextOption>

#include <unordered_map>

#include "app/settings/LocalPairingContent.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoShadow.h"
#include "lumo-kit/tokens/LumoMetrics.h"

namespace tandril::onboarding {

using namespace lumo;

namespace {

// A plain label whose sizes are measured once for its text, font and margins: the setup window's
// pages hold dozens, made anew each time the window opens, and their layouts ask each one's height
// at the same few widths again and again, and every ask lays the whole text out.
class MeasuredLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return measured(-1, [this] { return QLabel::sizeHint(); }); }
    QSize minimumSizeHint() const override { return measured(-2, [this] { return QLabel::minimumSizeHint(); }); }
    int heightForWidth(int width) const override {
        return measured(width, [this, width] { return QSize(0, QLabel::heightForWidth(width)); }).height();
    }

protected:
    // Plain text is drawn from a layout kept for its words, font, width and alignment, so a page
    // drawn anew does not break and shape the same lines again.
    void paintEvent(QPaintEvent* event) override {
        const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
        // (A single line set off the left edge is left to the label: its overflow is placed its own way.)
        if (textFormat() != Qt::PlainText || text().isEmpty() || frameWidth() > 0 || indent() > 0 ||
            (!wordWrap() && !(align & Qt::AlignLeft)))
            return QLabel::paintEvent(event);
        const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
        const QStaticText& laid = layout(area.width(), align & Qt::AlignHorizontal_Mask);
        const QSizeF size = laid.size();
        double y = area.top();
        if (align & Qt::AlignVCenter) y += (area.height() - size.height()) / 2;
        else if (align & Qt::AlignBottom) y += area.height() - size.height();
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(foregroundRole()));
        p.drawStaticText(QPointF(area.left(), y), laid);
    }

private:
    const QStaticText& layout(int width, Qt::Alignment horizontal) const {
        struct Laid {
            QString text;
            QFont font;
            int width;
            int align;
            bool operator==(const Laid&) const = default;
        };
        struct Hash {
            size_t operator()(const Laid& k) const { return qHashMulti(0, k.text, k.font, k.width, k.align); }
        };
        static std::unordered_map<Laid, QStaticText, Hash> laid;
        const Laid key{text(), font(), wordWrap() ? width : -1, int(horizontal)};
        if (auto it = laid.find(key); it != laid.end()) return it->second;
        if (laid.size() >= 512) laid.clear();
        QStaticText made(text());
        made.setTextFormat(Qt::PlainText);
        if (wordWrap()) {
            made.setTextWidth(width);
            QTextOption option(horizontal);
            option.setWrapMode(QTextOption::WordWrap);
            made.setTextOption(option);
        }
        made.prepare(QTransform(), font());
        return laid.emplace(key, std::move(made)).first->second;
    }

    struct Key {
        QString text;
        QFont font;
        bool wraps;
        int margin;
        int indent;
        QMargins contents;
        int width;  // -1: the size hint, -2: the least size
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& k, size_t seed = 0) {
        return qHashMulti(seed, k.text, k.font, k.wraps, k.margin, k.indent, k.contents.left(), k.contents.top(),
                          k.contents.right(), k.contents.bottom(), k.width);
    }
    template <typename Measure>
    QSize measured(int width, Measure&& measure) const {
        static QHash<Key, QSize> sizes;
        const Key key{text(), font(), wordWrap(), margin(), indent(), contentsMargins(), width};
        auto it = sizes.constFind(key);
        if (it != sizes.constEnd()) return *it;
        if (sizes.size() >= 2048) sizes.clear();
        return *sizes.insert(key, measure());
    }
};

}  // namespace

QLabel* text(const QString& content, const LumoTextStyle& style, LumoInkRole ink, std::optional<LumoFontWeight> weight,
             bool wrap, QWidget* parent) {
    auto* label = new MeasuredLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(LumoText::font(style, weight));
    label->setWordWrap(wrap);
    lumoFollowInk(*label, ink);
    if (wrap) label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// A stage's heading: the title style in the page's ink, flush with the column, read as a heading.
QWidget* title(const QString& content, QWidget* parent) {
    auto* heading = new LumoHeadingLabel(content, parent);
    heading->setFont(LumoText::font(LumoType::title()));
    lumoFollowInk(*heading, LumoInkRole::ink);
    heading->setAccessibleName(content);
    return heading;
}

QLabel* subtitle(const QString& content, QWidget* parent) {
    return text(content, LumoType::body(), LumoInkRole::ink2, std::nullopt, true, parent);
}

GlassPane::GlassPane(double radius, std::optional<LumoColorToken> tint, double tintOpacity, bool paneFill, QWidget* parent)
    : QWidget(parent), radius_(radius), tint_(std::move(tint)), tintOpacity_(tintOpacity), paneFill_(paneFill) {}

void GlassPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto env = LumoEnvironment::of(this);
    std::optional<QColor> tint;
    if (tint_) {
        QColor c = tint_->resolve(env.colorScheme);
        c.setAlphaF(float(tintOpacity_));
        tint = c;
    }
    LumoPaint::paneGlass(p, QRectF(rect()), radius_, tint, LumoShadow::card(), paneFill_, env);
}

FilledBox::FilledBox(QColor fill, double radius, QWidget* parent) : QWidget(parent), fill_(fill), radius_(radius) {}

void FilledBox::setFill(QColor fill) {
    fill_ = fill;
    update();
}

void FilledBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.fillPath(path, fill_);
}

Decoration::Decoration(QWidget* parent) : QWidget(parent) { lumoInstallAccessibility(); }

StepMarker::StepMarker(int number, bool done, QWidget* parent) : Decoration(parent), number_(number), done_(done) {
    setFixedSize(22, 22);
}

void StepMarker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto env = LumoEnvironment::of(this);
    const QRectF r(0, 0, 22, 22);
    if (done_) {
        p.setPen(Qt::NoPen);
        p.setBrush(LumoColor::successFill().resolve(env.colorScheme));
        p.drawEllipse(r);
        const double size = LumoType::caption().size;
        LumoSymbol::paint(p, QRectF(11 - size / 2, 11 - size / 2, size, size), LumoSymbolName::statusCheck,
                          LumoNumber::symbolWeightSemibold, LumoColor::onFill().resolve(env.colorScheme));
        return;
    }
    const double border = LumoSize::borderCheck;
    p.setPen(QPen(LumoColor::controlRim().resolve(env.colorScheme), border));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(border / 2, border / 2, -border / 2, -border / 2));
    p.setPen(env.theme.ink2());
    p.setFont(LumoText::font(LumoType::label(), LumoFontWeight::semibold));
    p.drawText(r, Qt::AlignCenter, QString::number(number_));
}

QrCodeView::QrCodeView(const std::string& content, double side, double margin, double radius, QWidget* parent)
    : QWidget(parent), image_(localPairingQRImage(content)), side_(side), margin_(margin), radius_(radius) {
    setFixedSize(int(side), int(side));
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    if (image_.isNull()) {
        QColor grey = LumoEnvironment::of(this).theme.ink3();
        grey.setAlphaF(0.18f);
        p.fillPath(shape, grey);
        return;
    }
    p.fillPath(shape, Qt::white);
    // Modules keep hard edges: no smoothing when scaled.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRectF(margin_, margin_, side_ - 2 * margin_, side_ - 2 * margin_), image_);
}

PlainButton::PlainButton(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    lumoInstallAccessibility();
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The ring is drawn over the button, where the window's redraw can read whether it shows.
    setProperty(keyboardFocusProperty, false);
}

void PlainButton::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason why = event->reason();
    keyboardFocus_ = why == Qt::TabFocusReason || why == Qt::BacktabFocusReason || why == Qt::ShortcutFocusReason;
    setProperty(keyboardFocusProperty, keyboardFocus_);
    QAbstractButton::focusInEvent(event);
    update();
}

void PlainButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    setProperty(keyboardFocusProperty, false);
    QAbstractButton::focusOutEvent(event);
    update();
}

void PlainButton::adopt(QWidget* child) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (auto* inner : child->findChildren<QWidget*>()) inner->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PlainButton::setSelectedLook(bool selected, QColor ring) {
    selected_ = selected;
    ring_ = ring;
    update();
}

QSize PlainButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(24, 24); }

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto env = LumoEnvironment::of(this);
    const double radius = LumoRadius::groupDesktop;
    if (selected_) {
        const double w = LumoSize::borderFocus;
        p.setPen(QPen(ring_, w));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), radius, radius);
    }
    if (ringShown()) {
        QColor focus = LumoColor::selectedAccent().resolve(env.colorScheme);
        focus.setAlphaF(0.6f);
        p.setPen(QPen(focus, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
}

}  // namespace tandril::onboarding
