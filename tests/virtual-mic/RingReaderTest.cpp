#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mirror/media/mic/MicRingWriter.h"
#include "platform/common/MicRingName.h"
#include "platform/paths/MicRingPlace.h"
#include "support/TempHome.h"
#include "virtual-mic/MicRingReader.h"

namespace tandril {
namespace {

std::vector<float> ramp(std::size_t n, float from) {
    std::vector<float> out(n);
    std::iota(out.begin(), out.end(), from);
    return out;
}

TEST(MicRingReader, SilenceWithoutALiveRingAndTheWritersSamplesInOrderWithOne) {
    const std::string name = "/tandril-vmr-" + std::to_string(::getpid());
    MicRingReader reader(name);
    std::vector<float> out(480, 1.0f);
    EXPECT_FALSE(reader.read(out, uptimeNs()));  // no ring yet
    EXPECT_EQ(out, std::vector<float>(480, 0.0f));

    auto writer = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    writer.write(ramp(2400, 1.0f));
    // The reader looks for a ring again only every quarter second of its clock.
    const std::uint64_t later = uptimeNs() + 300'000'000;
    EXPECT_FALSE(reader.read(out, later));  // opens it
    // The writer goes on in steps of 480: the reader starts behind it and plays its samples in order.
    float next = 2401;
    bool played = false;
    for (int i = 0; i < 20 && !played; ++i) {
        writer.write(ramp(480, next));
        next += 480;
        played = reader.read(out, micRing::nowNs());
    }
    ASSERT_TRUE(played);
    EXPECT_GT(out.front(), 0.0f);
    // Once past the resampler's first few, a ramp at the writer's own rate stays a ramp.
    for (std::size_t i = 64; i < out.size(); ++i) ASSERT_NEAR(out[i] - out[i - 1], 1.0f, 0.02f) << i;
    EXPECT_LT(out.back(), next);

    // A stale heartbeat gives silence, and so does one far ahead of the reader's clock: no live
    // writer beats there.
    EXPECT_FALSE(reader.read(out, micRing::nowNs() + MicRingReader::staleNs + 1));
    EXPECT_FALSE(reader.read(out, micRing::nowNs() - 2 * MicRingReader::staleNs));

    // A new ring under the name (a new session) starts afresh from its own samples.
    const auto oldSession = reader.session();
    writer.close();
    auto again = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    again.write(ramp(4800, 100000.0f));
    std::vector<float> more(480);
    played = false;
    for (int i = 0; i < 8 && !played; ++i) {
        again.write(ramp(480, 104800.0f + 480.0f * static_cast<float>(i)));
        played = reader.read(more, micRing::nowNs() + static_cast<std::uint64_t>(i) * 300'000'000 / 4);
    }
    ASSERT_TRUE(played);
    EXPECT_NE(reader.session(), oldSession);
    EXPECT_GE(more.back(), 100000.0f);
}

// A ring whose file is shorter than its header's capacity of samples (cut short, or written by a
// program that counts the capacity in bytes) is no ring: silence, and nothing read past the file.
// Nor is a ring file of another user's under the name, whatever it holds. The same writes into a
// whole ring of ours play, so the reader had all it needed to start.
TEST(MicRingReader, ARingFileShorterThanItsCapacityOrAnotherUsersIsSilence) {
    constexpr std::int64_t capacity = 65536;
    enum class Ring { whole, cut, anotherUsers };
    for (const Ring ring : {Ring::whole, Ring::cut, Ring::anotherUsers}) {
        SCOPED_TRACE(ring == Ring::whole ? "the whole ring" : ring == Ring::cut ? "a byte a sample" : "another user's ring");
        const std::string name = "/tandril-vms-" + std::to_string(::getpid()) + "-" + std::to_string(int(ring));
        auto writer = std::get<MicRingWriter>(MicRingWriter::create(name, capacity));
        const auto path = paths::micRingPath(name);
        if (ring == Ring::cut) {
            // The header and one byte for each sample: the writer stays within that below.
            ASSERT_EQ(::truncate(path.c_str(), off_t(MicRingWriter::headerBytes + capacity)), 0);
        }
        if (ring == Ring::anotherUsers) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << "giving the ring to another user needs root";
        }
        MicRingReader reader(name);
        std::vector<float> out(480, 1.0f);
        bool played = false;
        for (std::uint64_t written = 0; written + 480 <= std::uint64_t(capacity) / 4 && !played; written += 480) {
            writer.write(ramp(480, float(written + 1)));
            played = reader.read(out, micRing::nowNs());
        }
        EXPECT_EQ(played, ring == Ring::whole);
        if (ring != Ring::whole) {
            EXPECT_EQ(out, std::vector<float>(480, 0.0f));
        }
    }
}

// A name that would lead out of the private folder names no ring: silence, on every read, and
// nothing thrown on the graph's thread.
TEST(MicRingReader, ANameThatLeadsOutOfItsFolderIsSilence) {
    for (const char* name : {"", "/", "/..", "/../tandril-mic", "/a/b"}) {
        MicRingReader reader(name);
        std::vector<float> out(480, 1.0f);
        for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(300'000'000)}) {
            bool played = true;
            EXPECT_NO_THROW(played = reader.read(out, uptimeNs() + at)) << '"' << name << '"';
            EXPECT_FALSE(played) << '"' << name << '"';
        }
        EXPECT_EQ(out, std::vector<float>(480, 0.0f)) << '"' << name << '"';
    }
}

// Two login sessions of one user share its runtime folder: each session's phone reaches only the
// virtual microphone of that session, and a ring made in one never replaces the other's.
// Page faults this thread has taken so far.
// Pages the kernel has moved (migrated, or collapsed into huge pages) since it started.
std::uint64_t pagesMoved() {
    std::ifstream vmstat("/proc/vmstat");
    std::string name;
    std::uint64_t value = 0, total = 0;
    while (vmstat >> name >> value)
        if (name == "pgmigrate_success" || name == "pgmigrate_fail" || name.rfind("thp_collapse", 0) == 0) total += value;
    return total;
}

// This process's code locked in memory while it lives: a machine short of memory drops clean pages
// of program files, and running a dropped page of code again faults, wherever the reader reads.
class LockedCode {
public:
    LockedCode() {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::uintptr_t from = 0, to = 0;
            char perms[5] = {};
            if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &from, &to, perms) != 3) continue;
            if (perms[2] != 'x' || line.find('/') == std::string::npos) continue;
            if (::mlock(reinterpret_cast<void*>(from), to - from) == 0) locked_.emplace_back(from, to - from);
        }
    }
    ~LockedCode() {
        for (const auto& [from, length] : locked_) ::munlock(reinterpret_cast<void*>(from), length);
    }
    LockedCode(const LockedCode&) = delete;
    LockedCode& operator=(const LockedCode&) = delete;

private:
    std::vector<std::pair<std::uintptr_t, std::size_t>> locked_;
};

long threadFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// What the writer overtook while a read copied it out is silence, never played: a read that says
// it played nothing leaves its buffer silent, however fast the writer runs past it.
TEST(MicRingReader, ACopyTheWriterOvertookIsSilence) {
    const std::string name = "/tandril-vmo-" + std::to_string(::getpid());
    MicRingReader reader(name);
    auto writer = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    const std::vector<float> loud(16384, 0.5f);
    writer.write(loud);
    // Long reads, so that the writer runs a whole ring past the one under way.
    std::vector<float> out(4800);
    EXPECT_FALSE(reader.read(out, uptimeNs() + 300'000'000));  // opens it
    std::atomic<bool> stop{false};
    std::thread racing([&] {
        while (!stop.load()) writer.write(loud);
    });
    std::size_t played = 0, reads = 0, loudSilence = 0;
    const std::uint64_t end = uptimeNs() + 10'000'000'000;
    while (reader.underruns() < 1000 && uptimeNs() < end) {
        ++reads;
        if (reader.read(out, micRing::nowNs())) {
            ++played;
        } else if (std::any_of(out.begin(), out.end(), [](float s) { return s != 0.0f; })) {
            ++loudSilence;
        }
    }
    stop = true;
    racing.join();
    EXPECT_GE(reader.underruns(), 20u) << "the writer never ran past the reader";
    EXPECT_EQ(loudSilence, 0u) << loudSilence << " of " << reads << " reads played nothing but handed out samples ("
                               << played << " played)";
}

// Where this process maps `path` read-only (the reader's mapping; the writer's is writable).
std::optional<std::pair<std::uintptr_t, std::uintptr_t>> readOnlyMapping(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0) continue;
        std::uintptr_t from = 0, to = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, permissions) == 3 && permissions[1] == '-')
            return std::pair(from, to);
    }
    return std::nullopt;
}

// The writer lapping the reader in the middle of a copy: the reader's sample pages are closed to it,
// and at its first touch of one the ring's count of samples written moves on by a ring and a half.
struct LapMidCopy {
    static inline std::atomic<std::uint64_t>* written = nullptr;
    static inline std::uintptr_t from = 0, to = 0;
    static inline std::atomic<bool> fired{false};
    static inline struct sigaction before {};
    static void onFault(int signal, siginfo_t* info, void* context) {
        const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
        if (at < from || at >= to || fired.exchange(true)) {
            // Not ours: the fault is handed on as if this handler were never there.
            ::sigaction(SIGSEGV, &before, nullptr);
            return;
        }
        (void)signal;
        (void)context;
        written->fetch_add(16384 + 8192);
        ::mprotect(reinterpret_cast<void*>(from), to - from, PROT_READ);
    }
};

// A copy the writer laps while it is under way is never played, though the writer is less than two
// rings ahead when the copy ends: that copy was partly overwritten.
TEST(MicRingReader, ACopyLappedWhileUnderWayIsNeverPlayed) {
    const std::string name = "/tandril-vml-" + std::to_string(::getpid());
    MicRingReader reader(name);
    auto writer = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    std::vector<float> out(4800);
    writer.write(ramp(9600, 1.0f));
    EXPECT_FALSE(reader.read(out, uptimeNs() + 300'000'000));  // opens it
    float next = 9601;
    bool played = false;
    for (int i = 0; i < 40 && !played; ++i) {
        writer.write(ramp(4800, next));
        next += 4800;
        played = reader.read(out, micRing::nowNs());
    }
    ASSERT_TRUE(played);
    const std::string path = paths::micRingPath(name).string();
    const auto mapped = readOnlyMapping(path);
    ASSERT_TRUE(mapped) << "the reader maps no " << path;
    // The ring's header as the writer has it, for the count of samples written.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* header = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(header, MAP_FAILED);
    LapMidCopy::written = reinterpret_cast<std::atomic<std::uint64_t>*>(static_cast<std::uint8_t*>(header) + 64);
    // The first page holds the header, which the reader reads before it copies.
    LapMidCopy::from = mapped->first + 4096;
    LapMidCopy::to = mapped->second;
    struct sigaction action {};
    action.sa_sigaction = LapMidCopy::onFault;
    action.sa_flags = SA_SIGINFO;
    ::sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGSEGV, &action, &LapMidCopy::before), 0);
    writer.write(ramp(4800, next));
    const auto underruns = reader.underruns();
    std::fill(out.begin(), out.end(), 1.0f);
    ASSERT_EQ(::mprotect(reinterpret_cast<void*>(LapMidCopy::from), LapMidCopy::to - LapMidCopy::from, PROT_NONE), 0);
    played = reader.read(out, micRing::nowNs());
    ::mprotect(reinterpret_cast<void*>(LapMidCopy::from), LapMidCopy::to - LapMidCopy::from, PROT_READ);
    ::sigaction(SIGSEGV, &LapMidCopy::before, nullptr);
    ::munmap(header, 4096);
    ASSERT_TRUE(LapMidCopy::fired.load()) << "the read copied nothing";
    EXPECT_FALSE(played);
    EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f));
    EXPECT_EQ(reader.underruns(), underruns + 1);
}

// The reader runs on the graph's real-time thread, where a page fault may wait for the file system
// (a store into a page of the ring's file that the disk has just written out must wait for it to be
// made writable again), and a late quantum is a quantum of silence: once playing, a read takes no
// fault on the ring, however often its pages are written out.
TEST(MicRingReader, ReadingTakesNoPageFaultWhileTheRingIsWrittenOut) {
    test::ScopedEnvironment environment;
    // A folder of the build tree's file system, which writes pages out, where a memory one would not.
    environment.set("TMPDIR", std::filesystem::current_path().string());
    test::TempFolder runtime("mic-writeback");
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    const std::string name = "/tandril-vmw-" + std::to_string(::getpid());
    auto writer = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    MicRingReader reader(name);
    std::vector<float> out(480);
    writer.write(std::vector<float>(4800, 0.25f));
    bool played = false;
    for (int i = 0; i < 40 && !played; ++i) {
        writer.write(std::vector<float>(480, 0.25f));
        played = reader.read(out, micRing::nowNs());
    }
    ASSERT_TRUE(played);
    for (int i = 0; i < 40; ++i) {  // past the resampler's first allocations, and once round the ring
        writer.write(std::vector<float>(480, 0.25f));
        reader.read(out, micRing::nowNs());
    }
    const int fd = ::open(paths::micRingPath(name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Only the ring's pages count. The kernel also moves locked pages (compaction does, to make
    // room for huge ones), and a read of a page while it moves waits in a fault of its own, which no
    // writeback caused: a read while any page moved is passed over. Whether any moved is read after
    // the next write-out, which takes milliseconds, as a batch of moved pages is counted once its
    // last is back in place, which may be after a read that waited for one of them has returned.
    const LockedCode code;
    long faults = 0;
    int counted = 0;
    std::optional<std::pair<std::uint64_t, long>> last;  // pages moved before the last read, and its faults
    for (int i = 0; i < 400 && counted < 20; ++i) {
        writer.write(std::vector<float>(480, 0.25f));
        ASSERT_EQ(::fsync(fd), 0);  // written out: every page clean again
        const std::uint64_t moved = pagesMoved();
        if (last && last->first == moved) {
            faults += last->second;
            ++counted;
        }
        const long before = threadFaults();
        EXPECT_TRUE(reader.read(out, micRing::nowNs()));
        last = std::pair{moved, threadFaults() - before};
    }
    ::close(fd);
    EXPECT_EQ(counted, 20) << "pages moved during nearly every read";
    EXPECT_EQ(faults, 0);
}

TEST(MicRingReader, EachLoginSessionOfOneUserHasARingOfItsOwn) {
    test::TempHome home("mic-sessions");
    test::ScopedEnvironment environment;
    environment.unset("PELLION_MIC_SHM");
    struct Session {
        std::string id;
        float level;
        std::optional<MicRingWriter> writer;
        std::unique_ptr<MicRingReader> reader;
        std::vector<float> out = std::vector<float>(480);
        bool played = false;
    };
    std::vector<Session> sessions(2);
    sessions[0].id = "2";
    sessions[0].level = 0.25f;
    sessions[1].id = "3";
    sessions[1].level = -0.25f;
    for (Session& session : sessions) {
        environment.set("XDG_SESSION_ID", session.id);
        auto made = MicRingWriter::create();
        ASSERT_TRUE(std::holds_alternative<MicRingWriter>(made));
        session.writer.emplace(std::move(std::get<MicRingWriter>(made)));
        session.reader = std::make_unique<MicRingReader>(micRingName());
        session.writer->write(std::vector<float>(4800, session.level));
    }
    EXPECT_NE(sessions[0].writer->name(), sessions[1].writer->name());
    for (int i = 0; i < 40; ++i) {
        for (Session& session : sessions) {
            session.writer->write(std::vector<float>(480, session.level));
            if (session.reader->read(session.out, micRing::nowNs())) session.played = true;
        }
    }
    for (const Session& session : sessions) {
        SCOPED_TRACE(session.id);
        ASSERT_TRUE(session.played);
        EXPECT_NEAR(session.out.back(), session.level, 0.01f);
    }
}

// A phone whose microphone clock runs `skew` off ours: it captures a 440 Hz tone in 480-sample
// frames and hands them to the ring `bunch` frames at a time, as a Wi-Fi link may deliver them.
struct SkewedPhone {
    const char* name;
    double skew;
    int bunch;
};

struct DriftRun {
    std::uint64_t glitches = 0;
    std::uint64_t underruns = 0;
    // The queue in the ring just after each read, once the loop has settled (after a minute).
    double lowestMs = 1e9, highestMs = -1e9;
};

// Plays `seconds` of the phone's audio through the reader in quanta of `quantum` samples, faster
// than real time: both clocks are simulated, the heartbeat stays live. A glitch is any output
// sample that leaves the tone (a gap, a jump, a repeated or dropped block).
DriftRun play(const SkewedPhone& phone, double seconds, std::size_t quantum) {
    const std::string name = "/tandril-vmd-" + std::to_string(::getpid());
    auto writer = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    MicRingReader reader(name);
    constexpr std::size_t frame = 480;
    constexpr double rate = 48000, amplitude = 0.5, w = 2 * M_PI * 440 / rate;
    const double phoneRate = rate * (1 + phone.skew);
    const std::size_t delivery = frame * static_cast<std::size_t>(phone.bunch);
    std::vector<float> bunch(delivery), out(quantum);
    std::uint64_t sent = 0;
    float y1 = 0, y2 = 0;
    bool playing = false;
    DriftRun run;
    const auto reads = static_cast<std::uint64_t>(seconds * rate / static_cast<double>(quantum));
    for (std::uint64_t m = 0; m < reads; ++m) {
        const double now = static_cast<double>(m * quantum) / rate;
        // Every bunch the phone has finished capturing by now.
        while (static_cast<double>(sent + delivery) / phoneRate <= now) {
            for (std::size_t i = 0; i < delivery; ++i) {
                const double t = static_cast<double>(sent + i) / phoneRate;
                bunch[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 440 * t));
            }
            writer.write(bunch);
            sent += delivery;
        }
        const bool played = reader.read(out, micRing::nowNs());
        if (!playing && !played) continue;
        if (now >= 60) {
            const double level = static_cast<double>(writer.framesWritten() - reader.position()) / rate * 1000;
            run.lowestMs = std::min(run.lowestMs, level);
            run.highestMs = std::max(run.highestMs, level);
        }
        for (const float y : out) {
            if (playing && std::abs(y - 2 * std::cos(w) * y1 + y2) > 0.01f) ++run.glitches;
            y2 = y1;
            y1 = y;
        }
        playing = true;
    }
    run.underruns = reader.underruns();
    writer.close();
    return run;
}

// Ten minutes of audio from each phone, for a recorder asking 1,024 and 2,048 samples at a time:
// the resampler takes up the drift of the phone's clock and the queue swings of bunched delivery,
// so the recorder hears one unbroken tone, and just after each quantum is taken the ring still
// holds what the reader promises to keep in hand at its lowest, and not much more.
TEST(MicRingReader, HoldsItsLatencyWithoutAGlitchWhateverThePhonesClock) {
    const double prime = static_cast<double>(MicRingReader::primeSamples) / 48;
    for (const std::size_t quantum : {std::size_t{1024}, std::size_t{2048}}) {
        // 0.8 % is near the largest skew the loop takes up (1 %); there only its integral term
        // keeps the level where it belongs.
        for (const SkewedPhone phone : {SkewedPhone{"0.2 % fast", 0.002, 1}, SkewedPhone{"0.2 % slow", -0.002, 1},
                                        SkewedPhone{"0.8 % fast", 0.008, 1}, SkewedPhone{"0.8 % slow", -0.008, 1},
                                        SkewedPhone{"80 ms bunches", 0, 8}}) {
            SCOPED_TRACE(std::string(phone.name) + ", quantum " + std::to_string(quantum));
            const DriftRun run = play(phone, 600, quantum);
            std::cerr << phone.name << ", quantum " << quantum << ": glitches " << run.glitches << ", underruns "
                      << run.underruns << ", queue after a read " << run.lowestMs << " to " << run.highestMs
                      << " ms, promised " << prime << " ms at the lowest\n";
            EXPECT_EQ(run.glitches, 0u);
            EXPECT_EQ(run.underruns, 0u);
            EXPECT_GE(run.lowestMs, prime - 2.5);
            EXPECT_LE(run.lowestMs, prime + 2.5);
        }
    }
}

// The phone's link stalls once for `stall` seconds 10 s into a minute of steady 10 ms frames, then
// the receiver hands the ring everything it held at once, as it does when the Wi-Fi link or the
// receiving thread was held up; both clocks are simulated. How long the reader stayed silent after
// the backlog arrived, and how often it ran dry.
struct StallRun {
    double silentAfterBacklog = 0;
    std::uint64_t underruns = 0;
};

StallRun playThroughAStall(std::size_t quantum, double stall) {
    const std::string name = "/tandril-vms-" + std::to_string(::getpid());
    auto writer = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    MicRingReader reader(name);
    constexpr double rate = 48000, stallAt = 10;
    constexpr std::size_t frame = 480;
    std::vector<float> out(quantum);
    std::uint64_t delivered = 0;
    StallRun run;
    std::optional<double> backlogAt;
    const auto reads = static_cast<std::uint64_t>(60 * rate / static_cast<double>(quantum));
    for (std::uint64_t m = 0; m < reads; ++m) {
        const double now = static_cast<double>(m * quantum) / rate;
        const bool held = now >= stallAt && now < stallAt + stall;
        while (!held && static_cast<double>(delivered + frame) / rate <= now) {
            writer.write(ramp(frame, static_cast<float>(delivered)));
            delivered += frame;
        }
        if (!held && now >= stallAt && !backlogAt) backlogAt = now;
        const bool played = reader.read(out, micRing::nowNs());
        if (backlogAt && !played) run.silentAfterBacklog = now + static_cast<double>(quantum) / rate - *backlogAt;
    }
    run.underruns = reader.underruns();
    writer.close();
    return run;
}

// A stall of the link is a dropout while it lasts; once the backlog is in the ring, the reader
// plays again at once, and the step of that backlog neither keeps it waiting nor starts it so near
// the writer that it runs dry again.
TEST(MicRingReader, PlaysAgainAsSoonAsTheBacklogOfAStalledLinkArrives) {
    for (const std::size_t quantum : {std::size_t{1024}, std::size_t{2048}}) {
        for (const double stall : {0.3, 0.45}) {
            SCOPED_TRACE("quantum " + std::to_string(quantum) + ", stall " + std::to_string(stall) + " s");
            const StallRun run = playThroughAStall(quantum, stall);
            EXPECT_LE(run.silentAfterBacklog, 0.1);
            EXPECT_EQ(run.underruns, 1u);
        }
    }
}

// A loaded machine, then a calm one: for `loaded` seconds the receiving thread and the recorder's
// cycles are held up at random (the phone's frames come in backlogs of up to a quarter second, and
// now and then the graph skips a quantum of the recorder's, whose samples stay in the ring); then
// the phone's 10 ms frames come steadily again. Both clocks are simulated; a fixed seed makes each
// run the same.
struct LoadRun {
    double calmMs = 0;             // the queue after a read, at its lowest, in the last calm minute
    double recoveredAfter = -1;    // seconds after the load until the queue stays within 5 ms of that
    double highestAfterLoadMs = 0; // the queue after a read, at its highest, once the load passed
    double tenSecondsAfterMs = 0;  // the queue after a read, at its lowest, in the tenth second after it
    double nearAfter = -1;         // seconds after the load until each second's lowest stays within 10 ms of calm
    std::uint64_t skipsUnderLoad = 0, skipsAfterLoad = 0;
    double loadP99Ms = 0;          // the queue after a read under load, 99th percentile
    std::uint64_t underruns = 0;
    std::uint64_t calmGlitches = 0;
};

LoadRun playThroughLoad(std::size_t quantum, double loaded, double calm) {
    const std::string name = "/tandril-vml-" + std::to_string(::getpid());
    auto writer = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    MicRingReader reader(name);
    constexpr double rate = 48000, w = 2 * M_PI * 440 / rate;
    constexpr std::size_t frame = 480;
    std::vector<float> out(quantum), piece(frame);
    std::uint64_t captured = 0, delivered = 0;
    std::uint32_t seed = 12345;
    const auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0;
    };
    double heldUntil = 0;
    float y1 = 0, y2 = 0;
    bool playing = false;
    std::vector<std::pair<double, double>> levels;  // (time, queue ms) once the load passed
    std::vector<double> underLoad;
    LoadRun run;
    const auto reads = static_cast<std::uint64_t>((loaded + calm) * rate / static_cast<double>(quantum));
    for (std::uint64_t m = 0; m < reads; ++m) {
        const double now = static_cast<double>(m * quantum) / rate;
        const bool load = now < loaded;
        if (load) run.skipsUnderLoad = reader.skips();
        // The receiving thread, held up now and then under load, hands over all it has when it runs.
        if (load && now >= heldUntil && random() < 0.05) heldUntil = now + 0.05 + 0.2 * random();
        while (static_cast<double>(captured + frame) / rate <= now) captured += frame;
        if (now >= heldUntil) {
            while (delivered < captured) {
                for (std::size_t i = 0; i < frame; ++i)
                    piece[i] = static_cast<float>(0.5 * std::sin(w * static_cast<double>(delivered + i)));
                writer.write(piece);
                delivered += frame;
            }
        }
        // Under load the graph now and then skips the recorder's cycle.
        if (load && random() < 0.03) continue;
        const bool played = reader.read(out, micRing::nowNs());
        if (!playing && !played) continue;
        playing = true;
        const double level = static_cast<double>(writer.framesWritten() - reader.position()) / rate * 1000;
        if (load && now > 5) underLoad.push_back(level);
        if (!load) {
            levels.emplace_back(now - loaded, level);
            run.highestAfterLoadMs = std::max(run.highestAfterLoadMs, level);
            for (const float y : out) {
                if (now > loaded + 1 && std::abs(y - 2 * std::cos(w) * y1 + y2) > 0.01f) ++run.calmGlitches;
                y2 = y1;
                y1 = y;
            }
        } else {
            y2 = y1 = 0;
        }
    }
    run.calmMs = 1e9;
    for (const auto& [t, level] : levels)
        if (t >= calm - 60) run.calmMs = std::min(run.calmMs, level);
    // The queue after a read swings with the writer's steps against the reads: each second's lowest.
    std::vector<double> lowest(static_cast<std::size_t>(calm) + 1, 1e9);
    for (const auto& [t, level] : levels) {
        auto& slot = lowest[std::min(lowest.size() - 1, static_cast<std::size_t>(t))];
        slot = std::min(slot, level);
    }
    run.recoveredAfter = run.nearAfter = 0;
    for (std::size_t second = 0; second < lowest.size(); ++second) {
        if (lowest[second] < 1e9 && lowest[second] > run.calmMs + 5) run.recoveredAfter = static_cast<double>(second + 1);
        if (lowest[second] < 1e9 && lowest[second] > run.calmMs + 10) run.nearAfter = static_cast<double>(second + 1);
    }
    run.tenSecondsAfterMs = lowest[9];
    run.skipsAfterLoad = reader.skips() - run.skipsUnderLoad;
    std::sort(underLoad.begin(), underLoad.end());
    if (!underLoad.empty()) run.loadP99Ms = underLoad[underLoad.size() * 99 / 100];
    run.underruns = reader.underruns();
    writer.close();
    return run;
}

// Two minutes of a loaded machine, then four calm ones: the room the loaded machine's steps needed
// goes with them, and the backlog its skipped cycles left in the ring is skipped rather than taken
// up at the rate's bound, so the latency is back near its calm level within seconds, and the calm
// that follows plays the tone unbroken (beyond the one step of that skip).
TEST(MicRingReader, LatencyComesBackSoonAfterALoadPasses) {
    for (const std::size_t quantum : {std::size_t{1024}, std::size_t{2048}}) {
        SCOPED_TRACE("quantum " + std::to_string(quantum));
        const LoadRun run = playThroughLoad(quantum, 120, 240);
        std::cerr << "quantum " << quantum << ": under load " << run.loadP99Ms << " ms at the 99th percentile; calm "
                  << run.calmMs << " ms; after the load " << run.highestAfterLoadMs << " ms at most, "
                  << run.tenSecondsAfterMs << " ms in its tenth second, within 10 ms of calm after " << run.nearAfter
                  << " s, within 5 ms after " << run.recoveredAfter << " s; skips " << run.skipsUnderLoad
                  << " under load, " << run.skipsAfterLoad << " after; glitches in the calm " << run.calmGlitches << "\n";
        EXPECT_NEAR(run.calmMs, static_cast<double>(MicRingReader::primeSamples) / 48, 2.5);
        EXPECT_LE(run.nearAfter, 15);
        EXPECT_LE(run.tenSecondsAfterMs, run.calmMs + 15);
        EXPECT_LE(run.skipsAfterLoad, 1u);
        EXPECT_LE(run.calmGlitches, 40u);  // the one skip's step, a few samples of the resampler's filter
    }
}

struct QuantumChangeRun {
    double offBefore = 0;   // the rate's furthest from the phone's in the ten seconds before the change
    double offThrough = 0;  // and from the change on
    double heard = 0;       // the rate over a quarter second, its furthest from the phone's from the change on
    double lowest = 1e9;    // the queue just after a read, at its lowest from the change on
    std::vector<double> lowestEachSecond;  // and in each second from the change on
    std::uint64_t underruns = 0;
    std::uint64_t skips = 0;  // of a backlog, from the change on
};

// One of the phone's frames, the first due at `at` seconds or after, handed over `by` seconds late
// (with any that fall due meanwhile).
struct LateFrame {
    double at = -1;
    double by = 0;
};

// Reads of `before` samples, then of `after` once the graph changed its rate at `change` seconds (after
// a break of `pause` seconds in which the recorder's cycles do not come), for `seconds`; the
// receiving thread hands the phone's 10 ms frames over `bunch` at a time, and from the change on
// `bunchAfter` at a time where that is given. Where `recorderHeld` is given, the recorder's cycles
// stop at its time for its length while the phone's frames come on. Both clocks are simulated.
QuantumChangeRun playThroughAQuantumChange(int bunch, std::size_t after, double seconds, double pause = 0.06,
                                           double change = 40, LateFrame late = {}, int bunchAfter = 0,
                                           std::size_t before = 1024, LateFrame recorderHeld = {}) {
    const std::string name = "/tandril-vmq-" + std::to_string(::getpid());
    auto writer = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    MicRingReader reader(name);
    constexpr double rate = 48000;
    const std::vector<float> one(480 * static_cast<std::size_t>(bunch), 0.25f);
    const std::vector<float> other(480 * static_cast<std::size_t>(bunchAfter ? bunchAfter : bunch), 0.25f);
    std::uint64_t delivered = 0;
    QuantumChangeRun run;
    std::uint64_t skipsBefore = 0;
    double quarterTaken = 0, quarterOut = 0, quarterEnd = change + 0.25;
    for (double now = 0; now < change + seconds;) {
        if (recorderHeld.at >= 0 && now >= recorderHeld.at) {
            now += recorderHeld.by;
            recorderHeld.at = -1;
        }
        const std::size_t quantum = now < change ? before : after;
        const std::vector<float>& piece = now < change ? one : other;
        const std::size_t delivery = piece.size();
        for (;; delivered += delivery) {
            const double due = static_cast<double>(delivered + delivery) / rate;
            const bool held = late.at >= 0 && due >= late.at && due < late.at + static_cast<double>(delivery) / rate;
            if (due + (held ? late.by : 0) > now) break;
            writer.write(piece);
        }
        std::vector<float> out(quantum);
        reader.read(out, micRing::nowNs());
        const double off = std::abs(reader.ratio() - 1);
        if (now > change - 10 && now < change) run.offBefore = std::max(run.offBefore, off);
        if (now <= change) skipsBefore = reader.skips();
        if (now > change) {
            const auto second = static_cast<std::size_t>(now - change);
            if (run.lowestEachSecond.size() <= second) run.lowestEachSecond.resize(second + 1, 1e9);
            const auto inHand = static_cast<double>(writer.framesWritten() - reader.position());
            run.lowestEachSecond[second] = std::min(run.lowestEachSecond[second], inHand);
            run.lowest = std::min(run.lowest, inHand);
            run.offThrough = std::max(run.offThrough, off);
            quarterTaken += reader.ratio() * static_cast<double>(quantum);
            quarterOut += static_cast<double>(quantum);
            if (now >= quarterEnd) {
                run.heard = std::max(run.heard, std::abs(quarterTaken / quarterOut - 1));
                quarterTaken = quarterOut = 0;
                quarterEnd += 0.25;
            }
        }
        now += static_cast<double>(quantum) / rate;
        if (now < change && now + static_cast<double>(quantum) / rate >= change) now = change + pause;
    }
    run.underruns = reader.underruns();
    run.skips = reader.skips() - skipsBefore;
    writer.close();
    return run;
}

// The graph changes its rate while the phone's frames come in bunches, as a loaded machine's
// receiving thread hands them over: the room kept for the dips the bunches make stays while the
// reader learns the new quantum's level, so the change's excess is not skipped down to bare
// `primeSamples`, with the rate then driven to its bound for seconds to build the room up again.
TEST(MicRingReader, AQuantumChangeKeepsTheRoomForTheWritersBunches) {
    for (const int bunch : {2, 3, 4}) {
        for (const std::size_t after : {std::size_t{557}, std::size_t{2048}}) {
            SCOPED_TRACE(std::to_string(bunch) + " frames a step, then quanta of " + std::to_string(after));
            const QuantumChangeRun run = playThroughAQuantumChange(bunch, after, 10);
            std::cerr << bunch << " frames a step, then quanta of " << after << ": the rate " << run.offBefore * 100
                      << " % off the phone's before the change, " << run.offThrough * 100 << " % from it on; "
                      << run.lowest << " samples in hand at the lowest\n";
            EXPECT_LT(run.offThrough, 0.6 * MicRingReader::maxCorrection);
            EXPECT_GT(run.lowest, 0.75 * static_cast<double>(MicRingReader::primeSamples));
        }
    }
}

// The graph changes its rate (or the recorder its quantum) wherever the change falls among the
// writer's steps, after a short break or a long one: the recorder hears the phone's pitch
// throughout, each quarter second's rate within 0.2 % of the phone's clock, while the level after
// a read and the room for the writer's dips are learnt again. Neither one read's level (the top of
// a step, or the backlog the break left) nor the reads of only part of the writer's pattern may
// stand for the new level, or the excess skipped is wrong by up to a step and the rate then takes
// up the difference, up to a percent off for seconds. Forty-millisecond steps against reads of
// 2,048 samples come round only every 0.64 s, and there the settled rate itself follows that
// pattern by up to 0.16 % over a quarter second; the room test above covers them.
TEST(MicRingReader, AQuantumChangeKeepsThePitchWhereverItFallsAmongTheWritersSteps) {
    struct Case {
        int bunch;
        std::size_t after;
    };
    for (const Case c : {Case{1, 557}, Case{2, 557}, Case{3, 557}, Case{4, 557}, Case{1, 2048}, Case{2, 2048},
                         Case{3, 2048}}) {
        for (const double pause : {0.02, 0.06}) {
            for (const double at : {0.0, 0.003, 0.007, 0.011, 0.017}) {
                SCOPED_TRACE(std::to_string(c.bunch) + " frames a step, then quanta of " + std::to_string(c.after) +
                             " after a break of " + std::to_string(pause) + " s at " + std::to_string(40 + at) + " s");
                const QuantumChangeRun run = playThroughAQuantumChange(c.bunch, c.after, 10, pause, 40 + at);
                EXPECT_LE(run.heard, 0.002);
                EXPECT_GT(run.lowest, 0.75 * static_cast<double>(MicRingReader::primeSamples));
            }
        }
    }
}

// A break of the recorder's cycles at a change of its quantum leaves a backlog in the ring, and
// the level after a read is learnt afresh: the backlog is skipped to the target once, and the
// level is then known as where the skip left it, so from the first second on what is in hand at
// the lowest stays within 75 samples of `primeSamples`. A level taken for the backlog's, or for
// none skipped, is taken up by the rate for seconds, the level sagging some 100 samples below it.
TEST(MicRingReader, TheBacklogOfABreakAtAQuantumChangeIsSkippedToTheTarget) {
    const auto prime = static_cast<double>(MicRingReader::primeSamples);
    for (const int bunch : {1, 2}) {
        for (const std::size_t after : {std::size_t{256}, std::size_t{557}, std::size_t{2048}}) {
            for (const double pause : {0.06, 0.1, 0.2}) {
                SCOPED_TRACE(std::to_string(bunch) + " frames a step, then quanta of " + std::to_string(after) +
                             " after a break of " + std::to_string(pause) + " s");
                const QuantumChangeRun run = playThroughAQuantumChange(bunch, after, 14, pause);
                EXPECT_EQ(run.underruns, 0u);
                EXPECT_EQ(run.skips, 1u);
                ASSERT_GE(run.lowestEachSecond.size(), 14u);
                for (std::size_t second = 1; second < 14; ++second)
                    EXPECT_GT(run.lowestEachSecond[second], prime - 75) << "second " << second;
            }
        }
    }
}

// One of the phone's frames comes late, some seconds after the graph changed its rate or with the
// quantum as it always was: the queue dips deeper once, and the room kept for the writer's dips
// grows only at a pace the rate takes up inaudibly, so no quarter second's rate is more than 0.2 %
// off the phone's clock (the room following the one dip at once put the pitch 0.26 % low for a
// second), and the recorder never runs dry.
TEST(MicRingReader, OneLateFrameLeavesThePitchAlone) {
    struct Case {
        const char* name;
        std::size_t after;
        double pause;
    };
    for (const Case c : {Case{"six seconds after a change to quanta of 557", 557, 0.06},
                         Case{"six seconds after a change to quanta of 2048", 2048, 0.06},
                         Case{"in quanta of 1024 throughout", 1024, 0}}) {
        for (const int bunch : {1, 2}) {
            for (const double by : {0.004, 0.008, 0.015, 0.025}) {
                for (const double at : {0.0, 0.003, 0.007, 0.011, 0.017}) {
                    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bunch) + " frames a step, one " +
                                 std::to_string(by) + " s late at " + std::to_string(46 + at) + " s");
                    const QuantumChangeRun run =
                        playThroughAQuantumChange(bunch, c.after, 14, c.pause, 40, LateFrame{46 + at, by});
                    EXPECT_LE(run.heard, 0.002) << "a quarter second's rate " << run.heard * 100 << " % off";
                    EXPECT_EQ(run.underruns, 0u);
                }
            }
        }
    }
}

// The graph misses one of the recorder's cycles, or two, in the seconds after it changed its rate,
// as a loaded machine's does, while the new level is learnt or after it: what they left in the ring
// is drained at a pace nobody hears, no quarter second's rate more than 0.2 % off the phone's clock
// (the rate loop took up one missed quantum half a percent high for seconds), nothing more is
// skipped than the change's own excess, and the recorder never runs dry.
TEST(MicRingReader, CyclesMissedAfterARateChangeLeaveThePitchAlone) {
    struct Case {
        std::size_t after;
        int missed;
    };
    for (const Case c : {Case{557, 1}, Case{557, 2}, Case{2048, 1}}) {
        for (const int bunch : {1, 2}) {
            for (const double at : {0.5, 1.5, 5.0}) {
                SCOPED_TRACE(std::to_string(c.missed) + " cycles of " + std::to_string(c.after) + " missed " +
                             std::to_string(at) + " s after the change, " + std::to_string(bunch) + " frames a step");
                const double by = c.missed * static_cast<double>(c.after) / 48000;
                const QuantumChangeRun run =
                    playThroughAQuantumChange(bunch, c.after, 14, 0.06, 40, {}, 0, 1024, LateFrame{40.06 + at, by});
                EXPECT_LE(run.heard, 0.002) << "a quarter second's rate " << run.heard * 100 << " % off";
                EXPECT_EQ(run.underruns, 0u);
                EXPECT_LE(run.skips, 1u);
                EXPECT_GT(run.lowest, 0.75 * static_cast<double>(MicRingReader::primeSamples));
            }
        }
    }
}

// The writer's steps grow for good (the receiving thread now hands the phone's frames over several at
// a time): the recorder never runs dry, what is in hand at the lowest stays above two thirds of
// `primeSamples` once the rate has had a few seconds to build the queue up (the room for dips much
// deeper than before is there at once, however slowly it grows for a few more), and within a
// minute the room has grown to keep `primeSamples` in hand at the lowest again.
TEST(MicRingReader, ALastingChangeOfTheWritersStepsIsFollowed) {
    const auto prime = static_cast<double>(MicRingReader::primeSamples);
    struct Case {
        std::size_t quantum;
        int bunch;
    };
    for (const Case c : {Case{557, 2}, Case{557, 3}, Case{557, 4}, Case{1024, 2}, Case{1024, 3}, Case{1024, 4},
                         Case{1024, 6}}) {
        SCOPED_TRACE("quanta of " + std::to_string(c.quantum) + ", frames " + std::to_string(c.bunch) +
                     " at a time from 40 s on");
        const QuantumChangeRun run = playThroughAQuantumChange(1, c.quantum, 70, 0, 40, {}, c.bunch);
        EXPECT_EQ(run.underruns, 0u);
        ASSERT_GE(run.lowestEachSecond.size(), 70u);
        for (std::size_t second = 4; second < 60; ++second)
            EXPECT_GT(run.lowestEachSecond[second], prime * 2 / 3) << "second " << second;
        for (std::size_t second = 60; second < 70; ++second)
            EXPECT_NEAR(run.lowestEachSecond[second], prime, 120) << "second " << second;
    }
}

// The graph's quantum grows with no break, or too short a one, to bring the difference: the first
// larger read takes it from what is in hand, a shortfall of up to the growth (1,536 samples from
// reads of 512 to reads of 2,048). It is built up at 48 samples a second, no quarter second's rate
// more than 0.2 % off the phone's (the rate loop took it up a percent low for four seconds), so the
// level is back a few seconds after the growth's worth at that pace; the recorder never runs dry,
// and never has less than a quarter of `primeSamples` in hand at the lowest for long: a growth
// from reads of 64, which leaves less, has that much built up by the loop at once.
TEST(MicRingReader, WhatAGrowingQuantumTakesFromWhatIsInHandIsBuiltUpWithoutASag) {
    const auto prime = static_cast<double>(MicRingReader::primeSamples);
    struct Case {
        std::size_t before;
        double pause;
    };
    for (const Case c : {Case{1024, 0}, Case{1024, 0.01}, Case{512, 0}, Case{512, 0.01}, Case{64, 0}}) {
        for (const int bunch : {1, 2}) {
            SCOPED_TRACE("quanta of " + std::to_string(c.before) + ", then of 2048 after a break of " +
                         std::to_string(c.pause) + " s, " + std::to_string(bunch) + " frames a step");
            const QuantumChangeRun run = playThroughAQuantumChange(bunch, 2048, 50, c.pause, 40, {}, 0, c.before);
            EXPECT_EQ(run.underruns, 0u);
            const bool deep = static_cast<double>(2048 - c.before) - c.pause * 48000 > prime * 3 / 4;
            if (!deep) {
                EXPECT_LE(run.heard, 0.002) << "a quarter second's rate " << run.heard * 100 << " % off";
            }
            const auto back = static_cast<std::size_t>(
                (static_cast<double>(2048 - c.before) - c.pause * 48000) / 48 + 4);
            ASSERT_GE(run.lowestEachSecond.size(), 50u);
            for (std::size_t second = 3; second < back; ++second)
                EXPECT_GT(run.lowestEachSecond[second], prime / 4) << "second " << second;
            for (std::size_t second = back; second < 50; ++second)
                EXPECT_NEAR(run.lowestEachSecond[second], prime, 120) << "second " << second;
        }
    }
}

// The recorder's cycles are held back a tenth of a second while the shortfall a growing quantum
// left is still being built up, and the phone's frames come on: the backlog is skipped down to the
// target itself, which is then kept, with nearly `primeSamples` in hand at the lowest from a few
// seconds on, not pulled down to the aim below it the shortfall had reached and built up again
// for seconds.
TEST(MicRingReader, ABacklogSkippedWhileAShortfallIsBuiltUpEndsIt) {
    const auto prime = static_cast<double>(MicRingReader::primeSamples);
    for (const int bunch : {1, 2}) {
        SCOPED_TRACE(std::to_string(bunch) + " frames a step");
        const QuantumChangeRun run =
            playThroughAQuantumChange(bunch, 2048, 30, 0, 40, {}, 0, 1024, LateFrame{46, 0.1});
        EXPECT_EQ(run.underruns, 0u);
        ASSERT_GE(run.lowestEachSecond.size(), 30u);
        for (std::size_t second = 10; second < 30; ++second)
            EXPECT_GT(run.lowestEachSecond[second], prime * 7 / 8) << "second " << second;
    }
}

// The recorder's cycles are held back a fifth of a second while the phone's frames come on, as a
// stalled graph does: the backlog left in the ring is skipped in one step, down to the target,
// not in a run of steps of its own size each (each step is a click), and the level is back near
// `primeSamples` at its lowest a few seconds later.
TEST(MicRingReader, ABacklogIsSkippedInOneStep) {
    const auto prime = static_cast<double>(MicRingReader::primeSamples);
    for (const int bunch : {1, 2}) {
        SCOPED_TRACE(std::to_string(bunch) + " frames a step");
        const QuantumChangeRun run = playThroughAQuantumChange(bunch, 1024, 14, 0, 40, {}, 0, 1024, LateFrame{46, 0.2});
        EXPECT_EQ(run.underruns, 0u);
        EXPECT_EQ(run.skips, 1u) << "the backlog was skipped in " << run.skips << " steps";
        ASSERT_GE(run.lowestEachSecond.size(), 14u);
        for (std::size_t second = 10; second < 14; ++second)
            EXPECT_NEAR(run.lowestEachSecond[second], prime, 240) << "second " << second;
    }
}

// The writer's steps shrink for good as the graph changes its rate (the receiving thread hands the
// phone's frames over one at a time from then on): the room the old steps needed is learnt again
// from the new reads with the level, so no quarter second's rate is more than 0.2 % off the
// phone's while the excess the old room held goes, and the recorder never runs dry.
TEST(MicRingReader, StepsThatShrinkAtAQuantumChangeGiveBackTheirRoomWithoutAPitchChange) {
    for (const std::size_t after : {std::size_t{557}, std::size_t{2048}}) {
        for (const int bunch : {3, 4}) {
            SCOPED_TRACE(std::to_string(bunch) + " frames a step, then quanta of " + std::to_string(after) + " and one frame a step");
            const QuantumChangeRun run = playThroughAQuantumChange(bunch, after, 12, 0.06, 40, {}, 1);
            EXPECT_EQ(run.underruns, 0u);
            EXPECT_LE(run.heard, 0.002) << "a quarter second's rate " << run.heard * 100 << " % off";
        }
    }
}

// The recorder's cycles are held back a little, less than a backlog worth skipping: the rate takes
// up what they left at its bound, and once it is taken up the level settles at `primeSamples` at
// its lowest without sinking below it. The loop's memory of the phone's clock (here the same as
// ours) does not run on while the rate is at its bound, or the level sinks below its target by
// hundreds of samples for seconds once the excess is gone.
TEST(MicRingReader, AnExcessTakenUpAtTheRatesBoundLeavesTheLevelWhereItWas) {
    const auto prime = static_cast<double>(MicRingReader::primeSamples);
    const QuantumChangeRun run = playThroughAQuantumChange(1, 1024, 40, 0, 40, {}, 0, 1024, LateFrame{46, 0.045});
    EXPECT_EQ(run.underruns, 0u);
    EXPECT_EQ(run.skips, 0u) << "the excess was skipped, not taken up";
    ASSERT_GE(run.lowestEachSecond.size(), 40u);
    double lowest = 1e9;
    for (std::size_t second = 6; second < 40; ++second) lowest = std::min(lowest, run.lowestEachSecond[second]);
    EXPECT_GT(lowest, prime - 200) << "the level sank below its target once the excess was taken up";
}

}  // namespace
}  // namespace tandril
