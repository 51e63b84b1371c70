// The session server in this process: what each device frame does to the display, the sound, the
// input path, the clipboard and the status lines.
#include <condition_variable>
#include <mutex>
#include <gtest/gtest.h>

#include <thread>

#include "ServerFixture.h"
#include "support/Wait.h"

using namespace tandril;
using namespace tandril::test;

namespace {

Bytes lockState(std::uint8_t code) { return Bytes{0x77, 0x01, code}; }

}  // namespace

using MirrorServerMedia = ServerFixture;

TEST_F(MirrorServerMedia, StreamFramesReachTheDisplayAndBadOnesOnlyShowAText) {
    startServer();
    connectDevice();
    sendAndSettle(MirrorDevice::streamConfiguration(1080, 2400));
    EXPECT_EQ(video->configured, (std::vector<std::pair<int, int>>{{1080, 2400}}));
    EXPECT_EQ(dimensions, (std::vector<std::pair<int, int>>{{1080, 2400}}));
    EXPECT_TRUE(hasStatus("Receiving 1080 × 2400 H.264"));

    const Bytes annexB{0x00, 0x00, 0x00, 0x01, 0x65, 0x88};
    sendAndSettle(MirrorDevice::accessUnit(1234567, annexB));
    Bytes oneByte = MirrorDevice::accessUnit(9, Bytes{0x42});  // 11 bytes: one byte of data
    sendAndSettle(oneByte);
    sendAndSettle(Bytes(10, 0x02));  // too short: ignored without a word
    ASSERT_EQ(video->units.size(), 2u);
    EXPECT_EQ(video->units[0], (std::pair<Bytes, std::uint64_t>{annexB, 1234567}));
    EXPECT_EQ(video->units[1].first, Bytes{0x42});

    const std::pair<Bytes, std::string> texts[] = {
        {Bytes{0x01, 0x04, 0x38, 0x09, 0x60, 0x02}, "Unsupported stream format"},
        {Bytes{0x01, 0x00, 0x00, 0x09, 0x60, 0x01}, "Invalid stream dimensions"},
        {Bytes{0x01, 0x04, 0x38, 0x00, 0x00, 0x01}, "Invalid stream dimensions"},
        {Bytes{0x76, 0x01}, "Unknown frame type: 118"},
        {Bytes{0x7B, 0x01, 0x01, 0x02}, "Unknown frame type: 123"},
        {Bytes{0x03}, "Screen capture ended"},
    };
    for (const auto& [frame, text] : texts) {
        statusTexts.clear();
        const int resetsBefore = [&] { std::lock_guard g(video->mutex); return video->resets; }();
        sendAndSettle(frame);
        EXPECT_TRUE(hasStatus(text)) << text;
        std::lock_guard g(video->mutex);
        // Only the capture's end clears the display for the next stream.
        EXPECT_EQ(video->resets - resetsBefore, frame[0] == 0x03 ? 1 : 0) << text;
    }
    EXPECT_EQ(video->configured.size(), 1u) << "a refused configuration reached the display";
    // An empty plaintext passes through and reading goes on (settle proves it).
    sendAndSettle(Bytes{});
    EXPECT_FALSE(hasLine("disconnected"));
}

TEST_F(MirrorServerMedia, UnitsTheDisplayTakesOnTheServerQueueNeverWaitForTheMainQueue) {
    video->lane->accept(true);
    startServer();
    connectDevice();
    main.drain();
    // The main queue runs nothing from here until the units are in.
    std::vector<std::pair<Bytes, std::uint64_t>> sent;
    for (std::uint8_t i = 1; i <= 5; ++i) {
        sent.emplace_back(Bytes{0x00, 0x00, 0x00, 0x01, 0x41, i}, i);
        ASSERT_TRUE(device->send(MirrorDevice::accessUnit(i, sent.back().first)));
    }
    test::waitUntil([&] { return video->lane->taken().size() >= sent.size(); }, 10);
    EXPECT_EQ(video->lane->taken(), sent) << "each unit, in order, with the main queue held";
    {
        std::lock_guard g(video->mutex);
        EXPECT_TRUE(video->units.empty());
    }

    video->lane->accept(false);
    const Bytes refused{0x00, 0x00, 0x00, 0x01, 0x65, 0x88};
    sendAndSettle(MirrorDevice::accessUnit(6, refused));
    ASSERT_EQ(video->units.size(), 1u) << "a unit the hand-off refuses takes the main queue's way";
    EXPECT_EQ(video->units[0], (std::pair<Bytes, std::uint64_t>{refused, 6}));
}

TEST_F(MirrorServerMedia, LockStatePausesMediaAndConsentKeepsTheSessionAcrossTheEnd) {
    startServer();
    connectDevice();
    sendAndSettle(Bytes{0x7A, 0x01, 0x03, 0x02, 0x00, 0x00, 0xBB, 0x80});
    const Bytes sound{0x79, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0xAA, 0xBB};
    ASSERT_TRUE(device->send(lockState(0)));
    ASSERT_TRUE(deviceReceives(Bytes{0x77, 0x01, 0x01}));
    sendAndSettle(lockState(2));
    EXPECT_TRUE(hasLine("capture-paused reason=locked version=1"));
    EXPECT_TRUE(hasStatus("Android locked · unlock on Android to resume"));
    const auto muted = audio->snapshot();
    EXPECT_NE(std::find(muted.begin(), muted.end(), "muted"), muted.end());
    // Paused: the stream configuration is dropped (beyond the geometry), so is every access unit.
    sendAndSettle(MirrorDevice::streamConfiguration(720, 1280));
    sendAndSettle(MirrorDevice::accessUnit(1, Bytes{0, 0, 1, 0x65}));
    sendAndSettle(sound);
    EXPECT_TRUE(video->configured.empty());
    EXPECT_TRUE(video->units.empty());
    EXPECT_EQ(audio->received(), 0u) << "the phone's sound played while it was locked";

    sendAndSettle(lockState(3));
    EXPECT_TRUE(hasLine("capture-resumed version=1"));
    sendAndSettle(sound);
    EXPECT_EQ(audio->received(), 1u);
    sendAndSettle(lockState(4));
    EXPECT_TRUE(hasLine("capture-paused reason=consent version=1"));
    // After consent is required no code is accepted on this connection.
    ASSERT_TRUE(device->send(lockState(3)));
    ASSERT_TRUE(waitFor([&] { return hasLine("capture-paused-disconnected version=1"); }));
    EXPECT_TRUE(waitFor([&] { return hasStatus("Unlock Android and allow screen sharing again"); }));
    EXPECT_FALSE(hasLine("disconnected"));
}

TEST_F(MirrorServerMedia, AudioOfferSoundSwitchAndMute) {
    startServer();
    connectDevice();
    sendAndSettle(Bytes{0x7A, 0x01, 0x03, 0x02, 0x00, 0x00, 0xBB, 0x80});
    EXPECT_TRUE(hasLine("audio codec=aac"));
    ASSERT_TRUE(deviceReceives(Bytes{0x7B, 0x01, 0x01, 0x02}));
    EXPECT_TRUE(waitFor([&] { return !audioAvailable.empty() && audioAvailable.back(); }));

    // The phone's own switch goes off while the desktop plays: the desktop follows.
    sendAndSettle(Bytes{0x7A, 0x02, 0x00, 0x00});
    EXPECT_TRUE(hasLine("audio switch=off"));
    ASSERT_TRUE(deviceReceives(Bytes{0x7B, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(waitFor([&] { return soundSwitch == std::vector<bool>{true}; }));

    // The user's sound button: the phone's switch first, then the audio control; remembered.
    server->setAudioMuted(false);
    ASSERT_TRUE(deviceReceives(Bytes{0x7B, 0x02, 0x01, 0x00}));
    ASSERT_TRUE(deviceReceives(Bytes{0x7B, 0x01, 0x01, 0x02}));
    // Minimised: muted without remembering and without touching the phone's switch.
    server->setAudioMuted(true, false);
    ASSERT_TRUE(deviceReceives(Bytes{0x7B, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(device->seen.empty() || std::find(device->seen.begin(), device->seen.end(), Bytes{0x7B, 0x02, 0x00, 0x00}) == device->seen.end());
    UserDefaults defaults("mirror-test", store);
    EXPECT_EQ(defaults.boolValue("PellionMirrorAudioMuted"), std::optional<bool>(false));

    // Audio frames reach the player while a codec is chosen.
    sendAndSettle(Bytes{0x79, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0xAA, 0xBB});
    const auto calls = audio->snapshot();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "receive 2"), calls.end());
}

TEST_F(MirrorServerMedia, AudioPacketsNotYetTakenInHoldTheReadingBack) {
    startServer();
    connectDevice();
    sendAndSettle(Bytes{0x7A, 0x01, 0x03, 0x02, 0x00, 0x00, 0xBB, 0x80});
    audio->hold();
    const auto unknownSeen = [&, before = statusTexts.size()] {
        return std::find(statusTexts.begin() + static_cast<std::ptrdiff_t>(before), statusTexts.end(),
                         "Unknown frame type: 96") != statusTexts.end();
    };
    constexpr std::size_t packets = 100;
    for (std::size_t i = 0; i < packets; ++i)
        ASSERT_TRUE(device->send(Bytes{0x79, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0xAA, 0xBB}));
    ASSERT_TRUE(device->send(Bytes{0x60}));
    const std::size_t backlog = mirror::MirrorServer::audioBacklog;
    ASSERT_TRUE(waitFor([&] { return audio->received() >= backlog; }));
    // Nothing behind the backlog is read, not even a frame of another kind.
    EXPECT_FALSE(waitFor(unknownSeen, 1));
    EXPECT_EQ(audio->received(), backlog);
    audio->release();
    EXPECT_TRUE(waitFor([&] { return audio->received() == packets && unknownSeen(); }));
}

// A server started for the microphone alone never takes up the phone's sound: no offer is answered,
// no packet or switch reaches the player, and the lane goes on.
TEST_F(MirrorServerMedia, AMicrophoneOnlyServerLeavesThePhonesSoundAlone) {
    startServer({{"micOnly", ""}});
    connectDevice();
    for (const Bytes& frame : {Bytes{0x7A, 0x01, 0x03, 0x02, 0x00, 0x00, 0xBB, 0x80}, Bytes{0x7A, 0x02, 0x00, 0x00},
                               Bytes{0x79, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0xAA, 0xBB}})
        sendAndSettle(frame);
    for (const auto& line : lines()) EXPECT_FALSE(line.starts_with("QVMIRROR audio")) << line;
    for (const auto& call : audio->snapshot()) EXPECT_EQ(call, "reset");
    EXPECT_TRUE(audioAvailable.empty() || !audioAvailable.back());
    EXPECT_TRUE(soundSwitch.empty());
}

// Split layouts and clipboard texts go to the main queue one at a time: while it does not run,
// the phone cannot get far ahead of it, and once it runs every frame arrives.
TEST_F(MirrorServerMedia, FramesForTheMainQueueWaitThereOneAtATime) {
    startServer();
    connectDevice();
    // The server outlives the test's body (a reset at teardown reports a layout too): the count
    // lives as long as the callback.
    auto layoutCount = std::make_shared<std::size_t>(0);
    server->onSplitLayout = [layoutCount](const mirror::MirrorSplitLayoutReport& report) { *layoutCount += !report.unknown; };
    main.drain();
    std::size_t& layouts = *layoutCount;
    layouts = 0;
    struct Case {
        const char* name;
        std::size_t count;
        std::function<Bytes(std::size_t)> frame;
        std::function<std::size_t()> arrived;
    };
    // About 24 MiB of each: more than the loopback socket buffers hold.
    const Case cases[] = {
        {"split layout", 24, [](std::size_t) { Bytes frame(1 << 20, 0x11); frame[0] = 0x78; return frame; },
         [&] { return layouts; }},
        {"clipboard", 1536,
         [](std::size_t i) { return MirrorDevice::clipboardText(std::string(16384, char('a' + i % 26))); },
         [&] { return static_cast<std::size_t>(pasteboard->writes); }},
    };
    for (const auto& c : cases) {
        const std::size_t before = c.arrived();
        std::mutex lock;
        std::condition_variable progressed;
        std::atomic<std::size_t> sent{0};
        std::thread sender([&] {
            for (std::size_t i = 0; i < c.count && device->send(c.frame(i)); ++i) {
                const std::lock_guard<std::mutex> hold(lock);
                ++sent;
                progressed.notify_all();
            }
        });
        {
            // The phone may send for two seconds: with the main queue stalled it must stay short.
            std::unique_lock<std::mutex> hold(lock);
            progressed.wait_for(hold, std::chrono::seconds(2), [&] { return sent.load() >= c.count; });
        }
        EXPECT_LT(sent.load(), c.count) << c.name;
        EXPECT_TRUE(waitFor([&] { return c.arrived() - before == c.count; }, 30)) << c.name;
        sender.join();
        EXPECT_EQ(sent.load(), c.count) << c.name;
    }
}

TEST_F(MirrorServerMedia, MediaPausePathsAndTheirBroadcast) {
    startServer();
    connectDevice();
    // Without a chosen codec a pause request does nothing.
    ASSERT_TRUE(media->observer);
    media->observer(std::string("999999"));
    sendAndSettle(Bytes{0x7A, 0x01, 0x02, 0x02, 0x00, 0x00, 0xBB, 0x80});
    ASSERT_TRUE(deviceReceives(Bytes{0x7B, 0x01, 0x01, 0x02}));
    EXPECT_FALSE(hasLine("audio-pause reason=peer-broadcast"));

    // Another helper's broadcast: pause our phone, post nothing of our own.
    media->observer(std::string("999999"));
    ASSERT_TRUE(deviceReceives(Bytes{0x7B, 0x03, 0x00, 0x00}));
    EXPECT_TRUE(hasLine("audio-pause reason=peer-broadcast"));
    // Our own broadcast is ignored.
    media->observer(mirror::MirrorServer::selfPID());
    // The media keys' pause: pause and broadcast with our process id.
    server->requestAndroidMediaPause("remote-pause", true);
    ASSERT_TRUE(deviceReceives(Bytes{0x7B, 0x03, 0x00, 0x00}));
    EXPECT_TRUE(waitFor([&] { std::lock_guard g(media->mutex); return media->posted.size() == 1; }));
    EXPECT_EQ(media->posted, std::vector<std::string>{mirror::MirrorServer::selfPID()});
    // Muted on the desktop: every pause request is ignored.
    server->setAudioMuted(true);
    ASSERT_TRUE(deviceReceives(Bytes{0x7B, 0x01, 0x00, 0x00}));
    server->requestAndroidMediaPause("remote-stop", true);
    settle();
    EXPECT_FALSE(hasLine("audio-pause reason=remote-stop"));
    auto lineCount = [&](const std::string& event) {
        auto all = lines();
        return std::count(all.begin(), all.end(), "QVMIRROR " + event);
    };
    EXPECT_EQ(lineCount("audio-pause reason=peer-broadcast"), 1);
}

// The phone's sound becoming audible offers the desktop's media keys; each of them, and earphones
// pulled out, pauses the phone's media and tells the other helpers. Silence withdraws the keys.
TEST_F(MirrorServerMedia, AudibleSoundOffersTheMediaKeysAndEachPausesThePhone) {
    startServer();
    connectDevice();
    sendAndSettle(Bytes{0x7A, 0x01, 0x02, 0x02, 0x00, 0x00, 0xBB, 0x80});
    ASSERT_TRUE(deviceReceives(Bytes{0x7B, 0x01, 0x01, 0x02}));
    ASSERT_TRUE(audio->onAudibleChanged && audio->onEarphonesRemoved);
    audio->onAudibleChanged(true);
    ASSERT_TRUE(waitFor([&] { std::lock_guard g(media->mutex); return media->playing; })) << "no media keys while it plays";
    const Bytes pause{0x7B, 0x03, 0x00, 0x00};
    const std::pair<std::function<void()>, std::string> causes[] = {
        {[&] { std::lock_guard g(media->mutex); media->onPause(); }, "remote-pause"},
        {[&] { std::lock_guard g(media->mutex); media->onStop(); }, "remote-stop"},
        {[&] { audio->onEarphonesRemoved(); }, "earphones-removed"},
    };
    std::size_t told = 0;
    for (const auto& [cause, reason] : causes) {
        SCOPED_TRACE(reason);
        cause();
        EXPECT_TRUE(deviceReceives(pause));
        EXPECT_TRUE(waitFor([&] { std::lock_guard g(media->mutex); return media->posted.size() == told + 1; }));
        told = media->posted.size();
        EXPECT_TRUE(hasLine("audio-pause reason=" + reason));
    }
    // The media keys let go of what was queued for the speaker; pulled earphones, the player itself.
    const auto calls = audio->snapshot();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "flush"), 2);
    audio->onAudibleChanged(false);
    EXPECT_TRUE(waitFor([&] { std::lock_guard g(media->mutex); return !media->playing; })) << "the media keys stayed";
}

TEST_F(MirrorServerMedia, ClipboardTextFromTheDevice) {
    startServer();
    connectDevice();
    sendAndSettle(MirrorDevice::clipboardText("hello"));
    EXPECT_TRUE(hasLine("clipboard-in bytes=5"));
    EXPECT_EQ(pasteboard->current, std::optional<std::string>("hello"));
    // The same text again: reported, the clipboard left alone.
    sendAndSettle(MirrorDevice::clipboardText("hello"));
    EXPECT_EQ(pasteboard->writes, 1);
    // Largest text, and frames that are dropped without a word.
    sendAndSettle(MirrorDevice::clipboardText(std::string(16384, 'x')));
    EXPECT_TRUE(hasLine("clipboard-in bytes=16384"));
    for (const Bytes& dropped : {MirrorDevice::clipboardText(std::string(16385, 'x')), Bytes{0x7E, 0x01},
                                 Bytes{0x7E, 0x02, 'a'}, Bytes{0x7E, 0x01, 0xC3, 0x28}}) {
        sendAndSettle(dropped);
    }
    EXPECT_FALSE(hasLine("clipboard-in bytes=16385"));
    EXPECT_FALSE(hasLine("clipboard-in bytes=2"));
    // The device turned its clipboard off.
    sendAndSettle(Bytes{0x7C, 0x01, 0x10});
    sendAndSettle(MirrorDevice::clipboardText("secret"));
    EXPECT_FALSE(hasLine("clipboard-in bytes=6"));
}

using MirrorServerInput = ServerFixture;

TEST_F(MirrorServerInput, InputFlowsOnlyOnceLivenessIsNegotiatedAndTheScreenMatches) {
    startServer();
    connectDevice();
    sendAndSettle(MirrorDevice::inputCapability(1, 3, 1080, 2400));
    sendAndSettle(MirrorDevice::streamConfiguration(1080, 2400));
    ASSERT_TRUE(waitFor([&] { return !presentations.empty() && presentations.back().capability.has_value(); }));
    EXPECT_FALSE(presentations.back().ready);  // no control liveness yet
    const auto session = presentations.back().session;
    const Bytes tap = mirror::MirrorInputWire::pointerDown(3, {100, 200});
    EXPECT_FALSE(server->submitInput(tap, session));

    ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
    ASSERT_TRUE(deviceReceives(Bytes{0x71, 0x01}));
    ASSERT_TRUE(waitFor([&] { return presentations.back().ready; }));
    EXPECT_TRUE(server->submitInput(tap, presentations.back().session));
    ASSERT_TRUE(deviceReceives(tap));
    // Locked on the phone, input is unready and refused, and ready again once it is active.
    ASSERT_TRUE(device->send(lockState(0)));
    ASSERT_TRUE(deviceReceives(Bytes{0x77, 0x01, 0x01}));
    sendAndSettle(lockState(2));
    ASSERT_TRUE(waitFor([&] { return !presentations.back().ready; })) << "input stayed ready while the phone is locked";
    EXPECT_FALSE(server->submitInput(tap, presentations.back().session));
    sendAndSettle(lockState(3));
    sendAndSettle(MirrorDevice::streamConfiguration(1080, 2400));
    ASSERT_TRUE(waitFor([&] { return presentations.back().ready; }));
    // A session number from before is refused.
    EXPECT_FALSE(server->submitInput(tap, session - 1));
    // A new stream size that differs from the capability makes input unready.
    sendAndSettle(MirrorDevice::streamConfiguration(1080, 2401));
    ASSERT_TRUE(waitFor([&] { return !presentations.back().ready; }));
    // A lower epoch is ignored; the same epoch with other fields closes the lane.
    sendAndSettle(MirrorDevice::inputCapability(1, 2, 500, 500));
    EXPECT_EQ(presentations.back().capability->epoch, 3u);
}

using MirrorServerLiveness = ServerFixture;

TEST_F(MirrorServerLiveness, TwoWayLivenessHeartbeatsAndLostPeer) {
    ManualClock& clock = manualClock;
    startServer({}, &clock);
    connectDevice();
    ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
    ASSERT_TRUE(deviceReceives(Bytes{0x71, 0x01}));
    ASSERT_TRUE(waitFor([&] { return hasLine("liveness-enabled version=1"); }));
    server->syncOnQueue([] {});  // the first heartbeat is scheduled right after that line
    clock.advance(3.0);
    ASSERT_TRUE(deviceReceives(Bytes{0x72, 0x01}));
    // Two-way: acknowledged, then heartbeats every second.
    ASSERT_TRUE(device->send(Bytes{0x7F, 0x01}));
    ASSERT_TRUE(deviceReceives(Bytes{0x7F, 0x01}));
    // Each heartbeat is seen by the device before the server has scheduled the next one from the
    // clock's time: the clock moves only once the server's queue has done so.
    server->syncOnQueue([] {});
    clock.advance(3.0);  // the heartbeat already scheduled keeps its time
    ASSERT_TRUE(deviceReceives(Bytes{0x72, 0x01}));
    server->syncOnQueue([] {});
    clock.advance(1.0);
    ASSERT_TRUE(deviceReceives(Bytes{0x72, 0x01}));
    // A pong feeds the deadline; then silence for five seconds loses the peer.
    ASSERT_TRUE(device->send(Bytes{0x7F, 0x01, 0x01}));
    settle();
    for (int i = 0; i < 9; ++i) {
        clock.advance(0.5);
        server->syncOnQueue([] {});
    }
    EXPECT_FALSE(hasLine("peer-lost reason=timeout"));  // 4.5 seconds of silence are not enough
    // A check that reads the clock while the test moves it may land a moment later; keep moving.
    bool lost = false;
    for (int i = 0; i < 10 && !lost; ++i) {
        clock.advance(0.5);
        lost = waitFor([&] { return hasLine("peer-lost reason=timeout"); }, 0.5);
    }
    ASSERT_TRUE(lost) << lines().back();
    EXPECT_TRUE(device->awaitClosed());
    EXPECT_TRUE(waitFor([&] { return hasLine("disconnected"); }));
}

TEST_F(MirrorServerLiveness, GoodbyesEndTheSessionWithTheirCause) {
    startServer();
    connectDevice();
    // Two-way liveness asked before the liveness offer is passed over; asked after it, it holds.
    sendAndSettle(Bytes{0x7F, 0x01});
    ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
    ASSERT_TRUE(device->send(Bytes{0x7F, 0x01}));
    ASSERT_TRUE(deviceReceives(Bytes{0x7F, 0x01}));
    Bytes goodbye{0x7F, 0x01, 0x02, 0x03};
    for (char c : std::string("capture-failed")) goodbye.push_back(static_cast<std::uint8_t>(c));
    ASSERT_TRUE(device->send(goodbye));
    ASSERT_TRUE(waitFor([&] { return hasLine("peer-ended reason=failed cause=capture-failed cleanup=complete"); }));
    EXPECT_TRUE(device->awaitClosed());

    // A goodbye during a graceful stop also completes the stop.
    connectDevice();
    ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
    ASSERT_TRUE(device->send(Bytes{0x7F, 0x01}));
    ASSERT_TRUE(deviceReceives(Bytes{0x7F, 0x01}));
    server->requestGracefulStop();
    server->requestGracefulStop();  // acts once
    ASSERT_TRUE(deviceReceives(Bytes{0x73, 0x01}));
    ASSERT_TRUE(device->send(Bytes{0x7F, 0x01, 0x02, 0x01}));
    ASSERT_TRUE(waitFor([&] { return hasLine("stopped cleanup=complete"); }));
    const auto all = lines();
    const auto ended = std::find(all.begin(), all.end(), "QVMIRROR peer-ended reason=stopped cleanup=complete");
    ASSERT_NE(ended, all.end());
    EXPECT_EQ(*(ended + 1), "QVMIRROR stopped cleanup=complete");
}

// A control frame the device is not allowed to send where it stands ends the lane with the words a
// person reads, and the next phone is served again.
TEST_F(MirrorServerLiveness, MalformedControlFramesCloseTheLane) {
    startServer();
    auto count = [&](const std::string& event) {
        const auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), "QVMIRROR " + event));
    };
    const Bytes enable{0x70, 0x01}, twoWay{0x7F, 0x01};
    struct Case {
        const char* name;
        std::vector<Bytes> before;  // accepted first
        Bytes refused;
    };
    const Case cases[] = {
        {"a pong before two-way liveness", {enable}, Bytes{0x7F, 0x01, 0x01}},
        {"a second two-way acknowledgement", {enable, twoWay}, twoWay},
        {"a goodbye with an unknown end", {enable, twoWay}, Bytes{0x7F, 0x01, 0x02, 0x09}},
        {"a goodbye whose cause is not ASCII", {enable, twoWay}, Bytes{0x7F, 0x01, 0x02, 0x03, 0xC3, 0xA9}},
        {"an input capability of epoch zero", {}, MirrorDevice::inputCapability(1, 0, 1080, 2400)},
        {"an input capability cut short", {}, Bytes{0x75, 0x01, 0x01}},
    };
    const std::string rejected = "Vavero Zozazu frame rejected \u00B7 connection closed";
    std::size_t ended = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t authenticated = count("authenticated route=cable");
        device = MirrorDevice::connect(port, testSecret());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(waitFor([&] { return count("authenticated route=cable") == authenticated + 1; }));
        for (const Bytes& frame : c.before) ASSERT_TRUE(device->send(frame));
        if (!c.before.empty()) {
            ASSERT_TRUE(deviceReceives(Bytes{0x71, 0x01}));
        }
        if (c.before.size() > 1) {
            ASSERT_TRUE(deviceReceives(twoWay));
        }
        statusTexts.clear();
        ASSERT_TRUE(device->send(c.refused));
        EXPECT_TRUE(waitFor([&] { return hasStatus(rejected) && count("disconnected") == ended + 1; }, 5))
            << (statusTexts.empty() ? std::string("no status") : statusTexts.front());
        ended = count("disconnected");
        EXPECT_TRUE(device->awaitClosed()) << "the lane stayed open";
    }
}

// Once a stop is asked, a phone that comes is closed at once: it neither takes the place of the
// session that is stopping nor starts one of its own.
TEST_F(MirrorServerLiveness, APhoneThatComesWhileTheServerStopsIsTurnedAway) {
    startServer();
    auto count = [&](const std::string& event) {
        const auto all = lines();
        return std::count(all.begin(), all.end(), "QVMIRROR " + event);
    };
    // While the phone being stopped has not answered yet.
    connectDevice();
    ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
    ASSERT_TRUE(deviceReceives(Bytes{0x71, 0x01}));
    server->requestGracefulStop();
    ASSERT_TRUE(deviceReceives(Bytes{0x73, 0x01}));
    auto late = MirrorDevice::connect(port, testSecret());
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(late->awaitClosed()) << "a phone was let in during a stop";
    ASSERT_TRUE(device->send(Bytes{0x74, 0x01}));
    EXPECT_TRUE(waitFor([&] { return hasLine("stopped cleanup=complete"); })) << "the stopping session was displaced";
    EXPECT_EQ(count("authenticated route=cable"), 1);

    // After a stop of a phone that never agreed to be stopped gracefully, the stop lasts.
    ASSERT_TRUE(waitFor([&] { return hasLine("disconnected"); }));
    device = MirrorDevice::connect(port, testSecret());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(waitFor([&] { return count("authenticated route=cable") == 2; }));
    server->requestGracefulStop();
    ASSERT_TRUE(waitFor([&] { return hasLine("stop-legacy version=1"); }));
    EXPECT_TRUE(device->awaitClosed());
    late = MirrorDevice::connect(port, testSecret());
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(late->awaitClosed()) << "a phone was let in after a stop";
    server->syncOnQueue([] {});
    EXPECT_EQ(count("authenticated route=cable"), 2);
}
