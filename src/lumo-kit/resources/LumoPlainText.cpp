#include "lumo-kit/resources/LumoPlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QWidget>

namespace tandril::lumo {

QString plainToolTipText(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget& widget, const QString& text) { widget.setToolTip(plainToolTipText(text)); }

void setPlainMessage(QMessageBox& box, const QString& text, const QString& informative) {
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informative);
    // The informative label follows its own format guess; hold it to plain text too.
    for (auto* label : box.findChildren<QLabel*>()) {
        if (label->objectName() == QLatin1String("qt_msgbox_informativelabel")) {
            label->setTextFormat(Qt::PlainText);
            label->setOpenExternalLinks(false);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
    }
}

}  // namespace tandril::lumo
