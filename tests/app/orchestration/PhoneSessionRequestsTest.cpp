// A phone's session requests on their own: which stamps are too old or too far ahead, the decision
// between switching, refusing, the device's own cable and Wi-Fi, and the one answer a request gets.
#include <gtest/gtest.h>

#include <thread>

#include "app/orchestration/session-requests/PhoneSessionRequests.h"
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
    bool available = true, sleeping = false, screen = true;
    std::map<std::string, BridgeMode> running;
    std::vector<std::string> cables;
    std::map<std::string, std::string> owners;
    std::set<std::string> stopping;
    bool cableTakesMode = true, networkStarts = true;
    // What the area did, in order, and what the phone was sent.
    std::vector<std::string> did;
    std::vector<nlohmann::json> sent;
    std::unique_ptr<PhoneSessionRequests> requests = make();

    std::unique_ptr<PhoneSessionRequests> make() {
        PhoneSessionRequests::Services services{main};
        services.wallNow = [] { return now; };
        services.admit = [](const std::optional<std::string>& tap) { return tap.has_value(); };
        services.available = [this](const std::string&) { return available; };
        services.sleeping = [this] { return sleeping; };
        services.running = [this] { return running; };
        services.presentCables = [this] { return cables; };
        services.cableOwner = [this](const std::string& id) -> std::optional<std::string> {
            if (const auto found = owners.find(id); found != owners.end()) return found->second;
            return std::nullopt;
        };
        services.cableStopping = [this](const std::string& id) { return stopping.count(id) > 0; };
        services.screenAllowed = [this](bool) { return screen; };
        services.activate = [this](const std::string& route, BridgeMode mode, const PhoneSessionRequests::Reply&) {
            did.push_back("switch " + route + " " + title(mode));
        };
        services.refuse = [this](const std::string&, BridgeMode, SessionCause cause,
                                 const PhoneSessionRequests::Reply& reply) {
            did.push_back("refuse " + std::string(cause.rawValue()));
            reply(cause);
        };
        services.unpause = [this](const std::string& route) { did.push_back("unpause " + route); };
        services.selectCable = [this](const std::string& id, BridgeMode) {
            did.push_back("select usb:" + id);
            return cableTakesMode;
        };
        services.enableCable = [this](const std::string& id, const PhoneSessionRequests::Reply&) {
            did.push_back("start usb:" + id);
        };
        services.selectNetwork = [this](const std::string&, BridgeMode) { did.push_back("select wifi"); };
        services.enableNetwork = [this](const std::string& fp, const PhoneSessionRequests::Reply&) {
            did.push_back("start wifi");
            if (networkStarts) running[fp] = BridgeMode::mirror;
        };
        return std::make_unique<PhoneSessionRequests>(std::move(services));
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
        did.clear();
        requests->receive(link(false, c.offset), request("mirror", c.sentAt));
        EXPECT_EQ(!did.empty(), c.heard);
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
        running = c.running;
        cables = c.cables;
        owners.clear();
        for (const auto& id : c.cables) owners[id] = c.foreign.count(id) ? other : phone;
        stopping = c.stopping;
        sleeping = c.sleeping;
        did.clear();
        requests->receive(link(c.overCable), request(c.mode));
        EXPECT_EQ(did, c.did);
    }
}

TEST_F(RequestsArea, EachRequestGetsOneAnswerAtMost) {
    // Refused: one answer with its cause, typed because the phone reads typed outcomes.
    available = false;
    requests->receive(link(), request("mirror"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["type"], "session-request-error");
    EXPECT_EQ(sent[0]["requestId"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");

    // A cable that does not take the mode, or a Wi-Fi start that never runs, fails the helper.
    available = true;
    cables = {"3-1"};
    owners = {{"3-1", phone}};
    cableTakesMode = false;
    requests->receive(link(), request("flow"));
    cables.clear();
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
