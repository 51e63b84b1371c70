#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "extend/DisplayArrangement.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
#include "support/FullDiskDefaults.h"
#include "support/TempHome.h"

namespace tandril {
namespace arrangement_store_test {

using json = nlohmann::json;
using Arr = DisplayArrangement;
using Edge = Arr::Edge;

json rec(const std::string& anchor, const char* edge = "right", double fraction = 0.5) {
    return {{"version", 2}, {"anchor", anchor}, {"edge", edge}, {"fraction", fraction}};
}

struct Store : ::testing::Test {
    std::shared_ptr<MemoryDefaultsStore> memory = std::make_shared<MemoryDefaultsStore>();
    UserDefaults standard{"app", memory};
    UserDefaults store{Arr::suite(), memory};
    std::set<std::string> keys() {
        std::set<std::string> k;
        const json all = store.dictionaryRepresentation();
        for (auto it = all.begin(); it != all.end(); ++it) k.insert(it.key());
        return k;
    }
};

TEST(ArrangementRecord, ReadingTable) {
    struct Case {
        const char* name;
        std::optional<json> value;
        bool ok;
    } cases[] = {
        {"good", rec("S"), true},
        {"empty anchor", rec(""), true},
        {"fraction 0", rec("S", "top", 0), true},
        {"fraction 1", rec("S", "left", 1), true},
        {"extra entries", [] { auto r = rec("S"); r["x"] = 1; return r; }(), true},
        {"version 1", [] { auto r = rec("S"); r["version"] = 1; return r; }(), false},
        {"version string", [] { auto r = rec("S"); r["version"] = "2"; return r; }(), false},
        {"version true", [] { auto r = rec("S"); r["version"] = true; return r; }(), false},
        {"no anchor", [] { auto r = rec("S"); r.erase("anchor"); return r; }(), false},
        {"edge Right", rec("S", "Right"), false},
        {"fraction 1.5", rec("S", "right", 1.5), false},
        {"fraction -0.1", rec("S", "right", -0.1), false},
        {"fraction nan", rec("S", "right", std::nan("")), false},
        {"not a dictionary", json::array(), false},
        {"absent", std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Arr::Record::fromValue(c.value).has_value(), c.ok) << c.name;
    EXPECT_EQ(Arr::Record::fromValue(rec("S", "bottom", 0.25)), (Arr::Record{"S", Edge::bottom, 0.25}));
    EXPECT_EQ((Arr::Record{"S", Edge::top, 1}.values()), rec("S", "top", 1));
    EXPECT_FALSE(Arr::edgeFromRaw("TOP"));

    // The older form, an offset from the anchor without a version, is read as such; anything
    // else of it is refused.
    const json offset = {{"anchor", "S"}, {"x", -1280}, {"y", 32767.5}};
    auto offsetWith = [&](auto edit) {
        json v = offset;
        edit(v);
        return v;
    };
    const struct {
        const char* name;
        json value;
        bool ok;
    } older[] = {
        {"offset", offset, true},
        {"with a version", offsetWith([](json& v) { v["version"] = 1; }), false},
        {"anchor a number", offsetWith([](json& v) { v["anchor"] = 7; }), false},
        {"no anchor", offsetWith([](json& v) { v.erase("anchor"); }), false},
        {"no y", offsetWith([](json& v) { v.erase("y"); }), false},
        {"x a string", offsetWith([](json& v) { v["x"] = "0"; }), false},
        {"x at the limit", offsetWith([](json& v) { v["x"] = 32768; }), false},
        {"y at the limit below", offsetWith([](json& v) { v["y"] = -32768; }), false},
    };
    for (const auto& c : older) {
        const auto record = Arr::Record::fromStored(c.value);
        EXPECT_EQ(record.has_value(), c.ok) << c.name;
        if (record && c.ok) {
            EXPECT_EQ(record->anchor, "S") << c.name;
            EXPECT_EQ(record->legacy, (Arr::LegacyOffset{-1280, 32767.5})) << c.name;
        }
    }
    const auto current = Arr::Record::fromStored(rec("S", "left", 0.25));
    ASSERT_TRUE(current);
    EXPECT_FALSE(current->legacy) << "a record of the current form has no offset";
    EXPECT_EQ(current->edge, Edge::left);
    EXPECT_EQ(Arr::suite(), "app.tandril.pellion.extend");
}

TEST_F(Store, SaveReplacesPostureKeysOnly) {
    store.setObject("arrangement.abc.inner.portrait", rec("S"));
    store.setObject("arrangement.abc.x.landscape", rec("S"));
    store.setObject("arrangement.abcd", rec("S"));
    store.setObject("flow-present.abc", true);
    Arr::save({"SCREEN", Edge::bottom, 0.25}, "ABC", &store);
    EXPECT_EQ(keys(), (std::set<std::string>{"arrangement.abc", "arrangement.abcd", "flow-present.abc"}));
    EXPECT_EQ(Arr::saved("Abc", &store), (Arr::Record{"SCREEN", Edge::bottom, 0.25}));
    EXPECT_FALSE(Arr::saved("abc", nullptr));
    Arr::save({"SCREEN", Edge::bottom, 0.25}, "x", nullptr);  // no store: nothing happens
}

TEST_F(Store, MoveRekeysAndRepointsAnchors) {
    store.setObject("arrangement.a", rec("S"));
    store.setObject("arrangement.a.s.portrait", rec("S", "top"));
    store.setObject("arrangement.c", rec("device:a"));
    Arr::move("A", "b", &store);
    EXPECT_EQ(keys(), (std::set<std::string>{"arrangement.b", "arrangement.b.s.portrait", "arrangement.c"}));
    EXPECT_EQ(store.object("arrangement.b.s.portrait"), rec("S", "top"));
    EXPECT_EQ((*store.object("arrangement.c"))["anchor"], "device:b");

    store.setObject("arrangement.d", rec("OTHER"));
    store.setObject("arrangement.e", rec("device:d"));
    Arr::move("d", "b", &store);  // b already has a record: d's entries are dropped
    EXPECT_EQ(store.object("arrangement.b"), rec("S"));
    EXPECT_FALSE(store.contains("arrangement.d"));
    EXPECT_EQ((*store.object("arrangement.e"))["anchor"], "device:b");

    const auto before = store.dictionaryRepresentation();
    Arr::move("B", "b", &store);
    EXPECT_EQ(store.dictionaryRepresentation(), before);
}

TEST_F(Store, ForgetLetsDependantsInherit) {
    store.setObject("arrangement.x", rec("SCREEN", "left", 0.3));
    store.setObject("arrangement.x.main.portrait", rec("SCREEN"));
    store.setObject("arrangement.y", rec("device:x"));
    store.setObject("arrangement.z", rec("device:X"));
    standard.setObject("arrangement-size.x", {{"width", 100}, {"height", 50}, {"name", "P"}});
    standard.set("display-id.p", "x");
    Arr::forget("X", standard, &store);
    EXPECT_EQ(keys(), (std::set<std::string>{"arrangement.y", "arrangement.z"}));
    EXPECT_EQ(store.object("arrangement.y"), rec("SCREEN", "left", 0.3));
    EXPECT_FALSE(standard.contains("arrangement-size.x"));
    EXPECT_TRUE(standard.contains("display-id.p"));

    store.setObject("arrangement.w", rec("device:q"));
    Arr::forget("q", standard, &store);  // no record of its own: the dependants go
    EXPECT_FALSE(store.contains("arrangement.w"));
}

TEST_F(Store, PeerBindingsFollowTheDevice) {
    Arr::linkDisplay("", "p", standard, &store);
    Arr::linkDisplay("d", "", standard, &store);
    EXPECT_TRUE(standard.dictionaryRepresentation().empty());

    standard.set("display-id.p1", "d1");
    store.setObject("arrangement.d1", rec("S"));
    standard.setObject("arrangement-size.d1", {{"width", 10}, {"height", 20}, {"name", "Phone"}});
    Arr::peerReplaced("p1", "p2", standard, &store);
    EXPECT_EQ(standard.string("display-id.pending.p2"), "d1");
    EXPECT_FALSE(standard.contains("display-id.p1"));

    Arr::linkDisplay("D2", "p2", standard, &store);
    EXPECT_FALSE(standard.contains("display-id.pending.p2"));
    EXPECT_EQ(standard.string("display-id.p2"), "d2");
    EXPECT_EQ(store.object("arrangement.d2"), rec("S"));
    EXPECT_FALSE(store.contains("arrangement.d1"));
    EXPECT_EQ((*standard.object("arrangement-size.d2"))["name"], "Phone");
    EXPECT_FALSE(standard.contains("arrangement-size.d1"));

    // A peer that already has a display of its own merges the old one into it.
    standard.set("display-id.p3", "d3");
    store.setObject("arrangement.d3", rec("T"));
    Arr::peerReplaced("p3", "p2", standard, &store);
    EXPECT_EQ(store.object("arrangement.d2"), rec("S"));  // d2 keeps its own record
    EXPECT_FALSE(store.contains("arrangement.d3"));
}

TEST_F(Store, PruneNamesAndSizes) {
    standard.set("display-id.p", "d2");
    standard.setObject("arrangement-size.d2", {{"width", 10}, {"height", 20}, {"name", "Work phone"}});
    standard.setObject("arrangement-size.d1", {{"width", 10}, {"height", 20}, {"name", "Work phone"}});
    standard.setObject("arrangement-size.d3", {{"width", 0}, {"height", 20}, {"name", "Tablet"}});
    standard.setObject("arrangement-size.d4", {{"width", 30}, {"height", 40}});
    store.setObject("arrangement.d1", rec("S"));
    Arr::pruneStale(standard, &store);
    EXPECT_FALSE(standard.contains("arrangement-size.d1"));
    EXPECT_FALSE(store.contains("arrangement.d1"));
    EXPECT_TRUE(standard.contains("arrangement-size.d2"));
    EXPECT_TRUE(standard.contains("arrangement-size.d3"));

    EXPECT_EQ(Arr::rememberedSizes(standard),
              (std::vector<Arr::RememberedSize>{{"d2", "Work phone", {10, 20}}, {"d4", "Android phone", {30, 40}}}));

    Arr::refreshNames({{"p", "Renamed"}, {"q", "Nobody"}}, standard);
    EXPECT_EQ((*standard.object("arrangement-size.d2"))["name"], "Renamed");
    Arr::rememberSize({5, 6}, "D9", "Nine", standard);
    EXPECT_EQ(standard.object("arrangement-size.d9"), (json{{"width", 5.0}, {"height", 6.0}, {"name", "Nine"}}));
}

TEST(ArrangementStoreOnANearlyFullDisk, AMoveTheDiskRefusesLeavesTheOldPlaceWholeAndTheNextOneTakesIt) {
    // The arrangement store's disk takes rewrites at the file's size, not ones that grow it: every
    // move here goes to a longer display id, so each one is refused whole.
    const std::string longer = "d1-with-a-much-longer-display-id-than-before";
    struct Case {
        const char* name;
        std::function<void(UserDefaults& standard, UserDefaults& store)> run;
    } cases[] = {
        {"move", [&](UserDefaults&, UserDefaults& store) { EXPECT_FALSE(Arr::move("d1", longer, &store)); }},
        {"moveDisplay",
         [&](UserDefaults& standard, UserDefaults& store) { EXPECT_FALSE(Arr::moveDisplay("D1", longer, standard, &store)); }},
        {"a link to the new display", [&](UserDefaults& standard, UserDefaults& store) {
             Arr::linkDisplay(longer, "p1", standard, &store);
         }},
        {"a replaced peer with a display of its own", [&](UserDefaults& standard, UserDefaults& store) {
             ASSERT_TRUE(standard.set("display-id.p2", longer));
             EXPECT_FALSE(Arr::peerReplaced("p1", "p2", standard, &store));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FullDiskDefaults full;
        TANDRIL_NEEDS_SMALL_DISK(full);
        UserDefaults& standard = *full.defaults;
        UserDefaults store(Arr::suite(), full.store);
        ASSERT_TRUE(store.setAll({{"arrangement.d1", rec("S")}, {"arrangement.d1.s.portrait", rec("S", "top")},
                                  {"arrangement.c", rec("device:d1")}}));
        ASSERT_TRUE(standard.setAll({{"arrangement-size.d1", json{{"width", 10}, {"height", 20}, {"name", "Phone"}}},
                                     {"display-id.p1", "d1"}}));
        ASSERT_TRUE(full.fillLeavingRoomForRewrites(4, &store));
        const json placesBefore = store.dictionaryRepresentation();
        const json sizesBefore = standard.dictionaryRepresentation();
        c.run(standard, store);
        EXPECT_EQ(store.dictionaryRepresentation(), placesBefore);
        EXPECT_EQ(standard.dictionaryRepresentation().value("arrangement-size.d1", json()), sizesBefore["arrangement-size.d1"]);
        EXPECT_EQ(standard.string("display-id.p1"), "d1");  // still leads to the old place

        // With room again the same move takes the old place whole.
        full.disk.free();
        if (std::string(c.name) == "a link to the new display") {
            Arr::linkDisplay(longer, "p1", standard, &store);
            EXPECT_EQ(standard.string("display-id.p1"), longer);
        } else {
            EXPECT_TRUE(Arr::moveDisplay("d1", longer, standard, &store));
        }
        EXPECT_EQ(store.object("arrangement." + longer), rec("S"));
        EXPECT_EQ(store.object("arrangement." + longer + ".s.portrait"), rec("S", "top"));
        EXPECT_EQ((*store.object("arrangement.c"))["anchor"], "device:" + longer);
        EXPECT_FALSE(store.contains("arrangement.d1"));
    }
}

TEST(ArrangementStore, CorruptFileAndNewerRecords) {
    test::TempHome home;
    auto store = Arr::openStore();
    const auto file = FileDefaultsStore().fileFor(Arr::suite());
    std::filesystem::create_directories(file.parent_path());
    { std::ofstream(file) << "{ not json"; }
    EXPECT_FALSE(Arr::saved("a", store.get()));
    Arr::save({"S", Edge::left, 1}, "a", store.get());  // the damaged file is kept aside, not lost
    EXPECT_EQ(Arr::saved("a", store.get()), (Arr::Record{"S", Edge::left, 1}));
    bool keptAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path() != file && test::readFile(entry.path()) == "{ not json") keptAside = true;
    EXPECT_TRUE(keptAside);

    // A record from a newer version reads as none and stays stored for the program that wrote it.
    json newer = rec("S");
    newer["version"] = 3;
    store->setObject("arrangement.b", newer);
    EXPECT_FALSE(Arr::saved("b", store.get()));
    Arr::move("a", "c", store.get());
    Arr::save({"S", Edge::top, 0}, "d", store.get());
    EXPECT_EQ(store->object("arrangement.b"), newer);
}

TEST(ArrangementStore, TwoProcessesWritingAtOnceLoseNothing) {
    test::TempHome home;
    constexpr int count = 60;
    std::vector<std::unique_ptr<process::ChildProcess>> writers;
    for (const char* prefix : {"first", "second"}) {
        process::SpawnOptions options;
        options.executable = ARRANGEMENT_WRITER;
        options.arguments = {prefix, std::to_string(count)};
        options.input = process::StandardInput::null;
        options.output = process::StandardOutput::null;
        writers.push_back(process::ChildProcess::spawn(options));
    }
    for (auto& writer : writers) {
        auto status = writer->wait(uptimeNow() + 120);
        ASSERT_TRUE(status && status->success());
    }
    auto store = Arr::openStore();
    for (const char* prefix : {"first", "second"})
        for (int i = 0; i < count; ++i) {
            const std::string key = std::string(prefix) + (i % 2 == 0 ? "-moved-" : "-") + std::to_string(i);
            auto record = Arr::saved(key, store.get());
            ASSERT_TRUE(record) << key;
            EXPECT_EQ(record->fraction, i / 100.0);
        }
    EXPECT_EQ(store->dictionaryRepresentation().size(), 2u * count);
}

}  // namespace arrangement_store_test
}  // namespace tandril
