#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "mirror/media/MirrorAudioPlayer.h"
#include "mirror/media/MirrorMediaConsumers.h"
#include "mirror/media/MirrorSystemAudioPlayback.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/media/MediaEncoders.h"

using namespace tandril;
using namespace tandril::mirror;
namespace media = tandril::testing::media;
namespace wire = tandril::mirror::MirrorAudioWire;

namespace audio_player_test {

// The sink seam: records what the player schedules; completions run when the test says so.
class RecordingPlayback final : public MirrorAudioPlayback {
public:
    struct Scheduled {
        MirrorPCMBufferPtr buffer;
        std::function<void()> completion;
    };

    bool isRunning() const override { return lock(), running; }
    bool isPlaying() const override { return lock(), playing; }
    double presentationLatency() const override { return 0.01; }
    MirrorAudioOutputRoute currentRoute() const override { return lock(), route; }
    MirrorOutputLosses losses() const override { return lock(), lost; }
    void observeChanges(Queue&, std::function<void()> h) override {
        std::lock_guard g(mutex);
        handler = std::move(h);
    }
    void removeObserver() override {
        std::lock_guard g(mutex);
        handler = nullptr;
    }
    void rebuildGraph() override {
        std::lock_guard g(mutex);
        ++rebuilds;
        if (failStart) throw MirrorOutputUnavailable();
    }
    void start() override {
        std::lock_guard g(mutex);
        ++starts;
        running = true;
    }
    void stop() override {
        std::lock_guard g(mutex);
        ++stops;
        running = playing = false;
    }
    void setMuted(bool m) override {
        std::lock_guard g(mutex);
        muted = m;
    }
    void schedule(MirrorPCMBufferPtr buffer, std::function<void()> completion) override {
        std::lock_guard g(mutex);
        scheduled.push_back({std::move(buffer), std::move(completion)});
    }
    void play() override {
        std::lock_guard g(mutex);
        ++plays;
        playing = true;
    }

    void changeRoute(MirrorAudioOutputRoute r) {
        std::function<void()> h;
        {
            std::lock_guard g(mutex);
            route = r;
            h = handler;
        }
        if (h) h();
    }
    void complete(std::size_t index) {
        std::function<void()> c;
        {
            std::lock_guard g(mutex);
            c = scheduled.at(index).completion;
        }
        c();
    }

    mutable std::mutex mutex;
    bool running = false, playing = false, failStart = false, muted = false;
    int rebuilds = 0, starts = 0, stops = 0, plays = 0;
    MirrorAudioOutputRoute route{7, MirrorAudioOutputKind::speaker};
    MirrorOutputLosses lost;
    std::function<void()> handler;
    std::vector<Scheduled> scheduled;

private:
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mutex); }
};

std::mutex captureMutex;
std::vector<std::string> statusLines;
std::vector<std::string> errorLogs;
void captureLog(LogLevel level, std::string_view, std::string_view, std::string_view message) {
    std::lock_guard lock(captureMutex);
    if (level == LogLevel::error) errorLogs.emplace_back(message);
}

const media::EncodedAudio& tone() {
    static const auto audio = media::encodeAAC(2.0);
    return audio;
}
const media::EncodedAudio& silence() {
    static const auto audio = media::encodeAAC(1.0, 440, 0.0f);
    return audio;
}

wire::Frame configFrame(const Bytes& payload) { return {true, 0, payload}; }
wire::Frame mediaFrame(const Bytes& payload) { return {false, 0, payload}; }

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(captureMutex);
            statusLines.clear();
            errorLogs.clear();
        }
        setMirrorAudioStatusLineWriter([](std::string_view line) {
            std::lock_guard lock(captureMutex);
            statusLines.emplace_back(line);
        });
        setLogSink(captureLog);
        player = std::make_unique<MirrorAudioPlayer>(playback, clock, [this] { return wall; });
        player->setOnEarphonesRemoved([this] { ++earphonesRemoved; });
        player->setOnAudibleChanged([this](bool a) { audible.push_back(a); });
    }
    void TearDown() override {
        player.reset();
        setLogSink(nullptr);
        setMirrorAudioStatusLineWriter(nullptr);
    }
    // AAC chosen and configured; the first packet (the encoder's priming) is left out.
    void startAac() {
        player->configure(wire::aac);
        player->receive(configFrame(tone().config));
        next = 1;
    }
    void feed(int count, const media::EncodedAudio& audio = tone()) {
        for (int i = 0; i < count; ++i) player->receive(mediaFrame(audio.packets.at(next++ % audio.packets.size())));
        player->sync();
    }
    std::size_t scheduledCount() {
        std::lock_guard g(playback->mutex);
        return playback->scheduled.size();
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(captureMutex);
        return errorLogs;
    }

    ManualClock clock{1000};
    double wall = 5000;
    std::shared_ptr<RecordingPlayback> playback = std::make_shared<RecordingPlayback>();
    std::unique_ptr<MirrorAudioPlayer> player;
    int earphonesRemoved = 0;
    std::vector<bool> audible;
    std::size_t next = 1;
};

}  // namespace audio_player_test
using namespace audio_player_test;

TEST_F(AudioPlayerTest, HoldsUntilTheTargetThenStartsTheOutputAndSchedulesTheFillFadedIn) {
    startAac();
    feed(2);
    EXPECT_EQ(scheduledCount(), 0u);
    EXPECT_EQ(player->snapshot().held, 2u);
    EXPECT_EQ(playback->starts, 0);
    feed(1);  // 3 x 21.3 ms >= 60 ms
    ASSERT_EQ(scheduledCount(), 3u);
    EXPECT_EQ(playback->rebuilds, 1);
    EXPECT_EQ(playback->starts, 1);
    EXPECT_EQ(playback->plays, 1);
    const auto snap = player->snapshot();
    EXPECT_TRUE(snap.outputStarted);
    EXPECT_FALSE(snap.outputNeedsRebuild);
    EXPECT_EQ(snap.held, 0u);
    EXPECT_TRUE(snap.jitter.playing);
    {
        std::lock_guard g(playback->mutex);
        const auto& first = *playback->scheduled[0].buffer;
        EXPECT_EQ(first.channel(0)[0], 0.0f) << "the oldest buffer is faded in";
        EXPECT_EQ(first.frameLength(), 1024u);
    }
    feed(1);
    EXPECT_EQ(scheduledCount(), 4u) << "while playing each buffer goes out on its own";
    EXPECT_EQ(playback->plays, 1) << "play() only when the node is not playing";

    const double queued = player->snapshot().jitter.queuedMs;
    playback->complete(0);
    EXPECT_LT(player->snapshot().jitter.queuedMs, queued) << "a completion reports the buffer as played";
}

TEST_F(AudioPlayerTest, AudibleReportsFollowSoundMutingAndThreeQuietSeconds) {
    startAac();
    feed(3);
    EXPECT_EQ(audible, (std::vector<bool>{true}));
    player->setMuted(true);
    player->sync();
    EXPECT_EQ(audible, (std::vector<bool>{true, false}));
    EXPECT_TRUE(playback->muted);
    const auto before = player->snapshot().audibleFrames;
    feed(2);
    EXPECT_EQ(player->snapshot().audibleFrames, before + 2) << "muted sound still counts";
    EXPECT_EQ(audible.size(), 2u) << "but is never reported audible";
    player->setMuted(false);
    feed(1);
    EXPECT_EQ(audible, (std::vector<bool>{true, false, true}));

    // Quiet buffers: 2.99 s after the last audible one nothing changes, at 3 s it is not audible.
    // The first silent packet still carries the tone's decoder overlap; the second is silent.
    next = 5;
    feed(2, silence());
    EXPECT_EQ(audible.size(), 3u);
    clock.advance(2.5);
    feed(1, silence());
    EXPECT_EQ(audible.size(), 3u);
    clock.advance(0.5);
    feed(1, silence());
    EXPECT_EQ(audible, (std::vector<bool>{true, false, true, false}));
}

TEST_F(AudioPlayerTest, DecodeStatusLineAtMostEveryFiveSeconds) {
    {
        std::lock_guard g(playback->mutex);
        playback->lost = {2, 35};
    }
    startAac();
    feed(1);
    clock.advance(4.9);
    feed(1);
    clock.advance(0.1);
    feed(1);
    std::lock_guard lock(captureMutex);
    ASSERT_EQ(statusLines.size(), 2u);
    EXPECT_EQ(statusLines[0], "QVMIRROR audio decoded=1 audible=1 dropped=0 underruns=0 outputUnderruns=2 starvedMs=35");
    EXPECT_EQ(statusLines[1].rfind("QVMIRROR audio decoded=3 audible=3 ", 0), 0u) << statusLines[1];
}

TEST_F(AudioPlayerTest, PauseDropsEverythingAndHoldsOffNewSound) {
    startAac();
    feed(4);
    ASSERT_EQ(scheduledCount(), 4u);
    player->flushForPause();
    player->sync();
    EXPECT_EQ(audible, (std::vector<bool>{true, false}));
    feed(3);
    auto snap = player->snapshot();
    EXPECT_EQ(snap.held, 0u) << "within 0.4 s nothing reaches the jitter buffer";
    EXPECT_EQ(snap.jitter.queuedMs, 0);
    EXPECT_FALSE(snap.outputStarted);
    playback->complete(0);  // a buffer scheduled before the pause comes back
    EXPECT_EQ(player->snapshot().jitter.queuedMs, 0) << "its generation is over";
    clock.advance(0.4);
    feed(1);
    snap = player->snapshot();
    EXPECT_EQ(snap.held, 1u) << "a new fill starts";
    EXPECT_EQ(snap.decodedFrames, 8);
}

TEST_F(AudioPlayerTest, EarphonesRemovedPausesAndTellsTheOwnerOnlyWhenListening) {
    playback->changeRoute({9, MirrorAudioOutputKind::personal});
    startAac();
    feed(4);
    playback->changeRoute({10, MirrorAudioOutputKind::speaker});
    player->sync();
    EXPECT_EQ(earphonesRemoved, 1);
    auto snap = player->snapshot();
    EXPECT_FALSE(snap.outputStarted);
    EXPECT_EQ(snap.nextStartAttempt, clock.now() + 0.4);
    EXPECT_EQ(snap.lastOutputRoute, (MirrorAudioOutputRoute{10, MirrorAudioOutputKind::speaker}));

    // Muted, or with no codec: playback is still dropped, the owner is not told.
    for (bool muted : {true, false}) {
        player->setMuted(muted);
        if (!muted) player->reset();
        // The player reads the route when it handles the change, so let each change land first.
        playback->changeRoute({11, MirrorAudioOutputKind::personal});
        player->sync();
        playback->changeRoute({12, MirrorAudioOutputKind::unknown});
        player->sync();
        EXPECT_EQ(earphonesRemoved, 1) << "muted=" << muted;
        EXPECT_EQ(player->snapshot().nextStartAttempt, clock.now() + 0.4);
    }
}

// The server hears of removed earphones through its sound consumer, to pause the phone.
TEST_F(AudioPlayerTest, TheServersConsumerHearsOfRemovedEarphones) {
    player.reset();
    std::atomic<int> removed{0};
    MirrorPlayerConsumer consumer(std::make_unique<MirrorAudioPlayer>(playback, clock, [this] { return wall; }));
    consumer.onEarphonesRemoved = [&] { ++removed; };
    playback->changeRoute({9, MirrorAudioOutputKind::personal});
    consumer.configure(wire::aac);
    consumer.receive({true, 0, tone().config});
    for (std::size_t i = 1; i < 5; ++i) consumer.receive({false, 0, tone().packets.at(i)});
    consumer.player().sync();
    playback->changeRoute({10, MirrorAudioOutputKind::speaker});
    consumer.player().sync();
    EXPECT_EQ(removed.load(), 1);
}

TEST_F(AudioPlayerTest, OtherOutputChangesRebuildOnlyWhatWasBuilt) {
    startAac();
    player->sync();
    const int stops = playback->stops;
    playback->changeRoute({20, MirrorAudioOutputKind::speaker});
    player->sync();
    EXPECT_EQ(playback->stops, stops) << "nothing built or held: nothing to do";
    feed(4);
    const auto generation = player->snapshot().generation;
    playback->changeRoute({21, MirrorAudioOutputKind::speaker});
    player->sync();
    auto snap = player->snapshot();
    EXPECT_EQ(snap.generation, generation + 1);
    EXPECT_TRUE(snap.outputNeedsRebuild);
    EXPECT_EQ(snap.nextStartAttempt, 0) << "no hold-off";
    feed(3);
    EXPECT_EQ(playback->rebuilds, 2) << "the next fill rebuilds for the new output";
    EXPECT_TRUE(player->snapshot().outputStarted);
}

TEST_F(AudioPlayerTest, AnOutputThatWillNotStartIsLoggedOncePerOutage) {
    playback->failStart = true;
    startAac();
    for (int attempt = 0; attempt < 3; ++attempt) {
        feed(3);
        EXPECT_EQ(playback->rebuilds, attempt + 1);
        EXPECT_TRUE(player->snapshot().outputUnavailable);
        clock.advance(0.5);
    }
    EXPECT_EQ(errors(), (std::vector<std::string>{"Mirror audio output unavailable; retrying with fresh incoming audio"}));
    EXPECT_EQ(scheduledCount(), 0u);
    EXPECT_EQ(player->snapshot().decodedFrames, 9) << "decoding goes on";

    playback->failStart = false;
    feed(3);
    EXPECT_FALSE(player->snapshot().outputUnavailable);
    EXPECT_EQ(scheduledCount(), 3u);
    playback->failStart = true;
    playback->running = false;  // the engine stops by itself
    clock.advance(1);
    feed(4);
    EXPECT_EQ(errors().size(), 2u) << "a new outage logs again";
}

TEST_F(AudioPlayerTest, ANewCodecForgetsTheDecoder) {
    startAac();
    feed(4);
    player->configure(wire::aac);
    feed(3);
    auto snap = player->snapshot();
    EXPECT_FALSE(snap.hasDecoder);
    EXPECT_EQ(snap.decodedFrames, 4) << "media is ignored until a new config frame";
    EXPECT_FALSE(snap.outputStarted);
    EXPECT_GE(playback->stops, 1);
    player->receive(configFrame(tone().config));
    feed(1);
    EXPECT_EQ(player->snapshot().decodedFrames, 5);

    player->reset();
    player->receive(configFrame(tone().config));
    feed(1);
    EXPECT_EQ(player->snapshot().decodedFrames, 5) << "after reset a config frame without a codec is lost";
}

TEST_F(AudioPlayerTest, OpusPlaysToo) {
    const auto opus = media::encodeOpus(1.0);
    player->configure(wire::opus);
    player->receive(configFrame(opus.config));
    next = 0;
    feed(4, opus);
    EXPECT_EQ(player->snapshot().decodedFrames, 4);
    std::lock_guard g(playback->mutex);
    // The first packet loses the stream's pre-skip, so four reach the 60 ms target together.
    ASSERT_EQ(playback->scheduled.size(), 4u);
    EXPECT_LT(playback->scheduled[0].buffer->frameLength(), 960u);
    EXPECT_EQ(playback->scheduled[1].buffer->frameLength(), 960u);
}

TEST_F(AudioPlayerTest, TheDiscardGenerationWraps) {
    player->setGenerationForTesting(UINT64_MAX);
    player->flushForPause();
    EXPECT_EQ(player->snapshot().generation, 0u);
}

TEST(AudioPlayerWithoutSound, TheSystemOutputIsUnavailableAndDecodingGoesOn) {
    // No sound server for this process, whether or not the machine runs one: the sound clients
    // look for theirs in a runtime folder of the test's own, which holds none. Qt reads the sound
    // devices once a process, so this holds in a process of its own, as the suite runs each test.
    test::TempFolder nowhere("no-sound-server");
    test::ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", nowhere.path().string());
    environment.set("PULSE_SERVER", "unix:" + (nowhere.path() / "pulse").string());
    environment.set("PIPEWIRE_REMOTE", (nowhere.path() / "pipewire-0").string());
    if (MirrorSystemAudioPlayback::readDefaultOutputRoute().id != 0)
        TANDRIL_NEEDS_FACILITY("an earlier test of this program read the machine's sound devices: run this one alone");
    {
        std::lock_guard lock(captureMutex);
        errorLogs.clear();
    }
    setLogSink(captureLog);
    setMirrorAudioStatusLineWriter([](std::string_view) {});
    {
        MirrorAudioPlayer player;  // production: QAudioSink on the default output
        player.configure(wire::aac);
        player.receive(configFrame(tone().config));
        for (std::size_t i = 1; i < 40; ++i) player.receive(mediaFrame(tone().packets[i]));
        const auto snap = player.snapshot();
        EXPECT_EQ(snap.decodedFrames, 39);
        EXPECT_TRUE(snap.outputUnavailable);
        EXPECT_EQ(snap.lastOutputRoute, MirrorAudioOutputRoute::unknownRoute());
    }
    setLogSink(nullptr);
    setMirrorAudioStatusLineWriter(nullptr);
    std::lock_guard lock(captureMutex);
    EXPECT_EQ(errorLogs, (std::vector<std::string>{"Mirror audio output unavailable; retrying with fresh incoming audio"}));
}
