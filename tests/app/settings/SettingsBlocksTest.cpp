#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/settings/SettingsBlocks.h"
#include "app/style/AppSymbols.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

using lumo::LumoSymbolName;

class SettingsBlocksTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureOffscreenApp(); }
};

// A fixed-height block standing in for a page's group.
QWidget* block(int height) {
    auto* w = new QWidget;
    w->setFixedHeight(height);
    return w;
}

TEST_F(SettingsBlocksTest, GlyphsPreferTheSettingsTableThenTheAppTable) {
    struct Row {
        const char* name;
        LumoSymbolName glyph;
    };
    for (const auto& row : std::vector<Row>{{"camera", LumoSymbolName::objectCamera},
                                            {"web.camera", LumoSymbolName::objectCamera},
                                            {"cable.connector", LumoSymbolName::objectUsb},
                                            {"checkmark.shield", LumoSymbolName::objectShieldCheck}}) {
        EXPECT_EQ(SettingsIcon(row.name).name(), row.glyph) << row.name;
    }
    EXPECT_EQ(settingsSymbols().size(), 11u);
    for (const char* outside : {"gearshape", "no.such.symbol"}) EXPECT_EQ(SettingsIcon(outside).name(), AppIcon(outside).name());
    SettingsIcon icon("wifi");
    EXPECT_EQ(icon.size(), 16);
    EXPECT_EQ(icon.weight(), 1.75);
}

TEST_F(SettingsBlocksTest, DevicePictureFollowsKindAndFrame) {
    using K = AndroidDeviceKind;
    using D = SettingsDeviceGlyph::Drawing;
    struct Row {
        K kind;
        QSizeF frame;
        D drawn;
    };
    for (const auto& row : std::vector<Row>{{K::phone, {28, 40}, {LumoSymbolName::objectPhone, 28, 1.5}},
                                            {K::phone, {27, 27}, {LumoSymbolName::objectPhone, 27, 1.75}},
                                            {K::foldable, {60, 44}, {LumoSymbolName::objectFoldable, 44, 1.5}},
                                            {K::tablet, {20, 90}, {LumoSymbolName::objectTablet, 20, 1.75}}}) {
        EXPECT_EQ(SettingsDeviceGlyph::drawing(row.kind, row.frame), row.drawn);
    }
    // The view centres a glyph of exactly that side in whatever frame it gets.
    SettingsDeviceGlyph glyph(K::foldable);
    glyph.resize(28, 40);
    glyph.show();
    EXPECT_EQ(glyph.symbol()->geometry(), QRect(0, 6, 28, 28));
    EXPECT_EQ(glyph.symbol()->weight(), 1.5);
    EXPECT_EQ(glyph.symbol()->name(), LumoSymbolName::objectFoldable);
    EXPECT_EQ(SidebarDeviceRow("Tab", K::tablet, "Connected", true, {}).options().subtitle, "Connected");
}

TEST_F(SettingsBlocksTest, RowDetailIndentAndHighlight) {
    // An empty detail is no subtitle line, exactly as none.
    SettingsRow none(std::nullopt, "Title", std::nullopt);
    SettingsRow empty(std::nullopt, "Title", QString());
    none.resize(400, none.sizeHint().height());
    empty.resize(400, empty.sizeHint().height());
    EXPECT_EQ(none.sizeHint(), empty.sizeHint());
    EXPECT_EQ(none.listRow()->titleRect(), empty.listRow()->titleRect());

    // Indenting moves a glyph-less title 32 points in; a row with a glyph ignores it.
    struct Row {
        std::optional<std::string> icon;
        bool indented;
        int shift;
    };
    for (const auto& row : std::vector<Row>{{std::nullopt, false, 0}, {std::nullopt, true, 32}, {"wifi", true, 0}}) {
        SettingsRow plain(row.icon, "Title", "Detail");
        SettingsRow shifted(row.icon, "Title", "Detail", {.indented = row.indented});
        plain.resize(400, 60);
        shifted.resize(400, 60);
        plain.show();
        shifted.show();
        const double plainX = plain.listRow()->mapTo(&plain, plain.listRow()->titleRect().topLeft().toPoint()).x();
        const double shiftedX =
            shifted.listRow()->mapTo(&shifted, shifted.listRow()->titleRect().topLeft().toPoint()).x();
        EXPECT_EQ(shiftedX - plainX, row.shift) << row.indented;
    }

    SettingsRow lit("wifi", "Title", std::nullopt, {.highlighted = true});
    lit.resize(300, 44);
    EXPECT_EQ(lit.highlightRect(), QRectF(4, 0, 292, 44));
    EXPECT_TRUE(lumo::LumoRowHighlight::reported(&lit));
    EXPECT_FALSE(SettingsRow("wifi", "Title", std::nullopt).highlightRect());

    // The trailing control sits in the row.
    auto* chip = new StateChip("On", StateChip::Kind::success);
    SettingsRow withChip("wifi", "Title", std::nullopt, {}, chip);
    EXPECT_EQ(withChip.listRow()->accessory(), chip);
}

TEST_F(SettingsBlocksTest, GroupsCarryGlyphRowsUnlessTold) {
    EXPECT_TRUE(SettingsGroup("Title", std::nullopt).iconRows());
    EXPECT_FALSE(SettingsGroup(std::nullopt, "Footer", false).iconRows());
}

TEST_F(SettingsBlocksTest, PageReportsItsWholeColumnAndTheLargestReportWins) {
    // 200 + 20 + 208 = 428 of content, plus 8 above and 28 below.
    SettingsScroll page;
    page.resize(600, 300);
    std::vector<double> heard;
    auto watch = page.reportedHeight.observe([&](double h) { heard.push_back(h); });
    page.addContent(block(200));
    page.addContent(block(208));
    EXPECT_EQ(page.contentHeight(), 464);
    EXPECT_EQ(SettingsContentHeight::read(&page), 464);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), 464);

    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    EXPECT_EQ(SettingsContentHeight::read(&root), 0);
    for (int content : {264, 464}) {
        auto* scroll = new SettingsScroll;
        scroll->addContent(block(content));
        layout->addWidget(scroll);
    }
    EXPECT_EQ(SettingsContentHeight::read(&root), 500);
    // A scroll view of another kind on the page is no page column.
    auto* list = new QScrollArea;
    list->setWidget(block(2000));
    layout->addWidget(list);
    EXPECT_EQ(SettingsContentHeight::read(&root), 500);
}

TEST_F(SettingsBlocksTest, APageCentresItsTargetOnlyWhenFirstShown) {
    // Ten blocks of 100 in a view of 300: the eighth block's middle stands at the view's middle.
    SettingsScroll page;
    page.resize(400, 300);
    std::vector<QWidget*> blocks;
    for (int i = 0; i < 10; ++i) {
        blocks.push_back(block(100));
        page.addContent(blocks.back());
    }
    int asked = 0;
    page.centreWhenFirstShown([&]() -> QWidget* {
        ++asked;
        return blocks[7];
    });
    EXPECT_EQ(asked, 0);
    page.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 1);
    const auto* view = page.viewport();
    const int middle = blocks[7]->mapTo(view, QPoint(0, blocks[7]->height() / 2)).y();
    EXPECT_NEAR(middle, view->height() / 2, 1);

    // Shown again after the user scrolled away: left where the user put it.
    page.verticalScrollBar()->setValue(0);
    page.hide();
    page.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(page.verticalScrollBar()->value(), 0);
}

TEST_F(SettingsBlocksTest, DisabledNextStepCardKeepsEverythingButThePress) {
    for (bool enabled : {true, false}) {
        int pressed = 0;
        NextStepCard card("Allow screen sharing", "Needed to mirror.", "Open", enabled, [&] { ++pressed; });
        EXPECT_TRUE(card.glyph() && card.titleLabel() && card.detailLabel() && card.button());
        EXPECT_EQ(card.titleLabel()->text(), "Allow screen sharing");
        EXPECT_EQ(card.detailLabel()->text(), "Needed to mirror.");
        EXPECT_EQ(card.accessibleName(), "Next step: Allow screen sharing");
        EXPECT_EQ(card.button()->isEnabled(), enabled);
        card.button()->click();
        EXPECT_EQ(pressed, enabled ? 1 : 0);
    }
    NextStepCard byDefault("T", "D", "Go", [] {});
    EXPECT_TRUE(byDefault.button()->isEnabled());
}

TEST_F(SettingsBlocksTest, ChipsByKind) {
    StateChip success("Allowed", StateChip::Kind::success);
    StateChip attention("Needed", StateChip::Kind::attention);
    StateChip neutral("Unknown", StateChip::Kind::neutral);
    auto* tick = dynamic_cast<lumo::LumoTag*>(success.content());
    auto* warning = dynamic_cast<lumo::LumoTag*>(attention.content());
    ASSERT_TRUE(tick && warning);
    // A glyph makes the tag wider than the same words without one.
    EXPECT_GT(tick->sizeHint().width(), lumo::LumoTag("Allowed", lumo::LumoTagMeaning::success).sizeHint().width());
    EXPECT_EQ(warning->sizeHint(), lumo::LumoTag("Needed", lumo::LumoTagMeaning::warning).sizeHint());
    auto* bare = dynamic_cast<QLabel*>(neutral.content());
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->text(), "Unknown");
    EXPECT_EQ(bare->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace tandril
