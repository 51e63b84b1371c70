#include "ControlsFixture.h"

#include "lumo-kit/views/LumoMetaLine.h"

namespace tandril::lumo {
namespace {

class LumoMeta : public test::LumoControls {};

TEST_F(LumoMeta, ItemsSpokenAndCounted) {
    EXPECT_EQ(LumoMetaItem::count(1, "photo", std::nullopt, LumoSymbolName::objectPhoto).label, "1 photo");
    EXPECT_EQ(LumoMetaItem::count(3, "photo", std::nullopt, LumoSymbolName::objectPhoto).label, "3 photos");
    EXPECT_EQ(LumoMetaItem::count(0, "person", QString("people"), LumoSymbolName::objectPhoto).label, "0 people");
    EXPECT_EQ(LumoMetaItem::count(-2, "day", std::nullopt, LumoSymbolName::objectClock).label, "-2 days");
    EXPECT_EQ((LumoMetaItem{LumoMetaItem::Kind::place, "Home"}).symbol(), LumoSymbolName::objectLocation);
    EXPECT_FALSE((LumoMetaItem{LumoMetaItem::Kind::text, "x"}).symbol());

    LumoMetaLine::Options o{.time = "9:41", .items = {{LumoMetaItem::Kind::place, "Home"}, {LumoMetaItem::Kind::text, ""}},
                            .status = "Live", .detail = "synced"};
    EXPECT_EQ(LumoMetaLine::spokenText(o), "9:41, Home, Live, synced");
    EXPECT_EQ(LumoMetaLine::spokenText({}), "");
    LumoMetaLine line(o, page.get());
    EXPECT_EQ(accessibleText(&line, QAccessible::Name), "9:41, Home, Live, synced");
}

TEST_F(LumoMeta, OneLineGivesWayWrapsFlow) {
    LumoMetaLine::Options o{.time = "9:41", .items = {{LumoMetaItem::Kind::place, "Living room"}, {LumoMetaItem::Kind::duration, "12 min"}},
                            .status = "Live", .detail = "a long detail text that gives way first"};
    LumoMetaLine line(o, page.get());
    line.resize(line.sizeHint());
    const auto full = line.pieceRects();
    line.resize(line.sizeHint().width() - 60, line.height());
    line.show();
    const auto tight = line.pieceRects();
    ASSERT_EQ(tight.size(), 5u);
    EXPECT_EQ(tight[0].width(), full[0].width());  // the time never shrinks
    EXPECT_EQ(tight[3].width(), full[3].width());  // nor the tag
    EXPECT_EQ(tight[1].width(), full[1].width());  // the items keep theirs while the detail can give
    EXPECT_LT(tight[4].width(), full[4].width());
    shot(line, "meta-line-tight");

    LumoMetaFlow flow;
    const std::vector<QSizeF> sizes{{50, 16}, {60, 16}, {200, 20}};
    const auto at = flow.place(sizes, 120);
    EXPECT_EQ(at[1], QPointF(56, 0));
    EXPECT_EQ(at[2], QPointF(0, 20));  // a new line, 4 below
    EXPECT_EQ(flow.size(sizes, 120.0), QSizeF(120, 40));
    EXPECT_EQ(flow.size({}, std::nullopt), QSizeF(0, 0));
    o.wraps = true;
    LumoMetaLine wrapping(o, page.get());
    EXPECT_GT(wrapping.heightForWidth(120), wrapping.heightForWidth(2000));
    // Wrapping, each piece keeps its own width where the flow puts it, and one wider than the line
    // is cut to the line.
    wrapping.resize(120, wrapping.heightForWidth(120));
    wrapping.show();
    const auto wrapped = wrapping.pieceRects();
    ASSERT_EQ(wrapped.size(), full.size());
    std::vector<QSizeF> ideal;
    for (const QRectF& r : full) ideal.push_back(r.size());
    const auto placed = flow.place(ideal, 120);
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
        EXPECT_EQ(wrapped[i].topLeft(), placed[i]) << i;
        EXPECT_EQ(wrapped[i].size(), QSizeF(std::min(ideal[i].width(), 120.0), ideal[i].height())) << i;
    }
    ASSERT_GT(ideal[4].width(), 120);
    EXPECT_EQ(wrapped[4].width(), 120);
    shot(wrapping, "meta-line-wrapped");
}

}  // namespace
}  // namespace tandril::lumo
