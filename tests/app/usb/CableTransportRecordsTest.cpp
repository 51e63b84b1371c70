#include <gtest/gtest.h>

#include "app/usb/CableTransportRecords.h"

namespace tandril {
namespace {

Bytes token(std::uint8_t fill) { return Bytes(32, fill); }

TEST(USBMuxControlRoute, RefusesLowPortsAndBadTokens) {
    EXPECT_FALSE(USBMuxControlRoute::make(1023, token(1)));
    EXPECT_TRUE(USBMuxControlRoute::make(1024, token(1)));
    EXPECT_FALSE(USBMuxControlRoute::make(5000, Bytes(31, 1)));
    EXPECT_FALSE(USBMuxControlRoute::make(5000, Bytes(33, 1)));
    EXPECT_FALSE(USBMuxControlRoute::make(5000, token(0)));
    Bytes oneBit(32, 0);
    oneBit[31] = 1;
    EXPECT_TRUE(USBMuxControlRoute::make(5000, oneBit));
}

TEST(USBMuxControlRoute, LanesCompareOnlyWithTheLanesBeforeThem) {
    auto route = *USBMuxControlRoute::make(5000, token(1));
    EXPECT_FALSE(route.addCamera(5000, token(2)));
    EXPECT_EQ(route.cameraPort, 0);
    EXPECT_TRUE(route.addCamera(5001, token(2)));
    EXPECT_FALSE(route.addSound(5001, token(3)));
    EXPECT_TRUE(route.addSound(5002, token(3)));
    EXPECT_FALSE(route.addMic(5002, token(4)));
    EXPECT_FALSE(route.addMic(1000, token(4)));
    EXPECT_FALSE(route.addMic(5003, token(0)));
    EXPECT_TRUE(route.addMic(5003, token(4)));

    // Sound first, then a camera on the sound lane's port: the camera checks the control port only.
    auto soundFirst = *USBMuxControlRoute::make(6000, token(1));
    EXPECT_TRUE(soundFirst.addSound(6001, token(2)));
    EXPECT_TRUE(soundFirst.addCamera(6001, token(3)));
}

TEST(USBMuxControlRoute, ArgumentsAndTokensRunInOppositeLaneOrders) {
    auto route = *USBMuxControlRoute::make(5000, token(1));
    ASSERT_TRUE(route.addMic(5003, token(4)));
    EXPECT_EQ(route.arguments(), (std::vector<std::string>{"--mic-port", "5003", "--control-port", "5000", "--mux-v3"}));
    Bytes expected = token(1);
    expected.insert(expected.end(), 32, 4);
    EXPECT_EQ(route.stdinTokens(), expected);

    ASSERT_TRUE(route.addCamera(5001, token(2)));
    ASSERT_TRUE(route.addSound(5002, token(3)));
    route.fullControl = true;
    EXPECT_EQ(route.arguments(),
              (std::vector<std::string>{"--mic-port", "5003", "--sound-port", "5002", "--camera-port", "5001",
                                        "--control-port", "5000", "--full-control", "--mux-v3"}));
    auto all = route.stdinTokens();
    ASSERT_EQ(all.size(), 128u);
    for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(all[lane * 32], lane + 1) << lane;
}

TEST(USBMuxControlRoute, WipeKeepsOnlyTheControlPortAndFlag) {
    auto route = *USBMuxControlRoute::make(5000, token(1));
    ASSERT_TRUE(route.addCamera(5001, token(2)));
    route.fullControl = true;
    route.wipe();
    EXPECT_TRUE(route.stdinTokens().empty());
    EXPECT_EQ(route.cameraPort, 0);
    EXPECT_EQ(route.port, 5000);
    EXPECT_EQ(route.arguments(), (std::vector<std::string>{"--control-port", "5000", "--full-control", "--mux-v3"}));
}

TEST(MacTransportPreference, RawValuesAreExact) {
    EXPECT_FALSE(macTransportPreferenceFromRaw("Cable"));
    EXPECT_EQ(macTransportPreferenceFromRaw("cable"), MacTransportPreference::cable);
    EXPECT_EQ(title(MacTransportPreference::cable), "Cable");
    EXPECT_EQ(title(MacTransportPreference::wifi), "Wi-Fi");
    EXPECT_EQ(rawValue(MacTransportPreference::automatic), "auto");
}

TEST(USBDeviceCandidate, TitleAndModelCode) {
    USBDeviceCandidate candidate{"0123456789abcdef0123456789abcdef", true, true, std::nullopt, std::nullopt};
    EXPECT_EQ(candidate.title(), "Android USB \u00B7 ABCDEF");
    candidate.id = "abc";
    EXPECT_EQ(candidate.title(), "Android USB \u00B7 ABC");
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"samsung sm-s918b", "SM-S918B"}, {"Pixel 8", std::nullopt}, {"SM-X", std::nullopt},
        {"xSM-T5000000", "SM-T50000"},    {"SM-1234", std::nullopt},  {"SM-A12 then sm-a125f", "SM-A125F"},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(USBDeviceCandidate::modelCode(text), code) << text;
}

TEST(USBDeviceCandidate, PreferredFollowsItsRulesInOrder) {
    auto c = [](std::string id, bool accessory, bool present) {
        return USBDeviceCandidate{std::move(id), accessory, present, std::nullopt, std::nullopt};
    };
    EXPECT_EQ(USBDeviceCandidate::preferred({}, std::nullopt), std::nullopt);
    EXPECT_EQ(USBDeviceCandidate::preferred({c("a", false, false)}, std::nullopt), "a");
    EXPECT_EQ(USBDeviceCandidate::preferred({c("a", true, true), c("b", true, true)}, std::nullopt), std::nullopt);
    EXPECT_EQ(USBDeviceCandidate::preferred({c("a", true, true), c("b", true, true)}, "b"), "b");
    // Remembered but absent: falls through to the one present accessory.
    EXPECT_EQ(USBDeviceCandidate::preferred({c("r", true, false), c("a", false, true), c("b", true, true)}, "r"), "b");
}

std::vector<std::string> feed(TransportOutputBuffer& buffer, std::string_view text) {
    return buffer.append(asBytes(text));
}

TEST(TransportOutputBuffer, SplitsTrimsAndCarriesPartialLines) {
    TransportOutputBuffer buffer;
    EXPECT_EQ(feed(buffer, "abc\r\n"), std::vector<std::string>{"abc"});
    EXPECT_EQ(feed(buffer, "\n"), std::vector<std::string>{""});
    EXPECT_TRUE(feed(buffer, "QVUSB re").empty());
    EXPECT_EQ(feed(buffer, "ady\n"), std::vector<std::string>{"QVUSB ready"});
    EXPECT_EQ(feed(buffer, "a\nb\nc"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(buffer.finish(), std::vector<std::string>{"c"});
    EXPECT_TRUE(buffer.finish().empty());
    EXPECT_EQ(feed(buffer, "\xff ok\n"), std::vector<std::string>{"\uFFFD ok"});
}

TEST(TransportOutputBuffer, DropsLinesPastTheCapWhole) {
    TransportOutputBuffer buffer;
    std::string exact(8192, 'x');
    EXPECT_EQ(feed(buffer, exact + "\n"), std::vector<std::string>{exact});
    // The over-long line arrives in two chunks: the part before the cap is dropped too.
    EXPECT_TRUE(feed(buffer, std::string(8000, 'y')).empty());
    EXPECT_EQ(feed(buffer, std::string(193, 'y') + "\nnext\n"), std::vector<std::string>{"next"});
    EXPECT_TRUE(feed(buffer, std::string(9000, 'z')).empty());
    EXPECT_TRUE(buffer.finish().empty());
    EXPECT_EQ(feed(buffer, "clean\n"), std::vector<std::string>{"clean"});
}

}  // namespace
}  // namespace tandril
