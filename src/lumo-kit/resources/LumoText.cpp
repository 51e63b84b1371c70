#include "lumo-kit/resources/LumoText.h"

#include "lumo-kit/resources/LumoFont.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <map>
#include <tuple>
#include <cmath>

namespace tandril::lumo {

namespace {

double digitCell(const QFontMetricsF& fm) {
    double w = 0;
    for (char c = '0'; c <= '9'; ++c) w = std::max(w, fm.horizontalAdvance(QChar(c)));
    return w;
}

// Width of a line; with tabular digits each digit takes the widest digit's advance.
double measureLine(const QString& text, const QFont& font, bool tabular) {
    QFontMetricsF fm(font);
    if (!tabular) return fm.horizontalAdvance(text);
    const double cell = digitCell(fm);
    double w = 0;
    QString run;
    for (QChar c : text) {
        if (c.isDigit()) {
            w += fm.horizontalAdvance(run);
            run.clear();
            w += cell + font.letterSpacing();
        } else {
            run.append(c);
        }
    }
    return w + fm.horizontalAdvance(run);
}

// What was measured, kept: layouts ask a text's width and wrap at the same widths again and again
// (size hints, heights for a width, then the paint), and each measure shapes the whole text. Each
// thread keeps its own; a cache that outgrows its bound starts again.
template <typename Key, typename Value>
struct Measured {
    QHash<Key, Value> values;
    static constexpr qsizetype bound = 4096;
    template <typename Make>
    const Value& get(const Key& key, Make&& make) {
        auto it = values.constFind(key);
        if (it != values.constEnd()) return *it;
        if (values.size() >= bound) values.clear();
        return *values.insert(key, make());
    }
};

struct LineKey {
    QFont font;
    QString text;
    bool tabular;
    bool operator==(const LineKey&) const = default;
};
size_t qHash(const LineKey& k, size_t seed = 0) { return qHashMulti(seed, k.font, k.text, k.tabular); }

double lineWidth(const QString& text, const QFont& font, bool tabular) {
    thread_local Measured<LineKey, double> widths;
    return widths.get(LineKey{font, text, tabular}, [&] { return measureLine(text, font, tabular); });
}

// A line's layout, kept for its words and font: controls draw the same few titles at every paint.
const QStaticText& laidLine(const QString& text, const QFont& font) {
    thread_local QHash<std::pair<QString, QFont>, QStaticText> lines;
    const auto key = std::pair{text, font};
    if (auto it = lines.constFind(key); it != lines.constEnd()) return *it;
    if (lines.size() >= 1024) lines.clear();
    QStaticText made(text);
    made.setTextFormat(Qt::PlainText);
    made.prepare(QTransform(), font);
    return *lines.insert(key, made);
}

void drawLine(QPainter& p, QPointF baseline, const QString& text, const QFont& font, bool tabular) {
    if (!tabular) {
        p.drawStaticText(QPointF(baseline.x(), baseline.y() - QFontMetricsF(font).ascent()), laidLine(text, font));
        return;
    }
    QFontMetricsF fm(font);
    const double cell = digitCell(fm);
    double x = baseline.x();
    QString run;
    auto flush = [&] {
        if (run.isEmpty()) return;
        p.drawText(QPointF(x, baseline.y()), run);
        x += fm.horizontalAdvance(run);
        run.clear();
    };
    for (QChar c : text) {
        if (c.isDigit()) {
            flush();
            const double w = fm.horizontalAdvance(c);
            p.drawText(QPointF(x + (cell - w) / 2, baseline.y()), QString(c));
            x += cell + font.letterSpacing();
        } else {
            run.append(c);
        }
    }
    flush();
}

// The start of a text, at most `limit` characters, cut where a character ends (never between a
// letter and its accent or inside a surrogate pair).
QString graphemePrefix(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(limit);
    if (!graphemes.isAtBoundary()) graphemes.toPreviousBoundary();
    return text.left(std::max<qsizetype>(graphemes.position(), 0));
}

// More characters than a line of `width` could show; a longer text (a name from a phone may be
// 100 kB) is cut to it before anything is measured, so a paint never shapes all of it.
qsizetype lineCharacters(double width) { return qsizetype(std::clamp(width, 0.0, 1.0e5)) * 4 + 64; }

QString elideToWidth(const QString& whole, const QFont& font, bool tabular, double width) {
    const QString text = graphemePrefix(whole, lineCharacters(width));
    if (text.size() == whole.size() && lineWidth(text, font, tabular) <= width + 0.01) return text;
    const QString ellipsis(QChar(0x2026));
    // The longest start that fits with the ellipsis, found by halving: a few measures, not one a
    // character.
    qsizetype fits = 0;
    qsizetype over = text.size() + 1;
    while (over - fits > 1) {
        const qsizetype mid = fits + (over - fits) / 2;
        if (lineWidth(text.left(mid) + ellipsis, font, tabular) <= width + 0.01) fits = mid;
        else over = mid;
    }
    return graphemePrefix(text, fits) + ellipsis;
}

QStringList wrapUncached(const QString& whole, const QFont& font, double width, int maxLines, bool tabular) {
    const QString text = graphemePrefix(whole, lineCharacters(width) * std::max(maxLines, 1));
    QStringList lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last line allowed takes the rest of the text, cut with an ellipsis.
            lines.append(elideToWidth(text.mid(line.textStart()).trimmed(), font, tabular, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    for (QString& l : lines) {
        while (l.endsWith(' ') || l.endsWith('\n')) l.chop(1);
    }
    if (lines.isEmpty()) lines.append(QString());
    return lines;
}

struct WrapKey {
    QFont font;
    QString text;
    double width;
    int maxLines;
    bool tabular;
    bool operator==(const WrapKey&) const = default;
};
size_t qHash(const WrapKey& k, size_t seed = 0) { return qHashMulti(seed, k.font, k.text, k.width, k.maxLines, k.tabular); }

QStringList wrap(const QString& whole, const QFont& font, double width, int maxLines, bool tabular) {
    thread_local Measured<WrapKey, QStringList> wrapped;
    return wrapped.get(WrapKey{font, whole, width, maxLines, tabular},
                       [&] { return wrapUncached(whole, font, width, maxLines, tabular); });
}

}  // namespace

QFont LumoText::font(const LumoTextStyle& style, std::optional<LumoFontWeight> weight) {
    // Views ask for the same few fonts on every paint; build each once (main thread, like views).
    struct Key {
        LumoTextStyle style;
        LumoFontWeight weight;
        bool operator<(const Key& o) const {
            return std::tie(style.size, style.weight, style.tracking, style.design, weight) <
                   std::tie(o.style.size, o.style.weight, o.style.tracking, o.style.design, o.weight);
        }
    };
    static thread_local std::map<Key, QFont> cache;
    const Key key{style, weight.value_or(style.weight)};
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, lumoFont(style, weight)).first;
    return it->second;
}

QString LumoText::displayed(const QString& text, const LumoTextStyle& style) {
    return style.uppercase ? text.toUpper() : text;
}

double LumoText::width(const QString& text, const LumoTextStyle& style, std::optional<LumoFontWeight> weight) {
    return std::ceil(lineWidth(displayed(text, style), font(style, weight), style.tabular));
}

double LumoText::height(const LumoTextStyle& style, int lines, std::optional<LumoFontWeight> weight) {
    QFontMetricsF fm(font(style, weight));
    lines = std::max(1, lines);
    return std::ceil(lines * fm.height() + (lines - 1) * style.lineSpacing());
}

int LumoText::lineCount(const QString& text, const LumoTextStyle& style, double w, int maxLines,
                        std::optional<LumoFontWeight> weight) {
    if (maxLines <= 1) return 1;
    return int(std::max<qsizetype>(1, wrap(displayed(text, style), font(style, weight), w, maxLines, style.tabular).size()));
}

void LumoText::draw(QPainter& p, const QRectF& rect, const QString& text, const LumoTextStyle& style,
                    const QColor& color, Qt::Alignment align, int maxLines, std::optional<LumoFontWeight> weight) {
    const QFont f = font(style, weight);
    const QString shown = displayed(text, style);
    QFontMetricsF fm(f);
    QStringList lines = maxLines <= 1 ? QStringList{elideToWidth(shown, f, style.tabular, rect.width())}
                                      : wrap(shown, f, rect.width(), maxLines, style.tabular);
    const double lineStep = fm.height() + style.lineSpacing();
    const double total = lines.size() * fm.height() + (lines.size() - 1) * style.lineSpacing();
    double top = rect.top();
    if (align & Qt::AlignVCenter) top = rect.top() + (rect.height() - total) / 2;
    else if (align & Qt::AlignBottom) top = rect.bottom() - total;
    p.save();
    p.setFont(f);
    p.setPen(color);
    for (const QString& line : lines) {
        const double w = lineWidth(line, f, style.tabular);
        double x = rect.left();
        if (align & Qt::AlignHCenter) x = rect.left() + (rect.width() - w) / 2;
        else if (align & Qt::AlignRight) x = rect.right() - w;
        drawLine(p, QPointF(x, top + fm.ascent()), line, f, style.tabular);
        top += lineStep;
    }
    p.restore();
}

}  // namespace tandril::lumo
