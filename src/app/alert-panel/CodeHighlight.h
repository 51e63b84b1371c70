#pragma once
#include <QString>
#include <optional>
#include <utility>

namespace tandril {

// Where a one-time code stands in a notification's text: the code itself, or split once after its
// third, fourth or fifth character by one space or one hyphen-minus, at least three characters
// after the split. Characters are user-perceived ones; the search is case-sensitive.
namespace CodeHighlight {

// A half-open span of UTF-16 positions in the text.
using Span = std::pair<qsizetype, qsizetype>;

std::optional<Span> range(const QString& text, const QString& code);
bool shows(const QString& text, const QString& code);

// The whole text with the code's span emphasised.
struct Body {
    QString text;
    std::optional<Span> strong;
    bool operator==(const Body&) const = default;
    // Rich text for a label: every character escaped, only the span in bold.
    QString html() const;
};
Body body(const QString& text, const std::optional<QString>& code);

}  // namespace CodeHighlight

}  // namespace tandril
