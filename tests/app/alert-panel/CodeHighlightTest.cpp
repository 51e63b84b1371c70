#include <gtest/gtest.h>

#include "app/alert-panel/CodeHighlight.h"

namespace tandril {
namespace {

TEST(CodeHighlight, FindsTheCodeWholeOrSplitOnce) {
    struct Case {
        const char* text;
        const char* code;
        const char* bold;  // null: not found
    };
    const Case cases[] = {
        {"Your code is AB12CD.", "AB12CD", "AB12CD"},
        {"Your code is AB1 2CD.", "AB12CD", "AB1 2CD"},
        {"Your code is AB1-2CD.", "AB12CD", "AB1-2CD"},
        {"Your code is AB 12CD.", "AB12CD", nullptr},       // a split must leave three in front
        {"Your code is AB12 CD.", "AB12CD", nullptr},       // and three behind
        {"Code 1234 5678 here", "12345678", "1234 5678"},
        {"Code 12 34 56 78 here", "12345678", nullptr},     // one separator only
        {"Code 12 34", "1234", nullptr},                    // four characters are never split
        {"AB1 2CD then AB12CD", "AB12CD", "AB12CD"},        // the whole code wins over a split
        {"AB1-2CD then AB1 2CD", "AB12CD", "AB1 2CD"},      // a space wins over a dash
        {"1234 5678 or 123 45678", "12345678", "123 45678"},  // the earlier split position wins
        {"xxAB12CDyy", "AB12CD", "AB12CD"},                 // no word boundaries
        {"ab12cd", "AB12CD", nullptr},                      // case matters
        {"AB1\u00a02CD AB1\u20132CD AB1  2CD", "AB12CD", nullptr},
        {"AB12CD and AB12CD", "AB12CD", "AB12CD"},
        // Characters are user-perceived ones: an accented letter counts once.
        {"ce\u0301f 123", "ce\u0301f123", "ce\u0301f 123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const auto span = CodeHighlight::range(text, QString::fromUtf8(c.code));
        EXPECT_EQ(CodeHighlight::shows(text, QString::fromUtf8(c.code)), c.bold != nullptr);
        if (!c.bold) {
            EXPECT_FALSE(span);
            continue;
        }
        ASSERT_TRUE(span);
        EXPECT_EQ(text.mid(span->first, span->second - span->first), QString::fromUtf8(c.bold));
        EXPECT_EQ(text.indexOf(QString::fromUtf8(c.bold)), span->first);
    }
}

TEST(CodeHighlight, BodyEmphasisesOnlyTheSpanAndEscapesTheRest) {
    const auto body = CodeHighlight::body("<b>x</b> AB12CD & more", QString("AB12CD"));
    EXPECT_EQ(body.html(), "&lt;b&gt;x&lt;/b&gt; <b>AB12CD</b> &amp; more");
    EXPECT_EQ(CodeHighlight::body("<i>plain</i>", std::nullopt).html(), "&lt;i&gt;plain&lt;/i&gt;");
    EXPECT_FALSE(CodeHighlight::body("no code here", QString("AB12CD")).strong);
}

}  // namespace
}  // namespace tandril
