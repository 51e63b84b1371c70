#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "FileFailures.h"
#include "app/files/FileTransferCancellation.h"
#include "app/files/FilesSession.h"
#include "control-link/ControlChannel.h"
#include "platform/dispatch/MainQueue.h"
#include "support/OtherUser.h"
#include "support/Strangers.h"
#include "support/TempHome.h"
#include "support/files/FilePhone.h"
#include "support/link/DeviceControlChannel.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FilePhone;

const Bytes controlSecret(32, 0x21);
const std::string fingerprint(64, 'a');

// A desktop control channel to a phone over a socketpair, with a reader that hands every
// "files-" message to the session on the main queue, as the model's dispatcher does.
class FilesSessionTest : public ::testing::Test {
protected:
    ManualClock clock;
    MainQueue main{clock};
    std::shared_ptr<ControlChannel> channel;
    std::optional<test::DeviceControlChannel> device;
    std::shared_ptr<FilesSession> session;
    std::thread reader;
    std::vector<std::pair<std::string, bool>> texts;
    int finished = 0;
    fs::path dir = test::makeTempFolder("files-session");

    void SetUp() override {
        auto [mac, phone] = net::socketPair();
        channel = ControlChannel::create(mac.release(), fingerprint, controlSecret);
        device.emplace(std::move(phone), controlSecret);
    }
    void TearDown() override {
        if (channel) channel->close();
        if (reader.joinable()) reader.join();
        if (channel) channel->finish();
        session.reset();
        main.drain();
        fs::remove_all(dir);
    }

    void make(FilesDirection direction, const fs::path& path, double acceptTimeout = 30,
              std::shared_ptr<FilesCableTransport> cable = nullptr) {
        FilesSession::Environment environment{main, {}, acceptTimeout, acceptTimeout, 120};
        session = FilesSession::create(environment, direction, path, cable ? nullptr : channel, cable);
        session->onState = [this](const std::string& text, bool running) { texts.emplace_back(text, running); };
        session->onFinish = [this] { ++finished; };
        if (cable || reader.joinable()) return;
        reader = std::thread([this, ch = channel] {
            try {
                for (;;) {
                    json message = ch->receive();
                    main.async([this, message, ch] {
                        if (session) session->receive(message, ch);
                    });
                }
            } catch (...) {
            }
        });
    }

    bool waitFinished(double seconds = 20) {
        return main.runUntil([this] { return finished > 0; }, seconds);
    }

    json fromDesktop(const std::string& type) {
        auto m = device->receiveType(type, 10);
        return m ? *m : json();
    }
    // Waits for a message while the main queue runs (the session answers from there).
    std::optional<json> awaitFromDesktop(const std::string& type) {
        auto pending = std::async(std::launch::async, [&] { return device->receiveType(type, 10); });
        main.runUntil([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10);
        return pending.get();
    }
    void toDesktop(json message) {
        json full = session->binding().json();
        for (auto& [k, v] : message.items()) full[k] = v;
        device->send(full);
    }
    FilePhone::Transfer laneTransfer() const {
        FilePhone::Transfer t;
        t.sessionID = session->binding().rawSessionID();
        t.generation = session->binding().generation;
        return t;
    }
    std::string finalText() const { return texts.empty() ? "" : texts.back().first; }
};

void fill(std::uint64_t offset, MutableByteView out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(offset + i);
}

TEST_F(FilesSessionTest, PhoneSendsAFileOverWifi) {
    make(FilesDirection::toMac, dir);
    session->start();
    const json prepare = fromDesktop("files-prepare");
    EXPECT_EQ(prepare["direction"], "android-to-mac");
    EXPECT_TRUE(prepare["offer"].is_null());
    EXPECT_EQ(prepare["requestId"], session->binding().requestID.lower());
    main.drain();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), std::make_pair(std::string("Choose a file on Android (up to 2 minutes)."), true));

    toDesktop({{"type", "files-status"}, {"state", "awaiting-permission"}, {"bytes", 0}, {"code", 0}});
    toDesktop({{"type", "files-ready"}, {"offer", {{"name", "notes.txt"}, {"mime", "text/plain"}, {"size", 300000}}}});
    const std::optional<json> start = awaitFromDesktop("files-start");
    ASSERT_TRUE(start);
    const std::string hex = (*start)["secret"];
    Bytes secret;
    ASSERT_TRUE(fromHex(hex, secret));
    EXPECT_EQ(hex.size(), 64u);

    FilePhone phone(secret);
    std::thread lane([&] {
        if (!phone.connect(static_cast<std::uint16_t>((*start)["port"].get<int>()))) return;
        FilePhone::SendScript script;
        script.name = "notes.txt";
        script.mime = "text/plain";
        (void)phone.sendFile(laneTransfer(), 300'000, fill, script);
    });
    ASSERT_TRUE(waitFinished());
    lane.join();
    EXPECT_EQ(texts.back(), std::make_pair(std::string("Saved notes.txt on this Mac."), false));
    EXPECT_EQ(finished, 1);
    const auto isText = [&](const std::string& t) {
        return std::any_of(texts.begin(), texts.end(), [&](const auto& e) { return e.first == t; });
    };
    EXPECT_TRUE(isText("Open Tandril on Android and choose the file or save location (up to 2 minutes)."));
    EXPECT_TRUE(isText("Connecting the encrypted file transfer\u2026"));
    EXPECT_TRUE(isText("Encrypted connection ready; preparing file\u2026"));
    EXPECT_EQ(fs::file_size(dir / "notes.txt"), 300'000u);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const auto& e) { return !e.second; }), 1);
}

TEST_F(FilesSessionTest, StrangersThatReachTheLaneFirstCostThePhoneNothing) {
    make(FilesDirection::toMac, dir);
    session->start();
    (void)fromDesktop("files-prepare");
    toDesktop({{"type", "files-ready"}, {"offer", {{"name", "notes.txt"}, {"mime", "text/plain"}, {"size", 1000}}}});
    const std::optional<json> start = awaitFromDesktop("files-start");
    ASSERT_TRUE(start);
    Bytes secret;
    ASSERT_TRUE(fromHex((*start)["secret"].get<std::string>(), secret));
    const auto port = static_cast<std::uint16_t>((*start)["port"].get<int>());

    bool strangersRefused = false;
    FilePhone::SendResult sent;
    // A lane that closes early refuses the next connection (a thrown error here).
    std::thread lane([&] {
        try {
            {
                // Bytes that are no hello at all, then a peer that does not know the secret and
                // stays connected.
                FilePhone garbage(secret);
                const std::string request = "GET / HTTP/1.1\r\n\r\n";
                (void)garbage.connect(port, Bytes(request.begin(), request.end()));
            }
            FilePhone stranger(Bytes(32, 0x5a));
            strangersRefused = !stranger.connect(port);
            FilePhone phone(secret);
            if (!phone.connect(port)) return;
            FilePhone::SendScript script;
            script.name = "notes.txt";
            script.mime = "text/plain";
            sent = phone.sendFile(laneTransfer(), 1000, fill, script);
        } catch (const std::exception& error) {
            sent.failure = error.what();
        }
    });
    const bool done = waitFinished();
    lane.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(strangersRefused);
    EXPECT_TRUE(sent.ok) << sent.failure;
    EXPECT_EQ(finalText(), "Saved notes.txt on this Mac.");
    EXPECT_EQ(fs::file_size(dir / "notes.txt"), 1000u);
}

TEST_F(FilesSessionTest, ThePhoneGetsThroughBehindFiftySilentAndFiftySlowStrangersWithinTwoSeconds) {
    make(FilesDirection::toMac, dir);
    session->start();
    (void)fromDesktop("files-prepare");
    toDesktop({{"type", "files-ready"}, {"offer", {{"name", "notes.txt"}, {"mime", "text/plain"}, {"size", 1000}}}});
    const std::optional<json> start = awaitFromDesktop("files-start");
    ASSERT_TRUE(start);
    Bytes secret;
    ASSERT_TRUE(fromHex((*start)["secret"].get<std::string>(), secret));
    const auto port = static_cast<std::uint16_t>((*start)["port"].get<int>());

    test::Strangers crowd(port, {.silent = 50, .slow = 50, .mode = 4});
    ASSERT_EQ(crowd.connected(), 100);
    Seconds took = -1;
    FilePhone::SendResult sent;
    std::thread lane([&] {
        FilePhone phone(secret);
        const Seconds connecting = uptimeNow();
        if (!phone.connect(port)) return;
        took = uptimeNow() - connecting;
        FilePhone::SendScript script;
        script.name = "notes.txt";
        script.mime = "text/plain";
        sent = phone.sendFile(laneTransfer(), 1000, fill, script);
    });
    const bool done = waitFinished();
    lane.join();
    ASSERT_TRUE(done);
    std::printf("file lane: phone behind 50 silent + 50 slow strangers in %.3f s\n", took);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 2.0);
    EXPECT_TRUE(sent.ok) << sent.failure;
    EXPECT_EQ(finalText(), "Saved notes.txt on this Mac.");
}

TEST_F(FilesSessionTest, DesktopSendsAFileAndRefusesChangedDetails) {
    std::ofstream(dir / "report.pdf") << std::string(5000, 'r');
    make(FilesDirection::toAndroid, dir / "report.pdf");
    session->start();
    const json prepare = fromDesktop("files-prepare");
    EXPECT_EQ(prepare["offer"], (json{{"name", "report.pdf"}, {"mime", "application/pdf"}, {"size", 5000}}));
    // Only the size differs: invalid details, answered with reason 3.
    toDesktop({{"type", "files-ready"}, {"offer", {{"name", "report.pdf"}, {"mime", "application/pdf"}, {"size", 5001}}}});
    const auto cancel = awaitFromDesktop("files-cancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ((*cancel)["reason"], 3);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(finalText(), "Android sent invalid file session details.");
}

TEST_F(FilesSessionTest, DesktopSendsAFileToThePhone) {
    std::ofstream(dir / "song.xyzunknown") << std::string(70'000, 's');
    make(FilesDirection::toAndroid, dir / "song.xyzunknown");
    session->start();
    const json prepare = fromDesktop("files-prepare");
    EXPECT_EQ(prepare["offer"]["mime"], "application/octet-stream");
    toDesktop({{"type", "files-ready"}, {"offer", prepare["offer"]}});
    const std::optional<json> start = awaitFromDesktop("files-start");
    ASSERT_TRUE(start);
    Bytes secret;
    ASSERT_TRUE(fromHex((*start)["secret"].get<std::string>(), secret));
    FilePhone phone(secret);
    FilePhone::ReceiveResult got;
    std::thread lane([&] {
        if (phone.connect(static_cast<std::uint16_t>((*start)["port"].get<int>()))) got = phone.receiveFile(laneTransfer());
    });
    ASSERT_TRUE(waitFinished());
    lane.join();
    EXPECT_TRUE(got.ok) << got.failure;
    EXPECT_EQ(got.bytes, 70'000u);
    EXPECT_EQ(finalText(), "Saved song.xyzunknown on Android.");
}

TEST_F(FilesSessionTest, OversizedFileNeverStartsAndNothingIsSent) {
    const int fd = ::open((dir / "huge.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(FileWire::maxFile + 1)), 0);
    ::close(fd);
    make(FilesDirection::toAndroid, dir / "huge.bin");
    EXPECT_EQ(test::failureOf([&] { session->start(); }).code(), 3);
    EXPECT_EQ(finalText(),
              "File transfer could not start: The file size changed or exceeds this build\u2019s 1 GiB limit or destination space.");
    EXPECT_FALSE(device->receive(0.3));
    // Ended: a second start is refused without a word.
    texts.clear();
    EXPECT_EQ(test::failureOf([&] { session->start(); }), FileTransferFailure());
    EXPECT_TRUE(texts.empty());
}

// The limit itself is allowed: a file of exactly 1 GiB is offered to the phone at its size.
TEST_F(FilesSessionTest, AFileOfExactlyTheLimitIsOffered) {
    const int fd = ::open((dir / "limit.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(FileWire::maxFile)), 0);
    ::close(fd);
    make(FilesDirection::toAndroid, dir / "limit.bin");
    ASSERT_EQ(test::failureOf([&] { session->start(); }).code(), 0);
    const json prepare = fromDesktop("files-prepare");
    EXPECT_EQ(prepare["offer"]["size"], FileWire::maxFile);
}

TEST_F(FilesSessionTest, NoAnswerWithinTwoMinutesCancelsWithReasonFour) {
    make(FilesDirection::toMac, dir);
    session->start();
    (void)fromDesktop("files-prepare");
    clock.advance(119);
    main.drain();
    EXPECT_EQ(finished, 0);
    clock.advance(1);
    main.drain();
    EXPECT_EQ(fromDesktop("files-cancel")["reason"], 4);
    EXPECT_EQ(finalText(), "Android file selection timed out. Try again.");
    EXPECT_EQ(finished, 1);
}

TEST_F(FilesSessionTest, ForeignMessagesAreIgnoredAndPhoneStatusEndsTheSession) {
    make(FilesDirection::toMac, dir);
    session->start();
    (void)fromDesktop("files-prepare");
    json other = session->binding().json();
    other["generation"] = session->binding().generation == 1 ? 2 : 1;
    other["type"] = "files-cancel";
    other["reason"] = 1;
    device->send(other);
    // The same message on another channel object with the same fingerprint.
    auto [a, b] = net::socketPair();
    auto stranger = ControlChannel::create(a.release(), fingerprint, controlSecret);
    json cancel = session->binding().json();
    cancel["type"] = "files-cancel";
    cancel["reason"] = 2;
    session->receive(cancel, stranger);
    main.runFor(0.2);
    EXPECT_EQ(finished, 0);
    toDesktop({{"type", "files-status"}, {"state", "error"}, {"bytes", 0}, {"code", 6}});
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(finalText(), "Android could not finish: A file with that name already exists. Choose another folder.");
    EXPECT_FALSE(device->receiveType("files-cancel", 0.3));  // the phone's own end is not answered
    stranger->close();
    stranger->finish();
}

TEST_F(FilesSessionTest, CancelWhileWaitingAndNoConnectionInTime) {
    make(FilesDirection::toMac, dir, 1);
    session->start();
    (void)fromDesktop("files-prepare");
    toDesktop({{"type", "files-ready"}, {"offer", {{"name", "a.bin"}, {"mime", ""}, {"size", 1}}}});
    // Nobody connects to the lane.
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(finalText(), "File transfer failed: Check Android, the selected file and the connection, then try again.");

    finished = 0;
    texts.clear();
    session.reset();
    channel->close();
    reader.join();
    channel->finish();
    auto [mac, phone] = net::socketPair();
    channel = ControlChannel::create(mac.release(), fingerprint, controlSecret);
    device.emplace(std::move(phone), controlSecret);
    make(FilesDirection::toMac, dir);
    session->start();
    (void)fromDesktop("files-prepare");
    session->cancel();
    EXPECT_EQ(fromDesktop("files-cancel")["reason"], 1);
    EXPECT_EQ(finalText(), "File transfer cancelled. Any file already saved is kept.");
    EXPECT_EQ(finished, 1);
    session->cancel();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(device->receiveType("files-cancel", 0.3));
}

// A person who stops while the encrypted lane is still being connected is told it is stopping, and
// the session ends at once with the stop's words, not when nobody has come in time.
TEST_F(FilesSessionTest, AStopWhileTheLaneConnectsEndsAtOnceWithTheStopsWords) {
    make(FilesDirection::toMac, dir);
    session->start();
    (void)fromDesktop("files-prepare");
    toDesktop({{"type", "files-ready"}, {"offer", {{"name", "a.bin"}, {"mime", ""}, {"size", 1}}}});
    ASSERT_TRUE(awaitFromDesktop("files-start"));
    const auto started = std::chrono::steady_clock::now();
    session->cancel();
    EXPECT_EQ(finalText(), "Stopping file transfer\u2026");
    EXPECT_EQ(finished, 0);
    ASSERT_TRUE(waitFinished(20));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(finalText(), "File transfer cancelled. Any file already saved is kept.");
    EXPECT_EQ(fromDesktop("files-cancel")["reason"], 1);
}

// A stop while the file is arriving ends the transfer at once, though the phone has gone quiet in
// the middle of the file, and nothing of it is kept.
TEST_F(FilesSessionTest, AStopWhileAFileArrivesEndsAtOnceAndKeepsNothing) {
    make(FilesDirection::toMac, dir);
    session->start();
    (void)fromDesktop("files-prepare");
    toDesktop({{"type", "files-ready"}, {"offer", {{"name", "notes.txt"}, {"mime", "text/plain"}, {"size", 300000}}}});
    const std::optional<json> start = awaitFromDesktop("files-start");
    ASSERT_TRUE(start);
    Bytes secret;
    ASSERT_TRUE(fromHex((*start)["secret"].get<std::string>(), secret));
    FilePhone phone(secret);
    std::promise<void> resume;
    std::shared_future<void> resumed = resume.get_future().share();
    std::thread lane([&, resumed] {
        if (!phone.connect(static_cast<std::uint16_t>((*start)["port"].get<int>()))) return;
        FilePhone::SendScript script;
        script.name = "notes.txt";
        script.mime = "text/plain";
        (void)phone.sendFile(laneTransfer(), 300'000, [resumed](std::uint64_t offset, MutableByteView out) {
            if (offset >= 100'000) resumed.wait();  // the phone stalls halfway
            fill(offset, out);
        }, script);
    });
    const auto arriving = [&] {
        return std::any_of(texts.begin(), texts.end(), [](const auto& e) { return e.first.rfind("Transferring", 0) == 0; });
    };
    const bool began = main.runUntil(arriving, 20);
    if (began) {
        const auto stopped = std::chrono::steady_clock::now();
        session->cancel();
        EXPECT_TRUE(waitFinished(10)) << "the stop waited for the silent phone";
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
        EXPECT_EQ(finalText(), "File transfer cancelled. Any file already saved is kept.");
        EXPECT_TRUE(fs::is_empty(dir)) << "a part of the stopped file was left";
    }
    resume.set_value();
    phone.close();
    lane.join();
    ASSERT_TRUE(began) << "the file never began to arrive";
}

// The phone ending a request, by a cancel or by its status, ends it here with the phone's reason,
// and is not answered with a cancel of this side's own.
TEST_F(FilesSessionTest, ThePhoneEndingARequestEndsItWithThePhonesReason) {
    struct Case {
        json message;
        const char* told;
    };
    const std::vector<Case> cases{
        {{{"type", "files-cancel"}, {"reason", 1}}, "File request cancelled on Android."},
        {{{"type", "files-status"}, {"state", "cancelled"}, {"bytes", 0}, {"code", 0}}, "File request cancelled on Android."},
        {{{"type", "files-status"}, {"state", "error"}, {"bytes", 0}, {"code", 2}},
         "Android could not finish: File access was declined or the selected details changed."},
        {{{"type", "files-status"}, {"state", "error"}, {"bytes", 0}, {"code", 3}},
         "Android could not finish: The file size changed or exceeds this build\u2019s 1 GiB limit or destination space."},
        {{{"type", "files-status"}, {"state", "error"}, {"bytes", 0}, {"code", 5}},
         "Android could not finish: File verification did not match. Nothing unverified was saved."},
        {{{"type", "files-status"}, {"state", "error"}, {"bytes", 0}, {"code", 7}}, "Android could not finish: The request was cancelled."},
        {{{"type", "files-status"}, {"state", "error"}, {"bytes", 0}, {"code", 8}},
         "Android could not finish: This transfer needs a larger-file protocol update."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.dump());
        finished = 0;
        texts.clear();
        make(FilesDirection::toMac, dir);
        session->start();
        (void)fromDesktop("files-prepare");
        toDesktop(c.message);
        ASSERT_TRUE(waitFinished());
        EXPECT_EQ(finalText(), c.told);
        EXPECT_FALSE(device->receiveType("files-cancel", 0.1));
    }
}

class RecordingCable final : public FilesCableTransport {
public:
    std::function<void(const std::string&)> onChange;
    std::function<void()> onFailure;
    std::uint16_t port = 0;
    Bytes secret;
    std::string bootstrap;
    int ready = 0, authenticatedCount = 0, shutdowns = 0, drains = 0;
    void setFilesCallbacks(std::function<void(const std::string&)> change, std::function<void()> failure) override {
        onChange = std::move(change);
        onFailure = std::move(failure);
    }
    void armFiles(std::uint16_t p, const PairingSecret& s, const std::string& b) override {
        port = p;
        secret.assign(s.bytes().begin(), s.bytes().end());
        bootstrap = b;
    }
    void listenerReady() override { ++ready; }
    void authenticated() override { ++authenticatedCount; }
    void shutdown() override { ++shutdowns; }
    void finishAfterTransfer() override { ++drains; }
};

TEST_F(FilesSessionTest, CableRouteArmsTheToolAndRunsAtOnce) {
    auto cable = std::make_shared<RecordingCable>();
    make(FilesDirection::toMac, dir, 30, cable);
    session->start();
    EXPECT_EQ(cable->ready, 1);
    const json record = json::parse(cable->bootstrap);
    EXPECT_EQ(record["version"], 1);
    EXPECT_EQ(record["direction"], "android-to-mac");
    EXPECT_TRUE(record["offer"].is_null());
    EXPECT_EQ(cable->bootstrap.find(' '), std::string::npos);
    cable->onChange("Cable: waiting for Android");
    FilePhone phone(cable->secret);
    std::thread lane([&] {
        if (phone.connect(cable->port)) (void)phone.sendFile(laneTransfer(), 1000, fill);
    });
    ASSERT_TRUE(waitFinished());
    lane.join();
    EXPECT_EQ(finalText(), "Saved photo.jpg on this Mac.");
    EXPECT_EQ(cable->authenticatedCount, 1);
    // Done: the run carries the last packets on before it stops, rather than being stopped.
    EXPECT_EQ(cable->drains, 1);
    EXPECT_EQ(cable->shutdowns, 0);
    EXPECT_EQ(texts.front().first, "Cable: waiting for Android");
    // A word from the cable after the end changes nothing shown.
    const auto shown = texts;
    cable->onChange("Cable: waiting for Android");
    EXPECT_EQ(texts, shown);
}

// The cable's loopback port is reached by every user of the computer: another user's connections are
// closed at once, before the lane admission gives them a place, and the phone's transfer runs.
TEST_F(FilesSessionTest, AnotherUserOfTheComputerIsClosedAtOnceOnTheCableLane) {
    auto cable = std::make_shared<RecordingCable>();
    make(FilesDirection::toMac, dir, 30, cable);
    session->start();
    test::OtherUser stranger(cable->port, {.reconnect = true});
    ASSERT_TRUE(stranger.awaitClosed(3, 2)) << "each of the stranger's connections is closed at once";
    FilePhone phone(cable->secret);
    std::thread lane([&] {
        if (phone.connect(cable->port)) (void)phone.sendFile(laneTransfer(), 1000, fill);
    });
    ASSERT_TRUE(waitFinished());
    lane.join();
    EXPECT_EQ(finalText(), "Saved photo.jpg on this Mac.");
}

// A window on the cable's loopback listener in which nobody proved the secret ends with what the
// peers (this user's own) did: a phone holding another secret refuses the server's proof and hangs
// up, a peer of another lane sends another hello. On a network listener anyone may have been that
// peer: the window ends as one nobody came to.
TEST(FilesListenerWindow, EndsWithWhatThePeersThatFailedDidOnlyOnTheCable) {
    const Bytes secret(32, 0x42);
    struct Case {
        const char* name;
        std::function<void(std::uint16_t port)> peer;
        int code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"nobody", [](std::uint16_t) {}, 4, "Connection timed out"},
        {"a phone with another secret",
         [](std::uint16_t port) {
             FilePhone phone(Bytes(32, 0x43));
             EXPECT_FALSE(phone.connect(port));
         },
         9, "Authentication failed"},
        {"a hello of another lane",
         [](std::uint16_t port) {
             Bytes mirror{'Q', 'V', 'S', '1', 1, 1};
             mirror.resize(38, 7);
             // Held until the listener turns it away: a peer already gone has no owner to name.
             auto socket = net::connectTcp("127.0.0.1", port);
             ASSERT_EQ(net::writeAll(socket, mirror, uptimeNow() + 5), net::IoStatus::ok);
             Bytes reply(1);
             EXPECT_NE(net::readExact(socket, reply, uptimeNow() + 10), net::IoStatus::ok);
         },
         9, "Files authentication required"},
    };
    for (const bool cable : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (cable ? " on the cable" : " on the network"));
            FilesListener listener(cable);
            FileTransferCancellation cancellation;
            std::thread peer([&] { c.peer(listener.port()); });
            const auto failure = test::failureOf([&] { listener.accept(PairingSecret(secret), 1.0, cancellation); });
            peer.join();
            EXPECT_EQ(failure.code(), cable ? c.code : 4);
            EXPECT_STREQ(failure.what(), cable ? c.text : "Connection timed out");
        }
    }
}

TEST(FilesSessionTexts, ProgressSafeSentencesAndTypes) {
    using Phase = FileTransferProgress::Phase;
    EXPECT_EQ(FilesSession::progressText({Phase::transferring, 0, std::nullopt}).rfind("Transferring \u00B7 ", 0), 0u);
    EXPECT_NE(FilesSession::progressText({Phase::transferring, 1, 2}).find(" of "), std::string::npos);
    EXPECT_EQ(FilesSession::progressText({Phase::saved, 1, 2}).rfind("File saved \u00B7 ", 0), 0u);
    // Sizes in decimal units with one figure after the point, whatever the locale's point.
    const struct {
        FileTransferProgress progress;
        const char* pattern;
    } sized[] = {
        {{Phase::transferring, 1'536'000, 2'540'000}, "Transferring \u00B7 1[.,]5 MB of 2[.,]5 MB"},
        {{Phase::transferring, 1'250, std::nullopt}, "Transferring \u00B7 1[.,]3 kB"},
        {{Phase::verifying, 3'460'000'000, std::nullopt}, "Verifying file \u00B7 3[.,]5 GB"},
        {{Phase::saving, 999, std::nullopt}, "Saving verified file \u00B7 999 bytes"},
        {{Phase::saved, 1'000'000, std::nullopt}, "File saved \u00B7 1[.,]0 MB"},
    };
    for (const auto& c : sized) {
        const auto text = FilesSession::progressText(c.progress);
        EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << text;
    }
    EXPECT_EQ(FilesSession::safeError(FileTransferFailure(9, "secret detail")),
              "Check Android, the selected file and the connection, then try again.");
    EXPECT_EQ(FilesSession::safeError(std::make_exception_ptr(std::runtime_error("x"))),
              "Check the selected file, destination and connection.");
    EXPECT_EQ(FilesSession::mimeType("a.png"), "image/png");
    EXPECT_EQ(FilesSession::mimeType("a"), "application/octet-stream");
}

}  // namespace
}  // namespace tandril
