#include <gtest/gtest.h>

#include "app/mic/PhoneMicWire.h"

namespace tandril {
namespace phone_mic_wire_test {

using json = nlohmann::json;
using namespace PhoneMicWire;

json phoneCapabilities() {
    return json::parse(R"({"type":"mic-capabilities","version":1,"codecs":["opus","pcm16"],"switch":true,
                           "permission":"granted","ready":false,"extra":1})");
}

json phoneState() { return json::parse(R"({"type":"mic-state","requestId":"A1","state":"live","reason":"busy"})"); }

TEST(PhoneMicWire, PhoneCapabilitiesAreReadStrictly) {
    EXPECT_EQ(parsePeer(phoneCapabilities()), (Peer{true, Permission::granted, false}));
    struct Case {
        const char* key;
        json value;
        bool read;
    };
    const std::vector<Case> cases = {
        {"version", 2, true},           {"version", 0, false},        {"version", -1, false},
        {"version", "1", false},        {"version", 1.5, false},      {"codecs", json::array({"pcm16"}), true},
        {"codecs", json::array(), false}, {"codecs", json::array({"opus"}), false},
        {"codecs", json::array({"pcm16", 3}), false},                {"codecs", "pcm16", false},
        {"permission", "Granted", false}, {"permission", "blocked", true}, {"switch", "true", false},
        {"ready", nullptr, false},      {"type", "mic-state", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
        json message = phoneCapabilities();
        message[c.key] = c.value;
        EXPECT_EQ(parsePeer(message).has_value(), c.read);
    }
    for (const char* key : {"type", "version", "codecs", "switch", "permission", "ready"}) {
        SCOPED_TRACE(key);
        json message = phoneCapabilities();
        message.erase(key);
        EXPECT_FALSE(parsePeer(message));
    }
    EXPECT_FALSE(parsePeer(phoneState()));
    EXPECT_FALSE(parsePeer(json::array()));
    EXPECT_FALSE((Peer{true, Permission::ask, true}).shownOn());
    EXPECT_FALSE((Peer{true, Permission::blocked, true}).shownOn());
    EXPECT_FALSE((Peer{false, Permission::granted, true}).shownOn());
    EXPECT_TRUE((Peer{true, Permission::granted, false}).shownOn());
}

TEST(PhoneMicWire, StateReportsKeepAKnownReasonAndDropAnyOther) {
    EXPECT_EQ(parseState(phoneState()), (State{"A1", "live", Reason::busy}));
    struct Case {
        const char* key;
        json value;
        std::optional<State> read;
    };
    std::string wide;
    for (int i = 0; i < 64; ++i) wide += "\xC3\xA9";  // 64 characters of two bytes each
    const std::vector<Case> cases = {
        {"reason", "sleepy", State{"A1", "live", std::nullopt}},
        {"reason", 4, State{"A1", "live", std::nullopt}},
        {"reason", "needs-permission", State{"A1", "live", Reason::needsPermission}},
        {"state", "paused", std::nullopt},
        {"state", "Live", std::nullopt},
        {"requestId", "", State{"", "live", Reason::busy}},
        {"requestId", std::string(64, 'r'), State{std::string(64, 'r'), "live", Reason::busy}},
        {"requestId", std::string(65, 'r'), std::nullopt},
        {"requestId", wide, State{wide, "live", Reason::busy}},
        {"requestId", 7, std::nullopt},
        {"type", "mic-capabilities", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
        json message = phoneState();
        message[c.key] = c.value;
        EXPECT_EQ(parseState(message), c.read);
    }
    json noReason = phoneState();
    noReason.erase("reason");
    EXPECT_EQ(parseState(noReason), (State{"A1", "live", std::nullopt}));
    EXPECT_FALSE(parseState(phoneCapabilities()));
}

TEST(PhoneMicWire, MacMessagesCarryExactlyTheirKeys) {
    EXPECT_EQ(macCapabilities(), json::parse(R"({"type":"mic-capabilities","version":1})"));
    const json start = startMessage("REQ", 40123, Bytes(32, 0xFB));
    EXPECT_EQ(start.size(), 5u);
    EXPECT_TRUE(start["port"].is_number_integer());
    EXPECT_EQ(start["port"], 40123);
    const auto secret = start["secret"].get<std::string>();
    EXPECT_EQ(secret.size(), 44u);
    EXPECT_EQ(secret.back(), '=');
    EXPECT_EQ(secret.substr(0, 4), "+/v7");
    EXPECT_EQ(stopMessage("REQ"), json::parse(R"({"type":"mic-stop","requestId":"REQ"})"));
    EXPECT_EQ(switchMessage(false), json::parse(R"({"type":"mic-switch","on":false})"));
}

}  // namespace phone_mic_wire_test
}  // namespace tandril
