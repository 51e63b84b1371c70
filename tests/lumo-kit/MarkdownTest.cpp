#include "lumo-kit/markdown/LumoMarkdown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>

namespace tandril::lumo {
namespace markdown_test {

using Kind = LumoMarkdownBlock::Kind;
const QString nnbsp = QStringLiteral("\u202F");

LumoMarkdownBlock para(const QString& t) { return {Kind::paragraph, 0, t}; }
LumoMarkdownBlock heading(int level, const QString& t) { return {Kind::heading, level, t}; }

TEST(LumoTimes, PlayTimeAndCitation) {
    struct T {
        double in;
        const char* out;
    };
    for (T c : {T{0, "0:00"}, T{59.99, "0:59"}, T{61, "1:01"}, T{599, "9:59"}, T{3599.9, "59:59"}, T{3600, "1:00:00"},
                T{3723, "1:02:03"}, T{36000, "10:00:00"}, T{360000, "100:00:00"}, T{-5, "0:00"}, T{INFINITY, "0:00"},
                T{std::nan(""), "0:00"}}) {
        EXPECT_EQ(lumoPlayTime(c.in), c.out) << c.in;
    }
    EXPECT_FALSE(lumoPlayTime(1e300).isEmpty());  // beyond 64-bit seconds: no failure
    // Either side of 2^63 seconds: the last whole second that fits, and the first that does not,
    // which reads as the largest.
    EXPECT_EQ(lumoPlayTime(std::nextafter(9223372036854775808.0, 0.0)), "2562047788015215:13:04");
    EXPECT_EQ(lumoPlayTime(9223372036854775808.0), "2562047788015215:30:07");
    struct P {
        const char* in;
        std::optional<double> out;
    };
    const P cases[] = {{"1:23", 83}, {"01:23", 83}, {"[1:23]", 83}, {" \t[1:23]\t ", 83}, {"1:02:03", 3723}, {"1:2:03", 3723},
                       {"[100:00:00]", 360000}, {"0:00", 0}, {"1:99:59", 9599}, {"99:59", 5999},
                       {"1:60", {}}, {"1:2", {}}, {"1:234", {}}, {"123:45", {}}, {"1::23", {}}, {":23", {}}, {"1:2:3:45", {}},
                       {"45", {}}, {"+1:23", {}}, {"1 :23", {}}, {"[ 1:23]", {}}, {"[1:23", {}}, {"1:23\n", {}},
                       {"99999999999999999999:00:00", 0}, {"9223372036854775807:00:00", {}}};
    for (const P& c : cases) EXPECT_EQ(lumoParseCitation(QString::fromUtf8(c.in)), c.out) << c.in;
    EXPECT_FALSE(lumoParseCitation(QString::fromUtf8("\u0661:23")));  // non-ASCII digits
}

TEST(LumoMarkdownBlocks, Table) {
    struct Case {
        const char* text;
        std::vector<LumoMarkdownBlock> blocks;
    };
    const LumoMarkdownItem bullet{QString::fromUtf8("•"), "a", 0};
    const Case cases[] = {
        {"", {}},
        {"\n  \n\t\n", {}},
        {"#word", {para("#word")}},
        {"####### A", {para("####### A")}},
        {"  ## A", {para("## A")}},
        {"# A", {heading(2, "A")}},
        {"## A ##", {heading(2, "A ##")}},
        {"###### A", {heading(3, "A")}},
        {"> a\n\n> b", {{Kind::quote, 0, {}, {"a", "b"}}}},
        {">", {{Kind::quote, 0, {}, {""}}}},
        {">   a", {{Kind::quote, 0, {}, {"  a"}}}},
        {"- a\n* b\n\u2022 c",
         {{Kind::list, 0, {}, {}, false, {bullet, {QString::fromUtf8("•"), "b", 0}, {QString::fromUtf8("•"), "c", 0}}}}},
        {"1) one\n10. ten", {{Kind::list, 0, {}, {}, true, {{"1.", "one", 0}, {"10.", "ten", 0}}}}},
        {"- a\n1. b", {{Kind::list, 0, {}, {}, false, {bullet}}, {Kind::list, 0, {}, {}, true, {{"1.", "b", 0}}}}},
        {" - a\n  - b\n      - c\n\t- d",
         {{Kind::list, 0, {}, {}, false,
           {bullet, {QString::fromUtf8("•"), "b", 1}, {QString::fromUtf8("•"), "c", 1}, {QString::fromUtf8("•"), "d", 0}}}}},
        {"- a\nplain", {{Kind::list, 0, {}, {}, false, {bullet}}, para("plain")}},
        {"| a | b |\n|---|:---:|\n| 1 | 2 |", {{Kind::table, 0, {}, {}, false, {}, {{"a", "b"}, {"1", "2"}}}}},
        {"| - | - |", {}},
        {"|a||b|", {{Kind::table, 0, {}, {}, false, {}, {{"a", "", "b"}}}}},
        {"| a | b", {para("| a | b")}},
        {"one\ntwo", {para("one\ntwo")}},
        {"one\n\ntwo", {para("one"), para("two")}},
        {"one\n|---|\ntwo", {para("one\ntwo")}},
        {"one\r\ntwo\rthree", {para("one\ntwo\nthree")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumoMarkdownBlock::parse(QString::fromUtf8(c.text)), c.blocks) << c.text;
    }
}

// A run table: text, flags as "e s ~ c", link.
struct R {
    const char* text;
    const char* flags = "";
    const char* link = nullptr;
};

std::vector<LumoInlineRun> expected(std::initializer_list<R> rs) {
    std::vector<LumoInlineRun> out;
    for (const R& r : rs) {
        LumoInlineRun run;
        run.text = QString::fromUtf8(r.text);
        const std::string f = r.flags;
        run.emphasis = f.find('e') != std::string::npos;
        run.strong = f.find('s') != std::string::npos;
        run.strikethrough = f.find('~') != std::string::npos;
        run.code = f.find('c') != std::string::npos;
        if (r.link) run.link = QString::fromUtf8(r.link);
        run.citation = r.link && std::string(r.link).rfind("lumo-cite:", 0) == 0;
        out.push_back(run);
    }
    return out;
}

TEST(LumoMarkdownInline, Runs) {
    struct Case {
        const char* text;
        std::vector<LumoInlineRun> runs;
    };
    const Case cases[] = {
        {"plain text", expected({{"plain text"}})},
        {"*em* and **strong**", expected({{"em", "e"}, {" and "}, {"strong", "s"}})},
        {"_em_ ~~gone~~", expected({{"em", "e"}, {" "}, {"gone", "~"}})},
        {"***both***", expected({{"both", "es"}})},
        {"`a *b* [c](d)`", expected({{"a *b* [c](d)", "c"}})},
        {"[site](https://example.org/a)", expected({{"site", "", "https://example.org/a"}})},
        {"[**bold** link](x)", expected({{"bold", "s", "x"}, {" link", "", "x"}})},
        {"<b>not html</b>", expected({{"<b>not html</b>"}})},
        {"https://example.org stays text", expected({{"https://example.org stays text"}})},
        {"[text] (spaced)", expected({{"[text] (spaced)"}})},
        {"\\*literal\\*", expected({{"*literal*"}})},
        {"[a\\]b](x)", expected({{"a]b", "", "x"}})},
        {"\\][a](x)", expected({{"]"}, {"a", "", "x"}})},
        {"*unclosed and **also", expected({{"*unclosed and **also"}})},
        {"snake_case_name", expected({{"snake_case_name"}})},
        {"[a](b c)", expected({{"[a](b c)"}})},
        {"``unmatched`", expected({{"``unmatched`"}})},
        // Tildes close only a run of their own length; a run between a letter and punctuation opens nothing.
        {"~~a~ b", expected({{"~~a~ b"}})},
        {"~a~~ b", expected({{"~a~~ b"}})},
        {"a*\"foo\"*", expected({{"a*\"foo\"*"}})},
        {"*\"foo\"*", expected({{"\"foo\"", "e"}})},
    };
    for (const Case& c : cases) {
        long long counter = 0;
        EXPECT_EQ(lumoInlineMarkdown(QString::fromUtf8(c.text), counter), c.runs) << c.text;
        EXPECT_EQ(counter, 0);
    }
}

TEST(LumoMarkdownInline, Citations) {
    long long counter = 0;
    const auto runs = lumoInlineMarkdown("See [1:23].", counter);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].text, nnbsp + "1:23" + nnbsp);
    EXPECT_EQ(runs[1].link, "lumo-cite:83?i=0");
    EXPECT_TRUE(runs[1].citation);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(lumoInlineMarkdown("[1:75] stays", counter), expected({{"[1:75] stays"}}));
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(lumoInlineMarkdown("[1:23](https://x.example)", counter), expected({{"1:23", "", "https://x.example"}}));
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(lumoInlineMarkdown("[1:02:03] and [0:05]", counter)[0].link, "lumo-cite:3723?i=1");
    EXPECT_EQ(counter, 3);

    EXPECT_EQ(lumoCitation("lumo-cite:83?i=4"), (LumoCitation{83, 4}));
    EXPECT_EQ(lumoCitation("lumo-cite:83"), (LumoCitation{83, 0}));
    EXPECT_EQ(lumoCitation("lumo-cite:83?i=x"), (LumoCitation{83, 0}));
    EXPECT_EQ(lumoCitation("lumo-cite:83?t=2&i=4"), (LumoCitation{83, 4}));  // only the i item counts
    EXPECT_EQ(lumoCitation("lumo-cite:83?x&i=5"), (LumoCitation{83, 5}));
    EXPECT_EQ(lumoCitation("lumo-cite:83?index=6"), (LumoCitation{83, 0}));
    EXPECT_FALSE(lumoCitation("lumo-cite:abc?i=1"));
    for (const char* blank : {"lumo-cite:", "lumo-cite:?i=1", "lumo-cite:%2083"}) EXPECT_FALSE(lumoCitation(blank)) << blank;
    EXPECT_FALSE(lumoCitation("https://example.org/83?i=1"));
    EXPECT_FALSE(lumoCitation("LUMO-CITE:83"));
}

TEST(LumoMarkdownInline, HostileInputStaysBounded) {
    // Deep nesting, unbalanced marks and a megabyte of text: each read well inside a second.
    const QString inputs[] = {
        QString("*a ").repeated(200000) + QString("a* ").repeated(200000),
        QString("[").repeated(500000) + QString("](x)").repeated(1000),
        QString("`").repeated(1) + QString("a `` b ").repeated(100000),
        QString("**_~~").repeated(200000),
        QString("[x](").repeated(200000),
        QString("word ").repeated(210000),
    };
    // The reading thread's own processor time: a machine busy with other work does not add to it.
    const auto threadSeconds = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    for (const QString& text : inputs) {
        const double start = threadSeconds();
        long long counter = 0;
        const auto runs = lumoInlineMarkdown(text, counter);
        const auto blocks = LumoMarkdownBlock::parse(text + "\n- item\n| a |\n");
        const double seconds = threadSeconds() - start;
        // Linear work: a fraction of a second in a release build; the bound is generous for
        // sanitizers and only catches a runaway.
        EXPECT_LT(seconds, 20.0) << text.left(20).toStdString();
        qsizetype total = 0;
        for (const auto& r : runs) total += r.text.size();
        EXPECT_LE(total, text.size());  // nothing invented
        EXPECT_FALSE(blocks.empty());
    }
}

}  // namespace markdown_test
}  // namespace tandril::lumo
