#include "lumo-kit/markdown/LumoMarkdown.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace tandril::lumo {
namespace {

bool isSpaceOrTab(QChar c) { return c == '\t' || c.category() == QChar::Separator_Space; }

QString trimSpaces(const QString& s) {
    qsizetype a = 0, b = s.size();
    while (a < b && isSpaceOrTab(s[a])) ++a;
    while (b > a && isSpaceOrTab(s[b - 1])) --b;
    return s.mid(a, b - a);
}

QString rightTrimmed(const QString& s) {
    qsizetype b = s.size();
    while (b > 0 && s[b - 1].isSpace()) --b;
    return s.left(b);
}

bool asciiDigits(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

const QRegularExpression& pattern(int which) {
    static const QRegularExpression::PatternOptions u = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral(R"(^(#{1,6})\s+(.*)$)"), u),
        QRegularExpression(QStringLiteral(R"(^>\s?(.*)$)"), u),
        QRegularExpression(QString::fromUtf8(R"(^(\s*)([-*•]|\d+[.)])\s+(.*)$)"), u),
        QRegularExpression(QStringLiteral(R"(^\s*\|.*\|\s*$)"), u),
        QRegularExpression(QStringLiteral(R"(^\s*\|[\s:|-]+\|\s*$)"), u),
        QRegularExpression(QStringLiteral(R"(\[(?:\d+:)?\d{1,2}:\d{2}\](?!\())"), u),
    };
    return patterns[which];
}
enum { headingP, quoteP, listP, tableRowP, tableRuleP, citationP };

}  // namespace

// Times ------------------------------------------------------------------------------------------

QString lumoPlayTime(double seconds) {
    if (!std::isfinite(seconds)) return QStringLiteral("0:00");
    double floored = std::floor(seconds);
    if (floored < 0) floored = 0;
    constexpr double limit = 9223372036854775807.0;  // 2^63, the first value that does not fit
    const long long t = floored >= limit ? std::numeric_limits<long long>::max() : static_cast<long long>(floored);
    const long long h = t / 3600, m = (t % 3600) / 60, s = t % 60;
    if (t >= 3600) return QString::asprintf("%lld:%02lld:%02lld", h, m, s);
    return QString::asprintf("%lld:%02lld", m, s);
}

std::optional<double> lumoParseCitation(const QString& raw) {
    QString text = trimSpaces(raw);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.mid(1, text.size() - 2);
    const QStringList pieces = text.split(':', Qt::KeepEmptyParts);
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    for (const QString& p : pieces) {
        if (!asciiDigits(p)) return std::nullopt;
    }
    const QString& sec = pieces.back();
    const QString& min = pieces[pieces.size() - 2];
    if (sec.size() != 2 || min.size() > 2) return std::nullopt;
    const long long s = sec.toLongLong(), m = min.toLongLong();
    if (s > 59) return std::nullopt;
    long long hours = 0;
    if (pieces.size() == 3) {
        bool ok = false;
        hours = pieces[0].toLongLong(&ok);
        if (!ok) hours = 0;  // too large for 64 bits
    }
    long long total = 0;
    if (__builtin_mul_overflow(hours, 3600LL, &total) || __builtin_add_overflow(total, m * 60 + s, &total)) {
        return std::nullopt;
    }
    return double(total);
}

// Blocks -----------------------------------------------------------------------------------------

std::vector<LumoMarkdownBlock> LumoMarkdownBlock::parse(const QString& markdown) {
    QString text = markdown;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace('\r', '\n');
    std::vector<LumoMarkdownBlock> blocks;
    bool continues = false;
    for (const QString& line : text.split('\n')) {
        const QString right = rightTrimmed(line);
        const QString trimmed = trimSpaces(right);
        if (trimmed.isEmpty()) {
            continues = false;
            continue;
        }
        LumoMarkdownBlock* last = blocks.empty() ? nullptr : &blocks.back();
        if (auto m = pattern(headingP).match(right); m.hasMatch()) {
            LumoMarkdownBlock b;
            b.kind = Kind::heading;
            b.level = m.capturedLength(1) <= 2 ? 2 : 3;
            b.text = m.captured(2);
            blocks.push_back(std::move(b));
            continues = false;
        } else if (auto q = pattern(quoteP).match(right); q.hasMatch()) {
            if (last && last->kind == Kind::quote) {
                last->lines.push_back(q.captured(1));
            } else {
                LumoMarkdownBlock b;
                b.kind = Kind::quote;
                b.lines = {q.captured(1)};
                blocks.push_back(std::move(b));
            }
            continues = false;
        } else if (auto l = pattern(listP).match(right); l.hasMatch()) {
            const QString marker = l.captured(2);
            const bool ordered = marker.front().isDigit();
            LumoMarkdownItem item{ordered ? QString(marker).replace(')', '.') : QString::fromUtf8("•"), l.captured(3),
                                  l.capturedLength(1) > 1 ? 1 : 0};
            if (last && last->kind == Kind::list && last->ordered == ordered) {
                last->items.push_back(std::move(item));
            } else {
                LumoMarkdownBlock b;
                b.kind = Kind::list;
                b.ordered = ordered;
                b.items = {std::move(item)};
                blocks.push_back(std::move(b));
            }
            continues = false;
        } else if (pattern(tableRowP).match(right).hasMatch()) {
            if (pattern(tableRuleP).match(right).hasMatch()) continue;  // the flag keeps its value
            std::vector<QString> cells;
            for (const QString& cell : trimmed.mid(1, trimmed.size() - 2).split('|')) cells.push_back(cell.trimmed());
            if (last && last->kind == Kind::table) {
                last->rows.push_back(std::move(cells));
            } else {
                LumoMarkdownBlock b;
                b.kind = Kind::table;
                b.rows = {std::move(cells)};
                blocks.push_back(std::move(b));
            }
            continues = false;
        } else {
            if (continues && last && last->kind == Kind::paragraph) {
                last->text += '\n' + trimmed;
            } else {
                LumoMarkdownBlock b;
                b.kind = Kind::paragraph;
                b.text = trimmed;
                blocks.push_back(std::move(b));
            }
            continues = true;
        }
    }
    return blocks;
}

// Inline text ------------------------------------------------------------------------------------

namespace {

bool isAsciiPunct(QChar c) {
    const ushort u = c.unicode();
    return (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) || (u >= 123 && u <= 126);
}
bool isPunct(QChar c) { return isAsciiPunct(c) || c.isPunct() || c.isSymbol(); }

// One piece of the flat inline list: text, a delimiter run, or code.
struct Piece {
    enum class Kind { text, delim, code } kind = Kind::text;
    QString text;
    QChar ch;
    int count = 0;   // delimiter characters left
    bool canOpen = false, canClose = false;
    bool active = true;
};

struct Match {
    size_t open, close;
    int flag;  // 0 emphasis, 1 strong, 2 strikethrough
};

// Reads text without links (the text of a link, or a stretch between links) into runs.
void readSpans(const QString& s, std::vector<LumoInlineRun>& out, const std::optional<QString>& link) {
    std::vector<Piece> pieces;
    QString pending;
    auto flush = [&] {
        if (pending.isEmpty()) return;
        Piece p;
        p.text = pending;
        pieces.push_back(std::move(p));
        pending.clear();
    };
    // Backtick runs: for each length, where the runs are, so a closer is found without rescanning.
    std::map<int, std::vector<qsizetype>> runsByLength;
    for (qsizetype i = 0; i < s.size();) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            i += 2;
            continue;
        }
        if (s[i] != '`') {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < s.size() && s[j] == '`') ++j;
        runsByLength[int(j - i)].push_back(i);
        i = j;
    }
    std::map<int, size_t> nextRun;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = s[i];
        if (c == '\\' && i + 1 < n && isAsciiPunct(s[i + 1])) {
            pending += s[i + 1];
            i += 2;
            continue;
        }
        if (c == '`') {
            qsizetype j = i;
            while (j < n && s[j] == '`') ++j;
            const int len = int(j - i);
            auto& runs = runsByLength[len];
            size_t& k = nextRun[len];
            while (k < runs.size() && runs[k] <= i) ++k;
            if (k < runs.size()) {
                const qsizetype close = runs[k];
                ++k;
                QString code = s.mid(j, close - j);
                if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ' && code.trimmed().size() > 0) {
                    code = code.mid(1, code.size() - 2);
                }
                flush();
                Piece p;
                p.kind = Piece::Kind::code;
                p.text = code;
                pieces.push_back(std::move(p));
                i = close + len;
            } else {
                pending += s.mid(i, len);
                i = j;
            }
            continue;
        }
        if (c == '*' || c == '_' || c == '~') {
            qsizetype j = i;
            while (j < n && s[j] == c) ++j;
            const QChar before = i > 0 ? s[i - 1] : QChar(' ');
            const QChar after = j < n ? s[j] : QChar(' ');
            const bool left = !after.isSpace() && (!isPunct(after) || before.isSpace() || isPunct(before));
            const bool right = !before.isSpace() && (!isPunct(before) || after.isSpace() || isPunct(after));
            Piece p;
            p.kind = Piece::Kind::delim;
            p.ch = c;
            p.count = int(j - i);
            p.text = s.mid(i, j - i);
            if (c == '_') {
                p.canOpen = left && (!right || isPunct(before));
                p.canClose = right && (!left || isPunct(after));
            } else {
                p.canOpen = left;
                p.canClose = right;
            }
            if (c == '~' && p.count > 2) p.canOpen = p.canClose = false;
            flush();
            pieces.push_back(std::move(p));
            i = j;
            continue;
        }
        pending += c;
        ++i;
    }
    flush();

    // Emphasis: each closer looks back for the nearest opener of its character. Where a search
    // fails, the next search for that character stops there, so the work stays linear.
    std::vector<Match> matches;
    std::vector<size_t> openers;  // indices of delimiter pieces still able to open
    std::array<size_t, 3> bottom{0, 0, 0};  // by character: * _ ~
    auto slot = [](QChar c) { return c == '*' ? 0 : c == '_' ? 1 : 2; };
    for (size_t i = 0; i < pieces.size(); ++i) {
        Piece& closer = pieces[i];
        if (closer.kind != Piece::Kind::delim) continue;
        while (closer.canClose && closer.count > 0) {
            const size_t floor = bottom[size_t(slot(closer.ch))];
            std::optional<size_t> found;
            for (size_t k = openers.size(); k > 0; --k) {
                const size_t o = openers[k - 1];
                if (o < floor) break;
                const Piece& op = pieces[o];
                if (!op.active || op.count == 0 || op.ch != closer.ch) continue;
                if (closer.ch == '~' && op.count != closer.count) continue;
                // The rule of three: a run that can both open and close matches only when the sum
                // of the lengths is not a multiple of 3 (or both are).
                if ((op.canClose || closer.canOpen) && closer.ch != '~' && (op.count + closer.count) % 3 == 0 &&
                    (op.count % 3 != 0 || closer.count % 3 != 0)) {
                    continue;
                }
                found = k - 1;
                break;
            }
            if (!found) {
                bottom[size_t(slot(closer.ch))] = i;
                break;
            }
            const size_t o = openers[*found];
            Piece& op = pieces[o];
            const int use = closer.ch == '~' ? closer.count : (op.count >= 2 && closer.count >= 2 ? 2 : 1);
            matches.push_back({o, i, closer.ch == '~' ? 2 : (use == 2 ? 1 : 0)});
            op.count -= use;
            closer.count -= use;
            // Openers between the pair can no longer match anything after it.
            openers.resize(*found + 1);
            if (op.count == 0) openers.pop_back();
        }
        if (closer.canOpen && closer.count > 0) openers.push_back(i);
    }

    // Flags by sweep: +1 after an opener, −1 at its closer.
    std::vector<std::array<int, 3>> delta(pieces.size() + 1, {0, 0, 0});
    for (const Match& m : matches) {
        delta[m.open + 1][size_t(m.flag)] += 1;
        delta[m.close][size_t(m.flag)] -= 1;
    }
    std::array<int, 3> depth{0, 0, 0};
    for (size_t i = 0; i < pieces.size(); ++i) {
        for (int f = 0; f < 3; ++f) depth[size_t(f)] += delta[i][size_t(f)];
        const Piece& p = pieces[i];
        QString shown = p.kind == Piece::Kind::delim ? QString(p.count, p.ch) : p.text;
        if (shown.isEmpty()) continue;
        LumoInlineRun run;
        run.text = shown;
        run.emphasis = depth[0] > 0;
        run.strong = depth[1] > 0;
        run.strikethrough = depth[2] > 0;
        run.code = p.kind == Piece::Kind::code;
        run.link = link;
        run.citation = link && link->startsWith(QStringLiteral("lumo-cite:"));
        if (!out.empty() && out.back().emphasis == run.emphasis && out.back().strong == run.strong &&
            out.back().strikethrough == run.strikethrough && out.back().code == run.code && out.back().link == run.link &&
            !run.code) {
            out.back().text += run.text;
        } else {
            out.push_back(std::move(run));
        }
    }
}

// The destination of "(...)" at position i (just after "]"): up to the balancing ")", no spaces or
// line breaks, at most maxDestination characters. Returns the end index (after ")") and the URL text.
constexpr qsizetype maxDestination = 2048;
std::optional<std::pair<qsizetype, QString>> destination(const QString& s, qsizetype i,
                                                         const std::vector<qsizetype>& nextClose) {
    if (i >= s.size() || s[i] != '(') return std::nullopt;
    // No ")" ahead within reach: no destination, without scanning for one.
    const qsizetype close = i + 1 < s.size() ? nextClose[size_t(i + 1)] : -1;
    if (close < 0 || close - i > maxDestination) return std::nullopt;
    int depth = 0;
    QString url;
    for (qsizetype j = i + 1; j < s.size() && j - i <= maxDestination; ++j) {
        const QChar c = s[j];
        if (c.isSpace()) return std::nullopt;
        if (c == '\\' && j + 1 < s.size() && isAsciiPunct(s[j + 1])) {
            url += s[++j];
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')') {
            if (depth == 0) return std::make_pair(j + 1, url);
            --depth;
        }
        url += c;
        if (depth > 32) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::vector<LumoInlineRun> lumoInlineMarkdown(const QString& source, long long& counter) {
    // Citations first, on the raw text: a valid bracketed time becomes a lumo-cite link.
    QString text;
    qsizetype from = 0;
    auto it = pattern(citationP).globalMatch(source);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const auto seconds = lumoParseCitation(m.captured(0));
        if (!seconds) continue;
        text += source.mid(from, m.capturedStart(0) - from);
        const QString inner = m.captured(0).mid(1, m.capturedLength(0) - 2);
        text += QStringLiteral("[\u202F") + inner + QStringLiteral("\u202F](lumo-cite:") +
                QString::number(static_cast<long long>(*seconds)) + QStringLiteral("?i=") + QString::number(counter) + ')';
        ++counter;
        from = m.capturedEnd(0);
    }
    text += source.mid(from);

    // Links: brackets are matched in one pass (a stack), code spans keep their brackets literal.
    const qsizetype n = text.size();
    std::vector<qsizetype> closeOf(size_t(n), -1);
    {
        std::vector<qsizetype> stack;
        bool inCode = false;
        int codeLen = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = text[i];
            if (c == '\\' && i + 1 < n) {
                ++i;
                continue;
            }
            if (c == '`') {
                qsizetype j = i;
                while (j < n && text[j] == '`') ++j;
                const int len = int(j - i);
                if (!inCode) {
                    inCode = true;
                    codeLen = len;
                } else if (len == codeLen) {
                    inCode = false;
                }
                i = j - 1;
                continue;
            }
            if (inCode) continue;
            if (c == '[') stack.push_back(i);
            if (c == ']' && !stack.empty()) {
                closeOf[size_t(stack.back())] = i;
                stack.pop_back();
            }
        }
        // An unclosed code span leaves its backticks literal: its brackets were skipped, which only
        // means fewer links, never a wrong one.
    }
    std::vector<qsizetype> nextClose(size_t(n) + 1, -1);
    for (qsizetype i = n - 1; i >= 0; --i) nextClose[size_t(i)] = text[i] == ')' ? i : nextClose[size_t(i) + 1];
    std::vector<LumoInlineRun> runs;
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] != '[' || closeOf[size_t(i)] < 0) continue;
        const qsizetype close = closeOf[size_t(i)];
        const auto dest = destination(text, close + 1, nextClose);
        if (!dest) continue;
        readSpans(text.mid(plainFrom, i - plainFrom), runs, std::nullopt);
        readSpans(text.mid(i + 1, close - i - 1), runs, dest->second);
        plainFrom = dest->first;
        i = dest->first - 1;
    }
    readSpans(text.mid(plainFrom), runs, std::nullopt);
    return runs;
}

std::optional<LumoCitation> lumoCitation(const QString& text) {
    if (!text.startsWith(QStringLiteral("lumo-cite:"))) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("lumo-cite")) return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty() || path.front().isSpace()) return std::nullopt;
    bool ok = false;
    const double seconds = path.toDouble(&ok);
    if (!ok) return std::nullopt;
    long long index = 0;
    const QString query = url.query(QUrl::FullyDecoded);
    for (const QString& item : query.split('&', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf('=');
        const QString key = eq < 0 ? item : item.left(eq);
        if (key != QStringLiteral("i")) continue;
        bool good = false;
        const long long v = eq < 0 ? 0 : item.mid(eq + 1).toLongLong(&good);
        index = good ? v : 0;
        break;
    }
    return LumoCitation{seconds, index};
}

}  // namespace tandril::lumo
