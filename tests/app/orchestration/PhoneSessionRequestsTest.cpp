// A phone's session requests on their own: which stamps are too old or too far ahead, the decision
// between switching, refusing, the device's own cable and Wi-Fi, and the one answer a request gets.
#include <gtest/gtest.h>

#include <thread>

#include "app/orchestration/session-requests/PhoneSessionRequests.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/areas/FakeHostState.h"
#include "support/areas/FakeModeOperations.h"
#include "support/areas/FakeSessionLedger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace phone_session_requests_test {

const std::string phone(64, 'a'), other(64, 'b');
constexpr double now = 1.8e9;  // seconds since 1970
constexpr std::int64_t nowMillis = 1'800'000'000'000;

nlohmann::json request(const std::string& mode, std::optional<std::int64_t> sentAt = std::nullopt,
                       const std::string& id = "6F9619FF-8B86-D011-B42D-00C04FC964FF") {
    nlohmann::json value = {{"type", "session-request"}, {"version", 1}, {"requestId", id}, {"mode", mode}};
    if (sentAt) value["sentAt"] = *sentAt;
    return value;
}

struct RequestsArea : ::testing::Test {
    MainQueue main;
    // What the app around the area looks like.
    bool screen = true;
    test::FakeDeviceDirectory devices;
    test::FakeHostState host;
    test::FakeSessionLedger sessions;
    test::FakeCableFacts cables;
    test::FakeModeOperations modes;
    bool cableTakesMode = true, networkStarts = true;
    // What the phone was sent.
    std::vector<nlohmann::json> sent;
    std::unique_ptr<PhoneSessionRequests> requests = make();

    RequestsArea() {
        devices.rows[phone].available = true;
        // A cable that takes the mode names it in its status; a Wi-Fi start runs Mirror.
        modes.heard = [this](const std::string& call, std::optional<BridgeMode> mode) {
            if (call.starts_with("select-usb ") && cableTakesMode)
                cables.statuses[call.substr(11, call.find(' ', 11) - 11)].mode = *mode;
            if (call == "enable " + phone + " android" && networkStarts) sessions.modes[phone] = BridgeMode::mirror;
        };
    }

    std::unique_ptr<PhoneSessionRequests> make() {
        PhoneSessionRequests::Services services{main, devices, host, sessions, cables, modes};
        services.wallNow = [] { return now; };
        services.admit = [](const std::optional<std::string>& tap) { return tap.has_value(); };
        services.screenAllowed = [this](bool) { return screen; };
        return std::make_unique<PhoneSessionRequests>(std::move(services));
    }

    // What the area did, in order, in the words of the tables below: "switch <route> <mode>",
    // "refuse <cause>", "unpause <route>", "select usb:<id>", "start usb:<id>", "select wifi",
    // "start wifi".
    std::vector<std::string> did() const {
        std::vector<std::string> words;
        for (const auto& call : modes.calls) {
            const auto verb = call.substr(0, call.find(' '));
            const auto rest = call.substr(verb.size() + 1);
            const auto first = rest.substr(0, rest.find(' '));
            const auto last = rest.substr(rest.rfind(' ') + 1);
            const auto withoutLast = rest.substr(0, rest.rfind(' '));
            if (verb == "activate") words.push_back("switch " + withoutLast);
            else if (verb == "refuse") words.push_back("refuse " + last);
            else if (verb == "unpause") words.push_back("unpause " + withoutLast);
            else if (verb == "select-usb") words.push_back("select usb:" + first);
            else if (verb == "enable-usb") words.push_back("start usb:" + first);
            else if (verb == "select") words.push_back("select wifi");
            else if (verb == "enable") words.push_back("start wifi");
            else words.push_back(call);
        }
        return words;
    }

    // The cables present now, owned by the phone unless named foreign, and those still stopping.
    void setCables(const std::vector<std::string>& ids, const std::set<std::string>& foreign = {},
                   const std::set<std::string>& stopping = {}) {
        cables = {};
        cables.listedIDs = ids;
        for (const auto& id : ids) {
            cables.attached.insert(id);
            cables.owners[id] = foreign.count(id) ? other : phone;
            cables.statuses[id].stopping = stopping.count(id) > 0;
        }
    }

    PhoneSessionRequests::Link link(bool overCable = false, std::optional<std::int64_t> offset = 0) {
        PhoneSessionRequests::Link l;
        l.fingerprint = phone;
        l.overCable = overCable;
        l.clockOffset = offset;
        l.send = [this](const nlohmann::json& message) { sent.push_back(message); };
        return l;
    }
};

TEST_F(RequestsArea, AStampTooOldOrTooFarAheadAfterThePhonesOffsetIsDroppedWithoutAnAnswer) {
    struct Case {
        const char* what;
        std::optional<std::int64_t> sentAt, offset;
        bool heard;
    };
    const std::vector<Case> cases = {
        {"no stamp", std::nullopt, 0, true},
        {"just sent", nowMillis - 1000, 0, true},
        {"older than ten seconds", nowMillis - 10001, 0, false},
        {"old on the phone's clock, fresh after its offset", nowMillis - 60000, 55000, true},
        {"a minute ahead", nowMillis + 60000, 0, true},
        {"more than a minute ahead", nowMillis + 60001, 0, false},
        {"far ahead without a known offset", nowMillis + 3'600'000, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        modes.calls.clear();
        requests->receive(link(false, c.offset), request("mirror", c.sentAt));
        EXPECT_EQ(!did().empty(), c.heard);
    }
    EXPECT_TRUE(sent.empty());
}

TEST_F(RequestsArea, TheRequestSwitchesRefusesOrStartsOverTheDevicesFreeCableOrWifi) {
    struct Case {
        const char* what;
        std::string mode;
        bool overCable;
        std::map<std::string, BridgeMode> running;
        std::vector<std::string> cables;  // present, owned by the phone unless named in `foreign`
        std::set<std::string> foreign, stopping;
        bool sleeping;
        std::vector<std::string> did;
    };
    const std::vector<Case> cases = {
        {"a network mode runs: switched", "flow", false, {{phone, BridgeMode::mirror}}, {}, {}, {}, false,
         {"switch " + phone + " Duzu"}},
        {"its cable runs a mode: switched there", "mirror", false, {{"usb:3-1", BridgeMode::flow}}, {"3-1"}, {}, {},
         false, {"switch usb:3-1 Mirror"}},
        {"asleep: refused", "mirror", false, {}, {}, {}, {}, true, {"refuse mac-asleep"}},
        {"Remote Mac on the device: busy", "mirror", false, {{phone, BridgeMode::remote}}, {}, {}, {}, false,
         {"refuse device-busy"}},
        {"Duzu while another device runs Remote Mac", "flow", false, {{"usb:9-9", BridgeMode::remote}}, {"9-9"},
         {"9-9"}, {}, false, {"refuse remote-elsewhere"}},
        {"Duzu on its own cable", "flow", false, {}, {"3-1"}, {}, {}, false,
         {"unpause " + phone, "unpause usb:3-1", "select usb:3-1", "start usb:3-1"}},
        {"Mirror asked over Wi-Fi goes over Wi-Fi", "mirror", false, {}, {"3-1"}, {}, {}, false,
         {"unpause " + phone, "unpause usb:3-1", "select wifi", "start wifi"}},
        {"Mirror asked over the cable stays on it", "mirror", true, {}, {"3-1"}, {}, {}, false,
         {"unpause " + phone, "unpause usb:3-1", "select usb:3-1", "start usb:3-1"}},
        {"its cable still stopping: Wi-Fi", "flow", false, {}, {"3-1"}, {}, {"3-1"}, false,
         {"unpause " + phone, "select wifi", "start wifi"}},
        {"a cable that is not its own: Wi-Fi", "flow", false, {}, {"9-9"}, {"9-9"}, {}, false,
         {"unpause " + phone, "select wifi", "start wifi"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sessions.modes = c.running;
        setCables(c.cables, c.foreign, c.stopping);
        host.sleeping = c.sleeping;
        modes.calls.clear();
        requests->receive(link(c.overCable), request(c.mode));
        EXPECT_EQ(did(), c.did);
    }
}

TEST_F(RequestsArea, EachRequestGetsOneAnswerAtMost) {
    // Refused: one answer with its cause, typed because the phone reads typed outcomes.
    devices.rows[phone].available = false;
    requests->receive(link(), request("mirror"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["type"], "session-request-error");
    EXPECT_EQ(sent[0]["requestId"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");

    // A cable that does not take the mode, or a Wi-Fi start that never runs, fails the helper.
    devices.rows[phone].available = true;
    setCables({"3-1"});
    cableTakesMode = false;
    requests->receive(link(), request("flow"));
    setCables({});
    networkStarts = false;
    requests->receive(link(), request("flow"));
    ASSERT_EQ(sent.size(), 3u);

    // The same answer given twice goes out once.
    auto reply = PhoneSessionRequests::reply(link(false, std::nullopt), "id", AndroidSessionMode::mirror);
    reply(SessionCause::deviceBusy);
    reply(SessionCause::macHelperFailed);
    EXPECT_EQ(sent.size(), 4u);
}

TEST_F(RequestsArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread away([&] { requests->receive(link(), request("mirror")); });
            away.join();
        },
        "PhoneSessionRequests::receive.*off its main queue");
}

}  // namespace phone_session_requests_test
}  // namespace tandril
