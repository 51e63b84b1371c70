#include "lumo-kit/resources/LumoPlainText.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QToolTip>
#include <QMessageBox>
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

// Just before any tooltip shows, it takes the house's look for the appearance of the widget that
// asked for it: the floating sheet's colour, the theme's ink, the caption type.
class HouseToolTips : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ToolTip && watched->isWidgetType())
            applyToolTipLook(LumoEnvironment::of(static_cast<QWidget*>(watched)).colorScheme);
        return false;
    }

private:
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
