#include "app/alert-panel/CodeHighlight.h"

#include <QTextBoundaryFinder>
#include <vector>

namespace tandril::CodeHighlight {

namespace {

// The UTF-16 positions where the code's user-perceived characters begin, and its end.
std::vector<qsizetype> graphemeBounds(const QString& text) {
    std::vector<qsizetype> bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at != -1; at = finder.toNextBoundary()) bounds.push_back(at);
    if (bounds.empty() || bounds.back() != text.size()) bounds.push_back(text.size());
    return bounds;
}

bool onBoundary(const QString& text, qsizetype at) {
    if (at == 0 || at == text.size()) return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(at);
    return finder.isAtBoundary();
}

// The first occurrence that starts and ends between whole characters of the text.
std::optional<Span> find(const QString& text, const QString& needle) {
    if (needle.isEmpty()) return std::nullopt;
    for (qsizetype at = text.indexOf(needle, 0, Qt::CaseSensitive); at != -1;
         at = text.indexOf(needle, at + 1, Qt::CaseSensitive)) {
        if (onBoundary(text, at) && onBoundary(text, at + needle.size())) return Span{at, at + needle.size()};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Span> range(const QString& text, const QString& code) {
    if (auto whole = find(text, code)) return whole;
    const auto bounds = graphemeBounds(code);
    const std::size_t length = bounds.size() - 1;
    for (std::size_t split : {3u, 4u, 5u}) {
        if (length < split + 3) continue;
        const QString head = code.left(bounds[split]);
        const QString tail = code.mid(bounds[split]);
        for (QChar separator : {QChar(u' '), QChar(u'-')}) {
            if (auto found = find(text, head + separator + tail)) return found;
        }
    }
    return std::nullopt;
}

bool shows(const QString& text, const QString& code) { return range(text, code).has_value(); }

Body body(const QString& text, const std::optional<QString>& code) {
    Body result{text, std::nullopt};
    if (code) result.strong = range(text, *code);
    return result;
}

QString Body::html() const {
    if (!strong) return text.toHtmlEscaped();
    return text.left(strong->first).toHtmlEscaped() + "<b>" +
           text.mid(strong->first, strong->second - strong->first).toHtmlEscaped() + "</b>" +
           text.mid(strong->second).toHtmlEscaped();
}

}  // namespace tandril::CodeHighlight
