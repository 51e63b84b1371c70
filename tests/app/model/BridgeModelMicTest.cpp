// The phone microphone through the real model: a phone's "mic-" messages on its control channel,
// the answer, the device menu's row, and what the loss of its connection forgets.
#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "app/mic/PhoneMicArea.h"
#include "app/views/BridgeModelMenuSource.h"

namespace tandril::model_test {
namespace {

Json capabilities(bool on, const char* permission) {
    return {{"type", "mic-capabilities"}, {"version", 1}, {"codecs", {"pcm16"}}, {"switch", on},
            {"permission", permission}, {"ready", true}};
}

TEST_F(ModelFixture, APhonesMicrophoneReportIsAnsweredOnceShownInTheMenuAndForgottenWithItsConnection) {
    const auto phone = trust("Pixel 8");
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    const std::string fp = phone.fingerprint();
    BridgeModelMenuSource menu(model);
    int pokes = 0;
    menu.setChanged([&] { ++pokes; });

    // The row before any report asks for a newer companion app.
    EXPECT_EQ(menu.phoneMicrophone(fp, "Pixel 8").advertisedOn, std::nullopt);

    main.drain();
    const int beforeReport = pokes;
    ASSERT_TRUE(channel->send(capabilities(false, "granted")));
    const auto answer = next(*channel);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, PhoneMicWire::macCapabilities());
    ASSERT_TRUE(main.runUntil([&] { return model->mic().peer(fp).has_value(); }, 10));
    EXPECT_GT(pokes, beforeReport) << "an open menu would keep showing the row as it was";

    // A stale "mic-state" and the same report again are silent; the marker's reply comes first.
    ASSERT_TRUE(channel->send({{"type", "mic-state"}, {"requestId", "X"}, {"state", "live"}}));
    ASSERT_TRUE(channel->send(capabilities(false, "granted")));
    ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
    const auto marker = next(*channel);
    ASSERT_TRUE(marker);
    EXPECT_EQ((*marker)["type"], "mode-resume-capabilities");

    const auto row = menu.phoneMicrophone(fp, "Pixel 8");
    EXPECT_EQ(row.advertisedOn, std::optional(false));
    EXPECT_EQ(row.detail, PhoneMicLinkStatus::detail(PhoneMicWire::Peer{false, PhoneMicWire::Permission::granted, true},
                                                     PhoneMicLinkStatus(), "Pixel 8", false, true));

    // The menu's switch goes to the phone as "mic-switch".
    const int beforeSwitch = pokes;
    menu.setPhoneMicrophone(fp, true);
    EXPECT_GT(pokes, beforeSwitch);
    const auto switched = next(*channel);
    ASSERT_TRUE(switched);
    EXPECT_EQ(*switched, PhoneMicWire::switchMessage(true));
    EXPECT_TRUE(model->mic().peer(fp)->switchOn);
    // What the microphone does is written in the app's diagnostics under its own name.
    EXPECT_NE(log().find("[mic] wifi microphone switch on"), std::string::npos) << log();

    channel.reset();
    ASSERT_TRUE(main.runUntil([&] { return !model->mic().peer(fp).has_value(); }, 20));
    EXPECT_FALSE(model->mic().reachable(fp));
}

}  // namespace
}  // namespace tandril::model_test
