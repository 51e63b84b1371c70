#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/usb/CableSoundTransport.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/net/Socket.h"
#include "support/Interrupts.h"
#include "support/StandardInputAside.h"
#include "support/Wait.h"

namespace tandril {
namespace {

using Reason = CompanionEnd::Reason;

// A lane that hands over one end of a socket pair; the test plays the phone on the other end.
class PairLane : public CableSoundLaneSource {
public:
    PairLane() {
        auto [a, b] = net::socketPair();
        lane = std::move(a);
        phone = std::move(b);
    }
    int take(double until) override {
        ++takes;
        if (!offer) {
            while (uptimeNow() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return -1;
        }
        return lane.release();
    }
    Fd lane, phone;
    bool offer = true;
    std::atomic<int> takes{0};
};

Bytes record(std::uint8_t state, std::string_view words, std::string_view magic = CableSoundTransport::statusMagic) {
    Bytes out(magic.begin(), magic.end());
    out.push_back(state);
    out.push_back(static_cast<std::uint8_t>(words.size()));
    out.insert(out.end(), words.begin(), words.end());
    return out;
}

// The id of this process's thread named `name`, once there is one (0 after ten seconds).
long threadNamed(const std::string& name) {
    long found = 0;
    test::waitUntil([&] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string text;
            if (std::getline(comm, text) && text == name) found = std::stol(task.path().filename().string());
        }
        return found != 0;
    }, 10);
    return found;
}

class SoundLane : public ::testing::Test {
protected:
    void SetUp() override {
        transport = CableSoundTransport::create(lane, &main);
        transport->onWaiting = [this](std::optional<std::string> words) { waits.push_back(words); };
        transport->onEnded = [this](Reason reason, std::optional<std::string> words) {
            ends.emplace_back(reason, words);
        };
    }
    bool settle(const std::function<bool()>& done) { return main.runUntil(done, 20); }
    void send(const Bytes& bytes) { ASSERT_EQ(net::writeAll(lane->phone, bytes, uptimeNow() + 5), net::IoStatus::ok); }
    Bytes receive(int fd, std::size_t count) {
        Bytes out(count);
        EXPECT_EQ(net::readExact(fd, out, uptimeNow() + 5), net::IoStatus::ok);
        return out;
    }
    void startWith(int port = 4000) { transport->start(port, Bytes(32, 0x42)); }

    ManualClock clock;
    MainQueue main{clock};
    std::shared_ptr<PairLane> lane = std::make_shared<PairLane>();
    std::shared_ptr<CableSoundTransport> transport;
    std::vector<std::optional<std::string>> waits;
    std::vector<std::pair<Reason, std::optional<std::string>>> ends;
};

TEST_F(SoundLane, RefusedStartsLeaveTheTransportStartable) {
    transport->start(1023, Bytes(32, 1));
    transport->start(65536, Bytes(32, 1));
    transport->start(4000, Bytes(31, 1));
    transport->start(4000, Bytes(33, 1));
    EXPECT_EQ(lane->takes, 0);
    startWith();
    startWith();  // a second start does nothing
    auto opening = receive(lane->phone.get(), 40);
    EXPECT_EQ(asString(ByteView(opening).first(8)), "QVUSND01");
    EXPECT_EQ(Bytes(opening.begin() + 8, opening.end()), Bytes(32, 0x42));
    EXPECT_EQ(lane->takes, 1);
    transport->stop();
}

TEST_F(SoundLane, StopBeforeStartSilencesEverything) {
    transport->stop();
    startWith();
    main.runFor(0.1);
    EXPECT_EQ(lane->takes, 0);
    EXPECT_TRUE(ends.empty());
}

TEST_F(SoundLane, ALaneThatNeverArrivesEndsWithCable) {
    lane->offer = false;
    transport->laneWait = 0.2;
    startWith();
    ASSERT_TRUE(settle([&] { return !ends.empty(); }));
    EXPECT_EQ(ends[0], std::make_pair(Reason::cable, std::optional<std::string>()));
}

// Before a lane arrives the transport holds no socket: a stop then leaves every other descriptor
// of the process alone, even a connection that sits on descriptor 0.
TEST_F(SoundLane, StopWhileTheLaneIsAwaitedShutsNoOtherSocket) {
    auto [mine, peer] = net::socketPair();
    test::StandardInputAside input(mine.get());
    ASSERT_TRUE(input.ok());

    lane->offer = false;
    transport->laneWait = 0.2;
    startWith();
    ASSERT_TRUE(test::waitUntil([&] { return lane->takes == 1; }));
    transport->stop();

    ASSERT_EQ(net::writeAll(peer, Bytes{5, 6}, uptimeNow() + 5), net::IoStatus::ok);
    EXPECT_EQ(receive(0, 2), (Bytes{5, 6}));
    ASSERT_EQ(net::writeAll(0, Bytes{7}, uptimeNow() + 5), net::IoStatus::ok);
    EXPECT_EQ(receive(peer.get(), 1), (Bytes{7}));
}

TEST_F(SoundLane, BadRecordsEndWithAndroidTooOld) {
    const std::pair<const char*, Bytes> cases[] = {
        {"ready with words", record(1, "x")},
        {"state 5", record(5, "")},
        {"wrong magic", record(2, "", "QVSNDST2")},
        {"241 bytes of words", record(2, std::string(241, 'w'))},
        {"not UTF-8", record(2, "\xc3")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        lane = std::make_shared<PairLane>();
        ends.clear();
        SetUp();
        startWith();
        receive(lane->phone.get(), 40);
        send(bytes);
        ASSERT_TRUE(settle([&] { return !ends.empty(); }));
        EXPECT_EQ(ends[0].first, Reason::androidTooOld);
    }
}

// Words a status record announces must follow within their time: a phone that stops partway
// through them ends the lane as a cable fault, not a wait without end.
TEST_F(SoundLane, WordsThatStopComingEndWithCable) {
    startWith();
    receive(lane->phone.get(), 40);
    Bytes partial = record(2, "Sound is starting");
    partial.resize(partial.size() - 4);
    send(partial);
    ASSERT_TRUE(settle([&] { return !ends.empty(); }));
    EXPECT_EQ(ends[0], std::make_pair(Reason::cable, std::optional<std::string>()));
    EXPECT_TRUE(waits.empty());
}

// A phone that closes the lane, before its first status record or partway through one, ends it as a
// cable fault at once: the status has no deadline of its own, so a closed lane taken for a quiet one
// would wait without end.
TEST_F(SoundLane, ALaneThePhoneClosesEndsWithCable) {
    for (const bool partway : {false, true}) {
        SCOPED_TRACE(partway ? "partway through a record" : "before a record");
        lane = std::make_shared<PairLane>();
        ends.clear();
        SetUp();
        startWith();
        receive(lane->phone.get(), 40);
        if (partway) {
            Bytes header = record(2, "");
            header.resize(5);
            send(header);
        }
        lane->phone.reset();
        const double closed = uptimeNow();
        ASSERT_TRUE(settle([&] { return !ends.empty(); }));
        EXPECT_EQ(ends[0], std::make_pair(Reason::cable, std::optional<std::string>()));
        EXPECT_LT(uptimeNow() - closed, 2.0);
    }
}

TEST_F(SoundLane, EndedRecordCarriesItsWordsIntoTheRefusal) {
    startWith();
    receive(lane->phone.get(), 40);
    send(record(2, std::string(240, 'w')));
    send(record(3, "Sound is in use by a call"));
    ASSERT_TRUE(settle([&] { return !ends.empty(); }));
    EXPECT_EQ(waits, std::vector<std::optional<std::string>>{std::string(240, 'w')});
    EXPECT_EQ(ends[0], std::make_pair(Reason::androidError, std::optional<std::string>("Sound is in use by a call")));
    EXPECT_EQ(transport->refusal, "Sound is in use by a call");
}

TEST_F(SoundLane, AReceiverThatIsNotListeningEndsWithHelperExited) {
    auto listener = net::listenTcp(net::BindAddress::loopback, 0);
    const auto port = net::localPort(listener);
    listener.reset();  // nobody listens there now
    startWith(port);
    receive(lane->phone.get(), 40);
    send(record(1, ""));
    ASSERT_TRUE(settle([&] { return !ends.empty(); }));
    EXPECT_EQ(waits, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(ends[0].first, Reason::helperExited);
}

TEST_F(SoundLane, RelaysBothWaysAndKeepsOneDirectionAfterTheOtherEnds) {
    auto listener = net::listenTcp(net::BindAddress::loopback, 0);
    startWith(net::localPort(listener));
    receive(lane->phone.get(), 40);
    send(record(4, "Turn on sound on Android"));
    send(record(1, ""));
    auto receiver = net::acceptConnection(listener, uptimeNow() + 5);
    ASSERT_TRUE(receiver);
    send(Bytes{1, 2, 3});
    EXPECT_EQ(receive(receiver->get(), 3), (Bytes{1, 2, 3}));
    ASSERT_EQ(net::writeAll(*receiver, Bytes{9, 8}, uptimeNow() + 5), net::IoStatus::ok);
    EXPECT_EQ(receive(lane->phone.get(), 2), (Bytes{9, 8}));

    // The receiver ends its sending side: the phone sees the end, and its sound still flows.
    ::shutdown(receiver->get(), SHUT_WR);
    std::uint8_t byte;
    EXPECT_EQ(::recv(lane->phone.get(), &byte, 1, 0), 0);
    send(Bytes(5000, 7));
    EXPECT_EQ(receive(receiver->get(), 5000), Bytes(5000, 7));
    main.runFor(0.05);
    EXPECT_EQ(waits, (std::vector<std::optional<std::string>>{"Turn on sound on Android", std::nullopt}));

    // A stop while relaying: both sockets are shut down and nothing more is reported.
    transport->stop();
    EXPECT_EQ(::recv(receiver->get(), &byte, 1, 0), 0);
    main.runFor(0.05);
    EXPECT_TRUE(ends.empty());
}

// Descriptors count from 0: with standard input closed, the phone's lane or the connection to the
// helper may be descriptor 0, and a stop while relaying still shuts it down.
TEST_F(SoundLane, AStopWhileRelayingShutsASocketOnDescriptorZero) {
    for (const bool laneOnZero : {true, false}) {
        SCOPED_TRACE(laneOnZero ? "the phone's lane on 0" : "the helper's connection on 0");
        lane = std::make_shared<PairLane>();
        transport = CableSoundTransport::create(lane, &main);
        auto listener = net::listenTcp(net::BindAddress::loopback, 0);
        // Descriptor 0 free for the helper's connection, or the lane's end moved onto it.
        test::StandardInputAside input(laneOnZero ? lane->lane.get() : -1);
        ASSERT_TRUE(input.ok());
        if (laneOnZero) lane->lane = Fd(0);
        startWith(net::localPort(listener));
        receive(lane->phone.get(), 40);
        send(record(1, ""));
        auto receiver = net::acceptConnection(listener, uptimeNow() + 5);
        ASSERT_TRUE(receiver);
        if (!laneOnZero) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            ASSERT_EQ(::getpeername(0, reinterpret_cast<sockaddr*>(&peer), &length), 0)
                << "descriptor 0 is not the helper's connection";
            ASSERT_EQ(ntohs(peer.sin_port), net::localPort(listener));
        }

        transport->stop();
        std::uint8_t byte;
        std::size_t got = 0;
        const Fd& zerosPeer = laneOnZero ? lane->phone : *receiver;
        EXPECT_EQ(net::readSome(zerosPeer, MutableByteView(&byte, 1), uptimeNow() + 5, got), net::IoStatus::closed);
        transport.reset();  // its descriptors closed before standard input comes back
    }
}

// A signal the app handles interrupts the lane's thread in each of its waits: for the phone's
// status, for the helper's listener to take its connect, for bytes to relay and for a receiver
// that reads nothing yet. Each goes on: the helper is reached, and every byte arrives both ways.
TEST_F(SoundLane, ASignalInEachOfItsWaitsEndsNothing) {
    const test::HandledSignal handled;
    auto listener = net::listenTcp(net::BindAddress::loopback, 0, 1);
    std::vector<Fd> held;  // the listener's queue, full: the lane's connect waits for room
    try {
        while (held.size() < 16) held.push_back(net::connectTcp("127.0.0.1", net::localPort(listener), 0.2));
    } catch (const net::NetError&) {
    }
    startWith(net::localPort(listener));
    const long thread = threadNamed("Tandril sound l");
    ASSERT_NE(thread, 0);
    receive(lane->phone.get(), 40);
    ASSERT_TRUE(test::awaitCall(thread, {SYS_poll, SYS_ppoll}));
    test::interruptEveryThread();

    send(record(1, ""));
    ASSERT_TRUE(test::awaitCall(thread, {SYS_connect}));
    test::interruptEveryThread();
    for (std::size_t i = 0; i < held.size(); ++i) ASSERT_TRUE(net::acceptConnection(listener, uptimeNow() + 5));
    auto receiver = net::acceptConnection(listener, uptimeNow() + 10);
    ASSERT_TRUE(receiver) << "the lane gave up on the helper";

    ASSERT_TRUE(test::awaitCall(thread, {SYS_poll, SYS_ppoll}));
    test::interruptEveryThread();
    send(Bytes{1, 2, 3});
    EXPECT_EQ(receive(receiver->get(), 3), (Bytes{1, 2, 3}));

    // The receiver reads nothing while the phone's sound fills its socket.
    Bytes sound(8 << 20);
    for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<std::uint8_t>(i / 4093);
    std::thread phone([&] { send(sound); });
    EXPECT_TRUE(test::awaitCall(thread, {SYS_sendto}));
    test::interruptEveryThread();
    Bytes heard(sound.size());
    EXPECT_EQ(net::readExact(*receiver, heard, uptimeNow() + 20), net::IoStatus::ok);
    phone.join();
    EXPECT_TRUE(heard == sound) << "the sound arrived changed";
    ASSERT_EQ(net::writeAll(*receiver, Bytes{9, 8}, uptimeNow() + 5), net::IoStatus::ok);
    EXPECT_EQ(receive(lane->phone.get(), 2), (Bytes{9, 8}));
    main.runFor(0.05);
    EXPECT_TRUE(ends.empty()) << "the lane ended";
}

}  // namespace
}  // namespace tandril
