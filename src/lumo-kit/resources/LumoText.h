#pragma once
// Text in a style: the one place views measure and draw text (font, tracking, line spacing, case,
// tabular digits). Qt 6.4 cannot switch a font to tabular figures (QFont::setFeature came later), so a
// tabular style lays every digit out in a cell as wide as the widest digit, centred in it.
// Texts are plain text, never rich text.

#include "lumo-kit/tokens/LumoTextStyle.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

namespace tandril::lumo {

struct LumoText {
    static QFont font(const LumoTextStyle& style, std::optional<LumoFontWeight> weight = std::nullopt);
    // The text as shown: upper case when the style asks for it.
    static QString displayed(const QString& text, const LumoTextStyle& style);
    // Width of one line of the text, unwrapped.
    static double width(const QString& text, const LumoTextStyle& style,
                        std::optional<LumoFontWeight> weight = std::nullopt);
    // Height of n lines: n font lines plus the style's line spacing between them.
    static double height(const LumoTextStyle& style, int lines = 1,
                         std::optional<LumoFontWeight> weight = std::nullopt);
    static QSizeF idealSize(const QString& text, const LumoTextStyle& style,
                            std::optional<LumoFontWeight> weight = std::nullopt) {
        return {width(text, style, weight), height(style, 1, weight)};
    }
    // How many lines the text takes at the given width, at most maxLines.
    static int lineCount(const QString& text, const LumoTextStyle& style, double width, int maxLines,
                         std::optional<LumoFontWeight> weight = std::nullopt);

    // Draws the text in rect: one line elided at the end when it does not fit, or wrapped over at
    // most maxLines with the last line elided. Vertical alignment follows align.
    static void draw(QPainter& p, const QRectF& rect, const QString& text, const LumoTextStyle& style,
                     const QColor& color, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, int maxLines = 1,
                     std::optional<LumoFontWeight> weight = std::nullopt);
};

}  // namespace tandril::lumo
