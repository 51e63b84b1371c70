#pragma once
// The one way texts that may come from a phone or a file reach a tooltip, a dialog or an accessible
// name. Qt guesses rich text from a string's content (a tooltip or message box holding a tag is read as
// HTML, loading images and turning links live), so every such text goes through here and is shown as
// the characters it holds.

#include <QPalette>
#include <QString>

#include "lumo-kit/tokens/LumoColor.h"

class QWidget;
class QMessageBox;
class QSystemTrayIcon;

namespace tandril::lumo {

// A tooltip text that Qt shows exactly as written: unchanged when Qt would read it as plain text,
// otherwise escaped and kept in one pre-formatted paragraph so line breaks survive. A text of more
// than 1,000 characters is cut there with an ellipsis.
// Every tooltip of a process that sets one through here is drawn in the house's look: the
// floating sheet's colour and the theme's ink (the palette below) in the caption type, for the
// Light or Dark appearance of the widget it belongs to.
QString plainToolTipText(const QString& text);
QPalette toolTipPalette(LumoColorScheme scheme);

// Sets `widget`'s tooltip to `text`, shown as plain text. Where it had to be escaped, and the widget
// has no accessible description of its own, the text itself becomes the description (a widget
// otherwise speaks its tooltip, and would be heard as markup).
void setPlainToolTip(QWidget& widget, const QString& text);
void setPlainToolTip(QSystemTrayIcon& icon, const QString& text);

// Sets a message box's text and informative text, both shown as plain text (links never live) and
// wrapped.
void setPlainMessage(QMessageBox& box, const QString& text, const QString& informative = {});

}  // namespace tandril::lumo
