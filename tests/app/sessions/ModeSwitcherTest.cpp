#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "app/sessions/ModeSwitcher.h"

namespace tandril {
namespace mode_switcher_test {

const std::string kCable = "usb:0123456789abcdef0123456789abcdef";
const std::string kWifi = "fp";

// A device with a cable route and a Wi-Fi route; sessions come and go as the test says.
struct World final : ModeSwitcherDelegate {
    std::map<std::string, ModeSwitcherOwner> sessions;
    std::set<std::string> unavailable;
    std::vector<std::string> lines, calls;
    std::vector<SessionCause> replies;
    bool startResult = true;
    // A start that answers its reply with this cause before it fails.
    std::optional<SessionCause> startRefusal;
    // Probes wait in `pendingProbe` for the test to answer; otherwise the link answers at once.
    bool holdProbes = false;
    std::function<void(bool)> pendingProbe;
    std::shared_ptr<ModeSwitcher> switcher = ModeSwitcher::create(*this);

    World() = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    std::optional<Owner> owner(const std::string& r) const override {
        auto it = sessions.find(r);
        if (it == sessions.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> siblings(const std::string&) const override { return {kCable, kWifi}; }
    void stop(const std::string& r, int m) override { calls.push_back("stop " + r + " " + std::to_string(m)); }
    void waiting(const std::string& r, int m) override { calls.push_back("waiting " + r + " " + std::to_string(m)); }
    void notStarted(const std::string& r, int m) override { calls.push_back("notStarted " + r + " " + std::to_string(m)); }
    bool start(const std::string& r, int m, bool android, Reply reply) override {
        calls.push_back("start " + r + " " + std::to_string(m) + (android ? " android" : ""));
        if (startRefusal) {
            reply(*startRefusal);
            return false;
        }
        return startResult;
    }
    bool available(const std::string& r) const override { return !unavailable.contains(r); }
    void record(const std::string& line) override { lines.push_back(line); }
    std::string modeName(int m) const override {
        return m == 1 ? std::string("Mirror") : m == 2 ? "External Display" : m == 3 ? "Duzu" : "mode " + std::to_string(m);
    }
    void probe(const std::string&, std::function<void(bool)> completion) override {
        if (holdProbes) pendingProbe = std::move(completion);
        else completion(true);
    }
    void continued(const std::string& c, const std::string& w, int m) override {
        calls.push_back("continued " + c + " " + w + " " + std::to_string(m));
    }
    ModeSwitcher::Reply reply() {
        return [this](SessionCause c) { replies.push_back(c); };
    }
};

TEST(ModeSwitcher, StartsWhenNothingRuns) {
    World w;
    EXPECT_EQ(w.switcher->ask(kWifi, 1, "android", w.reply()), ModeSwitcher::Step::start);
    EXPECT_EQ(w.lines, std::vector<std::string>{"start Mirror route=wifi source=android"});
    EXPECT_EQ(w.calls, std::vector<std::string>{"start fp 1 android"});
    w.calls.clear();
    w.switcher->ask(kCable, 3);
    EXPECT_EQ(w.calls, std::vector<std::string>{"start " + kCable + " 3"});
}

TEST(ModeSwitcher, FailedStartAnswersOnce) {
    World w;
    w.startResult = false;
    w.switcher->ask(kWifi, 2, "menu", w.reply());
    EXPECT_EQ(w.lines.back(), "not started External Display route=wifi");
    EXPECT_EQ(w.replies, std::vector<SessionCause>{SessionCause::macHelperFailed});

    World answered;
    answered.startRefusal = SessionCause::screenRecording;
    answered.switcher->ask(kWifi, 2, "menu", answered.reply());
    EXPECT_EQ(answered.replies, std::vector<SessionCause>{SessionCause::screenRecording});
}

TEST(ModeSwitcher, StopThenStartAndNewestWins) {
    World w;
    w.sessions[kWifi] = {"s1", 1, false};
    EXPECT_EQ(w.switcher->ask(kWifi, 1, "menu", w.reply()), ModeSwitcher::Step::alreadyRunning);
    EXPECT_EQ(w.lines.back(), "already Mirror route=wifi source=menu");
    EXPECT_EQ(w.replies, std::vector<SessionCause>{SessionCause::alreadyOn});
    w.replies.clear();

    EXPECT_EQ(w.switcher->ask(kWifi, 3, "menu", w.reply()), ModeSwitcher::Step::stopThenStart);
    EXPECT_EQ(w.lines.back(), "switch Mirror to Duzu route=wifi source=menu: stop requested");
    EXPECT_EQ(w.calls, std::vector<std::string>{"stop fp 3"});
    w.sessions[kWifi].stopping = true;
    EXPECT_EQ(w.switcher->ask(kWifi, 2, "menu", w.reply()), ModeSwitcher::Step::queued);
    EXPECT_EQ(w.lines.back(), "queue External Display after Mirror stops route=wifi source=menu");
    EXPECT_TRUE(w.switcher->contains(kWifi));

    w.switcher->exited(kWifi, "other-session", true);
    EXPECT_TRUE(w.switcher->contains(kWifi));
    w.sessions.erase(kWifi);
    w.switcher->exited(kWifi, "s1", true);
    EXPECT_EQ(w.lines.back(), "old exited route=wifi; starting External Display");
    EXPECT_EQ(w.calls.back(), "start fp 2");
    EXPECT_TRUE(w.replies.empty());  // the replaced requester is never answered
    EXPECT_FALSE(w.switcher->contains(kWifi));
}

TEST(ModeSwitcher, ExitWithoutTheRequestedStop) {
    World w;
    w.sessions[kWifi] = {"s1", 1, false};
    w.switcher->ask(kWifi, 3, "menu", w.reply());
    w.sessions.erase(kWifi);
    w.switcher->exited(kWifi, "s1", false);
    EXPECT_EQ(w.lines.back(), "old exited route=wifi; Duzu not started: old session ended without the requested stop");
    EXPECT_EQ(w.replies, std::vector<SessionCause>{SessionCause::macHelperFailed});

    World q;  // queued behind a stopping session: any exit counts
    q.sessions[kWifi] = {"s1", 1, true};
    q.switcher->ask(kWifi, 3);
    q.sessions.erase(kWifi);
    q.switcher->exited(kWifi, "s1", false);
    EXPECT_EQ(q.calls.back(), "start fp 3");

    World asleep;
    asleep.sessions[kWifi] = {"s1", 1, false};
    asleep.switcher->ask(kWifi, 3, "menu", asleep.reply());
    asleep.unavailable.insert(kWifi);
    asleep.switcher->exited(kWifi, "s1", true);
    EXPECT_EQ(asleep.lines.back(), "old exited route=wifi; Duzu not started: paused or Mac asleep");
    EXPECT_EQ(asleep.replies, std::vector<SessionCause>{SessionCause::macAsleep});
    EXPECT_EQ(asleep.calls.back(), "notStarted fp 3");
}

TEST(ModeSwitcher, MacRequestHandsOverToTheCable) {
    World w;
    w.sessions[kWifi] = {"s1", 3, false};
    EXPECT_EQ(w.switcher->ask(kCable, 3, "menu", w.reply()), ModeSwitcher::Step::handOver);
    EXPECT_EQ(w.lines.back(), "hand over Duzu from route=wifi to route=usb source=menu: stop requested");
    EXPECT_EQ(w.calls, std::vector<std::string>{"stop fp 3"});
    EXPECT_FALSE(w.switcher->phoneAskedHandOver(kWifi));

    w.sessions[kWifi].stopping = true;
    w.switcher->ask(kCable, 1, "menu", w.reply());  // replaces the waiter
    EXPECT_EQ(w.lines.back(), "hand over Mirror from route=wifi to route=usb source=menu: waiting for it to stop");
    EXPECT_EQ(w.calls.back(), "waiting fp 1");

    w.sessions.erase(kWifi);
    w.switcher->exited(kWifi, "s1", false);  // any exit counts now
    EXPECT_EQ(w.lines.back(), "old exited route=usb; starting Mirror");
    EXPECT_EQ(w.calls.back(), "start " + kCable + " 1");
    EXPECT_TRUE(w.replies.empty());

    // The hand-over start is marked: a cable refusal goes back over Wi-Fi.
    std::vector<SessionCause> released;
    const bool taken = w.switcher->cableLost(kCable, 1, SessionCause::cableNoReader, false, kWifi,
                                             [&](SessionCause c) { released.push_back(c); });
    EXPECT_TRUE(taken);
    EXPECT_EQ(w.lines[w.lines.size() - 3], "cable refused the hand-over of Mirror (cable-no-reader): back to route=wifi");
    EXPECT_EQ(w.lines[w.lines.size() - 2], "cable lost during Mirror: checking route=wifi");
    EXPECT_EQ(w.lines.back(), "continue Mirror over route=wifi");
    EXPECT_EQ(w.calls[w.calls.size() - 2], "start fp 1");
    EXPECT_EQ(released, std::vector<SessionCause>{SessionCause::continuedOverWifi});
    EXPECT_EQ(w.calls.back(), "continued " + kCable + " fp 1");
}

TEST(ModeSwitcher, HandOverTargetBusyByTheExit) {
    World w;
    w.sessions[kWifi] = {"s1", 3, false};
    w.switcher->ask(kCable, 3, "android", w.reply());
    EXPECT_TRUE(w.switcher->phoneAskedHandOver(kWifi));
    w.sessions.erase(kWifi);
    w.sessions[kCable] = {"c1", 1, false};
    w.switcher->exited(kWifi, "s1", true);
    EXPECT_EQ(w.lines.back(), "old exited route=usb; starting Duzu");
    EXPECT_EQ(w.calls.back(), "stop " + kCable + " 3");
    EXPECT_TRUE(w.switcher->contains(kCable));
    w.sessions.erase(kCable);
    w.switcher->exited(kCable, "c1", true);
    EXPECT_EQ(w.calls.back(), "start " + kCable + " 3 android");
}

TEST(ModeSwitcher, AndroidRequestsOverWifiStayOnTheCable) {
    World w;
    w.sessions[kCable] = {"c1", 2, false};
    EXPECT_EQ(w.switcher->ask(kWifi, 2, "android", w.reply()), ModeSwitcher::Step::alreadyRunning);
    EXPECT_EQ(w.lines.back(), "already External Display route=usb, asked route=wifi source=android: nothing started");
    EXPECT_EQ(w.replies, std::vector<SessionCause>{SessionCause::alreadyOn});

    EXPECT_EQ(w.switcher->ask(kWifi, 1, "android", w.reply()), ModeSwitcher::Step::stopThenStart);
    EXPECT_EQ(w.lines[w.lines.size() - 2], "Mirror asked route=wifi source=android while route=usb runs: switch there");
    EXPECT_EQ(w.lines.back(), "switch External Display to Mirror route=usb source=android: stop requested");
}

TEST(ModeSwitcher, BothRoutesRunning) {
    World w;
    w.sessions[kCable] = {"c1", 2, false};
    w.sessions[kWifi] = {"s1", 1, false};
    EXPECT_EQ(w.switcher->ask(kWifi, 1, "menu"), ModeSwitcher::Step::alreadyRunning);
    EXPECT_EQ(w.lines[0], "two routes running; stop route=usb for route=wifi");
    EXPECT_EQ(w.calls, std::vector<std::string>{"stop " + kCable + " 1"});
    w.sessions[kCable].stopping = true;
    w.calls.clear();
    w.switcher->ask(kWifi, 1, "menu");
    EXPECT_TRUE(w.calls.empty());
}

TEST(ModeSwitcher, CableLossPlans) {
    World w;
    std::vector<SessionCause> released;
    auto release = [&](SessionCause c) { released.push_back(c); };
    w.unavailable.insert(kWifi);
    EXPECT_TRUE(w.switcher->cableLost(kCable, 1, SessionCause::cableUnplugged, false, kWifi, release));
    EXPECT_EQ(w.lines.back(), "cable lost during Mirror: paused or Mac asleep; ended");
    EXPECT_TRUE(w.switcher->cableLost(kCable, 1, SessionCause::cableUnplugged, false, std::nullopt, release));
    EXPECT_EQ(w.lines.back(), "cable lost during Mirror: no Wi-Fi link; ended");
    EXPECT_EQ(released, (std::vector<SessionCause>{SessionCause::cableUnplugged, SessionCause::cableUnplugged}));

    // Probe completions may come later and twice; the first acts.
    World later;
    later.holdProbes = true;
    released.clear();
    EXPECT_TRUE(later.switcher->cableLost(kCable, 3, SessionCause::cableUnplugged, false, kWifi, release));
    later.pendingProbe(false);
    later.pendingProbe(true);
    EXPECT_EQ(later.lines.back(), "Duzu not continued over route=wifi: link not answering");
    EXPECT_EQ(released, std::vector<SessionCause>{SessionCause::cableUnplugged});

    World busy;
    busy.sessions[kWifi] = {"s", 1, false};
    released.clear();
    busy.switcher->cableLost(kCable, 3, SessionCause::cableUnplugged, false, kWifi, release);
    EXPECT_EQ(busy.lines.back(), "Duzu not continued over route=wifi: route busy, paused or Mac asleep");

    // A pending switch leaves the end as it is, silently.
    World pending;
    pending.sessions[kCable] = {"c1", 1, false};
    pending.switcher->ask(kCable, 3);
    const auto before = pending.lines.size();
    released.clear();
    EXPECT_FALSE(pending.switcher->cableLost(kCable, 1, SessionCause::androidNotAnswering, false, kWifi, release));
    EXPECT_EQ(pending.lines.size(), before);
    EXPECT_EQ(released, std::vector<SessionCause>{SessionCause::androidNotAnswering});
    pending.sessions.erase(kCable);
    pending.switcher->exited(kCable, "c1", true);
    EXPECT_EQ(pending.calls.back(), "start " + kCable + " 3");
}

TEST(ModeSwitcher, ProbeCompletionAfterTheSwitcherIsGone) {
    World w;
    w.holdProbes = true;
    int releases = 0;
    w.switcher->cableLost(kCable, 1, SessionCause::cableUnplugged, false, kWifi, [&](SessionCause) { ++releases; });
    w.switcher.reset();
    w.pendingProbe(true);
    EXPECT_EQ(releases, 0);
}

TEST(ModeSwitcher, CancelDropsWaitersTargetingTheRoute) {
    World w;
    w.sessions[kWifi] = {"s1", 3, false};
    w.switcher->ask(kCable, 3, "menu", w.reply());
    w.switcher->cancel(kCable);
    EXPECT_EQ(w.lines.back(), "cancel pending switch route=usb");
    EXPECT_EQ(w.replies, std::vector<SessionCause>{SessionCause::stoppedOnMac});
    EXPECT_TRUE(w.switcher->routes().empty());
    w.switcher->cancel(kCable);
    EXPECT_EQ(w.replies.size(), 1u);
}

TEST(ModeSwitcher, StaticRules) {
    EXPECT_EQ(ModeSwitcher::routeKind("usb:x"), "usb");
    EXPECT_EQ(ModeSwitcher::routeKind("usb"), "wifi");
    EXPECT_TRUE(ModeSwitcher::androidStatusEndsRoute("stopped", false));
    EXPECT_TRUE(ModeSwitcher::androidStatusEndsRoute("error", false, false));
    EXPECT_FALSE(ModeSwitcher::androidStatusEndsRoute("error", true));
    EXPECT_FALSE(ModeSwitcher::androidStatusEndsRoute("stopped", false, true));
    EXPECT_FALSE(ModeSwitcher::androidStatusEndsRoute("starting", false));
}

}  // namespace mode_switcher_test
}  // namespace tandril
