// The mirror's sound as a listener hears it: the production player on a PipeWire of the test's
// own (with its PulseAudio protocol, which Qt's output speaks), playing into a speaker whose
// monitor pw-record reads. The phone's packets arrive on time; any silence in the recording is the
// player's or the output's, and the helper's own report must see it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <vector>

#include "mirror/media/MirrorAudioPlayer.h"
#include "mirror/media/MirrorAudioWire.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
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
};

Start playOnce(const media::EncodedAudio& tone, double seconds, const fs::path& out) {
    std::mutex lock;
    std::string report;
    setMirrorAudioStatusLineWriter([&](std::string_view line) {
        std::lock_guard guard(lock);
        report = line;
    });
    auto recorder = SoundServer::session().spawn(
        "/usr/bin/pw-record", {"--target", speaker, "-P", "stream.capture.sink=true", "--rate", "48000", "--channels",
                               "1", "--format", "f32", out.string()},
        true);
    // The recorder is reading once its file grows.
    EXPECT_TRUE(waitUntil([&] {
        std::error_code error;
        return fs::file_size(out, error) > 4800 && !error;
    }, 30));
    Start start;
    {
        MirrorAudioPlayer player;
        player.configure(MirrorAudioWire::opus);
        player.receive({true, 0, tone.config});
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
    }
    setMirrorAudioStatusLineWriter(nullptr);
    recorder->sendSignal(SIGINT);
    EXPECT_TRUE(recorder->wait(uptimeNow() + 10));
    const auto samples = wavSamples(out);
    start.heard = silences(samples, 960);  // 20 ms
    std::size_t sound = 0;
    for (const float s : samples) sound += s != 0.0f;
    start.soundSeconds = static_cast<double>(sound) / 48000;
    std::lock_guard guard(lock);
    start.report = report;
    return start;
}

// No silence of 20 ms or more from the sound's first moment to its last, and the report counts
// what the output lost. TANDRIL_MIRROR_SOUND_STARTS repeats the start (each a new player, as each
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
                  << " s of sound; " << start.report << "\n";
        for (const auto& silence : start.heard)
            std::cerr << "  at " << silence.at << " s: " << silence.seconds * 1000 << " ms\n";
        EXPECT_GT(start.soundSeconds, 5.5) << "the tone plays out";
        EXPECT_NE(start.report.find(" outputUnderruns="), std::string::npos) << start.report;
        if (!start.heard.empty()) {
            EXPECT_EQ(start.report.find(" outputUnderruns=0 starvedMs=0"), std::string::npos)
                << "the report missed what was lost: " << start.report;
        }
        heard += static_cast<int>(start.heard.size());
    }
    EXPECT_EQ(heard, 0);
}

}  // namespace
}  // namespace tandril::test
