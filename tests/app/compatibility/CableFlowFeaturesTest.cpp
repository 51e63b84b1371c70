#include <gtest/gtest.h>

#include "app/compatibility/CableFlowFeatures.h"
#include "app/sessions/ModeIntents.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {
namespace {
using namespace CableFlowFeatures;
using Kind = ModelCatalog::Kind;
using Set = std::set<std::string>;

// A small stand-in for the model catalog: "SM-" codes, tablets and foldables by name and code.
ModelCatalog catalog() {
    ModelCatalog c;
    c.codeIn = [](std::string_view name) -> std::optional<std::string> {
        auto at = name.find("SM-");
        if (at == std::string_view::npos) return std::nullopt;
        auto end = name.find(' ', at);
        return std::string(name.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    };
    c.kindNamed = [](std::string_view name) {
        if (name.find("Tab") != std::string_view::npos) return Kind::tablet;
        if (name.find("Fold") != std::string_view::npos) return Kind::foldable;
        return Kind::phone;
    };
    c.kindOf = [](std::string_view code) {
        if (code.starts_with("SM-X")) return Kind::tablet;
        if (code.starts_with("SM-F")) return Kind::foldable;
        return Kind::phone;
    };
    return c;
}

TEST(CableFlowFeatures, OwnersAndModelMatch) {
    const auto cat = catalog();
    struct Case {
        std::optional<std::string> cable;
        std::string name;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"SM-X910", "Galaxy S24", false},          {"SM-S921B", "Galaxy S24", true},
        {"SM-X910", "Pixel 8", true},              {"SM-X910", "Galaxy Tab S9", true},
        {"SM-S921B", "Galaxy Tab S9", false},      {"SM-S921B", "Phone SM-S921B", true},
        {"SM-S921", "Phone SM-S921B", false},      {std::nullopt, "Galaxy Tab S9", true},
        {"SM-X910", "samsung  Galaxy S24", false}, {"SM-X910", "Galaxyish", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modelMayMatch(c.cable, c.name, cat), c.matches) << c.name << " on " << c.cable.value_or("none");

    // The catalog itself: a Galaxy phone name does not fit a tablet's code.
    const auto standard = ModelCatalog::standard();
    EXPECT_FALSE(modelMayMatch("SM-X910", "Galaxy S24", standard));
    EXPECT_TRUE(modelMayMatch("SM-X910", "Galaxy Tab S9", standard));
    EXPECT_TRUE(modelMayMatch("SM-S921B", "Pixel 8", standard));

    std::vector<Candidate> candidates = {{"a", "Pixel 8", true, false},
                                         {"b", "Pixel 7", false, false},
                                         {"c", "Pixel 6", true, true},
                                         {"d", "Galaxy S24", true, false}};
    EXPECT_EQ(evidenceOwners("SM-X910", candidates, cat), (std::vector<std::string>{"a"}));
    EXPECT_EQ(evidenceOwners(std::nullopt, candidates, cat), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(owner(std::nullopt, {"a", "a"}), "a");
    EXPECT_EQ(owner(std::nullopt, {"a", "d"}), std::nullopt);
    EXPECT_EQ(owner("p", {"a", "d"}), "p");
    EXPECT_EQ(owner(std::nullopt, {}), std::nullopt);
}

TEST(CableFlowFeatures, ResolutionMemoryAndMigration) {
    EXPECT_EQ(resolve("a", true, Set{"flow-clipboard"}, Set{"x"}), (Resolved{{"flow-clipboard"}, Source::owner}));
    EXPECT_EQ(resolve("a", false, Set{"flow-clipboard"}, Set{"x"}), (Resolved{{"x"}, Source::remembered}));
    EXPECT_EQ(resolve(std::nullopt, true, Set{}, Set{}), (Resolved{{}, Source::none}));

    UserDefaults defaults("test", std::make_shared<MemoryDefaultsStore>());
    EXPECT_EQ(remembered("usb1", defaults), std::nullopt);
    remember({"sound-lane", "flow-clipboard"}, "usb1", false, defaults);
    EXPECT_EQ(*defaults.object("cable-flow-features.usb1"), nlohmann::json({"flow-clipboard", "sound-lane"}));
    remember({}, "usb1", false, defaults);
    EXPECT_EQ(remembered("usb1", defaults), (Set{"flow-clipboard", "sound-lane"}));
    remember({}, "usb1", true, defaults);
    EXPECT_EQ(remembered("usb1", defaults), Set{});
    defaults.setObject("cable-flow-features.usb2", nlohmann::json({"a", 3}));
    EXPECT_EQ(remembered("usb2", defaults), std::nullopt);
    forget({"usb1", "usb2"}, defaults);
    EXPECT_FALSE(defaults.contains("cable-flow-features.usb1"));

    EXPECT_EQ(migrated(Set{"a"}, Set{}, true), Set{});
    EXPECT_EQ(migrated(std::nullopt, Set{"a"}, false), Set{"a"});
    EXPECT_EQ(migrated(Set{}, Set{"a"}, false), Set{"a"});
    EXPECT_EQ(migrated(Set{"a"}, Set{"a", "b"}, false), std::nullopt);
    EXPECT_EQ(migrated(std::nullopt, Set{}, false), std::nullopt);
}

TEST(CableFeatureUpgrade, RestartRuleLedgerAndPointer) {
    const Set running{"flow-clipboard"}, more{"flow-clipboard", "flow-device-edges"}, other{"flow-device-edges"};
    EXPECT_TRUE(CableFeatureUpgrade::shouldRestart(true, running, more, std::nullopt, false, true));
    EXPECT_FALSE(CableFeatureUpgrade::shouldRestart(false, running, more, std::nullopt, false, true));
    EXPECT_FALSE(CableFeatureUpgrade::shouldRestart(true, running, more, std::nullopt, true, true));
    EXPECT_FALSE(CableFeatureUpgrade::shouldRestart(true, running, more, std::nullopt, false, false));
    EXPECT_FALSE(CableFeatureUpgrade::shouldRestart(true, running, running, std::nullopt, false, true));
    EXPECT_FALSE(CableFeatureUpgrade::shouldRestart(true, running, other, std::nullopt, false, true));
    EXPECT_FALSE(CableFeatureUpgrade::shouldRestart(true, running, more, more, false, true));
    EXPECT_TRUE(CableFeatureUpgrade::shouldRestart(true, running, more, running, false, true));

    EXPECT_DOUBLE_EQ(CableFeatureUpgrade::recheckDelay(0), 3.0);
    EXPECT_DOUBLE_EQ(CableFeatureUpgrade::recheckDelay(2.8), 0.3);
    EXPECT_DOUBLE_EQ(CableFeatureUpgrade::recheckDelay(INFINITY), 0.3);
    EXPECT_TRUE(CableFeatureUpgrade::settled(2.95));
    EXPECT_FALSE(CableFeatureUpgrade::settled(2.9));
    EXPECT_TRUE(CableFeatureUpgrade::settled(INFINITY));

    CableUpgradeLedger ledger;
    ledger.begin("usb1", more);
    EXPECT_TRUE(ledger.isUpgrading("usb1"));
    EXPECT_TRUE(ledger.ended("usb1"));
    EXPECT_EQ(ledger.triedSet("usb1"), more);  // not tried again after the upgrade's own end
    EXPECT_FALSE(ledger.ended("usb1"));
    EXPECT_EQ(ledger.triedSet("usb1"), std::nullopt);  // any other end forgets it
    ledger.begin("usb1", more);
    ledger.cancel("usb1");
    EXPECT_FALSE(ledger.isUpgrading("usb1"));
    EXPECT_EQ(ledger.triedSet("usb1"), more);

    PointerSide pointer;
    EXPECT_FALSE(pointer.macClicked());
    pointer.claimed();
    EXPECT_FALSE(pointer.onMac);
    EXPECT_TRUE(pointer.macClicked());
    EXPECT_FALSE(pointer.macClicked());
}

}  // namespace
}  // namespace tandril
