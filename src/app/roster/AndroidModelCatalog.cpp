#include "app/roster/AndroidModelCatalog.h"

#include <QChar>
#include <QRegularExpression>
#include <QString>

#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"

namespace tandril::AndroidModelCatalog {

namespace {

constexpr QRegularExpression::PatternOptions options =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }


const QRegularExpression& codePattern() {
    static const QRegularExpression pattern("SM-[A-Z][0-9A-Z]{3,5}", options);
    return pattern;
}

}  // namespace

const std::vector<Entry>& names() {
    static const std::vector<Entry> table{
        {"SM-F971", "Galaxy Z Fold8"},      {"SM-F966", "Galaxy Z Fold7"},      {"SM-F956", "Galaxy Z Fold6"},
        {"SM-F946", "Galaxy Z Fold5"},      {"SM-F936", "Galaxy Z Fold4"},      {"SM-X910", "Galaxy Tab S9 Ultra"},
        {"SM-X916", "Galaxy Tab S9 Ultra"}, {"SM-X810", "Galaxy Tab S9+"},      {"SM-X816", "Galaxy Tab S9+"},
        {"SM-X710", "Galaxy Tab S9"},       {"SM-X716", "Galaxy Tab S9"},       {"SM-X718", "Galaxy Tab S9"},
        {"SM-A908", "Galaxy A90 5G"},
    };
    return table;
}

std::optional<std::string> code(std::string_view text) {
    const auto match = codePattern().match(qt(text));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(0).toUpper().toStdString();
}

std::string name(std::string_view code) {
    for (const auto& entry : names()) {
        if (code.starts_with(entry.prefix)) return std::string(entry.name);
    }
    return kind(code) == AndroidDeviceKind::tablet ? "Samsung tablet" : "Samsung phone";
}

AndroidDeviceKind kind(std::string_view code) {
    if (code.starts_with("SM-F9")) return AndroidDeviceKind::foldable;
    if (code.starts_with("SM-X") || code.starts_with("SM-T") || code.starts_with("SM-P")) return AndroidDeviceKind::tablet;
    return AndroidDeviceKind::phone;
}

AndroidDeviceKind kindNamed(std::string_view name) {
    static const QRegularExpression fold("\\bFold", options);
    static const QRegularExpression tablet("\\b(Tab|Tablet|Pad)\\b", options);
    const QString text = qt(name);
    if (fold.match(text).hasMatch()) return AndroidDeviceKind::foldable;
    if (tablet.match(text).hasMatch()) return AndroidDeviceKind::tablet;
    return AndroidDeviceKind::phone;
}

std::string displayName(std::string_view reported) {
    std::u32string kept;
    for (const char32_t c : decodeUtf8Replacing(reported)) {
        if (kept.size() == 80) break;
        if (!isControlOrFormat(c)) kept.push_back(c);
    }
    std::size_t first = 0;
    std::size_t last = kept.size();
    while (first < last && QChar::isSpace(kept[first])) ++first;
    while (last > first && QChar::isSpace(kept[last - 1])) --last;
    const std::string cleaned = encodeUtf8(std::u32string_view(kept).substr(first, last - first));
    if (cleaned.empty()) return "Android phone";
    static const QRegularExpression bare("^(?:samsung\\s+)?SM-[A-Z][0-9A-Z]{3,5}$", options);
    if (bare.match(qt(cleaned)).hasMatch()) {
        if (const auto found = code(cleaned)) return name(*found);
    }
    return cleaned;
}

}  // namespace tandril::AndroidModelCatalog
