#include <gtest/gtest.h>

#include "flow/FlowMarkedText.h"

using namespace tandril::flow;

TEST(FlowMarkedText, RangesNeverSplitASurrogatePair) {
    const QString text = QString("a") + QString::fromUcs4(U"\U0001F600", 1);
    ASSERT_EQ(text.size(), 3);
    struct Case {
        FlowRange range;
        bool valid;
    };
    const Case cases[] = {
        {{0, 1}, true}, {{1, 2}, true}, {{0, 2}, false}, {{2, 1}, false}, {{3, 0}, true},
        {{4, 0}, false}, {{FlowRange::notFound, 0}, false}, {{-1, 1}, false}, {{0, -1}, false}, {{1, 3}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlowMarkedText::valid(c.range, text), c.valid) << c.range.location << "," << c.range.length;
}

TEST(FlowMarkedText, ReplaceKeepsTheLimitAndChangesNothingWhenRefused) {
    FlowMarkedText marked{"kan", {3, 0}};
    EXPECT_TRUE(marked.replace("ka", {2, 0}, {FlowRange::notFound, 0})) << "not found replaces everything";
    EXPECT_EQ(marked.text, "ka");
    EXPECT_TRUE(marked.replace("n", {3, 0}, {2, 0}));
    EXPECT_EQ(marked.text, "kan");
    EXPECT_FALSE(marked.replace("x", {5, 0}, {3, 0})) << "a selection outside the result";
    EXPECT_FALSE(marked.replace("x", {0, 0}, {2, 5})) << "a replacement range outside the text";
    EXPECT_EQ(marked.text, "kan");
    EXPECT_EQ(marked.selection, (FlowRange{3, 0}));

    FlowMarkedText empty;
    EXPECT_FALSE(empty.replace(QString(1025, 'x'), {0, 0}, {FlowRange::notFound, 0}));
    FlowMarkedText full{QString(1000, 'x'), {0, 0}};
    EXPECT_FALSE(full.replace(QString(30, 'y'), {0, 0}, {1000, 0}));
    EXPECT_EQ(full.text.size(), 1000);
    // Multi-byte text counts in UTF-8: 342 three-byte characters are 1026 bytes.
    EXPECT_FALSE(empty.replace(QString(342, QChar(0x3042)), {0, 0}, {FlowRange::notFound, 0}));
    EXPECT_TRUE(empty.replace(QString(341, QChar(0x3042)), {341, 0}, {FlowRange::notFound, 0}));
}
