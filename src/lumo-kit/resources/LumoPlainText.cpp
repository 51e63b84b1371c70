#include "lumo-kit/resources/LumoPlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTextBoundaryFinder>
#include <QVariant>
#include <QWidget>

#include <algorithm>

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

}  // namespace

QString plainToolTipText(const QString& text) {
    const QString shown = shortened(text);
    if (!Qt::mightBeRichText(shown)) return shown;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + shown.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget& widget, const QString& text) {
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
