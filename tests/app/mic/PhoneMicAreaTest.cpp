#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "app/mic/PhoneMicArea.h"
#include "app/usb/CableTransportRecords.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/net/Socket.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeHostState.h"

namespace tandril {
namespace phone_mic_area_test {

using json = nlohmann::json;
using Simple = PhoneMicLinkStatus::Simple;
using Refused = PhoneMicLinkStatus::Refused;
using Reason = PhoneMicWire::Reason;

// A link the test ends by hand: it keeps the callbacks the area gave it.
struct TwinLink final : PhoneMicLink {
    Callbacks callbacks;
    OnStatus onStatus;
    std::shared_ptr<UsbCameraLane> lane;
    int cancels = 0;
    void start(Callbacks c) override { callbacks = std::move(c); }
    void startLane(std::shared_ptr<UsbCameraLane> l, Callbacks c, OnStatus s) override {
        lane = std::move(l);
        callbacks = std::move(c);
        onStatus = std::move(s);
    }
    void cancel() override { ++cancels; }
};

struct Sent {
    std::shared_ptr<void> channel;
    json message;
};

// The area with a manual clock, channels that are plain identities, and twin links.
struct Fixture {
    ManualClock clock;
    MainQueue main{clock};
    std::vector<std::string> lines;
    std::map<std::string, std::shared_ptr<void>> channels, wifi;
    std::vector<Sent> sent;
    bool listening = false;
    test::FakeCableFacts cables;
    test::FakeHostState host;
    std::vector<std::shared_ptr<TwinLink>> links;
    std::shared_ptr<PhoneMicArea> area;

    explicit Fixture(PhoneMicArea::Ask ask = {}) {
        PhoneMicArea::Services s{main, cables, host};
        s.log = [this](const std::string& line) { lines.push_back(line); };
        s.channel = [this](const std::string& d) { return channels.count(d) ? channels[d] : nullptr; };
        s.wifiChannel = [this](const std::string& d) { return wifi.count(d) ? wifi[d] : nullptr; };
        s.send = [this](const std::shared_ptr<void>& c, const json& m) { sent.push_back({c, m}); };
        s.listening = [this] { return listening; };
        s.installed = [] { return true; };
        s.makeLink = [this] {
            links.push_back(std::make_shared<TwinLink>());
            return links.back();
        };
        s.ask = std::move(ask);
        area = PhoneMicArea::create(std::move(s));
    }
    // A phone on Wi-Fi.
    void connect(const std::string& d) {
        channels[d] = wifi[d] = std::make_shared<int>(0);
    }
    void report(const std::string& d, bool on = true, const char* permission = "granted") {
        area->receive(channels[d], d, "mic-capabilities",
                      {{"type", "mic-capabilities"}, {"version", 1}, {"codecs", {"pcm16"}}, {"switch", on},
                       {"permission", permission}, {"ready", true}});
        main.drain();
    }
    void state(const std::string& d, const std::string& requestID, const std::string& word,
               std::optional<std::string> reason = std::nullopt) {
        json m{{"type", "mic-state"}, {"requestId", requestID}, {"state", word}};
        if (reason) m["reason"] = *reason;
        area->receive(channels[d], d, "mic-state", m);
        main.drain();
    }
    void record(bool on) {
        listening = on;
        area->demandChanged();
        main.drain();
    }
    void advance(double seconds) {
        clock.advance(seconds);
        main.drain();
    }
    std::optional<PhoneMicLinkStatus::Phase> phase(const std::string& d) {
        const auto found = area->linkStatus()->find(d);
        if (found == area->linkStatus()->end()) return std::nullopt;
        return found->second.phase;
    }
    // The types of the messages sent on a device's channel, in order.
    std::vector<std::string> types(const std::string& d) {
        std::vector<std::string> out;
        for (const auto& s : sent)
            if (s.channel == channels[d]) out.push_back(s.message["type"]);
        return out;
    }
    long count(const std::string& d, const std::string& type) {
        const auto all = types(d);
        return std::count(all.begin(), all.end(), type);
    }
    std::string requestID() { return area->link() ? area->link()->requestID : ""; }
    void end(const std::shared_ptr<TwinLink>& link, PhoneMicLink::End e) {
        link->callbacks.onEnd(e);
        main.drain();
    }
};

TEST(PhoneMicArea, RecordingStartsTheUsablePhoneAndItsLinkStopsThreeSecondsAfterTheLastApp) {
    Fixture f;
    f.connect("A");
    f.report("A");
    f.report("A");  // the same report again: answered only once
    EXPECT_EQ(f.types("A"), std::vector<std::string>{"mic-capabilities"});
    EXPECT_TRUE(f.links.empty());

    f.record(true);
    ASSERT_EQ(f.links.size(), 1u);
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Simple::starting));
    EXPECT_EQ(f.lines.back(), "wifi microphone start");
    EXPECT_EQ(f.types("A").size(), 1u);  // nothing until the receiver publishes

    const std::string id = f.requestID();
    EXPECT_EQ(id, nlohmann::json(id).get<std::string>());
    EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
    const Bytes secret(32, 7);
    f.links[0]->callbacks.publish(5000, secret);
    f.main.drain();
    ASSERT_EQ(f.types("A").back(), "mic-start");
    EXPECT_EQ(f.sent.back().message["requestId"], id);
    EXPECT_EQ(f.sent.back().message["port"], 5000);
    f.links[0]->callbacks.onFirstFrame();
    f.main.drain();
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Simple::live));
    EXPECT_TRUE(f.area->wifiLive("A"));

    f.record(false);
    f.advance(2.9);
    EXPECT_TRUE(f.area->link());
    f.advance(0.2);
    EXPECT_FALSE(f.area->link());
    EXPECT_EQ(f.types("A").back(), "mic-stop");
    EXPECT_EQ(f.lines.back(), "wifi microphone stop");
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Simple::idle));
    EXPECT_EQ(f.links[0]->cancels, 1);

    // The stopped receiver's end is not the current link's: no "ended" line, and the next
    // recording starts a new link only once it has ended.
    f.record(true);
    EXPECT_EQ(f.links.size(), 1u);
    f.end(f.links[0], PhoneMicReceiver::Simple::stopped);
    EXPECT_EQ(f.links.size(), 2u);
    EXPECT_TRUE(std::none_of(f.lines.begin(), f.lines.end(),
                             [](const std::string& l) { return l.rfind("wifi microphone ended", 0) == 0; }));
}

// What waits for the phone microphone (a downloaded update) hears each start and end of a link,
// whether this computer stops it or the link ends on its own.
TEST(PhoneMicArea, EachStartAndEndOfALinkIsHeard) {
    Fixture f;
    std::vector<bool> heard;
    const Connection watch = f.area->linkChanges().connect([&] { heard.push_back(f.area->link().has_value()); });
    f.connect("A");
    f.report("A");
    f.record(true);
    EXPECT_EQ(heard, std::vector<bool>{true});
    f.record(false);
    f.advance(3.1);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    f.end(f.links[0], PhoneMicReceiver::Simple::stopped);
    f.record(true);
    ASSERT_EQ(f.links.size(), 2u);
    f.end(f.links[1], PhoneMicReceiver::Simple::timeout);
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true, false}));
}

TEST(PhoneMicArea, RefusalsHoldOrBlockThePhoneByTheirReason) {
    struct Case {
        std::optional<std::string> reason;
        std::string logged;
        Reason shown;
        bool blocked;
    };
    const Case cases[] = {
        {"busy", "busy", Reason::busy, false},
        {std::nullopt, "failed", Reason::failed, false},
        {"no-such-reason", "failed", Reason::failed, false},
        {"needs-permission", "needs-permission", Reason::needsPermission, true},
        {"off", "off", Reason::off, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.connect("A");
        f.report("A");
        f.record(true);
        ASSERT_EQ(f.links.size(), 1u);
        f.state("A", f.requestID(), "refused", c.reason);
        const auto refused = std::find(f.lines.begin(), f.lines.end(), "wifi microphone refused " + c.logged);
        ASSERT_NE(refused, f.lines.end()) << c.logged;
        EXPECT_EQ(*(refused + 1), "wifi microphone stop");
        EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Refused{c.shown}));
        EXPECT_EQ(f.area->blocked("A").has_value(), c.blocked);
        // The phone was not told: it refused itself.
        EXPECT_EQ(f.count("A", "mic-stop"), 0) << c.logged;
        f.end(f.links[0], PhoneMicReceiver::Simple::stopped);
        f.advance(10.05);
        EXPECT_EQ(f.links.size(), 1u) << c.logged;
        f.advance(0.1);
        // A hold runs out while the app records, and the Mac asks again; a block does not.
        EXPECT_EQ(f.links.size(), c.blocked ? 1u : 2u) << c.logged;
        if (c.blocked) {
            f.report("A", true, "granted");  // unchanged: still blocked
            EXPECT_EQ(f.links.size(), 1u);
            f.area->setPhoneMicrophone("A", true);  // the switch clears the block
            EXPECT_EQ(f.links.size(), 2u);
        }
    }
}

TEST(PhoneMicArea, StaleOrMalformedStatesChangeNothing) {
    Fixture f;
    f.connect("A");
    f.report("A");
    f.record(true);
    const auto before = f.lines.size();
    f.state("A", "00000000-0000-0000-0000-000000000000", "refused", "busy");
    f.state("A", f.requestID(), "paused");
    f.area->receive(f.channels["A"], "A", "mic-capabilities", {{"type", "mic-capabilities"}, {"version", 0}});
    f.area->receive(f.channels["A"], "A", "mic-unknown", json::object());
    f.main.drain();
    EXPECT_EQ(f.lines.size(), before);
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Simple::starting));
    f.state("A", f.requestID(), "live");
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Simple::live));
    f.state("A", f.requestID(), "silenced");
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Simple::silenced));
    f.state("A", f.requestID(), "stopped");
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Simple::idle));
    EXPECT_FALSE(f.area->link());
}

TEST(PhoneMicArea, AReplacedChannelCancelsThePublishAndAFailedLinkHoldsFiveSeconds) {
    Fixture f;
    f.connect("A");
    f.report("A");
    f.record(true);
    f.connect("A");  // a new channel object before the receiver published
    f.links[0]->callbacks.publish(5000, Bytes(32, 1));
    f.main.drain();
    EXPECT_EQ(f.links[0]->cancels, 1);
    EXPECT_EQ(f.count("A", "mic-start"), 0);
    f.listening = false;  // the app stopped recording meanwhile
    f.end(f.links[0], PhoneMicReceiver::Simple::stopped);
    EXPECT_EQ(f.lines.back(), "wifi microphone ended stopped");
    EXPECT_FALSE(f.area->hold("A"));
    EXPECT_EQ(f.count("A", "mic-stop"), 0);
    // Nothing ran: the phone does not stay "starting".
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Simple::idle));
    f.record(true);
    ASSERT_EQ(f.links.size(), 2u);  // no hold: asked again at once

    f.end(f.links[1], PhoneMicReceiver::Simple::timeout);
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Simple::failed));
    EXPECT_EQ(*f.area->hold("A"), f.clock.now() + 5);
    EXPECT_EQ(f.types("A").back(), "mic-stop");
    EXPECT_EQ(f.lines.back(), "wifi microphone ended timeout");
    f.advance(5.2);
    ASSERT_EQ(f.links.size(), 3u);
}

TEST(PhoneMicArea, ThePreferredPhoneTakesOverOnlyAfterTheOtherLinkEnded) {
    Fixture f;
    f.connect("B");
    f.connect("A");
    f.report("B", false);
    f.report("A");
    f.record(true);
    ASSERT_EQ(f.area->link()->device, "A");
    f.report("B", true);  // B's switch on, but A was preferred first
    EXPECT_EQ(f.area->link()->device, "A");

    f.area->setPhoneMicrophone("B", true);
    f.main.drain();
    EXPECT_EQ(f.types("B").back(), "mic-switch");
    EXPECT_EQ(f.types("A").back(), "mic-stop");
    EXPECT_FALSE(f.area->link());
    f.end(f.links[0], PhoneMicReceiver::Simple::stopped);
    ASSERT_TRUE(f.area->link());
    EXPECT_EQ(f.area->link()->device, "B");

    // Switching B off stops its link; its lost connection later forgets it, but not the preference.
    f.area->setPhoneMicrophone("B", false);
    f.main.drain();
    EXPECT_EQ(f.types("B")[f.types("B").size() - 2], "mic-switch");
    EXPECT_EQ(f.types("B").back(), "mic-stop");
    EXPECT_EQ(f.lines.back(), "wifi microphone switch off");
    f.end(f.links[1], PhoneMicReceiver::Simple::stopped);
    EXPECT_EQ(f.area->link()->device, "A");
    f.area->linkLost("B");
    EXPECT_FALSE(f.area->peer("B"));
    EXPECT_FALSE(f.phase("B"));
    EXPECT_EQ(f.area->preferred(), "B");
}

TEST(PhoneMicArea, SwitchingOnWithoutPermissionShowsTheRefusalAndKeepsTheReportedSwitch) {
    Fixture f;
    f.area->setPhoneMicrophone("A", true);  // no report: nothing at all
    EXPECT_TRUE(f.lines.empty());
    f.connect("A");
    f.report("A", false, "ask");
    f.record(true);
    f.area->setPhoneMicrophone("A", true);
    f.main.drain();
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Refused{Reason::needsPermission}));
    EXPECT_FALSE(f.area->peer("A")->switchOn);
    EXPECT_EQ(f.area->preferred(), "A");
    EXPECT_TRUE(f.links.empty());
    f.report("A", true, "granted");
    EXPECT_EQ(f.links.size(), 1u);

    // A lost connection mid-link: no "mic-stop", the report is gone, so is the next start.
    const auto sentBefore = f.sent.size();
    f.channels.erase("A");
    f.wifi.erase("A");
    f.area->linkLost("A");
    EXPECT_EQ(f.sent.size(), sentBefore);
    EXPECT_FALSE(f.area->link());
    EXPECT_FALSE(f.area->peer("A"));
}

// ---- The cable lane ----

// The tool's side of the microphone lane: connects with the lane's token and answers one request.
struct Tool {
    USBMuxControlRoute route = *USBMuxControlRoute::make(40000, Bytes(32, 0x33));
    net::Fd connect() {
        net::Fd socket = net::connectTcp("127.0.0.1", route.micPort);
        EXPECT_EQ(net::writeAll(socket, route.micToken.view(), uptimeNow() + 5), net::IoStatus::ok);
        return socket;
    }
    static Bytes status(bool on, std::uint8_t permission) {
        return {'Q', 'V', 'M', 'I', 'C', 'S', 'T', '1', 2, static_cast<std::uint8_t>(on), permission, 1, 0};
    }
    // Reads the request record and answers it.
    static Bytes answer(net::Fd& socket, std::size_t requestLength, const Bytes& status) {
        Bytes request(requestLength);
        EXPECT_EQ(net::readExact(socket, request, uptimeNow() + 10), net::IoStatus::ok);
        EXPECT_EQ(net::writeAll(socket, status, uptimeNow() + 5), net::IoStatus::ok);
        return request;
    }
    // One exchange on a thread of its own, while the test runs the main queue.
    std::future<Bytes> exchange(std::size_t requestLength, Bytes status) {
        return std::async(std::launch::async, [this, requestLength, status] {
            net::Fd socket = connect();
            return answer(socket, requestLength, status);
        });
    }
};

bool runUntil(Fixture& f, const std::function<bool()>& done) { return f.main.runUntil(done, 20); }

TEST(PhoneMicArea, ACableLaneIsQueriedOnceAndCarriesTheLinkWhenThePhoneHasNoWiFi) {
    Fixture f;
    Tool tool;
    f.cables.owners["U1"] = "A";
    f.listening = true;
    ASSERT_TRUE(f.area->openLane("U1", tool.route));
    ASSERT_NE(tool.route.micPort, 0);

    auto first = tool.exchange(9, Tool::status(true, 1));
    ASSERT_TRUE(runUntil(f, [&] { return f.area->link().has_value(); }));
    EXPECT_EQ(first.get(), PhoneMicCable::query());
    EXPECT_EQ(f.lines.back(), "cable microphone start");
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Simple::starting));
    ASSERT_EQ(f.links.size(), 1u);
    EXPECT_TRUE(f.links[0]->lane);
    EXPECT_TRUE(f.area->reachable("A"));

    // The status during the start updates the report without clearing the hold it would.
    f.links[0]->onStatus({PhoneMicCable::started, {true, PhoneMicWire::Permission::granted, false}, std::nullopt});
    f.main.drain();
    EXPECT_FALSE(f.area->peer("A")->ready);

    // A refusal on the cable: shown, held 30 seconds for needs-phone, never blocked.
    f.links[0]->callbacks.onEnd(PhoneMicReceiver::Refused{Reason::needsPhone});
    f.main.drain();
    EXPECT_EQ(f.phase("A"), PhoneMicLinkStatus::Phase(Refused{Reason::needsPhone}));
    EXPECT_EQ(*f.area->hold("A"), f.clock.now() + 30);
    EXPECT_FALSE(f.area->blocked("A"));

    // The cable session finishes and the phone has no control channel: it is forgotten.
    f.area->laneEnded("U1");
    EXPECT_FALSE(f.area->peer("A"));
    EXPECT_FALSE(f.phase("A"));
    EXPECT_FALSE(f.area->reachable("A"));
}

TEST(PhoneMicArea, TheSwitchGoesOnTheLaneWithoutAChannelAndAPhoneOnWiFiKeepsItsReportWhenTheLaneEnds) {
    Fixture f;
    Tool tool;
    f.cables.owners["U1"] = "A";
    ASSERT_TRUE(f.area->openLane("U1", tool.route));
    auto first = tool.exchange(9, Tool::status(false, 1));
    ASSERT_TRUE(runUntil(f, [&] { return f.area->peer("A").has_value(); }));
    first.get();

    f.area->setPhoneMicrophone("A", true);
    EXPECT_EQ(f.lines.back(), "wifi microphone switch on");
    // The answer replaces the report (the phone now reports not ready).
    auto second = tool.exchange(10, {'Q', 'V', 'M', 'I', 'C', 'S', 'T', '1', 2, 1, 1, 0, 0});
    ASSERT_TRUE(runUntil(f, [&] { return !f.area->peer("A")->ready; }));
    EXPECT_EQ(second.get(), PhoneMicCable::switchRequest(true));

    // The phone also on Wi-Fi: after the lane ends it keeps its report.
    f.connect("A");
    Tool newer;
    ASSERT_TRUE(f.area->openLane("U1", newer.route));  // the old lane is closed
    f.area->laneEnded("U1");
    EXPECT_TRUE(f.area->peer("A"));
    EXPECT_TRUE(f.area->reachable("A"));
}

TEST(PhoneMicArea, AnAskTheLaneNeverAnswersChangesNothing) {
    // The real exchange, against a tool that connects and hangs up.
    Fixture f(PhoneMicCable::ask);
    Tool tool;
    f.cables.owners["U1"] = "A";
    ASSERT_TRUE(f.area->openLane("U1", tool.route));
    auto hangUp = std::async(std::launch::async, [&] {
        net::Fd socket = tool.connect();
        Bytes request(9);
        return net::readExact(socket, request, uptimeNow() + 10);
    });
    ASSERT_TRUE(f.main.runUntil([&] { return hangUp.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20));
    EXPECT_EQ(hangUp.get(), net::IoStatus::ok);
    f.main.runFor(0.5);
    EXPECT_FALSE(f.area->peer("A"));
    f.area.reset();  // closes the lane and joins the exchange
}

}  // namespace phone_mic_area_test
}  // namespace tandril
