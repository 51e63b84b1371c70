// External Display modes through the model: the editor of a device, and the phone asking External
// Display to reconnect after its display settings changed.
#include "OrchestrationFixture.h"
#include "app/views/BridgeModelMenuSource.h"

namespace tandril::orchestration_test {
namespace {

using DisplayModes = LinkedPhoneFixture;

// The device menu's display picker asks the same key.
TEST_F(DisplayModes, TheEditorKeyPrefersARunningDisplayThenAReportThenTheCable) {
    BridgeModelMenuSource menu(model);
    EXPECT_FALSE(menu.displayEditorKey(std::nullopt, std::nullopt));
    EXPECT_EQ(menu.displayEditorKey(fp, std::nullopt), fp);
    EXPECT_EQ(menu.displayEditorKey(fp, std::string("abc")), "usb:abc");
    EXPECT_EQ(menu.displayEditorKey(std::nullopt, std::string("abc")), "usb:abc");
    model->modeSwitch().activate(fp, BridgeMode::display, "menu", nullptr);
    main.drain();
    ASSERT_TRUE(wifi(fp));
    EXPECT_EQ(menu.displayEditorKey(fp, std::string("abc")), fp) << "a running External Display wins";
}

TEST_F(DisplayModes, APhonesReconnectRestartsExternalDisplayOnceOnTheSameRoute) {
    model->modeSwitch().activate(fp, BridgeMode::display, "menu", nullptr);
    main.drain();
    auto first = wifi(fp);
    ASSERT_TRUE(first);
    refreshLink(*channel);

    phoneSends(*channel, {{"type", "display-reconnect"}});
    phoneSends(*channel, {{"type", "display-reconnect"}});
    EXPECT_TRUE(first->stopRequested());
    const std::string line = "[display] reconnecting for Android display settings change route=wifi";
    const auto text = log();
    ASSERT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "once";

    first->exit();
    main.drain();
    auto second = wifi(fp);
    ASSERT_TRUE(second) << log();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->mode(), BridgeMode::display);

    // A display error from the session that was replaced is logged and changes nothing else.
    first->onDisplayError("The device rejected the mode.");
    EXPECT_TRUE(second->ends.empty());
    EXPECT_NE(log().find("[display] rejected route=wifi: The device rejected the mode."), std::string::npos);
    // From the running one it ends the session with its sentence.
    second->onDisplayError("The device rejected the mode.");
    EXPECT_EQ(second->ends, std::vector<SessionCause>{SessionCause::displayFailed});
    EXPECT_EQ(model->displayModes().editors()->at(fp).error, "The device rejected the mode.");
}

TEST_F(DisplayModes, AReconnectWithoutARunningDisplayIsIgnored) {
    model->modeSwitch().activate(fp, BridgeMode::mirror, "menu", nullptr);
    main.drain();
    auto mirror = wifi(fp);
    ASSERT_TRUE(mirror);
    phoneSends(*channel, {{"type", "display-reconnect"}});
    EXPECT_FALSE(mirror->stopRequested());
    EXPECT_FALSE(model->displayModes().editors()->count(fp));
}

}  // namespace
}  // namespace tandril::orchestration_test
