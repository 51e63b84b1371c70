// The feature manifest's reader and writer, the resolution per feature and the exchange on a
// control channel.
#include <gtest/gtest.h>

#include <functional>

#include "app/compatibility/AppCompatibility.h"
#include "app/compatibility/AppCompatibilityPolicy.h"
#include "app/compatibility/CompatibilityNoticeLedger.h"
#include "app/compatibility/MacCompatibilityExchange.h"

namespace tandril {
namespace manifest_test {
using json = nlohmann::json;
using namespace AppCompatibility;
using AppCompatibilityPolicy::Connection;
using AppCompatibilityPolicy::Peer;
using AppCompatibilityPolicy::Readiness;
using AppCompatibilityPolicy::Resolution;
using AppCompatibilityPolicy::Scope;
using AppCompatibilityPolicy::Target;
using AppCompatibilityPolicy::Update;

json advertisement() {
    return {{"type", "app-compatibility-capabilities"},
            {"version", 1},
            {"platform", "android"},
            {"deviceName", "Pixel 8"},
            {"appVersion", "1.2.3-beta+5"},
            {"build", 42},
            {"control", {{"min", 1}, {"max", 1}}},
            {"features", {{"mirror", {{"min", 1}, {"max", 1}}}, {"camera", {{"min", 2}, {"max", 5}}}}}};
}

RevisionRange R(std::int64_t a, std::int64_t b) { return *RevisionRange::make(a, b); }

TEST(FeatureManifest, DecodingRules) {
    using Edit = std::function<void(json&)>;
    auto named = [](std::string name) { return [name](json& m) { m["deviceName"] = name; }; };
    auto field = [](const char* key, json value) { return [key, value](json& m) { m[key] = value; }; };
    json manyFeatures = json::object();
    for (int i = 0; i < 32; ++i) manyFeatures["feature-" + std::to_string(i)] = {{"min", 1}, {"max", 1}};
    json tooMany = manyFeatures;
    tooMany["feature-32"] = {{"min", 1}, {"max", 1}};
    std::string fourByte;
    for (int i = 0; i < 80; ++i) fourByte += "\xF0\x9F\x98\x80";
    const std::vector<std::tuple<const char*, Edit, bool>> cases = {
        {"as sent", [](json&) {}, true},
        {"a ninth member", field("extra", nullptr), false},
        {"a member missing", [](json& m) { m.erase("build"); }, false},
        {"version 1.0", field("version", 1.0), true},
        {"version true", field("version", true), false},
        {"version 0", field("version", 0), false},
        {"version 2", field("version", 2), false},
        {"version as text", field("version", "1"), false},
        {"mac platform with the android type", field("platform", "mac"), false},
        {"android platform with the mac type", field("type", "app-compatibility"), false},
        {"80 scalars", named(std::string(80, 'a')), true},
        {"81 scalars", named(std::string(81, 'a')), false},
        {"80 four-byte scalars", named(fourByte), true},
        {"leading space", named(" Pixel"), false},
        {"tab inside", named("Pi\txel"), false},
        {"zero-width joiner", named("Pi\u200Dxel"), false},
        {"empty name", named(""), false},
        {"not UTF-8", named("Pi\xFFxel"), false},
        {"version starting with -", field("appVersion", "-1"), false},
        {"version with a space", field("appVersion", "1 2"), false},
        {"empty version", field("appVersion", ""), false},
        {"33-character version", field("appVersion", std::string(33, '1')), false},
        {"largest build", field("build", 2147483647), true},
        {"build 0", field("build", 0), false},
        {"build too large", field("build", 2147483648LL), false},
        {"build 12.5", field("build", 12.5), false},
        {"control min above max", field("control", {{"min", 2}, {"max", 1}}), false},
        {"control max 65536", field("control", {{"min", 1}, {"max", 65536}}), false},
        {"control min 0", field("control", {{"min", 0}, {"max", 1}}), false},
        {"control third member", field("control", {{"min", 1}, {"max", 1}, {"x", 1}}), false},
        {"32 features", field("features", manyFeatures), true},
        {"33 features", field("features", tooMany), false},
        {"upper-case feature name", field("features", {{"Mirror", {{"min", 1}, {"max", 1}}}}), false},
        {"49-character feature name", field("features", {{std::string(49, 'a'), {{"min", 1}, {"max", 1}}}}), false},
        {"range without max", field("features", {{"mirror", {{"min", 1}}}}), false},
        {"unknown feature kept", field("features", {{"future-thing", {{"min", 1}, {"max", 9}}}}), true},
    };
    for (const auto& [name, edit, accepted] : cases) {
        json message = advertisement();
        edit(message);
        EXPECT_EQ(decode(message).has_value(), accepted) << name;
    }
    json unknown = advertisement();
    unknown["features"]["future-thing"] = {{"min", 1}, {"max", 9}};
    EXPECT_EQ(decode(unknown)->features.at("future-thing"), R(1, 9));
}

TEST(FeatureManifest, EncodingWithholdsWhatItsReaderRefuses) {
    auto manifest = *decode(advertisement());
    EXPECT_EQ(*encode(manifest), advertisement());
    auto noVersion = manifest;
    noVersion.endpoint.appVersion.reset();
    EXPECT_FALSE(encode(noVersion));
    auto trailing = manifest;
    trailing.endpoint.deviceName = "Pixel ";
    EXPECT_FALSE(encode(trailing));
    auto crowded = manifest;
    for (int i = 0; i < 33; ++i) crowded.features.emplace(std::string("f").append(std::to_string(i)), R(1, 1));
    EXPECT_FALSE(encode(crowded));

    EXPECT_EQ(safeDeviceName(" \t\x01 ", "This Mac"), "This Mac");
    EXPECT_EQ(safeDeviceName("  Studio\u200B Mac \n", "This Mac"), "Studio Mac");
    EXPECT_EQ(safeDeviceName(std::string(100, 'm') + " ", "This Mac"), std::string(80, 'm'));
    EXPECT_EQ(macRevisions(Feature::camera), R(1, 3));
    EXPECT_EQ(macRevisions(Feature::mirror), R(1, 1));
    EXPECT_EQ(featureFromRaw("flow-copy-selection"), Feature::flowCopySelection);
    EXPECT_FALSE(featureFromRaw("Mirror"));
    EXPECT_EQ(rawValue(flowFeatures().back()), "display-replaces-ended");
    EXPECT_FALSE(RevisionRange::make(0, 1));
}

Manifest mac(RevisionRange control = R(1, 1)) {
    Manifest m{{Platform::mac, "Studio", "1.0"}, 1, control, {}};
    for (auto f : allFeatures()) m.features.emplace(std::string(rawValue(f)), macRevisions(f));
    return m;
}
Manifest phone(RevisionRange control, std::map<std::string, RevisionRange> features) {
    return {{Platform::android, "Pixel", "2.0"}, 7, control, std::move(features)};
}

TEST(CompatibilityResolution, Table) {
    const auto local = mac();
    const auto macOnlyControl2 = mac(R(2, 2));
    Manifest noCamera = local;
    noCamera.features.erase("camera");
    const auto p = [](RevisionRange control, std::map<std::string, RevisionRange> f) {
        return Peer::advertised(phone(control, std::move(f)));
    };
    const Peer unknown = Peer::unknown({Platform::android, "Pixel", std::nullopt});
    const Endpoint macEnd = local.endpoint, phoneEnd = phone(R(1, 1), {}).endpoint;
    struct Case {
        const char* name;
        Feature feature;
        const Manifest* local;
        Peer peer;
        Connection connection;
        Readiness readiness;
        Resolution expected;
    };
    using K = Resolution::Kind;
    const std::vector<Case> cases = {
        {"disconnected before readiness", Feature::mirror, &local, unknown, Connection::disconnected, Readiness::disabled,
         Resolution::of(K::reconnect)},
        {"connecting", Feature::mirror, &local, unknown, Connection::connecting, Readiness::permissionRequired,
         Resolution::of(K::checking)},
        {"permission", Feature::mirror, &local, unknown, Connection::authenticated, Readiness::permissionRequired,
         Resolution::of(K::permissionRequired)},
        {"hardware", Feature::camera, &local, unknown, Connection::authenticated, Readiness::hardwareUnavailable,
         Resolution::of(K::hardwareUnavailable)},
        {"not on the Mac, peer unknown", Feature::camera, &noCamera, unknown, Connection::authenticated,
         Readiness::ready, Resolution::of(K::notAdvertised)},
        {"peer unknown", Feature::mirror, &local, unknown, Connection::authenticated, Readiness::ready,
         Resolution::of(K::checking)},
        {"peer control too new", Feature::mirror, &local, p(R(2, 3), {}), Connection::authenticated, Readiness::ready,
         Resolution::needs({Target::local, macEnd, Scope::control(), 2})},
        {"peer control too old", Feature::mirror, &macOnlyControl2, p(R(1, 1), {{"mirror", R(1, 1)}}),
         Connection::authenticated, Readiness::ready, Resolution::needs({Target::peer, phoneEnd, Scope::control(), 2})},
        {"peer without the feature", Feature::mirror, &local, p(R(1, 1), {}), Connection::authenticated,
         Readiness::ready, Resolution::of(K::notAdvertised)},
        {"camera overlap", Feature::camera, &local, p(R(1, 1), {{"camera", R(2, 5)}}), Connection::authenticated,
         Readiness::ready, Resolution::compatible(3)},
        {"camera too new on the phone", Feature::camera, &local, p(R(1, 1), {{"camera", R(4, 5)}}),
         Connection::authenticated, Readiness::ready,
         Resolution::needs({Target::local, macEnd, Scope::of(Feature::camera), 4})},
        {"ranges that touch", Feature::camera, &local, p(R(1, 1), {{"camera", R(3, 3)}}), Connection::authenticated,
         Readiness::ready, Resolution::compatible(3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppCompatibilityPolicy::resolve(c.feature, *c.local, c.peer, c.connection, c.readiness), c.expected)
            << c.name;

    Manifest newerMacCamera = local;
    newerMacCamera.features.insert_or_assign("camera", R(2, 3));
    EXPECT_EQ(AppCompatibilityPolicy::resolve(Feature::camera, newerMacCamera, p(R(1, 1), {{"camera", R(1, 1)}}),
                                              Connection::authenticated),
              Resolution::needs({Target::peer, phoneEnd, Scope::of(Feature::camera), 2}));
    EXPECT_EQ(cameraRevision(local, phone(R(1, 1), {{"camera", R(2, 5)}})), 3);
    EXPECT_FALSE(cameraRevision(local, phone(R(2, 2), {{"camera", R(2, 5)}})));

    // The notice key of an update the user ran into.
    const std::string device(64, 'a');
    auto update = Resolution::needs({Target::peer, phoneEnd, Scope::of(Feature::camera), 2});
    EXPECT_EQ(CompatibilityNoticeLedger::key(device, update, true),
              (CompatibilityNoticeLedger::Key{device, "peer", "camera", 2}));
    EXPECT_EQ(CompatibilityNoticeLedger::key(device, Resolution::needs({Target::local, macEnd, Scope::control(), 2}), true),
              (CompatibilityNoticeLedger::Key{device, "local", "control", 2}));
    EXPECT_FALSE(CompatibilityNoticeLedger::key(device, update, false));
    EXPECT_FALSE(CompatibilityNoticeLedger::key(device, Resolution::compatible(1), true));
    EXPECT_FALSE(CompatibilityNoticeLedger::key(std::string(64, 'A'), update, true));
}

TEST(ManifestExchange, AcceptsRepeatsAndConflicts) {
    MacCompatibilityExchange exchange;
    const json first = advertisement();
    json other = advertisement();
    other["build"] = 43;
    exchange.connected("peer", "c1");
    EXPECT_TRUE(exchange.receive(first, "peer", "c1", 100.0));
    EXPECT_FALSE(exchange.receive(first, "peer", "c1", 100.5));
    EXPECT_TRUE(exchange.receive(first, "peer", "c1", 101.0));  // exactly a second after the last answer
    EXPECT_FALSE(exchange.receive(other, "peer", "c1", 101.2));
    EXPECT_TRUE(exchange.isConflicted("peer", "c1"));
    EXPECT_FALSE(exchange.receive(first, "peer", "c1", 105.0));  // nothing more on a conflicted channel

    exchange.connected("peer", "c2");
    EXPECT_FALSE(exchange.isConflicted("peer", "c2"));
    EXPECT_FALSE(exchange.isConflicted("peer", "c1"));
    EXPECT_FALSE(exchange.receive(first, "peer", "c1", 106.0));  // the replaced channel
    EXPECT_TRUE(exchange.receive(other, "peer", "c2", 106.0));
    exchange.connected("peer", "c2");  // the same channel again starts clean
    EXPECT_TRUE(exchange.receive(first, "peer", "c2", 106.1));

    json macManifest = *encode(mac());
    json broken = advertisement();
    broken.erase("build");
    exchange.connected("peer", "c3");
    EXPECT_FALSE(exchange.receive(macManifest, "peer", "c3", 200.0));
    EXPECT_FALSE(exchange.receive(broken, "peer", "c3", 200.0));
    EXPECT_TRUE(exchange.receive(first, "peer", "c3", 200.1));  // no mark was left

    exchange.disconnected("peer", "c2");  // not the current channel
    EXPECT_FALSE(exchange.receive(first, "peer", "c3", 200.2));
    EXPECT_TRUE(exchange.receive(first, "peer", "c3", 201.1));
    exchange.disconnected("peer", "c3");
    EXPECT_FALSE(exchange.receive(first, "peer", "c3", 300.0));
    EXPECT_FALSE(exchange.receive(first, "stranger", "c9", 300.0));
}

}  // namespace manifest_test
}  // namespace tandril
