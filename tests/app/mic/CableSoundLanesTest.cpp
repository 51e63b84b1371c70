#include <gtest/gtest.h>

#include <algorithm>

#include "app/mic/CableSoundLanes.h"
#include "app/sessions/DeviceSessionCable.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/net/Socket.h"

namespace tandril {
namespace cable_sound_lanes_test {

using Reason = CompanionEnd::Reason;

// A sound session the test ends by hand.
struct TwinSession final : ModeSession {
    std::string id_ = "sound";
    bool fails = false, started = false, stopAsked = false, authenticated_ = true;
    Reason reason = Reason::transportLost;
    std::shared_ptr<SessionSoundLane> lane;
    Options options_;
    const std::string& id() const override { return id_; }
    BridgeMode mode() const override { return BridgeMode::mirror; }
    bool stopRequested() const override { return stopAsked; }
    bool ending() const override { return stopAsked; }
    bool authenticated() const override { return authenticated_; }
    std::optional<SessionEnd> exitOutcome() const override { return std::nullopt; }
    std::optional<SessionEnd> failure() const override { return std::nullopt; }
    Reason endReason() const override { return reason; }
    bool endedOnRequest() const override { return stopAsked; }
    bool retainsDisplayAdmission() const override { return false; }
    void start() override {
        if (fails) throw std::runtime_error("no helper");
        started = true;
    }
    void end(SessionCause, std::optional<std::string>) override {}
    void peerEnded(SessionCause) override {}
    void requestStop(SessionCause) override { stopAsked = true; }
    void shutdown() override {}
    void configure(const Options& o) override { options_ = o; }
    const Options& options() const override { return options_; }
};

struct Fixture {
    ManualClock clock;
    MainQueue main{clock};
    std::vector<std::string> lines;
    std::optional<CableSoundLanes::Host> host = CableSoundLanes::Host{"duzu-1", BridgeMode::flow, false, true};
    std::map<std::string, std::optional<std::string>> notices;
    std::vector<std::shared_ptr<TwinSession>> sessions;
    bool nextFails = false;
    USBMuxControlRoute route = *USBMuxControlRoute::make(40000, Bytes(32, 0x21));
    std::shared_ptr<CableSoundLanes> lanes;
    const std::string device = "0123456789abcdef0123456789abcdef";

    Fixture() {
        CableSoundLanes::Services s{main};
        s.log = [this](const std::string& line) { lines.push_back(line); };
        s.host = [this](const std::string&) { return host; };
        s.label = [](const std::string&) { return std::string("Pixel"); };
        s.makeSession = [this](std::shared_ptr<SessionSoundLane> lane, const std::string&) {
            auto session = std::make_shared<TwinSession>();
            session->lane = std::move(lane);
            session->fails = nextFails;
            sessions.push_back(session);
            return session;
        };
        s.notice = [this](const std::string& d, std::optional<std::string> text) { notices[d] = std::move(text); };
        lanes = CableSoundLanes::create(std::move(s));
        EXPECT_TRUE(lanes->open(device, route));
    }
    void ready() {
        lanes->laneReady(device, lanes->lane(device), 0);
        main.drain();
    }
    void advance(double seconds) {
        clock.advance(seconds);
        main.drain();
    }
    void exit(const std::shared_ptr<TwinSession>& session) {
        session->onExit();
        main.drain();
    }
    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

TEST(CableSoundLanes, SoundStartsOnceTheDuzuSessionAuthenticatedAndOnlyForDuzu) {
    for (const BridgeMode other : {BridgeMode::display, BridgeMode::mirror, BridgeMode::remote}) {
        Fixture f;
        f.host->mode = other;
        f.ready();
        EXPECT_TRUE(f.sessions.empty());
    }
    Fixture f;
    f.host->authenticated = false;
    f.ready();
    for (int step = 0; step < 20; ++step) f.advance(0.5);
    EXPECT_TRUE(f.sessions.empty());
    f.host->authenticated = true;
    f.advance(0.5);
    ASSERT_EQ(f.sessions.size(), 1u);
    EXPECT_TRUE(f.sessions[0]->started);
    EXPECT_TRUE(f.sessions[0]->lane);
    EXPECT_TRUE(f.logged("cable sound lane started device=01234567"));
    EXPECT_FALSE(f.notices.at(f.device));  // the notice goes when sound starts
    f.ready();  // sound already runs
    EXPECT_EQ(f.sessions.size(), 1u);

    // Past 60 waits the lane gives up until it reports ready again.
    Fixture late;
    late.host->authenticated = false;
    late.ready();
    for (int step = 0; step < 61; ++step) late.advance(0.5);
    late.host->authenticated = true;
    for (int step = 0; step < 4; ++step) late.advance(0.5);
    EXPECT_TRUE(late.sessions.empty());
    late.ready();
    EXPECT_EQ(late.sessions.size(), 1u);
}

TEST(CableSoundLanes, AFailedStartIsNotRetriedForTheSameDuzuSession) {
    Fixture f;
    f.nextFails = true;
    f.ready();
    EXPECT_TRUE(f.logged("cable sound lane unavailable device=01234567"));
    f.nextFails = false;
    f.ready();
    EXPECT_EQ(f.sessions.size(), 1u);
    f.host->id = "duzu-2";
    f.ready();
    EXPECT_EQ(f.sessions.size(), 2u);
    EXPECT_TRUE(f.sessions[1]->started);
}

TEST(CableSoundLanes, APassingLossReopensWhileDuzuRunsAndOtherEndsLeaveTheNotice) {
    Fixture f;
    f.ready();
    ASSERT_EQ(f.sessions.size(), 1u);
    // The tool's connection waits on the lane, so the reopen starts at once.
    net::Fd tool = net::connectTcp("127.0.0.1", f.route.soundPort);
    ASSERT_EQ(net::writeAll(tool, f.route.soundToken.view(), uptimeNow() + 5), net::IoStatus::ok);
    ASSERT_TRUE(f.main.runUntil([&] { return f.lanes->lane(f.device)->isReady(); }, 20));
    f.main.runFor(0.1);  // the lane's own ready call: sound already runs
    f.sessions[0]->reason = Reason::transportLost;
    f.exit(f.sessions[0]);
    EXPECT_TRUE(f.logged("end flow-sound route=cable reason=transport-lost host=running device=01234567"));
    EXPECT_TRUE(f.logged("cable sound lane reopens device=01234567 after=transport-lost"));
    ASSERT_EQ(f.sessions.size(), 2u);

    // The same end after Duzu stopped: no reopen, and the notice is removed.
    f.host.reset();
    f.notices[f.device] = "old";
    f.exit(f.sessions[1]);
    EXPECT_TRUE(f.logged("end flow-sound route=cable reason=transport-lost host=gone device=01234567"));
    EXPECT_EQ(f.sessions.size(), 2u);
    EXPECT_FALSE(f.notices.at(f.device));

    // Too old an app while Duzu runs leaves the update notice.
    f.host = CableSoundLanes::Host{"duzu-3", BridgeMode::flow, false, true};
    f.ready();
    ASSERT_EQ(f.sessions.size(), 3u);
    f.sessions[2]->reason = Reason::androidTooOld;
    f.exit(f.sessions[2]);
    EXPECT_EQ(f.notices.at(f.device), CompanionEnd::flowSoundNotice(Reason::androidTooOld, true, std::nullopt));
    EXPECT_TRUE(f.notices.at(f.device));
}

TEST(CableSoundLanes, AStoppedSessionRetiresUntilItExitsOrThirtySecondsPass) {
    Fixture f;
    f.lanes->stop(f.device);  // no sound: nothing to retire
    EXPECT_EQ(f.lanes->retiring(), 0u);
    f.ready();
    f.lanes->stop(f.device);
    EXPECT_TRUE(f.sessions[0]->stopAsked);
    EXPECT_EQ(f.lanes->retiring(), 1u);
    f.notices[f.device] = "kept";
    f.exit(f.sessions[0]);
    EXPECT_TRUE(f.logged("end flow-sound route=cable reason=requested host=running device=01234567"));
    EXPECT_EQ(f.notices.at(f.device), "kept");
    EXPECT_EQ(f.lanes->retiring(), 0u);

    f.host->id = "duzu-2";
    f.ready();
    f.lanes->stop(f.device);
    f.advance(30);
    EXPECT_EQ(f.lanes->retiring(), 0u);
    const auto before = f.lines.size();
    f.exit(f.sessions[1]);  // its record is gone: no line
    EXPECT_EQ(f.lines.size(), before);

    // A replaced lane's late ready call does nothing.
    const auto stale = f.lanes->lane(f.device);
    ASSERT_TRUE(f.lanes->open(f.device, f.route));
    f.host->id = "duzu-3";
    f.lanes->laneReady(f.device, stale, 0);
    EXPECT_EQ(f.sessions.size(), 2u);
    f.lanes->laneEnded(f.device);
    EXPECT_FALSE(f.lanes->lane(f.device));
}

}  // namespace cable_sound_lanes_test
}  // namespace tandril
