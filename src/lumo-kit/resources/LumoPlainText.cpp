#include "lumo-kit/resources/LumoPlainText.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QToolTip>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QRegion>
#include <QStyleOption>
#include <QSystemTrayIcon>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include <algorithm>

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

namespace tandril::lumo {

namespace {

// The accessible description this helper gave a widget, so a later tooltip can replace it while one
// the widget's own code set stays.
constexpr const char* kGivenDescription = "lumoPlainToolTipDescription";

// A tooltip is a line or a short paragraph; a longer text would take the GUI thread a while to lay
// out and cover the screen.
constexpr qsizetype kToolTipLength = 1000;

// Cut at a character boundary, so no half of a character or of its accents is left.
QString shortened(const QString& text) {
    if (text.size() <= kToolTipLength) return text;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    boundaries.setPosition(kToolTipLength);
    if (!boundaries.isAtBoundary()) boundaries.toPreviousBoundary();
    return text.left(std::max<qsizetype>(boundaries.position(), 0)) + QChar(0x2026);
}

// The tip's panel: the sheet with rounded corners and a quiet rim, not the stock style's square
// frame drawn in the text's ink.
class HouseTipStyle : public QProxyStyle {
public:
    static constexpr double radius = 6;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override {
        if (element != PE_PanelTipLabel) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QColor base = option->palette.color(QPalette::ToolTipBase), ink = option->palette.color(QPalette::ToolTipText);
        const auto mix = [](double a, double b) { return a + (b - a) * 0.18; };
        const QColor rim = QColor::fromRgbF(float(mix(base.redF(), ink.redF())), float(mix(base.greenF(), ink.greenF())),
                                            float(mix(base.blueF(), ink.blueF())));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(rim, 1));
        painter->setBrush(base);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter->restore();
    }
};

// Just before any tooltip shows, it takes the house's look for the appearance of the widget that
// asked for it: the floating sheet's colour, the theme's ink, the caption type; its panel is cut to
// rounded corners, which show what lies behind even without a compositor.
class HouseToolTips : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::ToolTip && watched->isWidgetType())
            applyToolTipLook(LumoEnvironment::of(static_cast<QWidget*>(watched)).colorScheme);
        if ((type == QEvent::Show || type == QEvent::Resize) && watched->isWidgetType() &&
            watched->objectName() == QLatin1String("qtooltip_label"))
            shape(static_cast<QWidget*>(watched));
        return false;
    }

private:
    static void shape(QWidget* tip) {
        static QPointer<HouseTipStyle> style;
        if (!style) {
            style = new HouseTipStyle;
            style->setParent(QCoreApplication::instance());
        }
        if (tip->style() != style) tip->setStyle(style);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(tip->rect()), HouseTipStyle::radius, HouseTipStyle::radius);
        tip->setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }
    static void applyToolTipLook(LumoColorScheme scheme) {
        const QPalette wanted = toolTipPalette(scheme);
        if (QToolTip::palette() != wanted) QToolTip::setPalette(wanted);
        const QFont font = LumoText::font(LumoType::caption());
        if (QToolTip::font() != font) QToolTip::setFont(font);
    }
};

void installHouseToolTips() {
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    // Once per application object; it goes with it.
    static QPointer<QObject> installed;
    if (installed) return;
    installed = new HouseToolTips(app);
    app->installEventFilter(installed);
}

}  // namespace

QPalette toolTipPalette(LumoColorScheme scheme) {
    QColor sheet = LumoColor::floatSheet().resolve(scheme);
    sheet.setAlpha(255);
    QColor ink = LumoColor::ink().resolve(scheme);
    ink.setAlpha(255);
    QPalette palette = QToolTip::palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto role : {QPalette::ToolTipBase, QPalette::Window, QPalette::Base, QPalette::Button})
            palette.setColor(group, role, sheet);
        for (const auto role : {QPalette::ToolTipText, QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, ink);
    }
    return palette;
}

QString plainToolTipText(const QString& text) {
    installHouseToolTips();
    const QString shown = shortened(text);
    if (!Qt::mightBeRichText(shown)) return shown;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + shown.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget& widget, const QString& text) {
    installHouseToolTips();
    const QString tip = plainToolTipText(text);
    widget.setToolTip(tip);
    // Without a description of its own a widget speaks its tooltip; an escaped one would be heard as
    // markup, so it speaks the text itself.
    const QString given = widget.property(kGivenDescription).toString();
    const bool ours = widget.accessibleDescription().isEmpty() || (!given.isEmpty() && widget.accessibleDescription() == given);
    if (!ours) return;
    const QString description = Qt::mightBeRichText(tip) ? shortened(text) : QString();
    widget.setAccessibleDescription(description);
    widget.setProperty(kGivenDescription, description.isEmpty() ? QVariant() : QVariant(description));
}

void setPlainToolTip(QSystemTrayIcon& icon, const QString& text) { icon.setToolTip(plainToolTipText(text)); }

void setPlainMessage(QMessageBox& box, const QString& text, const QString& informative) {
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informative);
    // The informative label follows its own format guess; hold it to plain text too. Plain text is
    // not wrapped by default, so a long name would widen the box past the screen.
    for (auto* label : box.findChildren<QLabel*>()) {
        const QString name = label->objectName();
        if (name != QLatin1String("qt_msgbox_label") && name != QLatin1String("qt_msgbox_informativelabel")) continue;
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setWordWrap(true);
    }
}

}  // namespace tandril::lumo
