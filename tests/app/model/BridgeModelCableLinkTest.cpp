// The cable base link end to end: the model drives the cable tool's test build (the real tool over
// the USB device double) as a child process, and the test plays the phone on the other end of the
// accessory link and over the control lane.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sys/stat.h>

#include "CableToolFixture.h"
#include "app/compatibility/AppCompatibility.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "support/link/DeviceControlChannel.h"
#include "support/usb/CompanionLink.h"

#ifdef CABLE_AGENT_TESTBED

namespace tandril::model_test {
namespace {

using usb_agent::device_double::Companion;
using usb_agent::device_double::MuxChannelStream;

struct CableLink : CableToolFixture {
    CableLink() : CableToolFixture("cable-link") {}
};

TEST_F(CableLink, APhoneOnTheCableLinksOverTheBaseLinkAndAnUnplugLeavesNothingBehind) {
    const auto phone = trust("Pixel 8");
    const std::string fp = phone.fingerprint();
    // The phone once told this Mac it speaks the cable base link.
    defaults->setObject(std::string(AppCompatibility::rawValue(AppCompatibility::Feature::cableBaseLink)) + "-verified",
                        Json::array({fp}));
    start();
    const auto descriptors = openDescriptors();
    startCable();
    ASSERT_TRUE(model->cableArea().state().devices->front().accessory);

    // An unproven cable with a phone that speaks the base link: the pool runs a base link for it.
    Companion::Bootstrap boot;
    auto link = nextRun(boot);
    ASSERT_TRUE(link);
    ASSERT_EQ(model->cableArea().state().bases.count(id), 1u);
    EXPECT_FALSE(model->cableArea().state().bases.at(id).pairing);
    const auto run = model->cableArea().state().listeners->listeners().at(id);
    EXPECT_EQ(run->kind(), USBRequestListener::Kind::base);
    EXPECT_TRUE(run->tokensWiped());
    EXPECT_EQ(run->arguments().back(), "--mux-v3");
    EXPECT_EQ(std::count(run->arguments().begin(), run->arguments().end(), "--switch-accessory"), 0);

    // The phone's control link over the control lane: preamble checked by the tool's token, then
    // the identity handshake, then the model takes the channel as the phone's link.
    std::optional<test::DeviceControlChannel> channel;
    {
        auto stream = std::make_unique<MuxChannelStream>(*link, 2);
        auto& lane = *stream;
        auto outcome = onPhone([&] {
            test::DeviceIdentityHandshake handshake = test::DeviceIdentityHandshake::link(phone);
            auto result = handshake.run(lane.phoneSide(), uptimeNow() + 15);
            if (result.verdict == test::DeviceIdentityHandshake::Verdict::accepted)
                channel.emplace(std::move(lane.phoneSide()), handshake.secret().view());
            return result;
        });
        ASSERT_EQ(outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
        ASSERT_TRUE(main.runUntil([&] { return model->controlChannels().state().current.count(fp) > 0; }, 15));
        const auto held = model->controlChannels().state().current.at(fp);
        EXPECT_EQ(model->controlChannels().state().cableLinks.at(held->id()), id);
        EXPECT_TRUE(model->linkedByCable(fp));
        EXPECT_EQ(model->cableOwner(id), fp);  // the cable is proven now
        EXPECT_EQ(defaults->string("cable-owner." + id), fp);
        EXPECT_NE(log().find("[cable-link] cable proven"), std::string::npos);
        EXPECT_NE(log().find("[link] up device=" + fp.substr(0, 8) + " route=cable"), std::string::npos);

        // A message from the phone reaches the model's dispatcher and is answered over the cable.
        ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
        auto answer = next(*channel, 10);
        ASSERT_TRUE(answer);

        // Unplugged mid-link: the accessory link ends under the tool and the cable leaves the bus.
        unplug();
        ::shutdown(link->fd(), SHUT_RDWR);
        stream.reset();
        link.reset();
        ASSERT_TRUE(main.runUntil([&] { return model->cableArea().state().bases.empty(); }, 20));
        ASSERT_TRUE(main.runUntil([&] { return model->controlChannels().state().current.count(fp) == 0; }, 20));
        EXPECT_TRUE(onPhone([&] { return channel->closedByMac(10); }));
    }
    channel.reset();
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().state().devices->empty(); }, 20));
    EXPECT_TRUE(model->controlChannels().state().cableLinks.empty());
    EXPECT_FALSE(model->linkedByCable(fp));
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().state().listeners->listeners().empty() && children() == 0; }, 20));
    model->quit();
    EXPECT_TRUE(main.runUntil([&] { return openDescriptors() <= descriptors; }, 20))
        << openDescriptors() << " open, " << descriptors << " before";
}

}  // namespace
}  // namespace tandril::model_test

#endif
