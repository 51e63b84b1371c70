#include "flow/FlowMarkedText.h"

namespace tandril::flow {

namespace {

bool boundary(const QString& text, long i) {
    const long n = text.size();
    if (i == 0 || i == n) return true;
    return !QChar::isHighSurrogate(text[i - 1].unicode()) || !QChar::isLowSurrogate(text[i].unicode());
}

long utf8Size(const QString& text) { return text.toUtf8().size(); }

}  // namespace

bool FlowMarkedText::valid(FlowRange range, const QString& text) {
    const long n = text.size();
    if (range.location == FlowRange::notFound || range.location < 0 || range.length < 0) return false;
    if (range.location > n || n - range.location < range.length) return false;
    return boundary(text, range.location) && boundary(text, range.location + range.length);
}

bool FlowMarkedText::replace(const QString& replacement, FlowRange newSelection, FlowRange range) {
    if (utf8Size(replacement) > maxBytes) return false;
    if (range.location == FlowRange::notFound) range = {0, static_cast<long>(text.size())};
    if (!valid(range, text)) return false;
    QString candidate = text;
    candidate.replace(range.location, range.length, replacement);
    if (utf8Size(candidate) > maxBytes || !valid(newSelection, candidate)) return false;
    text = std::move(candidate);
    selection = newSelection;
    return true;
}

}  // namespace tandril::flow
