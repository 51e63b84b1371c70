#include <gtest/gtest.h>

#include "CableToolFixture.h"
#include "app/usb/USBRequestListener.h"
#include "app/usb/USBRequestListenerPool.h"
#include "support/Interrupts.h"

namespace tandril {
namespace usb_request_listener_test {

const std::string id = "0123456789abcdef0123456789abcdef";

TEST(USBRequestListenerLineSplitter, KeepsTheFirst1024BytesAndHoldsPartialLines) {
    USBRequestListener::LineSplitter splitter;
    auto lines = splitter.append(asBytes("  " + std::string(2998, 'a') + "\nQVUSB lis"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(1022, 'a'));
    EXPECT_EQ(splitter.append(asBytes("tening\n")), std::vector<std::string>{"QVUSB listening"});
    EXPECT_TRUE(splitter.append(asBytes("never ended")).empty());
}

// A stand-in for the tool's listen and base-link runs. Files in $D steer it: lines (printed on
// standard error), behave, exit; with "await", the lines in after once go is written.
class ListenerRun : public test::CableToolFixture {
protected:
    void SetUp() override {
        tool = script("tool", R"SH(
echo "$*" >> "$D/runs"
case "$1" in
listen) [ "$4" = --parent-lifetime-stdin ] || exit 2;;
stream) od -An -v -tx1 | tr -d ' \n' > "$D/stdin";;
esac
cat "$D/lines" >&2 2>/dev/null
n=$(wc -l < "$D/runs")
case "$(cat "$D/behave.$n" 2>/dev/null || cat "$D/behave" 2>/dev/null)" in
lifetime) cat > /dev/null; exit 0;;
holdopen) sleep 1 >&2 & ;;
ignore) trap '' TERM; while :; do sleep 0.05; done;;
hang) exec sleep 30;;
await) while [ ! -e "$D/go" ]; do sleep 0.05; done; cat "$D/after" >&2;;
esac
exit "$(cat "$D/exit" 2>/dev/null || echo 0)"
)SH");
    }
    USBRequestListener::Options options() {
        USBRequestListener::Options o;
        o.executable = tool;
        o.main = &main;
        return o;
    }
    std::shared_ptr<USBRequestListener> listener() {
        auto run = USBRequestListener::listen(id, options());
        watch(run);
        made.push_back(run);
        return run;
    }
    // Every run holds itself until its tool has ended; the queue must outlive them all.
    void TearDown() override {
        ASSERT_TRUE(waitFor([&] {
            advance(0.5);
            return std::all_of(made.begin(), made.end(), [](const auto& weak) { return weak.expired(); });
        }));
    }
    std::vector<std::weak_ptr<USBRequestListener>> made;
    void watch(const std::shared_ptr<USBRequestListener>& run) {
        run->onFinished = [this] { events.push_back("finished"); };
        run->onExit = [this](int status) { events.push_back("exit " + std::to_string(status)); };
        run->onBaseReady = [this] { events.push_back("base-ready"); };
        run->onRequest = [this](const USBSessionRequest& request) {
            events.push_back("request " + std::string(wire(request.mode)) + " " + request.tap.value_or("-") + " " +
                             std::to_string(request.sentTenths.value_or(-1)));
        };
    }
    bool finished() {
        return waitFor([&] { return std::find(events.begin(), events.end(), "finished") != events.end(); });
    }
    std::string tool;
    std::vector<std::string> events;
};

TEST_F(ListenerRun, ReportsBaseReadyThenTheFirstRequestOnly) {
    write("lines",
          "QVUSB alive\nQVUSB listening\nQVUSB base-ready\nQVUSB request mode=2 tap=0000abcd sent=17\n"
          "QVUSB request mode=1\n");
    auto run = listener();
    run->start();
    ASSERT_TRUE(finished());
    EXPECT_EQ(read("runs"), "listen --device-id " + id + " --parent-lifetime-stdin\n");
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], "base-ready");
    EXPECT_EQ(events[1], "request " + std::string(wire(AndroidSessionMode::externalDisplay)) + " 0000abcd 17");
    EXPECT_EQ(events[2], "finished");
    EXPECT_EQ(events[3], "exit 0");
}

// A signal the app handles can interrupt the reader's wait for the tool's output: it waits again,
// and the lines after it still arrive.
TEST_F(ListenerRun, ASignalThatInterruptsTheReadersWaitLosesNoLine) {
    write("lines", "QVUSB alive\nQVUSB listening\n");
    write("behave", "await");
    write("after", "QVUSB base-ready\nQVUSB request mode=2 tap=0000abcd sent=17\n");
    const test::HandledSignal handled;
    auto run = listener();
    run->start();
    ASSERT_TRUE(waitFor([&] { return lines("runs") == 1; }));
    test::interruptEveryThread();
    write("go", "");
    ASSERT_TRUE(finished());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "base-ready");
    EXPECT_EQ(events[1], "request " + std::string(wire(AndroidSessionMode::externalDisplay)) + " 0000abcd 17");
}

TEST_F(ListenerRun, StopClosesTheLifetimeAndRunsEveryCompletionOnce) {
    write("behave", "lifetime");
    auto run = listener();
    run->start();
    ASSERT_TRUE(waitFor([&] { return lines("runs") == 1; }));
    std::vector<int> completions;
    run->stop([&] { completions.push_back(1); });
    run->stop([&] { completions.push_back(2); });
    ASSERT_TRUE(finished());
    main.runFor(0.1);
    EXPECT_EQ(completions, (std::vector<int>{1, 2}));
    EXPECT_EQ(events, std::vector<std::string>{"finished"});  // no onExit after a stop
}

TEST_F(ListenerRun, NeverStartedOrUnlaunchableRunsFinishAtOnce) {
    auto run = listener();
    bool completed = false;
    run->stop([&] { completed = true; });
    EXPECT_TRUE(completed);
    EXPECT_EQ(events, std::vector<std::string>{"finished"});

    auto options_ = options();
    options_.executable = (folder / "absent").string();
    auto missing = USBRequestListener::listen(id, options_);
    EXPECT_THROW(missing->start(), std::system_error);
    completed = false;
    missing->stop([&] { completed = true; });
    EXPECT_TRUE(completed);
}

TEST_F(ListenerRun, AnErrorStreamHeldOpenFinishesOneSecondAfterTheExit) {
    write("behave", "holdopen");
    write("exit", "3");
    auto run = listener();
    run->start();
    ASSERT_TRUE(waitFor([&] { return lines("runs") == 1; }));
    main.runFor(0.3);
    EXPECT_TRUE(events.empty());
    advance(1.0);
    ASSERT_TRUE(finished());
    EXPECT_EQ(events, (std::vector<std::string>{"finished", "exit 3"}));
}

TEST_F(ListenerRun, AToolThatIgnoresTermIsKilled) {
    write("behave", "ignore");
    auto run = listener();
    run->start();
    ASSERT_TRUE(waitFor([&] { return lines("runs") == 1; }));
    main.runFor(0.2);
    bool completed = false;
    run->stop([&] { completed = true; });
    main.runFor(0.3);
    EXPECT_FALSE(completed);
    advance(2.0);
    ASSERT_TRUE(waitFor([&] { return completed; }));
}

// A tool that said it was alive and then went silent is killed by the listener's watchdog, and the
// run ends with the kill (its status the signal).
TEST_F(ListenerRun, ASilentToolIsKilledByTheWatchdog) {
    write("lines", "QVUSB alive\nQVUSB listening\n");
    write("behave", "hang");
    auto hurried = options();
    hurried.watchdogTimeout = 0.3;
    auto run = USBRequestListener::listen(id, hurried);
    watch(run);
    made.push_back(run);
    run->start();
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; }, 10));
    EXPECT_EQ(events, (std::vector<std::string>{"finished", "exit " + std::to_string(SIGKILL)}));
}

TEST_F(ListenerRun, BaseRunWritesItsTokensAndReadsTheDecline) {
    write("lines",
          "QVUSB connected mode=6\nQVUSB base-declined reason=none\nQVUSB error base-declined\nQVUSB disconnected\n");
    write("exit", "1");
    Bytes tokens(64, 0x5A);
    for (bool pairing : {false, true}) {
        SCOPED_TRACE(pairing);
        events.clear();
        std::remove((folder / "runs").c_str());
        auto run = USBRequestListener::base(id, {"--control-port", "5000", "--camera-port", "5001"}, tokens, pairing,
                                            options());
        watch(run);
        made.push_back(run);
        EXPECT_EQ(run->kind(), pairing ? USBRequestListener::Kind::pairing : USBRequestListener::Kind::base);
        EXPECT_FALSE(run->baseRanFor());
        run->start();
        EXPECT_TRUE(run->tokensWiped());
        ASSERT_TRUE(finished());
        EXPECT_EQ(read("runs"), "stream --mode 6 --port 0 --device-id " + id +
                                    " --pair-base-stdin --control-port 5000 --camera-port 5001\n");
        std::string expected;
        for (int i = 0; i < 64; ++i) expected += "5a";
        EXPECT_EQ(read("stdin"), expected);
        EXPECT_TRUE(run->baseDeclined);
        EXPECT_FALSE(run->baseDeclineReason);  // "none" is no decline
        ASSERT_TRUE(run->baseConnectedAt);
        EXPECT_NEAR(*run->baseRanFor(*run->baseConnectedAt + 4), 4.0, 1e-9);
        EXPECT_EQ(events.back(), "exit 1");
    }
}

// The pool over the same stand-in.
class ListenerPool : public ListenerRun {
protected:
    std::shared_ptr<USBRequestListenerPool> pool() {
        auto pool = USBRequestListenerPool::create(&main);
        pool->makeListener = [this](const std::string& device) {
            auto run = USBRequestListener::listen(device, options());
            made.push_back(run);
            return run;
        };
        pool->record = [this](const std::string& line) { records.push_back(line); };
        pool->wanted = [this] { return wanted; };
        return pool;
    }
    std::set<std::string> wanted{id};
    std::vector<std::string> records;
};

TEST_F(ListenerPool, FailedListenRunsBackOffAndARequestResetsTheWait) {
    write("exit", "1");
    auto p = pool();
    p->reconcile();
    for (double wait : {3.0, 6.0, 12.0}) {
        SCOPED_TRACE(wait);
        ASSERT_TRUE(waitFor([&] { return p->parked().contains(id); }));
        const int before = lines("runs");
        EXPECT_TRUE(p->listeningIDs().empty());
        advance(wait - 0.01);
        main.runFor(0.1);
        EXPECT_EQ(lines("runs"), before);
        advance(0.01);
        ASSERT_TRUE(waitFor([&] { return lines("runs") == before + 1; }));
    }
    EXPECT_EQ(std::count(records.begin(), records.end(), "listener retry"), 3);

    // A request from the device resets the next wait to the first delay.
    ASSERT_TRUE(waitFor([&] { return p->parked().contains(id); }));
    write("lines", "QVUSB request mode=1\n");
    bool requested = false;
    p->onRequest = [&](const std::string& device, const USBSessionRequest&) { requested = device == id; };
    advance(24);
    ASSERT_TRUE(waitFor([&] { return requested && p->parked().contains(id); }));
    const int before = lines("runs");
    advance(3.0);
    ASSERT_TRUE(waitFor([&] { return lines("runs") == before + 1; }));
    p->stopAll();
}

TEST_F(ListenerPool, NoAccessoryRetriesAreCapped) {
    write("exit", "3");
    auto p = pool();
    p->reconcile();
    for (double wait : {3.0, 5.0, 5.0}) {
        ASSERT_TRUE(waitFor([&] { return p->parked().contains(id); }));
        const int before = lines("runs");
        advance(wait - 0.01);
        main.runFor(0.05);
        EXPECT_EQ(lines("runs"), before) << wait;
        advance(0.01);
        ASSERT_TRUE(waitFor([&] { return lines("runs") == before + 1; })) << wait;
    }
    EXPECT_EQ(records.front(), "listener retry unavailable");
    // A cable given back by its session re-arms the parked listener at once, without its wait, and says so.
    ASSERT_TRUE(waitFor([&] { return p->parked().contains(id); }));
    const int beforeRelease = lines("runs");
    p->cableReleased(id);
    EXPECT_EQ(std::count(records.begin(), records.end(), "listener re-armed after session"), 1);
    EXPECT_FALSE(p->parked().contains(id));
    ASSERT_TRUE(waitFor([&] { return lines("runs") == beforeRelease + 1; }));
    // After a device change the pending retry finds no token.
    ASSERT_TRUE(waitFor([&] { return p->parked().contains(id); }));
    wanted.clear();
    p->devicesChanged();
    advance(10);
    main.runFor(0.1);
    EXPECT_TRUE(p->listeningIDs().empty());
}

TEST_F(ListenerPool, SwitchesShapeOnlyAfterTheOldRunFinished) {
    // Run 1: the listen run, until its lifetime closes; run 2: a base run that ends at once; run 3: a
    // base run that stays until it is killed.
    write("behave.1", "lifetime");
    write("behave.3", "ignore");
    auto kind = USBRequestListener::Kind::listen;
    auto p = pool();
    p->kind = [&](const std::string&) { return kind; };
    int bases = 0;
    p->makeBase = [&](const std::string& device) {
        ++bases;
        auto run = USBRequestListener::base(device, {"--control-port", "5000"}, Bytes(32, 1), false, options());
        made.push_back(run);
        return run;
    };
    std::vector<std::string> exitedBases;
    p->baseExited = [&](const std::string& device, const auto&) { exitedBases.push_back(device); };
    p->reconcile();
    ASSERT_TRUE(waitFor([&] { return lines("runs") == 1; }));
    kind = USBRequestListener::Kind::base;
    p->reconcile();
    EXPECT_TRUE(p->listeningIDs().empty());
    EXPECT_EQ(p->switching().size(), 1u);
    EXPECT_EQ(bases, 0);
    // The base run is made only once the listen run has finished; it ends on its own, the model
    // hears of it, and the pool starts the next one.
    ASSERT_TRUE(waitFor([&] { return exitedBases.size() == 1 && bases == 2; }));
    EXPECT_TRUE(p->switching().empty());
    EXPECT_EQ(p->listeningIDs(), std::set<std::string>{id});
    ASSERT_TRUE(waitFor([&] { return lines("runs") == 3; }));
    main.runFor(0.2);
    // A base run the pool stops never reaches baseExited.
    wanted.clear();
    p->reconcile();
    advance(2.0);
    main.runFor(0.3);
    EXPECT_EQ(exitedBases.size(), 1u);
    EXPECT_EQ(bases, 2);
}

TEST_F(ListenerPool, MissingBaseFallsBackToListenOnce) {
    write("behave", "lifetime");
    auto p = pool();
    p->kind = [](const std::string&) { return USBRequestListener::Kind::base; };
    p->reconcile();
    p->reconcile();
    EXPECT_EQ(records, std::vector<std::string>{"base link unavailable"});
    EXPECT_TRUE(p->baseUnavailable().contains(id));
    EXPECT_EQ(p->listeners().at(id)->kind(), USBRequestListener::Kind::listen);
    ASSERT_TRUE(waitFor([&] { return lines("runs") == 1; }));
    p->stopAll();
}

TEST_F(ListenerPool, FreeHoldsEveryStartUntilTheRunsFinished) {
    auto p = pool();
    std::vector<std::string> order;
    p->wanted = [&] {
        order.push_back("wanted");
        return wanted;
    };
    p->free(std::nullopt, [&] { order.push_back("then"); });
    EXPECT_EQ(order, (std::vector<std::string>{"then", "wanted"}));
    p->stopAll();

    write("behave", "lifetime");
    order.clear();
    p->reconcile();
    ASSERT_EQ(p->listeningIDs().size(), 1u);
    bool freed = false;
    p->free(id, [&] { freed = true; });
    EXPECT_EQ(p->holds(), 1);
    EXPECT_TRUE(p->listeningIDs().empty());
    ASSERT_TRUE(waitFor([&] { return freed; }));
    EXPECT_EQ(p->holds(), 0);
    EXPECT_EQ(p->listeningIDs().size(), 1u);  // re-armed by the reconcile after the free
    p->cableReleased(id);
    EXPECT_TRUE(std::find(records.begin(), records.end(), "listener re-armed after session") == records.end());
    p->stopAll();
}

}  // namespace usb_request_listener_test
}  // namespace tandril
