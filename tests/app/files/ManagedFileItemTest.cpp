#include <gtest/gtest.h>

#include <ctime>

#include "app/files/ManagedFileItem.h"
#include "support/TempHome.h"

namespace tandril {
namespace managed_file_item_test {

using nlohmann::json;

const std::string handle = "0F8E3F1C-2D2A-4C9B-8E1D-5A6B7C8D9E0F";

json entry(json extra = json::object()) {
    json e = {{"handle", handle}, {"name", "a.txt"}, {"folder", false}};
    for (auto& [k, v] : extra.items()) e[k] = v;
    return e;
}

ManagedFileItem item(const std::string& id, const std::string& name, bool folder, std::optional<std::int64_t> size = {},
                     std::optional<double> modified = {}) {
    ManagedFileItem i;
    i.id = id;
    i.name = name;
    i.folder = folder;
    i.size = size;
    i.modified = modified;
    return i;
}

std::vector<std::string> names(const std::vector<ManagedFileItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
}

TEST(ManagedFileItem, DecodesEntriesStrictlyWhereItMatters) {
    const auto ok = ManagedFileItem::fromEntry(entry({{"size", 12.9}, {"modified", 1000}, {"delete", true}, {"x", 1}}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, handle);  // kept as received
    EXPECT_EQ(ok->size, 12);
    EXPECT_EQ(ok->modified, 1.0);
    EXPECT_TRUE(ok->canDelete);
    EXPECT_FALSE(ok->canRename);
    EXPECT_TRUE(ManagedFileItem::fromEntry(entry({{"name", std::string(640, 'n')}})));
    EXPECT_TRUE(ManagedFileItem::fromEntry(entry({{"name", "..."}})));
    EXPECT_TRUE(ManagedFileItem::fromEntry(entry({{"name", ".hidden"}})));
    for (const json& bad : {entry({{"handle", "not-a-uuid"}}), entry({{"name", ""}}), entry({{"name", std::string(641, 'n')}}),
                            entry({{"folder", "yes"}}), json::array(),
                            // names that would leave the folder they are copied into
                            entry({{"name", "."}}), entry({{"name", ".."}}), entry({{"name", "../x"}}),
                            entry({{"name", "a/b"}}), entry({{"name", std::string("a\0b", 3)}})}) {
        EXPECT_FALSE(ManagedFileItem::fromEntry(bad)) << bad.dump();
    }
    json noFolder = entry();
    noFolder.erase("folder");
    EXPECT_FALSE(ManagedFileItem::fromEntry(noFolder));
    const auto textSize = ManagedFileItem::fromEntry(entry({{"size", "12"}}));
    ASSERT_TRUE(textSize);
    EXPECT_EQ(textSize->sizeText(), "--");
    EXPECT_EQ(textSize->sizeSort(), -1);
    EXPECT_EQ(textSize->modifiedText(), "--");
}

TEST(ManagedFileItem, KindsAndSymbols) {
    struct Case {
        const char* name;
        bool folder;
        const char* symbol;
        const char* kind;  // nullptr: whatever the MIME database says
    } cases[] = {
        {"Camera", true, "folder.fill", "Folder"},
        {"IMG.JPG", false, "photo", nullptr},
        {"clip.mp4", false, "film", nullptr},
        {"song.mp3", false, "music.note", nullptr},
        {"backup.zip", false, "doc.zipper", nullptr},
        {"paper.pdf", false, "doc.richtext", nullptr},
        {"notes.txt", false, "doc.text", nullptr},
        {"game.APK", false, "shippingbox", "Android App"},
        {"data.xyz", false, "doc", "XYZ File"},
        {"README", false, "doc", "Document"},
    };
    for (const auto& c : cases) {
        const auto i = item(handle, c.name, c.folder);
        EXPECT_EQ(i.symbol(), c.symbol) << c.name;
        if (c.kind) {
            EXPECT_EQ(i.kind(), c.kind) << c.name;
        }
        EXPECT_FALSE(i.kind().empty());
    }
    EXPECT_EQ(item(handle, "Camera", true, 10).sizeText(), "--");
}

TEST(ManagedFileSort, SizeDescendingFoldersFirstThenTiesByNameAndId) {
    ManagedFileSort sort;
    sort.field = ManagedFileSort::Field::size;
    sort.direction = ManagedFileSort::Direction::descending;
    const std::vector<ManagedFileItem> items = {
        item("3", "b.bin", false, 5),   item("1", "Zeta", true),           item("2", "alpha", true, 999),
        item("4", "c.bin", false, 500), item("5", "d.bin", false),         item("6", "e.bin", false, -4),
        item("8", "same", false, 7),    item("7", "same", false, 7),       item("9", "file10", false, 1),
        item("10", "file9", false, 1),
    };
    EXPECT_EQ(names(sort.sorted(items)),
              (std::vector<std::string>{"alpha", "Zeta", "c.bin", "same", "same", "b.bin", "file9", "file10", "d.bin", "e.bin"}));
    const auto sorted = sort.sorted(items);
    EXPECT_EQ(sorted[3].id, "7");  // equal names and sizes: by id, in either direction
    sort.direction = ManagedFileSort::Direction::ascending;
    EXPECT_EQ(sort.sorted(items)[2].name, "file9");
    EXPECT_EQ(sort.sorted(items)[9].name, "e.bin");  // sizeless entries stay last
}

TEST(ManagedFileSort, TheTableComparatorMarksTheColumnAndComesBackAsTheSameSort) {
    using Field = ManagedFileSort::Field;
    using Direction = ManagedFileSort::Direction;
    using Order = ManagedFileSort::Order;
    // Each pair is in the field's forward order by that property alone.
    struct Case {
        Field field;
        const char* keyPath;
        ManagedFileItem first;
        ManagedFileItem second;
    };
    for (const auto& c : std::vector<Case>{
             {Field::name, "name", item("2", "file9", false), item("1", "file10", false)},
             {Field::modified, "modifiedSort", item("1", "b", false), item("2", "a", false, {}, 100.0)},
             {Field::kind, "kind", item("1", "z", true), item("2", "a.png", false)},
             {Field::size, "sizeSort", item("1", "z", true, 999), item("2", "a", false, 0)},
         }) {
        for (auto direction : {Direction::ascending, Direction::descending}) {
            const ManagedFileSort sort{c.field, direction, false};
            const auto comparator = sort.tableComparator();
            EXPECT_EQ(comparator.keyPath, c.keyPath);
            EXPECT_EQ(comparator.forward, direction == Direction::ascending);
            EXPECT_EQ(sort.accepting(comparator), sort) << c.keyPath;
            const Order expected = direction == Direction::ascending ? Order::ascending : Order::descending;
            EXPECT_EQ(comparator.compare(c.first, c.second), expected) << c.keyPath;
            EXPECT_EQ(comparator.compare(c.first, c.first), Order::same) << c.keyPath;
        }
    }
}

TEST(ManagedFileSort, DatesAndMenus) {
    ManagedFileSort sort;
    const auto picked = sort.selecting(ManagedFileSort::Field::modified);
    EXPECT_EQ(picked.direction, ManagedFileSort::Direction::descending);
    EXPECT_EQ(picked.summary(), "Sorted by Date Modified, Newest First");
    EXPECT_EQ(picked.selecting(ManagedFileSort::Field::modified), picked);
    EXPECT_EQ(sort.accepting("name", false)->direction, ManagedFileSort::Direction::descending);
    EXPECT_EQ(sort.accepting("sizeSort", true)->direction, ManagedFileSort::Direction::descending);
    EXPECT_FALSE(sort.accepting("symbol", true));
    EXPECT_EQ(ManagedFileSort::fromPreferences("bogus", false, false),
              (ManagedFileSort{ManagedFileSort::Field::name, ManagedFileSort::Direction::descending, false}));
    const std::vector<ManagedFileItem> items = {item("1", "old", false, {}, 100.0), item("2", "none", false),
                                                item("3", "new", false, {}, 200.0)};
    for (auto direction : {ManagedFileSort::Direction::ascending, ManagedFileSort::Direction::descending}) {
        ManagedFileSort byDate{ManagedFileSort::Field::modified, direction, true};
        EXPECT_EQ(byDate.sorted(items).back().name, "none");
    }
}

TEST(ManagedFileDateGroup, SectionsOnTheLocalCalendar) {
    test::ScopedEnvironment env;
    env.set("TZ", "UTC");
    ::tzset();
    const auto at = [](int y, int m, int d) {
        std::tm t{};
        t.tm_year = y - 1900, t.tm_mon = m - 1, t.tm_mday = d, t.tm_hour = 12;
        return static_cast<double>(::timegm(&t));
    };
    const double now = at(2026, 3, 31);
    const std::vector<ManagedFileItem> items = {
        item("1", "tomorrow", false, {}, at(2026, 4, 1)), item("2", "first", false, {}, at(2026, 3, 1)),
        item("3", "week", false, {}, at(2026, 3, 25)),    item("4", "month", false, {}, at(2026, 3, 24)),
        item("5", "undated", false),                      item("6", "lastyear", false, {}, at(2025, 12, 10)),
        item("7", "yesterday", false, {}, at(2026, 3, 30)),
    };
    const auto groups = ManagedFileDateGroup::grouping(items, now);
    std::vector<std::string> ids;
    for (const auto& g : groups) ids.push_back(g.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"today", "yesterday", "week", "month", "2026-3", "2025-12", "unknown"}));
    EXPECT_EQ(groups[4].title, "March");
    EXPECT_EQ(groups[5].title, "December 2025");
    // Only today and yesterday stand open as recent; the week, the month, each older month and the
    // undated do not.
    std::vector<bool> recent;
    for (const auto& g : groups) recent.push_back(g.recent);
    EXPECT_EQ(recent, (std::vector<bool>{true, true, false, false, false, false, false}));
    EXPECT_TRUE(ManagedFileDateGroup::grouping({}, now).empty());
}

TEST(ManagedFileDateGroup, SectionsChangeAtLocalMidnightsAcrossASummerTimeChange) {
    test::ScopedEnvironment env;
    env.set("TZ", "Europe/Berlin");  // summer time began on 29 March 2026
    ::tzset();
    const auto midnight = [](int y, int m, int d) {
        std::tm t{};
        t.tm_year = y - 1900, t.tm_mon = m - 1, t.tm_mday = d, t.tm_isdst = -1;
        return static_cast<double>(::mktime(&t));
    };
    const double now = midnight(2026, 3, 31) + 12 * 3600;
    const double ms = 0.001;
    const struct {
        double at;
        const char* section;
    } cases[] = {{midnight(2026, 3, 31), "today"},       {midnight(2026, 3, 31) - ms, "yesterday"},
                 {midnight(2026, 3, 25), "week"},        {midnight(2026, 3, 25) - ms, "month"},
                 {midnight(2026, 3, 2), "month"},        {midnight(2026, 3, 2) - ms, "2026-3"},
                 {midnight(2026, 3, 1), "2026-3"},       {midnight(2026, 3, 1) - ms, "2026-2"},
                 {midnight(1931, 7, 1), "1931-7"},       {midnight(1931, 7, 1) - ms, "1931-6"},
                 {midnight(1900, 1, 15), "1900-1"}};
    for (const auto& c : cases) {
        const auto groups = ManagedFileDateGroup::grouping({item("1", "a", false, {}, c.at)}, now);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].id, c.section) << std::fixed << c.at;
    }
    // One grouping of them all keeps the newest sections first.
    std::vector<ManagedFileItem> all;
    for (const auto& c : cases) all.push_back(item(std::to_string(all.size()), "a", false, {}, c.at));
    std::vector<std::string> ids;
    for (const auto& g : ManagedFileDateGroup::grouping(all, now)) ids.push_back(g.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"today", "yesterday", "week", "month", "2026-3", "2026-2", "1931-7", "1931-6",
                                             "1900-1"}));
    EXPECT_EQ(ManagedFileDateGroup::grouping({item("1", "a", false, {}, midnight(1900, 1, 15))}, now)[0].title,
              "January 1900");
}

}  // namespace managed_file_item_test
}  // namespace tandril
