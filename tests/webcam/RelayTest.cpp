#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"
#include "webcam/CameraContract.h"
#include "webcam/CameraFrameRelay.h"

namespace tandril {
namespace {

CameraSample sampleAt(MediaTime pts) {
    auto pixels = std::make_shared<const std::vector<std::uint8_t>>(CameraContract::frameBytes, 16);
    return CameraSample::frame(std::move(pixels), pts);
}

MediaTime nowPlus(double seconds) {
    return hostClockNow().plus(MediaTime::make(static_cast<std::int64_t>(seconds * 1e9), 1'000'000'000));
}

int errorCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const CameraError& error) {
        return error.code();
    }
    return 0;
}

TEST(CameraSampleValidation, RefusesWhatTheVirtualCameraDoesNotCarry) {
    const MediaTime now = hostClockNow();
    const auto at = [&](double s) {
        return now.plus(MediaTime::make(static_cast<std::int64_t>(s * 1e9), 1'000'000'000));
    };
    struct Case {
        const char* name;
        std::function<void(CameraSample&)> change;
        int code;
    };
    const Case cases[] = {
        {"good", [](CameraSample&) {}, 0},
        {"2/60 duration", [](CameraSample& s) { s.duration = MediaTime::make(2, 60); }, 0},
        {"exactly 2 s early", [&](CameraSample& s) { s.presentationTime = at(-2.0); }, 0},
        {"exactly 2 s late", [&](CameraSample& s) { s.presentationTime = at(2.0); }, 0},
        {"8 MiB", [](CameraSample& s) { s.dataSize = 8'388'608; }, 0},
        {"8 MiB and a byte", [](CameraSample& s) { s.dataSize = 8'388'609; }, 10},
        {"two samples", [](CameraSample& s) { s.sampleCount = 2; }, 10},
        {"not ready", [](CameraSample& s) { s.dataReady = false; }, 10},
        {"no image", [](CameraSample& s) { s.hasImage = false; }, 10},
        {"1080p", [](CameraSample& s) { s.width = 1920, s.height = 1080; }, 10},
        {"other format", [](CameraSample& s) { s.pixelFormat = 0x42475241; }, 10},
        {"1001/30000 duration", [](CameraSample& s) { s.duration = MediaTime::make(1001, 30000); }, 11},
        {"33333333 ns duration", [](CameraSample& s) { s.duration = MediaTime::make(33'333'333, 1'000'000'000); }, 11},
        {"no time", [](CameraSample& s) { s.presentationTime = MediaTime{}; }, 11},
        {"negative time", [](CameraSample& s) { s.presentationTime = MediaTime::make(-1, 1); }, 11},
        {"2.1 s late", [&](CameraSample& s) { s.presentationTime = at(2.1); }, 11},
    };
    for (const auto& c : cases) {
        CameraSample sample = sampleAt(now);
        c.change(sample);
        EXPECT_EQ(errorCode([&] { CameraSampleValidation::validate(sample, now); }), c.code) << c.name;
    }
}

struct RecordingOutput : CameraSourceOutput {
    std::vector<std::uint64_t> sent;
    void send(const CameraSample&, std::uint64_t hostTimeNs) override { sent.push_back(hostTimeNs); }
};

std::shared_ptr<const CameraProducerIdentity> fallbackIdentity(const Uuid& client) {
    return std::make_shared<const CameraProducerIdentity>(client, std::nullopt);
}

TEST(CameraFrameRelay, BindingsHaveEpochsAndOneProducerAtATime) {
    CameraFrameRelay relay;
    const Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_EQ(relay.begin(fallbackIdentity(a)), 1u);
    EXPECT_EQ(errorCode([&] { relay.begin(fallbackIdentity(b)); }), 12);
    EXPECT_NO_THROW(relay.forward(sampleAt(hostClockNow()), 1, a));  // the first binding still works
    EXPECT_EQ(errorCode([&] { relay.forward(sampleAt(nowPlus(0.1)), 1, b); }), 13);
    relay.end(1);
    EXPECT_EQ(errorCode([&] { relay.forward(sampleAt(nowPlus(0.2)), 1, a); }), 13);
    EXPECT_EQ(relay.begin(fallbackIdentity(b)), 3u);
    relay.end(1);  // an ended epoch changes nothing
    EXPECT_EQ(errorCode([&] { relay.forward(sampleAt(hostClockNow()), 2, b); }), 13) << "the producer, at another epoch";
    EXPECT_NO_THROW(relay.forward(sampleAt(hostClockNow()), 3, b));
}

TEST(CameraFrameRelay, ForwardsRisingTimesToRunningConsumersOnly) {
    CameraFrameRelay relay;
    auto output = std::make_shared<RecordingOutput>();
    relay.setOutput(output);
    std::vector<int> reported;
    relay.setOnViewersChanged([&](int count) { reported.push_back(count); });
    const Uuid client = Uuid::random();
    const auto epoch = relay.begin(fallbackIdentity(client));
    const MediaTime t = hostClockNow();
    const MediaTime later = t.plus(MediaTime::make(1, 30));

    relay.forward(sampleAt(t), epoch, client);  // no consumer: dropped, yet it counts for the order
    EXPECT_TRUE(output->sent.empty());
    relay.stopConsumer();
    relay.startConsumer();
    relay.startConsumer();
    relay.stopConsumer();
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 2, 1}));
    EXPECT_EQ(relay.viewers(), 1);
    EXPECT_EQ(errorCode([&] { relay.forward(sampleAt(t), epoch, client); }), 14);
    const auto time = relay.forward(sampleAt(later), epoch, client);
    EXPECT_EQ(output->sent, std::vector<std::uint64_t>{time});
    EXPECT_EQ(errorCode([&] { relay.forward(sampleAt(later), epoch, client); }), 14);
    EXPECT_EQ(errorCode([&] { relay.forward(sampleAt(MediaTime{}), epoch, client); }), 11);

    output.reset();  // the source stream went away: frames are still accepted
    EXPECT_NO_THROW(relay.forward(sampleAt(later.plus(MediaTime::make(1, 30))), epoch, client));
}

std::string selfExecutable() { return *CameraProducerAuthorization::executablePath(::getpid()); }

TEST(CameraProducerAuthorization, AdmitsOnlyThisUsersProcessesOfTheNamedExecutable) {
    const Uuid client = Uuid::random();
    const auto self = CameraProducerAuthorization(selfExecutable()).authorize(client, ::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->clientID(), client);
    EXPECT_TRUE(self->isValid());

    EXPECT_FALSE(CameraProducerAuthorization("").authorize(client, ::getpid()));
    EXPECT_FALSE(CameraProducerAuthorization("relative/Tandril").authorize(client, ::getpid()));
    EXPECT_FALSE(CameraProducerAuthorization(selfExecutable()).authorize(client, 0));
    EXPECT_FALSE(CameraProducerAuthorization("/usr/bin/true").authorize(client, ::getpid()));
    EXPECT_FALSE(CameraProducerAuthorization(selfExecutable(), ::getuid() + 1).authorize(client, ::getpid()));
    EXPECT_FALSE(CameraProducerAuthorization(selfExecutable()).authorize(client, 1));  // another program
}

// A process's start time is when it began, in the kernel's ticks since boot, however its name
// reads: one named with a parenthesis and spaces (its name in the kernel's status line is set off
// by parentheses) began between the two readings of the time since boot taken around its start.
TEST(CameraProducerAuthorization, AProcessStartTimeIsWhenItBeganWhateverItsName) {
    const auto sinceBoot = [] {
        double seconds = -1;
        std::ifstream("/proc/uptime") >> seconds;
        return seconds;
    };
    test::TempFolder folder{"tandril-producer-name"};
    const auto named = folder.path() / "sleep) (1 2";
    std::filesystem::create_symlink("/usr/bin/sleep", named);
    process::SpawnOptions options;
    options.executable = named.string();
    options.arguments = {"30"};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    const double before = sinceBoot();
    auto child = process::ChildProcess::spawn(options);
    const double after = sinceBoot();
    ASSERT_GT(before, 0);
    const auto start = CameraProducerAuthorization::startTime(child->pid());
    child->terminate();
    ASSERT_TRUE(start);
    const double began = static_cast<double>(*start) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    // A tick is the start time's unit: it may read up to one tick early.
    EXPECT_GE(began, before - 0.02);
    EXPECT_LE(began, after);
}

TEST(CameraProducerAuthorization, AnIdentityEndsWithItsProcess) {
    using namespace process;
    SpawnOptions options;
    options.executable = "/usr/bin/sleep";
    options.arguments = {"30"};
    options.input = StandardInput::null;
    options.output = StandardOutput::null;
    auto child = ChildProcess::spawn(options);
    const auto identity = CameraProducerAuthorization("/usr/bin/sleep").authorize(Uuid::random(), child->pid());
    ASSERT_TRUE(identity) << "/usr/bin/sleep did not start on this machine";
    EXPECT_TRUE(identity->isValid());
    CameraFrameRelay bound;
    const auto epoch = bound.begin(identity);
    EXPECT_NO_THROW(bound.forward(sampleAt(hostClockNow()), epoch, identity->clientID()));
    child->terminate();
    EXPECT_FALSE(identity->isValid());
    EXPECT_EQ(errorCode([&] { bound.forward(sampleAt(nowPlus(0.1)), epoch, identity->clientID()); }), 13)
        << "its frames end with it";

    CameraFrameRelay relay;
    EXPECT_EQ(errorCode([&] { relay.begin(identity); }), 12);
}

}  // namespace
}  // namespace tandril
