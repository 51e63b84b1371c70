// The mirror's sound as a listener hears it: the production player on a PipeWire of the test's
// own (with its PulseAudio protocol, which Qt's output speaks), playing into a speaker whose
// monitor pw-record reads. The phone's packets arrive on time; any silence in the recording is the
// player's or the output's, and the helper's own report must see it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include "mirror/media/MirrorAudioPlayer.h"
#include "mirror/media/MirrorAudioWire.h"
#include "mirror/media/MirrorSystemAudioPlayback.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
#include "support/RealTimeScheduling.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/media/MediaEncoders.h"
#include "support/pipewire/PipeWireSession.h"
#include "support/pipewire/Recording.h"

namespace tandril::test {
namespace {

namespace fs = std::filesystem;
namespace media = testing::media;
using namespace tandril::mirror;

const std::string speaker = "tandril-test-speaker";

// The test's sound server, then the one application object (Qt's output needs it), for the
// whole program.
class SoundServer : public ::testing::Environment {
public:
    static PipeWireSession& session() { return *session_; }
    void SetUp() override {
        session_ = std::make_unique<PipeWireSession>();
        session_->startPulseServer();
        session_->addSpeaker(speaker);
        static int argc = 1;
        static char name[] = "tests_mirror_sound";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override {
        app_.reset();
        session_.reset();
    }

private:
    static inline std::unique_ptr<PipeWireSession> session_;
    std::unique_ptr<QCoreApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new SoundServer);

// The phone's send clock: each packet leaves at its own moment of real time, as a phone sends it.
void paceUntil(Seconds uptime) {
    const auto whole = static_cast<time_t>(uptime);
    const timespec at{whole, static_cast<long>((uptime - static_cast<double>(whole)) * 1e9)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// One start of the phone's sound: a new player, `seconds` of the tone sent in real time, each
// 20 ms packet on its own deadline, as a phone sends it; what the speaker played and the
// player's last report.
struct Start {
    std::vector<Silence> heard;
    double soundSeconds = 0;
    std::string report;
    MirrorOutputLosses losses;  // what the output counted, at the end
    std::uint64_t discards = 0;  // times the player threw its output away and built it anew
};

// What the speaker plays, recorded into `out` (mono, 48 kHz, float), from once the recorder reads.
std::unique_ptr<process::ChildProcess> recordTheSpeaker(const fs::path& out) {
    auto recorder = SoundServer::session().spawn(
        "/usr/bin/pw-record", {"--target", speaker, "-P", "stream.capture.sink=true", "--rate", "48000", "--channels",
                               "1", "--format", "f32", out.string()},
        true);
    // The recorder is reading once its file grows.
    EXPECT_TRUE(waitUntil([&] {
        std::error_code error;
        return fs::file_size(out, error) > 4800 && !error;
    }, 30));
    return recorder;
}

std::size_t soundSamples(const std::vector<float>& samples) {
    return static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; }));
}

Start playOnce(const media::EncodedAudio& tone, double seconds, const fs::path& out) {
    std::mutex lock;
    std::string report;
    setMirrorAudioStatusLineWriter([&](std::string_view line) {
        std::lock_guard guard(lock);
        report = line;
    });
    auto recorder = recordTheSpeaker(out);
    Start start;
    {
        const auto playback = std::make_shared<MirrorSystemAudioPlayback>();
        MirrorAudioPlayer player(playback);
        player.configure(MirrorAudioWire::opus);
        player.receive({true, 0, tone.config});
        const std::uint64_t generation = player.snapshot().generation;
        const double packetSeconds = static_cast<double>(tone.frameSize) / 48000;
        const auto packets = static_cast<std::size_t>(seconds / packetSeconds);
        const Seconds began = uptimeNow();
        for (std::size_t i = 0; i < packets; ++i) {
            paceUntil(began + static_cast<double>(i) * packetSeconds);
            player.receive({false, 0, tone.packets[1 + i % (tone.packets.size() - 1)]});
        }
        // The queue and the output have played out once the recording holds as long as was sent
        // from its first sound on, and has gone quiet for 100 ms after its last.
        const auto sent = static_cast<std::size_t>(static_cast<double>(packets) * packetSeconds * 48000);
        EXPECT_TRUE(waitUntil([&] {
            const auto samples = wavSamples(out);
            const auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
            const auto last = std::find_if(samples.rbegin(), samples.rend(), [](float s) { return s != 0.0f; });
            return first != samples.end() && static_cast<std::size_t>(samples.end() - first) >= sent &&
                   static_cast<std::size_t>(last - samples.rbegin()) >= 4800;
        }, 10)) << "the sound never played out";
        player.sync();
        start.discards = player.snapshot().generation - generation;
        start.losses = playback->losses();
    }
    setMirrorAudioStatusLineWriter(nullptr);
    recorder->sendSignal(SIGINT);
    EXPECT_TRUE(recorder->wait(uptimeNow() + 10));
    const auto samples = wavSamples(out);
    start.heard = silences(samples, 960);  // 20 ms
    start.soundSeconds = static_cast<double>(soundSamples(samples)) / 48000;
    std::lock_guard guard(lock);
    start.report = report;
    return start;
}

// The sound plays out from its first moment to its last without the player ever throwing its
// output away, and every silence of 20 ms or more in it is one the output counted (a machine too
// busy to run the output's thread in time makes those, which no player prevents; the sound goes on
// from where it was). TANDRIL_MIRROR_SOUND_STARTS repeats the start (each a new player, as each
// mirror session makes one) and prints every silence with its time.
TEST(MirrorSound, ThePhonesSoundPlaysWithoutASilenceFromItsStart) {
    int starts = 1;
    if (const char* value = std::getenv("TANDRIL_MIRROR_SOUND_STARTS")) starts = std::max(1, std::atoi(value));
    const auto tone = media::encodeOpus(2.0);
    TempFolder folder;
    int heard = 0;
    for (int run = 0; run < starts; ++run) {
        const auto start = playOnce(tone, 6, folder / ("heard-" + std::to_string(run) + ".wav"));
        std::cerr << "start " << run + 1 << ": " << start.heard.size() << " silences in " << start.soundSeconds
                  << " s of sound; output lost: " << start.losses.underruns << " underruns, " << start.losses.starvedMs
                  << " ms starved; " << start.discards << " discards; last report: " << start.report << "\n";
        for (const auto& silence : start.heard)
            std::cerr << "  at " << silence.at << " s: " << silence.seconds * 1000 << " ms\n";
        EXPECT_GT(start.soundSeconds, 5.5) << "the tone plays out";
        EXPECT_EQ(start.discards, 0u) << "the output was thrown away while it played";
        EXPECT_NE(start.report.find(" outputUnderruns="), std::string::npos) << start.report;
        if (!start.heard.empty()) {
            EXPECT_TRUE(start.losses.underruns > 0 || start.losses.starvedMs > 0) << "a silence the output did not count";
        }
        heard += static_cast<int>(start.heard.size());
    }
    std::cerr << heard << " silences in " << starts << " starts\n";
}

// A tone of `frames` at 48 kHz in stereo, never exactly zero.
MirrorPCMBufferPtr toneOf(std::uint32_t frames) {
    auto buffer = MirrorPCMBuffer::make(48000, 2, frames);
    buffer->setFrameLength(frames);
    for (int c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->channel(c)[i] = 0.25f + 0.2f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 48000.0));
    return buffer;
}

// The output's thread held past the sink's buffer (as a starved machine holds it) makes the server
// find the sink empty: an underrun. The output still counts as running while it stands, it is
// counted once, and what was queued plays once the thread goes on.
TEST(SystemAudioPlayback, AnUnderrunLeavesTheOutputRunningCountedOnceAndTheQueuePlays) {
    TempFolder folder;
    const fs::path out = folder / "underrun.wav";
    auto recorder = recordTheSpeaker(out);
    MirrorSystemAudioPlayback playback;
    // Its thread runs ahead of the machine's ordinary work, where the system grants it (as it does
    // the test), so a busy machine does not make the pulls late. A thread the output thread starts
    // (the sound server client's own) carries its name until it names itself, a moment later.
    std::vector<int> outputPolicies;
    const auto readPolicies = [&] {
        outputPolicies.clear();
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "dev.tandril.mir")  // the output thread's name, as cut to fit
                outputPolicies.push_back(sched_getscheduler(std::stoi(task.path().filename().string())) & ~SCHED_RESET_ON_FORK);
        }
        return outputPolicies.size() == 1;
    };
    waitUntil(readPolicies, 5);
    if (threadsMayRaiseThemselves()) {
        EXPECT_EQ(outputPolicies, std::vector<int>{SCHED_RR});
    }
    ASSERT_NO_THROW(playback.rebuildGraph());
    ASSERT_NO_THROW(playback.start());
    const double hold = 5.0 * MirrorSystemAudioPlayback::sinkBufferMicroseconds / 1e6;
    std::atomic<int> completed{0};
    std::atomic<bool> held{false};
    std::atomic<int> runningInTheUnderrun{-1};
    const std::uint32_t first = 9600, rest = 4800;  // 200 ms, then 5 x 100 ms
    playback.schedule(toneOf(first), [&] {
        ++completed;
        // On the output thread, once the pull that read the first buffer has written it.
        QTimer::singleShot(0, [&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(hold));
            held = true;
            runningInTheUnderrun = playback.isRunning();
        });
    });
    for (int i = 0; i < 5; ++i) playback.schedule(toneOf(rest), [&] { ++completed; });
    playback.play();
    EXPECT_TRUE(waitUntil([&] { return completed == 6; }, 20)) << completed << " of 6 buffers played";
    ASSERT_TRUE(held);
    EXPECT_EQ(runningInTheUnderrun, 1) << "an underrun is not a stopped output";
    EXPECT_TRUE(waitUntil([&] { return playback.losses().underruns >= 1; }, 10));
    EXPECT_EQ(playback.losses().underruns, 1);
    EXPECT_TRUE(playback.isRunning());
    const std::size_t queued = first + 5 * rest;
    EXPECT_TRUE(waitUntil([&] { return soundSamples(wavSamples(out)) >= queued; }, 10))
        << soundSamples(wavSamples(out)) << " of " << queued << " samples heard";
    playback.stop();
    recorder->sendSignal(SIGINT);
    EXPECT_TRUE(recorder->wait(uptimeNow() + 10));
}

}  // namespace
}  // namespace tandril::test
