#include "app/reports/ReportText.h"

#include <QRegularExpression>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace tandril {
namespace {

constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string s(const QString& text) { return text.toStdString(); }

qsizetype graphemes(const QString& text) {
    qsizetype count = 0;
    bool ascii = true;
    for (QChar c : text)
        if (c.unicode() >= 0x80 || c.unicode() == u'\r') {
            ascii = false;
            break;
        }
    if (ascii) return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

QString cut(const QString& text, qsizetype max) {
    if (text.size() <= max) return text;  // never more characters than code units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        if (++count == max) return text.left(at);
    return text;
}

QString forced(const QString& text, const QRegularExpression& outside, std::size_t max) {
    QString result = text;
    result.replace(outside, QStringLiteral("_"));
    return cut(result, static_cast<qsizetype>(max));
}

QString redactLine(QString text) {
    static const QRegularExpression controls(QStringLiteral("[\\x{0}-\\x{1f}\\x{7f}]"), unicode);
    static const QRegularExpression links(QStringLiteral("\\b[a-z][a-z0-9+.-]*://\\S+"), unicode);
    // The listed roots, and those that carry user and volume names on this desktop.
    static const QRegularExpression paths(
        QStringLiteral("(?<![\\w.])(?:~|/(?:Users|Volumes|private|var|tmp|Library|Applications|System|home|storage|"
                       "sdcard|media|mnt|run|root|opt|srv))/.*$"),
        unicode);
    static const QRegularExpression mails(QStringLiteral("[\\w.+-]+@[\\w-]+\\.[\\w.-]+"), unicode);
    static const QRegularExpression straight(QStringLiteral("\"[^\"]*\""), unicode);
    static const QRegularExpression curlyQuotes(QString::fromUtf8("[\u201C\u2018][^\u201D\u2019]*[\u201D\u2019]"), unicode);
    static const QRegularExpression phones(QStringLiteral("(?<![\\w.])\\+?\\d[\\d\\s().-]{6,}\\d(?!\\w)"), unicode);
    static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"), unicode);

    // Each pattern runs only where its one required character occurs.
    bool control = false, slash = false, at = false, quote = false, curly = false;
    qsizetype digits = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f) control = true;
        else if (u == u'/' || u == u'~') slash = true;
        else if (u == u'@') at = true;
        else if (u == u'"') quote = true;
        else if (u == 0x201C || u == 0x2018) curly = true;
        else if (c.isDigit()) ++digits;
    }
    if (control) text.replace(controls, QStringLiteral(" "));
    if (slash) {
        text.replace(links, QStringLiteral("<link>"));
        text.replace(paths, QStringLiteral("<path>"));
    }
    if (at) text.replace(mails, QStringLiteral("<removed>"));
    if (quote) text.replace(straight, QStringLiteral("\"<removed>\""));
    if (curly) text.replace(curlyQuotes, QStringLiteral("<removed>"));
    if (digits < 8) return cut(text, static_cast<qsizetype>(ReportText::lineChars));

    std::vector<QRegularExpressionMatch> matches;
    for (auto it = phones.globalMatch(text); it.hasNext();) matches.push_back(it.next());
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        const QString found = match->captured(0);
        const auto digits = std::count_if(found.begin(), found.end(), [](QChar c) { return c.isDigit(); });
        if (digits <= 7 || date.match(found).hasMatch()) continue;
        text.replace(match->capturedStart(0), match->capturedLength(0), QStringLiteral("<removed>"));
    }
    return cut(text, static_cast<qsizetype>(ReportText::lineChars));
}

}  // namespace

std::size_t ReportText::characterCount(const std::string& text) { return static_cast<std::size_t>(graphemes(q(text))); }

std::string ReportText::prefix(const std::string& text, std::size_t characters) {
    return s(cut(q(text), static_cast<qsizetype>(characters)));
}

std::string ReportText::word(const std::string& text, std::size_t max) {
    static const QRegularExpression outside(QStringLiteral("[^A-Za-z0-9 ._()+,/-]"), unicode);
    return s(forced(q(text), outside, max));
}

std::string ReportText::symbol(const std::string& text, std::size_t max) {
    static const QRegularExpression outside(QStringLiteral("[^A-Za-z0-9 ._$()<>:,/-]"), unicode);
    return s(forced(q(text), outside, max));
}

std::string ReportText::line(const std::string& text) { return s(redactLine(q(text))); }

const std::vector<std::string>& ReportText::runtimeWritten() {
    static const std::vector<std::string> prefixes = {
        "Fatal error: Unexpectedly found nil",
        "Fatal error: Index out of range",
        "Fatal error: Array index is out of range",
        "Fatal error: Division by zero",
        "Fatal error: Range requires lowerBound <= upperBound",
        "Fatal error: Dictionary",
        "Fatal error: Not enough bits to represent",
        "Fatal error: Double value cannot be converted",
        "Fatal error: Can't remove",
        "Fatal error: Duplicate values for key",
        "Fatal error: Unexpectedly found nil while",
        // What the C++ runtime writes when it ends a program.
        "terminate called",
        "abort() called",
        "Simultaneous accesses",
        "dyld",
        "Library not loaded",
        "Symbol not found",
        "BUG IN CLIENT OF LIBDISPATCH",
        "BUG IN LIBDISPATCH",
        "Attempted to dereference garbage pointer",
        "stack buffer overflow",
        "detected buffer overflow",
        "Fatal error: Unsafe",
        "Thread stack size exceeded",
    };
    return prefixes;
}

std::optional<std::string> ReportText::crashDetail(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const QString trimmed = q(*text).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QString first = trimmed.left(trimmed.indexOf(QChar(u'\n')));
    const std::string firstLine = s(first);
    for (const auto& marker : runtimeWritten())
        if (firstLine.rfind(marker, 0) == 0) return s(redactLine(first));
    return "<removed " + std::to_string(graphemes(trimmed)) + " chars>";
}

std::set<std::string> ReportText::names(const std::vector<std::string>& lines) {
    static const QRegularExpression shapes[] = {
        QRegularExpression(QStringLiteral("\\] (?:up|down) (?!device=)(.+?) (?:route=|after )"), unicode),
        QRegularExpression(QStringLiteral("needs (.+?) (?:connected|unlocked|awake|on the same)"), unicode),
    };
    std::set<std::string> found;
    for (const auto& shape : shapes) {
        if (!shape.isValid()) continue;
        for (const auto& text : lines) {
            // Cheap tests first: most lines hold neither shape.
            if (&shape == &shapes[0] ? text.find("] up ") == std::string::npos && text.find("] down ") == std::string::npos
                                     : text.find("needs ") == std::string::npos)
                continue;
            for (auto it = shape.globalMatch(q(text)); it.hasNext();) {
                const auto match = it.next();
                if (match.capturedStart(1) >= 0) found.insert(s(match.captured(1)));
            }
        }
    }
    std::erase_if(found, [](const std::string& name) { return characterCount(name) < 3; });
    return found;
}

const std::set<std::string>& ReportText::reportCategories() {
    static const std::set<std::string> categories = {
        "app",  "session", "outcome", "session-request", "mode-switch", "mode-pause", "resume", "one-session",
        "link", "cable-link", "base-link", "usb", "usb-request", "pairing", "update", "login-item",
        "display-retirement", "mirror", "mirror-performance", "flow", "extend-performance", "camera", "mic", "report"};
    return categories;
}

std::optional<std::string> ReportText::category(const std::string& text) {
    const auto open = text.find('[');
    if (open == std::string::npos) return std::nullopt;
    const auto close = text.find(']', open + 1);
    if (close == std::string::npos) return std::nullopt;
    if (open > 32 && characterCount(text.substr(0, open)) > 32) return std::nullopt;
    return text.substr(open + 1, close - open - 1);
}

std::vector<std::string> ReportText::log(const std::vector<std::string>& lines, const std::vector<std::string>& known,
                                         std::size_t max) {
    std::set<QString> unique;
    for (const auto& name : known) {
        QString trimmed = q(name);
        qsizetype start = 0, end = trimmed.size();
        while (start < end && (trimmed[start] == u' ' || trimmed[start] == u'\t')) ++start;
        while (end > start && (trimmed[end - 1] == u' ' || trimmed[end - 1] == u'\t')) --end;
        trimmed = trimmed.mid(start, end - start);
        if (graphemes(trimmed) >= 3) unique.insert(trimmed);
    }
    for (const auto& name : names(lines)) unique.insert(q(name));
    std::vector<std::pair<qsizetype, QString>> replacements;
    for (const auto& name : unique) replacements.emplace_back(graphemes(name), name);
    std::stable_sort(replacements.begin(), replacements.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    std::vector<const std::string*> quotable;
    const auto& categories = reportCategories();
    for (const auto& text : lines)
        if (auto c = category(text); c && categories.count(*c)) quotable.push_back(&text);
    const std::size_t from = quotable.size() > max ? quotable.size() - max : 0;
    std::vector<std::string> result;
    result.reserve(quotable.size() - from);
    for (std::size_t i = from; i < quotable.size(); ++i) {
        QString text = q(*quotable[i]);
        for (const auto& [count, name] : replacements) text.replace(name, QStringLiteral("<device>"), Qt::CaseInsensitive);
        result.push_back(s(redactLine(text)));
    }
    return result;
}

std::string ReportText::iso(Date date) {
    const auto seconds = static_cast<std::time_t>(std::floor(date));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

}  // namespace tandril
