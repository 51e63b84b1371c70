#pragma once
// Short markdown texts: the clock texts of play positions and citations, the line-based block reader
// (headings, paragraphs, quotes, two-level lists, pipe tables), the inline reader that turns one
// block's text into styled runs (emphasis, strong, strikethrough, code, links and time citations),
// and the citation link decoder. Everything here is plain text in, plain text out: a text becomes a
// link only where it is written in link syntax (or is a valid bracketed time), nothing is ever read
// as HTML, and every pass is linear in the text's length (1 MB reads in well under a second).
// Pure functions; any thread.

#include <QColor>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace tandril::lumo {

// "m:ss" or "h:mm:ss" of a position (0:00 for negative, infinite or undefined input; positions too
// large for 64-bit seconds show the largest).
QString lumoPlayTime(double seconds);
// Seconds named by "m:ss", "h:mm:ss" or the same in brackets; none when malformed. Hours too large
// for 64-bit seconds count as 0 hours; a total that would overflow gives none.
std::optional<double> lumoParseCitation(const QString& text);

struct LumoMarkdownItem {
    QString marker;  // "•", or the number as written followed by "."
    QString text;
    int depth = 0;   // 0 or 1
    bool operator==(const LumoMarkdownItem&) const = default;
};

struct LumoMarkdownBlock {
    enum class Kind { heading, paragraph, quote, list, table };
    Kind kind = Kind::paragraph;
    int level = 0;                        // heading: 2 or 3
    QString text = {};                    // heading, paragraph
    std::vector<QString> lines = {};           // quote
    bool ordered = false;                      // list
    std::vector<LumoMarkdownItem> items = {};  // list
    std::vector<std::vector<QString>> rows = {};  // table; row 0 is the header
    bool operator==(const LumoMarkdownBlock&) const = default;

    static std::vector<LumoMarkdownBlock> parse(const QString& markdown);
};

// One styled run of an inline text.
struct LumoInlineRun {
    QString text;
    bool emphasis = false, strong = false, strikethrough = false, code = false;
    std::optional<QString> link;  // the URL text as written
    bool citation = false;        // a link of the scheme "lumo-cite"
    bool operator==(const LumoInlineRun&) const = default;
};

// Reads one block's text; counter is the running citation index, advanced by each citation made.
std::vector<LumoInlineRun> lumoInlineMarkdown(const QString& text, long long& counter);

struct LumoCitation {
    double seconds = 0;
    long long index = 0;
    bool operator==(const LumoCitation&) const = default;
};
// The time and index of a "lumo-cite:<seconds>?i=<index>" link; none for any other URL.
std::optional<LumoCitation> lumoCitation(const QString& url);

}  // namespace tandril::lumo
