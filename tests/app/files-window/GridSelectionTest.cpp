// The icon grid's selection rules: clicks with and without modifiers, arrow keys, bands, sync and
// the row and column arithmetic.
#include <gtest/gtest.h>

#include "app/files-window/ManagedFilesGridSelection.h"

namespace tandril {
namespace {

using G = ManagedFilesGridSelection;
using S = std::set<std::string>;
using Opt = std::optional<std::string>;
const G::Order abcde{"a", "b", "c", "d", "e"};

void expectState(const G& g, const S& selection, const Opt& anchor, const Opt& cursor, const char* what) {
    EXPECT_EQ(g.selection, selection) << what;
    EXPECT_EQ(g.anchor, anchor) << what;
    EXPECT_EQ(g.cursor, cursor) << what;
}

TEST(GridSelection, ClicksWithCommandAndShift) {
    G g;
    g.click("c", abcde, false, false);
    g.click("e", abcde, false, true);
    expectState(g, {"c", "d", "e"}, "c", "e", "shift-click after a click");
    g.click("a", abcde, false, true);
    expectState(g, {"a", "b", "c"}, "c", "a", "the range shrinks back past the anchor");

    G h;
    h.click("b", abcde, false, false);
    h.click("d", abcde, true, false);
    expectState(h, {"b", "d"}, "d", "d", "command-click adds");
    EXPECT_EQ(h.base(), S{"b"});
    h.click("e", abcde, false, true);
    expectState(h, {"b", "d", "e"}, "d", "e", "a range adds to what was chosen before");

    G only;
    only.click("b", abcde, false, false);
    only.click("b", abcde, true, false);
    expectState(only, {}, "b", "b", "command-click on the only selected entry");

    G none;
    none.click("c", abcde, false, true);
    expectState(none, {"c"}, "c", "c", "shift-click with nothing selected is a plain click");

    G both;
    both.click("a", abcde, false, false);
    both.click("c", abcde, true, true);
    expectState(both, {"a", "b", "c"}, "a", "c", "shift wins over command while a range forms");

    // The anchor left the listing, b and d are still selected: the range starts at b and keeps d.
    G stale;
    stale.click("x", {"x", "b", "d"}, false, false);
    stale.click("b", {"x", "b", "d"}, true, false);
    stale.click("d", {"x", "b", "d"}, true, false);
    stale.click("x", {"x", "b", "d"}, true, false);  // x removed; the anchor is x, now gone from the order
    stale.click("e", abcde, false, true);
    expectState(stale, {"b", "c", "d", "e"}, "b", "e", "stale anchor");
    EXPECT_EQ(stale.base(), (S{"b", "d"}));
}

TEST(GridSelection, ArrowKeysWalkTheRows) {
    const G::Rows rows{{"a", "b", "c"}, {"d", "e"}};
    using M = G::Move;
    struct Case {
        const char* from;
        M move;
        const char* to;
    };
    for (const auto& c : std::vector<Case>{{"c", M::right, "d"}, {"d", M::left, "c"}, {"a", M::left, "a"},
                                           {"c", M::down, "e"}, {"e", M::up, "b"}, {"d", M::down, "d"},
                                           {"e", M::right, "e"}, {"b", M::up, "b"}, {"zz", M::down, "zz"}})
        EXPECT_EQ(G::neighbour(c.from, c.move, rows), c.to) << c.from;
    // An empty row between two (a date group with nothing shown) is a wall the keys do not cross.
    const G::Rows walled{{"a", "b"}, {}, {"c"}};
    for (const auto& c : std::vector<Case>{{"b", M::right, "b"}, {"c", M::left, "c"}, {"a", M::right, "b"}})
        EXPECT_EQ(G::neighbour(c.from, c.move, walled), c.to) << c.from;

    for (const auto move : {M::left, M::right, M::up, M::down}) {
        G g;
        g.move(move, rows, false);
        expectState(g, {"a"}, "a", "a", "a first move selects the first entry");
    }
    G empty;
    empty.move(M::down, {{}, {}}, false);
    expectState(empty, {}, std::nullopt, std::nullopt, "no entries shown");

    G last(S{"a", "c"});
    last.move(M::down, rows, false);
    expectState(last, {"e"}, "e", "e", "down starts from the last selected");
    G first(S{"a", "c"});
    first.move(M::up, rows, false);
    expectState(first, {"a"}, "a", "a", "up starts from the first selected");

    G ext;
    ext.click("a", {"a", "b", "c", "d"}, false, false);
    ext.move(M::down, {{"a", "b"}, {"c", "d"}}, true);
    expectState(ext, {"a", "b", "c"}, "a", "c", "shift-down selects the display range");
    // Empty rows are dropped before moving: up from d lands on b.
    G gap(S{"d"});
    gap.move(M::up, {{"a", "b"}, {}, {"c", "d"}}, false);
    expectState(gap, {"b"}, "b", "b", "empty rows");
    // The cursor's entry is no longer shown: the step starts from the last selected entry shown.
    G gone;
    gone.click("c", {"c", "x"}, false, false);
    gone.click("x", {"c", "x"}, true, false);
    gone.move(M::down, rows, false);
    expectState(gone, {"e"}, "e", "e", "the cursor's entry left the listing");
}

TEST(GridSelection, HomeEndAndPagesGoToTheEndsAndByWholePages) {
    // Four rows of three, the last one short.
    const G::Rows rows{{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}, {"j"}};
    using M = G::Move;
    struct Case {
        const char* from;
        M move;
        int page;
        const char* to;
    };
    for (const auto& c : std::vector<Case>{{"e", M::first, 1, "a"}, {"e", M::last, 1, "j"}, {"a", M::first, 1, "a"},
                                           {"b", M::pageDown, 2, "h"}, {"h", M::pageUp, 2, "b"},
                                           {"c", M::pageDown, 2, "i"}, {"f", M::pageDown, 5, "j"},
                                           {"h", M::pageUp, 9, "b"}, {"j", M::pageDown, 3, "j"}, {"a", M::pageUp, 3, "a"},
                                           {"e", M::pageDown, 0, "h"}})
        EXPECT_EQ(G::neighbour(c.from, c.move, rows, c.page), c.to) << c.from << " by " << c.page;

    G end;
    end.move(M::last, rows, false);
    expectState(end, {"j"}, "j", "j", "End with nothing selected goes to the last entry");
    G home;
    home.move(M::first, rows, false);
    expectState(home, {"a"}, "a", "a", "Home with nothing selected");
    G extend;
    extend.click("h", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, false, false);
    extend.move(M::first, rows, true);
    expectState(extend, {"a", "b", "c", "d", "e", "f", "g", "h"}, "h", "a", "Shift-Home extends to the first entry");
    extend.move(M::pageDown, rows, true, 3);
    expectState(extend, {"h", "i", "j"}, "h", "j", "Shift-Page Down swings the range past its anchor");
}

TEST(GridSelection, BandsSyncAndSelectAll) {
    G g;
    g.band({"b", "c"}, {"a", "b"}, abcde, true, false);
    expectState(g, {"a", "c"}, "b", "c", "command band toggles against the start");
    g.band({"d"}, {"a", "b"}, abcde, false, true);
    expectState(g, {"a", "b", "d"}, "d", "d", "shift band adds");
    g.band({}, {"a"}, abcde, false, false);
    expectState(g, {}, std::nullopt, std::nullopt, "a band that touches nothing");

    G s;
    s.sync({"b"});
    expectState(s, {"b"}, "b", "b", "a single selection made elsewhere gets an anchor");
    G again(S{"b"});
    again.anchor.reset();
    again.sync({"b"});
    expectState(again, {"b"}, "b", "b", "the same single set still anchors");
    G keep;
    keep.click("a", abcde, false, false);
    keep.click("c", abcde, true, false);
    const auto before = keep;
    keep.sync({"a", "c"});
    EXPECT_EQ(keep, before);
    EXPECT_EQ(keep.base(), S{"a"}) << "an equal set changes nothing, not even the base";
    keep.sync({"c", "d"});
    expectState(keep, {"c", "d"}, "c", "c", "entries that left drop the anchor only when it left");
    keep.sync({"d"});
    expectState(keep, {"d"}, "d", "d", "a new single entry");
    G left;
    left.click("a", abcde, false, false);
    left.click("b", abcde, true, false);
    left.sync({"a", "c"});
    expectState(left, {"a", "c"}, std::nullopt, std::nullopt, "the anchor and the cursor leave with their entry");

    G all;
    all.selectAll(abcde);
    expectState(all, S(abcde.begin(), abcde.end()), "a", "e", "select all");
    all.selectAll({});
    expectState(all, {}, std::nullopt, std::nullopt, "select all of nothing");
    all.click("a", abcde, false, false);
    all.clear();
    expectState(all, {}, std::nullopt, std::nullopt, "clear");
}

TEST(GridSelection, ColumnsAndRows) {
    EXPECT_EQ(G::columns(500, 120, 8), 3);
    EXPECT_EQ(G::columns(100, 120, 8), 1);
    EXPECT_EQ(G::columns(-50, 120, 8), 1);
    EXPECT_EQ(G::columns(120, 120, 8), 1);
    EXPECT_EQ(G::columns(248, 120, 8), 2);
    EXPECT_EQ(G::rows({{"a", "b", "c", "d", "e"}, {"f"}}, 2), (G::Rows{{"a", "b"}, {"c", "d"}, {"e"}, {"f"}}));
    EXPECT_EQ(G::rows({{"a", "b"}, {}, {"c"}}, 0), (G::Rows{{"a"}, {"b"}, {"c"}}));
}

}  // namespace
}  // namespace tandril
