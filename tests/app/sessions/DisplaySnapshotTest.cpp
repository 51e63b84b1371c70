#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/sessions/DisplayStateEvidence.h"

namespace tandril {
namespace {

using nlohmann::json;

json fixture(const std::string& name) {
    std::ifstream in(std::string(TANDRIL_SOURCE_DIR) + "/tests/app/sessions/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
}

const std::string kBuiltin = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
const std::string kExternal = "5c2e1b0a-1111-4222-8333-444455556666";

json available(json value) { return {{"status", "available"}, {"value", std::move(value)}}; }
const json kUnavailable = {{"status", "unavailable"}};

// One display whose field `key` holds `wrapper`; the sanitized field comes back.
json sanitizedField(const std::string& key, const json& wrapper) {
    json snapshot = {{"schema", 1}, {"status", "available"}, {"displays", {{kBuiltin, {{key, wrapper}}}}}};
    const auto cleaned = DisplayStateEvidence::sanitize(snapshot);
    EXPECT_TRUE(cleaned);
    return cleaned ? (*cleaned)["displays"][kBuiltin][key] : json();
}

TEST(DisplaySnapshotSanitizer, RecordedKeeperSnapshot) {
    const auto cleaned = DisplayStateEvidence::sanitize(fixture("keeper-available.json"));
    ASSERT_TRUE(cleaned);
    EXPECT_EQ((*cleaned)["status"], "available");
    EXPECT_EQ((*cleaned)["scope"], "Online displays excluding Tandril vendor; other virtual displays may be included");
    EXPECT_EQ((*cleaned)["edrMeaning"], "Current EDR headroom, not an HDR settings toggle");
    EXPECT_EQ((*cleaned)["timestamp"], 1766000000.25);
    const auto& builtin = (*cleaned)["displays"][kBuiltin];
    EXPECT_EQ(builtin.size(), 9u);
    EXPECT_FALSE(builtin.contains("displayID"));
    EXPECT_EQ(builtin["profile"]["value"].size(), 1u);  // the profile name is dropped
    EXPECT_EQ(builtin["hdr"], available({{"supported", false}, {"enabled", false}}));
    EXPECT_EQ(builtin["main"], available(true));
    EXPECT_EQ(builtin["mirror"], available({{"targetUUID", "none"}, {"inMirrorSet", false}}));
    EXPECT_EQ(builtin["edrHeadroom"], kUnavailable);  // its reason is gone
    EXPECT_EQ(builtin["mode"]["value"].dump(),
              R"({"logicalHeight":900,"logicalWidth":1440,"pixelHeight":1800,"pixelWidth":2880,"refreshHz":60})");
    const auto& external = (*cleaned)["displays"][kExternal];  // lower-case key kept as spelled
    EXPECT_EQ(external["gamma"], kUnavailable);
    EXPECT_EQ(external["origin"], available({{"x", 1440}, {"y", -200}}));
    EXPECT_EQ(external["edrHeadroom"], available(2.5));
}

TEST(DisplaySnapshotSanitizer, FailureAndPartialDocuments) {
    const auto failure = DisplayStateEvidence::sanitize(fixture("keeper-failure.json"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, (json{{"schema", 1}, {"status", "unavailable"},
                              {"scope", "Online displays excluding Tandril vendor; other virtual displays may be included"},
                              {"edrMeaning", "Current EDR headroom, not an HDR settings toggle"},
                              {"timestamp", 1766000001.5}, {"displays", json::object()}}));
    const auto partial = DisplayStateEvidence::sanitize(fixture("keeper-partial.json"));
    ASSERT_TRUE(partial);
    EXPECT_EQ((*partial)["status"], "partial");
    EXPECT_EQ((*partial)["missingUUIDCount"], 2);
    EXPECT_TRUE(fixture("keeper-truncated.json").is_discarded());
}

TEST(DisplaySnapshotSanitizer, RejectedShapes) {
    const json base = fixture("keeper-available.json");
    std::vector<json> rejected;
    for (auto [key, value] : std::vector<std::pair<std::string, json>>{
             {"schema", 2}, {"schema", "1"}, {"schema", 1.5}, {"status", "Available"}, {"status", 3}, {"displays", json::array()}}) {
        auto s = base;
        s[key] = value;
        rejected.push_back(s);
    }
    auto noDisplays = base;
    noDisplays.erase("displays");
    rejected.push_back(noDisplays);
    auto badKey = base;
    badKey["displays"]["not-a-uuid"] = json::object();
    rejected.push_back(badKey);
    auto notObject = base;
    notObject["displays"][kBuiltin] = 5;
    rejected.push_back(notObject);
    json many = {{"schema", 1}, {"status", "available"}, {"displays", json::object()}};
    char key[37];
    for (int i = 0; i < 33; ++i) {
        std::snprintf(key, sizeof key, "00000000-0000-4000-8000-%012d", i);
        many["displays"][key] = json::object();
    }
    rejected.push_back(many);
    for (const auto& s : rejected) EXPECT_EQ(DisplayStateEvidence::sanitize(s), std::nullopt) << s.dump().substr(0, 120);

    many["displays"].erase(key);  // 32 are fine
    const auto kept = DisplayStateEvidence::sanitize(many);
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["displays"].size(), 32u);
    EXPECT_EQ((*kept)["displays"]["00000000-0000-4000-8000-000000000000"]["hdr"], kUnavailable);
}

TEST(DisplaySnapshotSanitizer, TopLevelOptionalsDegradeLocally) {
    json s = {{"schema", 1}, {"status", "available"}, {"displays", {{kBuiltin, json::object()}}}};
    for (json t : {json(-1), json(true), json("1766000000")}) {
        s["timestamp"] = t;
        EXPECT_FALSE(DisplayStateEvidence::sanitize(s)->contains("timestamp"));
    }
    s["enumerationLimitReached"] = false;
    EXPECT_FALSE(DisplayStateEvidence::sanitize(s)->contains("enumerationLimitReached"));
    s["enumerationLimitReached"] = true;
    EXPECT_EQ((*DisplayStateEvidence::sanitize(s))["enumerationLimitReached"], true);
    for (json count : {json(0), json(33)}) {
        s["missingUUIDCount"] = count;
        const auto c = DisplayStateEvidence::sanitize(s);
        EXPECT_FALSE(c->contains("missingUUIDCount"));
        EXPECT_EQ((*c)["status"], "available");
    }
    s["missingUUIDCount"] = 3;
    EXPECT_EQ((*DisplayStateEvidence::sanitize(s))["status"], "partial");
    s["displays"] = json::object();
    EXPECT_EQ((*DisplayStateEvidence::sanitize(s))["status"], "unavailable");
    EXPECT_FALSE(DisplayStateEvidence::sanitize(s)->contains("nothing"));
}

TEST(DisplaySnapshotSanitizer, FieldRules) {
    const std::string hex(64, 'a');
    const json mode = {{"logicalWidth", 1}, {"logicalHeight", 1}, {"pixelWidth", 65536}, {"pixelHeight", 1}, {"refreshHz", 1000}};
    struct Case {
        std::string key;
        json wrapper;
        bool kept;
    };
    auto with = [](json object, const std::string& k, json v) {
        object[k] = std::move(v);
        return object;
    };
    auto without = [](json object, const std::string& k) {
        object.erase(k);
        return object;
    };
    const Case cases[] = {
        {"mode", available(mode), true},
        {"mode", available(with(mode, "refreshHz", 1000.5)), false},
        {"mode", available(with(mode, "pixelWidth", 65537)), false},
        {"mode", available(without(mode, "pixelHeight")), false},
        {"mode", available(with(mode, "logicalWidth", -1)), false},
        {"origin", available({{"x", -1000000}, {"y", 0}}), true},
        {"origin", available({{"x", -1000001}, {"y", 0}}), false},
        {"origin", available({{"x", 0}, {"y", "0"}}), false},
        {"edrHeadroom", available(0.99), false},
        {"edrHeadroom", available(1), true},
        {"edrHeadroom", available(1000), true},
        {"edrHeadroom", available(true), false},
        {"main", available(0.5), false},
        {"main", available(2), false},
        {"mirror", available({{"targetUUID", "unavailable"}, {"inMirrorSet", 0}}), false},
        {"mirror", available({{"targetUUID", kExternal}, {"inMirrorSet", true}}), true},
        {"colorimetry", available(std::string(64, 'A')), false},
        {"colorimetry", available(std::string(63, 'a')), false},
        {"colorimetry", available(hex), true},
        {"gamma", available({{"sha256", hex}, {"samples", 0}}), false},
        {"gamma", available({{"sha256", hex}, {"samples", 16385}}), false},
        {"gamma", available({{"sha256", hex}, {"samples", 16384}}), true},
        {"hdr", available({{"supported", 1}, {"enabled", true}}), true},
        {"hdr", available({{"supported", "yes"}, {"enabled", true}}), false},
        {"profile", available({{"sha256", hex}, {"name", "x"}}), true},
        {"profile", {{"status", "available"}}, false},
        {"profile", {{"status", "unavailable"}, {"reason", "why"}}, false},
        {"profile", "available", false},
    };
    for (const auto& c : cases) {
        const auto out = sanitizedField(c.key, c.wrapper);
        if (c.kept) { EXPECT_EQ(out["status"], "available") << c.key << " " << c.wrapper.dump(); }
        else { EXPECT_EQ(out, kUnavailable) << c.key << " " << c.wrapper.dump(); }
    }
    for (json main : {json(true), json(1), json(1.0)}) EXPECT_EQ(sanitizedField("main", available(main)), available(true));
    for (json main : {json(false), json(0)}) EXPECT_EQ(sanitizedField("main", available(main)), available(false));
    EXPECT_EQ(sanitizedField("mirror", available({{"targetUUID", "none"}, {"inMirrorSet", 0}})),
              available({{"targetUUID", "none"}, {"inMirrorSet", false}}));
    EXPECT_EQ(sanitizedField("hdr", available({{"supported", 1}, {"enabled", 0}})),
              available({{"supported", true}, {"enabled", false}}));
}

TEST(DisplaySnapshotComparison, Verdicts) {
    const auto base = *DisplayStateEvidence::sanitize(fixture("keeper-available.json"));
    const auto same = DisplayStateEvidence::compare(base, base);
    EXPECT_EQ(same["status"], "partially-observed");  // the built-in display's EDR was not observed
    EXPECT_EQ(same["displays"][kExternal]["gamma"], "unobserved");
    EXPECT_EQ(same["displays"][kExternal]["mode"], "unchanged");

    auto full = base;
    full["displays"].erase(kBuiltin);
    full["displays"][kExternal]["gamma"] = available({{"sha256", std::string(64, 'b')}, {"samples", 4}});
    const auto unchanged = DisplayStateEvidence::compare(full, full);
    EXPECT_EQ(unchanged["status"], "unchanged");
    for (const auto& [field, verdict] : unchanged["displays"][kExternal].items()) EXPECT_EQ(verdict, "unchanged") << field;

    auto moved = full;
    moved["displays"][kExternal]["origin"] = available({{"x", 0}, {"y", 0}});
    moved["displays"][kExternal]["edrHeadroom"] = kUnavailable;
    const auto changed = DisplayStateEvidence::compare(full, moved);
    EXPECT_EQ(changed["status"], "changed");
    EXPECT_EQ(changed["displays"][kExternal]["origin"], "changed");
    EXPECT_EQ(changed["displays"][kExternal]["edrHeadroom"], "unobserved");

    auto fewer = full;
    fewer["displays"][kExternal]["edrHeadroom"] = kUnavailable;
    EXPECT_EQ(DisplayStateEvidence::compare(full, fewer)["status"], "partially-observed");

    const auto removed = DisplayStateEvidence::compare(base, full);
    EXPECT_EQ(removed["displays"][kBuiltin], (json{{"presence", "removed"}}));
    EXPECT_EQ(removed["status"], "changed");
    EXPECT_EQ(DisplayStateEvidence::compare(full, base)["displays"][kBuiltin], (json{{"presence", "added"}}));

    auto limited = full;
    limited["enumerationLimitReached"] = true;
    auto partial = full;
    partial["status"] = "partial";
    const json unobserved = {{"status", "unobserved"}};
    EXPECT_EQ(DisplayStateEvidence::compare(limited, full), unobserved);
    EXPECT_EQ(DisplayStateEvidence::compare(full, partial), unobserved);
    EXPECT_EQ(DisplayStateEvidence::compare(full, json::object()), unobserved);
    EXPECT_EQ(DisplayStateEvidence::compare(json{{"status", "available"}, {"displays", {{"x", 1}}}}, full), unobserved);
}

}  // namespace
}  // namespace tandril
