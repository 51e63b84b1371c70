#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/observable/Debouncer.h"
#include "platform/observable/Published.h"
#include "platform/observable/Signal.h"

using namespace tandril;

namespace {

TEST(Signal, CallsObserversInSubscriptionOrderUntilDisconnected) {
    Signal<int, const std::string&> signal;
    std::vector<std::string> calls;
    auto a = signal.connect([&](int n, const std::string& s) { calls.push_back(std::string("a").append(std::to_string(n)).append(s)); });
    auto b = signal.connect([&](int n, const std::string& s) { calls.push_back(std::string("b").append(std::to_string(n)).append(s)); });
    EXPECT_EQ(signal.observerCount(), 2u);
    signal.emit(1, "x");
    a.reset();
    EXPECT_FALSE(a.connected());
    signal(2, "y");
    EXPECT_EQ(calls, (std::vector<std::string>{"a1x", "b1x", "b2y"}));

    Connection moved = std::move(b);
    EXPECT_TRUE(moved.connected());
    EXPECT_EQ(signal.observerCount(), 1u);
    moved = Connection();  // assigning over a connection disconnects it
    EXPECT_EQ(signal.observerCount(), 0u);
}

TEST(Signal, ObserversMayChangeTheListWhileBeingCalled) {
    Signal<> signal;
    std::vector<std::string> calls;
    Connection self, victim, late;
    self = signal.connect([&] {
        calls.push_back("self");
        self.reset();
    });
    auto killer = signal.connect([&] {
        calls.push_back("killer");
        victim.reset();
        if (!late.connected()) late = signal.connect([&] { calls.push_back("late"); });
    });
    victim = signal.connect([&] { calls.push_back("victim"); });
    signal.emit();
    // The victim was disconnected before its turn; the newcomer waits for the next emission.
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "killer"}));
    calls.clear();
    signal.emit();
    EXPECT_EQ(calls, (std::vector<std::string>{"killer", "late"}));
}

TEST(Signal, ConnectionMayOutliveItsSignal) {
    Connection connection;
    {
        Signal<int> signal;
        connection = signal.connect([](int) {});
    }
    EXPECT_TRUE(connection.connected());
    connection.reset();  // nothing left to detach from, and no crash
    EXPECT_FALSE(connection.connected());
}

TEST(Published, ObserveSinkAndConditionalSet) {
    Published<std::string> state("idle");
    std::vector<std::string> observed, sunk;
    auto observer = state.observe([&](const std::string& v) { observed.push_back(v); });
    auto sink = state.sink([&](const std::string& v) { sunk.push_back(v); });
    state = "connecting";
    EXPECT_FALSE(state.setIfChanged("connecting"));
    EXPECT_TRUE(state.setIfChanged("connected"));
    state.set("connected");  // a plain assignment always notifies
    state.modify([](std::string& v) { v += "+cable"; });
    EXPECT_EQ(*state, "connected+cable");
    EXPECT_EQ(state->size(), 15u);
    EXPECT_EQ(observed, (std::vector<std::string>{"connecting", "connected", "connected", "connected+cable"}));
    EXPECT_EQ(sunk, (std::vector<std::string>{"idle", "connecting", "connected", "connected", "connected+cable"}));
    observer.reset();
    state = "idle";
    EXPECT_EQ(observed.size(), 4u);
    EXPECT_EQ(sunk.back(), "idle");
}

TEST(Published, DefaultValueAndObserverSeesNewValue) {
    Published<int> count;
    EXPECT_EQ(count.get(), 0);
    int seen = -1;
    auto c = count.observe([&](const int& v) { seen = v + count.get(); });
    count = 21;
    EXPECT_EQ(seen, 42);  // the stored value is already the new one when observers run
}

TEST(Debouncer, RunsOnlyTheLastActionAfterAQuietDelay) {
    ManualClock clock;
    MainQueue queue(clock);
    Debouncer debouncer(queue, 2.0);
    std::vector<int> ran;
    for (int i = 1; i <= 3; ++i) {
        debouncer.submit([&ran, i] { ran.push_back(i); });
        clock.advance(1.5);  // each change comes before the previous one settled
        queue.drain();
    }
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(debouncer.isPending());
    clock.advance(0.5);
    queue.drain();
    EXPECT_EQ(ran, std::vector<int>{3});
    EXPECT_FALSE(debouncer.isPending());

    debouncer.submit([&] { ran.push_back(4); });
    debouncer.cancel();
    EXPECT_FALSE(debouncer.isPending());
    clock.advance(5);
    queue.drain();
    EXPECT_EQ(ran, std::vector<int>{3});
}

TEST(Debouncer, DestroyingItCancelsThePendingAction) {
    ManualClock clock;
    MainQueue queue(clock);
    bool ran = false;
    {
        auto debouncer = std::make_unique<Debouncer>(queue, 2.0);
        debouncer->submit([&] { ran = true; });
    }
    clock.advance(10);
    queue.drain();
    EXPECT_FALSE(ran);
}

}  // namespace
