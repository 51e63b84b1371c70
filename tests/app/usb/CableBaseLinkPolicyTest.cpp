#include <gtest/gtest.h>

#include "app/usb/CableBaseLinkPolicy.h"

using tandril::CableBaseLinkPolicy;
using Facts = CableBaseLinkPolicy::Facts;
using Decline = CableBaseLinkPolicy::Decline;

TEST(CableBaseLinkPolicy, WantedAndSwitch) {
    EXPECT_TRUE(CableBaseLinkPolicy::wanted(Facts()));
    Facts unowned;
    unowned.owner.reset();
    EXPECT_FALSE(CableBaseLinkPolicy::wanted(unowned));
    unowned.unprovenCandidate = true;
    EXPECT_TRUE(CableBaseLinkPolicy::wanted(unowned));
    Facts wifi;
    wifi.wifiLinked = true;
    EXPECT_FALSE(CableBaseLinkPolicy::wanted(wifi));
    wifi.accessory = false;
    EXPECT_TRUE(CableBaseLinkPolicy::wanted(wifi));
    EXPECT_TRUE(CableBaseLinkPolicy::switchesAccessory(wifi));
    EXPECT_FALSE(CableBaseLinkPolicy::switchesAccessory(Facts()));
    for (auto flag : {&Facts::present, &Facts::macAwake, &Facts::ownerSpeaksBase}) {
        Facts facts;
        facts.*flag = false;
        EXPECT_FALSE(CableBaseLinkPolicy::wanted(facts));
    }
    for (auto flag : {&Facts::cableBusy, &Facts::declined, &Facts::ownerPaused}) {
        Facts facts;
        facts.*flag = true;
        EXPECT_FALSE(CableBaseLinkPolicy::wanted(facts));
    }
}

TEST(CableBaseLinkPolicy, PairingAndProof) {
    Facts facts;
    facts.pairingOffer = true;
    EXPECT_FALSE(CableBaseLinkPolicy::offersPairing(facts));
    facts.ownerLinkOff = true;
    EXPECT_TRUE(CableBaseLinkPolicy::offersPairing(facts));
    facts.cableBusy = true;
    EXPECT_FALSE(CableBaseLinkPolicy::offersPairing(facts));
    EXPECT_TRUE(CableBaseLinkPolicy::pairingOfferOpen(true, false, false));
    EXPECT_FALSE(CableBaseLinkPolicy::pairingOfferOpen(true, true, false));
    EXPECT_TRUE(CableBaseLinkPolicy::pairingOfferOpen(true, true, true));
    EXPECT_FALSE(CableBaseLinkPolicy::pairingOfferOpen(false, false, true));
    EXPECT_TRUE(CableBaseLinkPolicy::triesProof(std::nullopt, true, false, false, true));
    EXPECT_FALSE(CableBaseLinkPolicy::triesProof(std::nullopt, true, false, false, false));
    EXPECT_FALSE(CableBaseLinkPolicy::triesProof(std::string("p"), true, true, true, true));
}

TEST(CableBaseLinkPolicy, AfterExitAndAdmission) {
    using AfterExit = CableBaseLinkPolicy::AfterExit;
    using Route = CableBaseLinkPolicy::Route;
    using Admission = CableBaseLinkPolicy::Admission;
    EXPECT_EQ(CableBaseLinkPolicy::afterExit(20.0, false, false), AfterExit::startAgain);
    EXPECT_EQ(CableBaseLinkPolicy::afterExit(19.9, false, false), AfterExit::listenUntilEvent);
    EXPECT_EQ(CableBaseLinkPolicy::afterExit(std::nullopt, false, false), AfterExit::listenUntilEvent);
    EXPECT_EQ(CableBaseLinkPolicy::afterExit(60.0, true, false), AfterExit::listenUntilEvent);
    EXPECT_EQ(CableBaseLinkPolicy::afterExit(std::nullopt, true, true), AfterExit::startAgain);
    EXPECT_EQ(CableBaseLinkPolicy::admit(Route::cable, std::nullopt), Admission::take);
    EXPECT_EQ(CableBaseLinkPolicy::admit(Route::wifi, Route::wifi), Admission::take);
    EXPECT_EQ(CableBaseLinkPolicy::admit(Route::wifi, Route::cable), Admission::takeReplacing);
    EXPECT_EQ(CableBaseLinkPolicy::admit(Route::cable, Route::cable), Admission::takeReplacing);
    EXPECT_EQ(CableBaseLinkPolicy::admit(Route::cable, Route::wifi), Admission::refuse);
    EXPECT_TRUE(CableBaseLinkPolicy::modeLaneIsFull(true, false));
    EXPECT_FALSE(CableBaseLinkPolicy::modeLaneIsFull(true, true));
}

TEST(CableBaseLinkPolicy, StatusLinesAndDeclines) {
    EXPECT_TRUE(CableBaseLinkPolicy::connected("QVUSB connected mode=6"));
    EXPECT_FALSE(CableBaseLinkPolicy::connected("QVUSB connected mode=1"));
    EXPECT_FALSE(CableBaseLinkPolicy::connected("QVUSB connected mode=6\n"));
    EXPECT_TRUE(CableBaseLinkPolicy::declined("QVUSB error base-declined"));
    EXPECT_TRUE(CableBaseLinkPolicy::declined("QVUSB error android-not-answering"));
    EXPECT_TRUE(CableBaseLinkPolicy::ready("QVUSB base-ready"));
    auto wifi = Decline::parse("QVUSB base-declined reason=wifi");
    ASSERT_TRUE(wifi);
    EXPECT_EQ(*wifi, Decline(Decline::wifi));
    EXPECT_FALSE(wifi->sentence("Lumen"));
    EXPECT_FALSE(wifi->step("Lumen"));
    EXPECT_FALSE(Decline::parse("QVUSB base-declined reason=none"));
    EXPECT_EQ(Decline::parse("QVUSB error accessory-unsupported"), Decline(Decline::usbMode));
    EXPECT_FALSE(Decline::fromRaw("WIFI"));
    const std::string phone = "Lumen 9";
    EXPECT_EQ(*Decline(Decline::notReady).sentence(phone), "Starting Tandril on Lumen 9\xE2\x80\xA6");
    EXPECT_TRUE(Decline(Decline::notReady).working());
    EXPECT_EQ(*Decline(Decline::usbMode).sentence(phone),
              "Lumen 9\xE2\x80\x99s USB setting doesn\xE2\x80\x99t let Tandril use the cable.");
    EXPECT_EQ(*Decline(Decline::usbMode).step(phone), "Set USB to File transfer on Lumen 9");
    EXPECT_EQ(*Decline(Decline::blocked).sentence(phone), "Texts and calls can\xE2\x80\x99t come over the cable.");
    EXPECT_EQ(*Decline(Decline::linkOff).step(phone), "Tap Connect on Lumen 9");
    EXPECT_EQ(Decline::fromRaw("pairing-declined")->rawValue(), "pairing-declined");
}

TEST(CableBaseLinkPolicy, Arguments) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    std::vector<std::string> expected = {"stream",      "--mode", "6",  "--port",           "0",
                                         "--device-id", id,       "--pair-base-stdin", "--control-port",
                                         "50000",       "--mux-v3"};
    EXPECT_EQ(CableBaseLinkPolicy::arguments(id, {"--control-port", "50000", "--mux-v3"}), expected);
}
