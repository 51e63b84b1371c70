#include "ControlsFixture.h"

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/views/LumoInlineChipText.h"

namespace tandril::lumo {
namespace {

using Text = LumoInlineChipText<QString>;
using test::near;
using InlineRun = Text::Run;

// "w:" for a word token, "c:" for a chip, so a table reads like the paragraph.
QStringList described(const std::vector<Text::Token>& tokens) {
    QStringList out;
    for (const auto& t : tokens) out << (t.isWord() ? "w:" : "c:") + (t.isWord() ? std::get<0>(t.value) : std::get<1>(t.value));
    return out;
}

TEST(LumoInlineChipTextTokens, WordsKeepTheirSeparators) {
    struct Case {
        const char* what;
        std::vector<InlineRun> runs;
        QStringList tokens;
    };
    const std::vector<Case> cases = {
        {"words and chips",
         {InlineRun::text("See "), InlineRun::chip("A"), InlineRun::text(" and "), InlineRun::chip("B"), InlineRun::text(".")},
         {"w:See ", "c:A", "w: ", "w:and ", "c:B", "w:."}},
        {"leading and doubled spaces", {InlineRun::text("  one  two")}, {"w:  ", "w:one  ", "w:two"}},
        {"three words", {InlineRun::text("a b\tc")}, {"w:a ", "w:b\t", "w:c"}},
        {"an empty run adds nothing", {InlineRun::text(""), InlineRun::chip("A"), InlineRun::text("")}, {"c:A"}},
        {"a line feed does not separate", {InlineRun::text("two\nlines end")}, {"w:two\nlines ", "w:end"}},
        // A space carrying a combining mark is one character that is not a space.
        {"a marked space joins the word", {InlineRun::text(QString::fromUtf8("a \xCC\x81" "b c"))},
         {QString::fromUtf8("w:a \xCC\x81" "b "), "w:c"}},
        {"a word never spans runs", {InlineRun::text("ab"), InlineRun::text("cd ")}, {"w:ab", "w:cd "}},
    };
    for (const Case& c : cases) EXPECT_EQ(described(Text::tokens(c.runs)), c.tokens) << c.what;
}

TEST(LumoInlineFlowLines, BreaksBeforeTheChildThatWouldPassTheEdge) {
    using Line = LumoInlineFlow::Line;
    // Two lines of heights 20 and 17 with a gap of 2 measure 39.
    const auto two = LumoInlineFlow::lines({{30, 20}, {30, 17}}, 50);
    EXPECT_EQ(two, (std::vector<Line>{{0, 1, 30, 20}, {1, 2, 30, 17}}));
    EXPECT_EQ(LumoInlineFlow::height(two, 2), 39);
    // Exactly full still fits; a child wider than the width sits alone at full width.
    EXPECT_EQ(LumoInlineFlow::lines({{25, 10}, {25, 10}}, 50).size(), 1u);
    EXPECT_EQ(LumoInlineFlow::lines({{10, 10}, {80, 12}, {10, 10}}, 50),
              (std::vector<Line>{{0, 1, 10, 10}, {1, 2, 80, 12}, {2, 3, 10, 10}}));
    EXPECT_EQ(LumoInlineFlow::lines({{80, 12}}, 50), (std::vector<Line>{{0, 1, 80, 12}}));
    // A negative height counts as 0; no children give no lines and no height.
    EXPECT_EQ(LumoInlineFlow::lines({{5, -3}}, 50).front().height, 0);
    EXPECT_TRUE(LumoInlineFlow::lines({}, 50).empty());
    EXPECT_EQ(LumoInlineFlow::height({}, 2), 0);
}

class LumoInlineChipTextTest : public test::LumoControls {
protected:
    // A chip is a plain 40 × 24 box named after its value.
    static QWidget* box(const QString& name) {
        auto* w = new QWidget;
        w->setFixedSize(40, 24);
        w->setAccessibleName(name);
        w->setAutoFillBackground(true);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, QColor(0, 120, 255));
        w->setPalette(pal);
        return w;
    }
    static std::vector<QWidget*> children(const Text& t) {
        std::vector<QWidget*> out;
        for (int i = 0; i < t.flow()->count(); ++i) out.push_back(t.flow()->itemAt(i)->widget());
        return out;
    }
};

TEST_F(LumoInlineChipTextTest, WordsAndChipsWrapTogetherCentredOnTheirLines) {
    Text text({InlineRun::text("Open "), InlineRun::chip("Report"), InlineRun::text(" to read the whole thing now")}, LumoType::secondary(), box,
              page.get());
    text.resize(150, text.heightForWidth(150));
    text.show();
    const auto kids = children(text);
    ASSERT_EQ(kids.size(), 9u);  // "Open ", chip, " ", six words
    const double wordHeight = LumoText::height(LumoType::secondary());
    // The first line holds the 24-point chip: the words beside it are centred on it.
    EXPECT_EQ(kids[1]->geometry(), QRect(kids[0]->width(), 0, 40, 24));
    EXPECT_NEAR(kids[0]->geometry().center().y(), 12, 1);
    EXPECT_EQ(kids[0]->height(), int(wordHeight));
    // Lines start at the left edge, 2 points below the line above, and stay inside the width.
    int lines = 0, lastTop = -1;
    for (QWidget* w : kids) {
        EXPECT_LE(w->geometry().right(), 150) << w->geometry().x();
        if (w->x() == 0 && w->y() != lastTop) ++lines, lastTop = w->y();
    }
    EXPECT_GE(lines, 2);
    const QRect second = kids.back()->geometry();
    EXPECT_GT(second.top(), 24);
    EXPECT_EQ(text.heightForWidth(150), second.bottom() + 1);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&text)->text(QAccessible::Name), "Open Report to read the whole thing now");
    EXPECT_EQ(accessibleState(kids[0]).invisible, true);
    const QImage image = shot(text, "inline-chip-text");
    EXPECT_TRUE(near(at(image, kids[1]->x() + 20, 12), QColor(0, 120, 255)));

    // Without a width the paragraph is one line as wide as all its children.
    int all = 0;
    for (QWidget* w : kids) all += lumoPreferredSize(w).width();
    EXPECT_EQ(text.sizeHint(), QSize(all, 24));
}

TEST_F(LumoInlineChipTextTest, ALineFeedMakesItsWordAndLineTaller) {
    Text text({InlineRun::text("first\nsecond "), InlineRun::chip("A")}, LumoType::secondary(), box, page.get());
    text.resize(400, text.heightForWidth(400));
    text.show();
    const auto kids = children(text);
    ASSERT_EQ(kids.size(), 2u);
    const int twoLines = int(LumoText::height(LumoType::secondary(), 2));
    EXPECT_EQ(kids[0]->height(), std::max(twoLines, 0));
    EXPECT_EQ(text.height(), std::max(twoLines, 24));
    EXPECT_NEAR(kids[1]->geometry().center().y(), kids[0]->geometry().center().y(), 1);  // both on one line
    EXPECT_EQ(kids[1]->x(), kids[0]->width());
}

TEST_F(LumoInlineChipTextTest, WideChildSitsAloneAndNewRunsRebuild) {
    auto wide = [](const QString& name) {
        QWidget* w = box(name);
        w->setFixedSize(name == "wide" ? 300 : 40, 24);
        return w;
    };
    Text text({InlineRun::text("before "), InlineRun::chip("wide"), InlineRun::text(" after")}, LumoType::secondary(), wide, page.get());
    text.resize(120, text.heightForWidth(120));
    text.show();
    auto kids = children(text);
    ASSERT_EQ(kids.size(), 4u);
    EXPECT_EQ(kids[1]->geometry(), QRect(0, kids[0]->height() + 2, 300, 24));  // full width, past the edge
    EXPECT_EQ(kids[2]->y(), kids[1]->geometry().bottom() + 1 + 2);             // the rest goes below
    EXPECT_EQ(kids[2]->x(), 0);

    text.setRuns({InlineRun::chip("x")});
    EXPECT_EQ(text.flow()->count(), 1);
    EXPECT_TRUE(children(text)[0]->isVisible());  // a paragraph on screen shows what it rebuilt
    EXPECT_EQ(text.accessibleName(), "x");
    // A chip the callback makes no view for takes no place.
    Text none({InlineRun::text("a "), InlineRun::chip("x"), InlineRun::text("b")}, LumoType::secondary(),
              [](const QString&) -> QWidget* { return nullptr; }, page.get());
    EXPECT_EQ(none.flow()->count(), 2);
    EXPECT_EQ(none.accessibleName(), "a b");
    text.setRuns({});
    EXPECT_EQ(text.flow()->count(), 0);
    EXPECT_EQ(text.heightForWidth(120), 0);
    EXPECT_EQ(text.sizeHint(), QSize(0, 0));
}

}  // namespace
}  // namespace tandril::lumo
