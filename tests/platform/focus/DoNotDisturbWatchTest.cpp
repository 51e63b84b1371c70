#include <gtest/gtest.h>

#include "platform/focus/DoNotDisturbWatch.h"
#include "support/DoNotDisturb.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace tandril {
namespace {

// Settings in a file of the test's own HOME (GSettings' keyfile backend), never the machine's.
class DoNotDisturb : public ::testing::Test {
protected:
    void SetUp() override { environment_.set("GSETTINGS_BACKEND", "keyfile"); }
    test::TempHome home_;
    test::ScopedEnvironment environment_;
};

// Do-not-disturb on in GNOME is Focus on; the watch follows every flip another process makes.
TEST_F(DoNotDisturb, ReadsGnomesSettingAsFocusAndFollowsItsChanges) {
    if (!test::doNotDisturbSchemaInstalled()) TANDRIL_NEEDS_FACILITY("GNOME's desktop schemas (gsettings-desktop-schemas)");
    ASSERT_TRUE(test::setDoNotDisturb(true));  // already on before the app starts
    const auto center = focus::DoNotDisturbWatch::make();
    auto* watch = dynamic_cast<focus::DoNotDisturbWatch*>(center.get());
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(center->authorizationStatus(), 3);
    EXPECT_EQ(center->isFocused(), true);
    for (const bool on : {false, true, false}) {
        SCOPED_TRACE(on);
        ASSERT_TRUE(test::setDoNotDisturb(on));
        EXPECT_TRUE(test::waitUntil([&] { return center->isFocused() == on; }, 20));
    }
    EXPECT_GE(watch->changes(), 3);
}

// Where no desktop offers the setting, Focus cannot be read: unknown, and nobody is asked.
TEST_F(DoNotDisturb, WithoutTheSchemaFocusIsUnknown) {
    test::TempFolder schemas;
    const auto center = focus::DoNotDisturbWatch::make(schemas.path());
    EXPECT_EQ(dynamic_cast<focus::DoNotDisturbWatch*>(center.get()), nullptr);
    EXPECT_EQ(center->authorizationStatus(), 1);
    EXPECT_EQ(center->isFocused(), std::nullopt);
}

}  // namespace
}  // namespace tandril
