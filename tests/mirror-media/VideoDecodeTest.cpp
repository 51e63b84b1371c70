#include <gtest/gtest.h>

#include <QImage>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/media/AnnexB.h"
#include "mirror/media/H264Display.h"
#include "mirror/media/MirrorDecodePriority.h"
#include "mirror/media/MirrorVideoView.h"
#include "platform/dispatch/MainQueue.h"
#include "support/Facility.h"
#include "support/Wait.h"
#include "support/dbus/PrivateBus.h"
#include "support/dbus/RealtimeBrokerStandIn.h"
#include "platform/realtime/RealtimeBroker.h"
#include "support/media/MediaEncoders.h"

using namespace tandril;
using namespace tandril::mirror;
namespace media = tandril::testing::media;

namespace {

struct Probe {
    int r, g, b;
};
Probe probe(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}
bool near(Probe p, media::Rgb want, int tolerance = 28) {
    return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
           std::abs(p.b - want.b) <= tolerance;
}

// One display on a real main queue, with the layer's own decoding renderer.
class VideoDecodeTest : public ::testing::Test {
protected:
    void feed(const std::vector<media::AccessUnit>& units, const std::function<bool(int)>& keep = {}) {
        for (const auto& unit : units) {
            if (keep && !keep(unit.index)) continue;
            display->append(unit.annexB, static_cast<std::uint64_t>(unit.index) * 33333);
            // The phone's pace is one unit per lane read; the main queue turns between them.
            main.drain();
            settle();
        }
    }
    // The worker decodes in order, so once a metrics answer comes back every picture before it has
    // been posted to the main queue; drain() then hands them to the layer.
    void settle() { metrics(); }
    MirrorRendererMetrics metrics() {
        std::mutex m;
        std::condition_variable cv;
        std::optional<MirrorRendererMetrics> got;
        layer->videoRenderer()->loadVideoPerformanceMetrics([&](std::optional<MirrorRendererMetrics> value) {
            std::lock_guard lock(m);
            got = value.value_or(MirrorRendererMetrics{});
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return got.has_value(); });
        main.drain();
        return *got;
    }

    MainQueue main;
    std::shared_ptr<MirrorVideoLayer> layer = std::make_shared<MirrorVideoLayer>(main);
    std::vector<std::string> diagnostics;
    std::unique_ptr<H264Display> display = std::make_unique<H264Display>(
        layer, H264Display::RendererFactory{}, 120, 16 * 1024 * 1024, main,
        [this](std::string_view line) { diagnostics.emplace_back(line); });
};

}  // namespace

TEST_F(VideoDecodeTest, ThreeSecondsDecodeToTheEncodedPictures) {
    media::H264Options options;
    options.frames = 90;
    const auto units = media::encodeH264(options);
    ASSERT_EQ(units.size(), 90u);
    feed(units);
    EXPECT_EQ(layer->presentedFrames(), 90);
    ASSERT_TRUE(layer->picture());
    EXPECT_EQ(layer->picture()->size(), QSize(320, 240));
    const auto p = probe(*layer->picture(), 160, 120);
    EXPECT_TRUE(near(p, media::cycleColour(89))) << p.r << "," << p.g << "," << p.b;
    const auto m = metrics();
    EXPECT_EQ(m.totalNumberOfFrames, 90);
    EXPECT_EQ(m.numberOfCorruptedFrames, 0);
    EXPECT_EQ(display->submittedFrames(), 90);
}

// A stream shows its colours as it was converted to them: BT.709 or BT.601, full or limited range,
// as its parameter sets say, also when a stream of the same size changes only those.
TEST_F(VideoDecodeTest, PicturesShowTheColoursOfTheMatrixAndRangeTheStreamNames) {
    const media::Rgb green{30, 220, 40}, white{235, 235, 235};
    struct Case {
        bool bt709, fullRange;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(::testing::Message() << (c.bt709 ? "BT.709" : "BT.601") << (c.fullRange ? " full" : " limited"));
        media::H264Options options;
        options.frames = 2;
        options.bt709 = c.bt709;
        options.fullRange = c.fullRange;
        options.painter = [&](int, int x, int) { return x < 160 ? green : white; };
        feed(media::encodeH264(options));
        ASSERT_TRUE(layer->picture());
        for (const auto& [x, want] : {std::pair{80, green}, std::pair{240, white}}) {
            const auto p = probe(*layer->picture(), x, 120);
            EXPECT_TRUE(near(p, want, 6)) << p.r << "," << p.g << "," << p.b;
        }
    }
}

namespace {
// The colours of the pictures a layer shows, in order, as the index of the encoded colour run.
struct ShownColours {
    std::vector<media::Rgb> shown;
    void attach(MirrorVideoLayer& layer) {
        layer.setOnPictureChanged([this, &layer] {
            if (!layer.picture()) return;
            const QRgb p = layer.picture()->pixel(layer.picture()->width() / 2, layer.picture()->height() / 2);
            shown.push_back({static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
                             static_cast<std::uint8_t>(qBlue(p))});
        });
    }
    // True when picture i shows the colour of encoded frame indices[i], for every i.
    ::testing::AssertionResult are(const std::vector<int>& indices) const {
        if (shown.size() != indices.size())
            return ::testing::AssertionFailure() << shown.size() << " pictures shown, " << indices.size() << " expected";
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const auto want = media::cycleColour(indices[i]);
            const auto got = shown[i];
            if (std::abs(got.r - want.r) > 28 || std::abs(got.g - want.g) > 28 || std::abs(got.b - want.b) > 28)
                return ::testing::AssertionFailure() << "picture " << i << " (frame " << indices[i] << ") shows "
                                                     << int(got.r) << "," << int(got.g) << "," << int(got.b);
        }
        return ::testing::AssertionSuccess();
    }
};
std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::vector<media::AccessUnit>& threeSeconds() {
    static const auto units = [] {
        media::H264Options options;
        options.frames = 90;
        return media::encodeH264(options);
    }();
    return units;
}
}  // namespace

TEST_F(VideoDecodeTest, LostPicturesAreNeverShownWrongTheLayerResumesAtTheNextKeyframe) {
    struct Case {
        const char* name;
        std::function<bool(int)> keep;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {"three dependent frames lost", [](int i) { return i < 40 || i > 42; }, range(0, 40) + range(60, 90)},
        {"one dependent frame lost", [](int i) { return i != 15; }, range(0, 15) + range(30, 90)},
        {"a mid-stream keyframe lost", [](int i) { return i != 30; }, range(0, 30) + range(60, 90)},
        {"the first keyframe lost", [](int i) { return i != 0; }, range(30, 90)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        display->reset();
        ShownColours colours;
        colours.attach(*layer);
        feed(threeSeconds(), c.keep);
        EXPECT_TRUE(colours.are(c.shown));
        EXPECT_EQ(display->applicationRejectedBeforeEnqueue(), display->frameCount() - display->submittedFrames());
    }
}

TEST_F(VideoDecodeTest, AResolutionChangeRebuildsTheFormatAndDecodesAtTheNewSize) {
    media::H264Options small;
    small.frames = 30;
    media::H264Options large = small;
    large.width = 640;
    large.height = 360;
    large.painter = [](int frame, int, int) { return media::cycleColour(frame + 10); };
    ShownColours colours;
    colours.attach(*layer);
    feed(media::encodeH264(small));
    const auto generation = display->renderGeneration();
    EXPECT_EQ(layer->picture()->size(), QSize(320, 240));
    feed(media::encodeH264(large));
    EXPECT_EQ(display->renderGeneration(), generation + 1);
    ASSERT_TRUE(layer->picture());
    EXPECT_EQ(layer->picture()->size(), QSize(640, 360));
    EXPECT_EQ(display->format()->width, 640);
    EXPECT_TRUE(colours.are(range(0, 30) + range(10, 40)));
}

TEST_F(VideoDecodeTest, DamagedUnitsNeverCrashAndTheNextKeyframeShowsTheRightPicture) {
    std::mt19937 random(11);
    auto units = threeSeconds();
    for (auto& unit : units) {
        if (unit.index == 44) unit.annexB.resize(unit.annexB.size() / 2);  // truncated
        if (unit.index >= 46 && unit.index <= 48) {
            for (std::size_t i = 12; i < unit.annexB.size(); i += 3) unit.annexB[i] ^= static_cast<std::uint8_t>(random());
        }
    }
    std::vector<media::AccessUnit> withJunk;
    for (const auto& unit : units) {
        withJunk.push_back(unit);
        // Junk slices in the first second; each one stops the layer until the next keyframe.
        if (unit.index < 30 && unit.index % 7 == 3) {
            media::AccessUnit junk;
            junk.index = -1;
            junk.annexB = {0, 0, 0, 1, 0x41};
            for (int i = 0; i < 200; ++i) junk.annexB.push_back(static_cast<std::uint8_t>(random()));
            withJunk.push_back(junk);
        }
    }
    feed(withJunk);
    ASSERT_TRUE(layer->picture());
    const QRgb p = layer->picture()->pixel(160, 120);
    const auto want = media::cycleColour(89);
    EXPECT_NEAR(qRed(p), want.r, 28);
    EXPECT_NEAR(qGreen(p), want.g, 28);
    EXPECT_NEAR(qBlue(p), want.b, 28);
    EXPECT_GT(display->performance().flushEvents, 0) << "the damage was noticed";
}

TEST_F(VideoDecodeTest, ParameterSetsThatDoNotParseOrAskForAHugePictureAreRefused) {
    // SPS, baseline, level 3.1, 16384 x 16 (1023 macroblocks wide): too large for any phone screen.
    const Bytes huge{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xF4, 0x00, 0x80, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00,
                     1,    0x68, 0xCE, 0x3C, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84};
    display->append(huge, 0);
    const Bytes junkSps{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88};
    display->append(junkSps, 1);
    display->append(junkSps, 2);
    EXPECT_EQ(display->format(), nullptr);
    ASSERT_EQ(diagnostics.size(), 3u);
    EXPECT_EQ(diagnostics[1], "H.264 format error: -12710");
    EXPECT_EQ(diagnostics[2], diagnostics[1]) << "every unit retries the build";
    EXPECT_EQ(display->submittedFrames(), 0);
    // A good stream after them works.
    feed(threeSeconds(), [](int i) { return i < 5; });
    EXPECT_EQ(layer->presentedFrames(), 5);
}

TEST_F(VideoDecodeTest, TheViewPaintsThePictureLetterboxed) {
    feed(threeSeconds(), [](int i) { return i < 12; });
    MirrorVideoView view(layer);
    view.resize(400, 400);
    const QImage shot = view.grab().toImage();
    const QRgb middle = shot.pixel(200, 200), bar = shot.pixel(200, 20);
    const auto want = media::cycleColour(11);
    EXPECT_NEAR(qRed(middle), want.r, 28);
    EXPECT_NEAR(qGreen(middle), want.g, 28);
    EXPECT_NEAR(qBlue(middle), want.b, 28);
    EXPECT_EQ(qRed(bar) + qGreen(bar) + qBlue(bar), 0) << "black above a 4:3 picture in a square view";
    EXPECT_EQ(MirrorVideoView::pictureRect({320, 240}, {0, 0, 400, 400}, 1), QRectF(0, 50, 400, 300));
}

// Pictures come scaled on the decoder's worker for the largest view that paints them, so a paint
// copies them; never larger than the stream, and at the stream's size once no view is left.
TEST_F(VideoDecodeTest, PicturesComeScaledForTheLargestViewThatPaintsThem) {
    const auto& units = threeSeconds();
    int next = 0;
    auto sizeAfterAUnit = [&] {
        feed({units[std::size_t(next++)]});
        return layer->picture() ? layer->picture()->size() : QSize();
    };
    auto small = std::make_unique<MirrorVideoView>(layer);
    small->resize(160, 160);
    (void)small->grab();  // a hidden view gets its resize when it is first drawn
    EXPECT_EQ(sizeAfterAUnit(), QSize(160, 120));
    {
        MirrorVideoView large(layer);
        large.resize(240, 300);
        (void)large.grab();
        EXPECT_EQ(sizeAfterAUnit(), QSize(240, 180));
        const QImage shot = large.grab().toImage();
        const QRgb middle = shot.pixel(120, 150), bar = shot.pixel(120, 20);
        const auto want = media::cycleColour(next - 1);
        EXPECT_NEAR(qRed(middle), want.r, 28);
        EXPECT_NEAR(qGreen(middle), want.g, 28);
        EXPECT_NEAR(qBlue(middle), want.b, 28);
        EXPECT_EQ(qRed(bar) + qGreen(bar) + qBlue(bar), 0);
    }
    EXPECT_EQ(sizeAfterAUnit(), QSize(160, 120));
    {
        // A frame on whole pixels a pixel off the picture's shape: pictures come at its very size,
        // and are painted there pixel for pixel.
        MirrorVideoView framed(layer);
        framed.resize(200, 200);
        framed.setPictureFrame(QRectF(20, 30, 161, 120));
        (void)framed.grab();
        EXPECT_EQ(sizeAfterAUnit(), QSize(161, 120));
        const QImage shot = framed.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shot.copy(20, 30, 161, 120), layer->picture()->convertToFormat(QImage::Format_RGB32));
    }
    small->resize(1000, 1000);
    (void)small->grab();
    EXPECT_EQ(sizeAfterAUnit(), QSize(320, 240)) << "never scaled up";
    small.reset();
    EXPECT_EQ(sizeAfterAUnit(), QSize(320, 240));
}

TEST_F(VideoDecodeTest, PresentationTimesThatJumpOrGoBackwardsChangeNothing) {
    const auto& units = threeSeconds();
    const std::uint64_t times[] = {5'000'000, 0, UINT64_MAX, 1, 1, 90'000'000'000};
    for (std::size_t i = 0; i < 36; ++i) {
        display->append(units[i].annexB, times[i % 6]);
        main.drain();
        settle();
    }
    EXPECT_EQ(layer->presentedFrames(), 36);
}

namespace {
// The display on a main queue whose clock the test moves, with a decoding worker the test can hold:
// what the pipeline sees when its decoder falls behind, for a moment or for good.
class VideoDecodeBehindTest : public ::testing::Test {
protected:
    // Parks the layer's decoding worker until release(); returns once it is parked.
    void holdWorker() {
        {
            std::lock_guard lock(m_);
            held_ = true;
            parked_ = false;
        }
        layer->videoRenderer()->loadVideoPerformanceMetrics([this](std::optional<MirrorRendererMetrics>) {
            std::unique_lock lock(m_);
            parked_ = true;
            cv_.notify_all();
            cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !held_; });
        });
        std::unique_lock lock(m_);
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return parked_; }));
    }
    void release() {
        std::lock_guard lock(m_);
        held_ = false;
        cv_.notify_all();
    }
    // Everything handed to the worker so far is decoded and its pictures are on the layer.
    void settle() {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        layer->videoRenderer()->loadVideoPerformanceMetrics([&](std::optional<MirrorRendererMetrics>) {
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; }));
        main.drain();
    }
    void append(int from, int to) {
        for (int i = from; i < to; ++i) display->append(threeSeconds()[i].annexB, static_cast<std::uint64_t>(i) * 33333);
    }

    ManualClock clock;
    MainQueue main{clock};
    std::shared_ptr<MirrorVideoLayer> layer = std::make_shared<MirrorVideoLayer>(main);
    std::unique_ptr<H264Display> display = std::make_unique<H264Display>(
        layer, H264Display::RendererFactory{}, 120, 16 * 1024 * 1024, main, [](std::string_view) {});

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, parked_ = false;
};
}  // namespace

// A main thread that was busy for a while hands over the units that waited meanwhile at once, and
// the decoder may be slow with them: they wait in the renderer's queue, nothing is flushed and every
// picture is shown in order.
TEST_F(VideoDecodeBehindTest, ABurstAfterABusyMainThreadIsDecodedInOrderWithoutAFlush) {
    ShownColours colours;
    colours.attach(*layer);
    holdWorker();
    append(0, 20);  // a third of a second of units, in one go
    clock.advance(MirrorDecodingRenderer::maximumLag / 2);
    append(20, 24);
    release();
    settle();
    EXPECT_EQ(display->performance().flushEvents, 0);
    EXPECT_EQ(display->submittedFrames(), 24);
    EXPECT_TRUE(colours.are(range(0, 24)));
    // And the stream goes on as before.
    for (int i = 24; i < 90; ++i) {
        append(i, i + 1);
        main.drain();
    }
    settle();
    EXPECT_EQ(display->performance().flushEvents, 0);
    EXPECT_TRUE(colours.are(range(0, 90)));
}

// A decoder that stops for longer than the renderer's lag is a real fault: the next unit finds the
// renderer not ready, the layer is flushed and it shows again from the next keyframe.
TEST_F(VideoDecodeBehindTest, ADecoderThatStopsIsFlushedAndTheLayerResumesAtTheNextKeyframe) {
    ShownColours colours;
    colours.attach(*layer);
    holdWorker();
    append(0, 5);
    clock.advance(MirrorDecodingRenderer::maximumLag);
    append(5, 6);
    EXPECT_EQ(display->performance().flushEvents, 1);
    EXPECT_EQ(display->performance().flushNotReady, 1);
    EXPECT_TRUE(display->waitingForKeyframe(layer));
    release();
    settle();
    append(6, 90);
    settle();
    EXPECT_EQ(display->performance().flushEvents, 1);
    EXPECT_TRUE(colours.are(range(30, 90))) << "the stopped units are dropped, the layer resumes at the keyframe";
}

namespace {
std::set<pid_t> threadsOfThisProcess() {
    std::set<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        threads.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    return threads;
}
int policyOf(pid_t thread) { return sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK; }
// The threads that ask the real-time broker, which belong to no display.
bool asksTheBroker(pid_t thread) {
    for (const char* name : {"dbus-worker", "realtime-broker"}) {
        const auto named = test::threadsNamed(name);
        if (std::find(named.begin(), named.end(), int(thread)) != named.end()) return true;
    }
    return false;
}
// `count` units through a display of its own on a queue of the calling thread, every picture shown:
// the scheduling policy of each thread the display brought into the process, read while the
// display and its threads are alive.
// The broker's grants come on a thread of their own: with `settled`, the policies are read until it
// holds (within a bound).
std::vector<int> policiesOfADecodingDisplay(int count,
                                            const std::function<bool(const std::vector<int>&)>& settled = nullptr) {
    const auto& units = threeSeconds();
    const auto before = threadsOfThisProcess();
    MainQueue main;
    auto layer = std::make_shared<MirrorVideoLayer>(main);
    H264Display display(layer, H264Display::RendererFactory{}, 120, 16 * 1024 * 1024, main, [](std::string_view) {});
    for (int i = 0; i < count; ++i) display.append(units[std::size_t(i)].annexB, std::uint64_t(i) * 33333);
    EXPECT_TRUE(main.runUntil([&] { return layer->presentedFrames() == count; }, 20));
    std::vector<int> policies;
    const auto read = [&] {
        policies.clear();
        for (pid_t thread : threadsOfThisProcess())
            if (!before.count(thread) && !asksTheBroker(thread)) policies.push_back(policyOf(thread));
        return !settled || settled(policies);
    };
    if (!read()) main.runUntil(read, 10);
    return policies;
}

std::vector<int> allowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// Of `threads` that ask for real-time level, how many get it: always fewer than the processors the
// calling thread may use (its affinity mask, which may hold fewer than the machine has), so one
// stays for the desktop.
std::size_t realTimeRoomFor(std::size_t threads) { return std::min(threads, allowedProcessors().size() - 1); }
// On one processor there is no such room: nothing is raised, nor asked of a broker.
bool roomForARealTimeThread() { return allowedProcessors().size() > 1; }
// The threads a decoding display brings into the process: its worker, and, with more than one
// processor, the decoder's and the converter's; on one the worker does all of it.
std::size_t fewestDecodingThreads() { return roomForARealTimeThread() ? 2 : 1; }
// Whether the test itself may raise a thread to real-time level (privileged, or within an
// RLIMIT_RTPRIO allowance), whatever room the processors leave; the thread takes its level with it.
bool realTimeForTheTest() {
    bool raised = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        raised = sched_setscheduler(0, SCHED_RR, &param) == 0;
    }).join();
    return raised;
}
std::size_t realTimeAmong(const std::vector<int>& policies) {
    return static_cast<std::size_t>(std::count(policies.begin(), policies.end(), SCHED_RR));
}

// Ten units: how many threads the display brought into the process, and how many are real-time.
std::pair<std::size_t, std::size_t> threadsOfADecodingDisplay() {
    const auto policies = policiesOfADecodingDisplay(10);
    return {policies.size(), realTimeAmong(policies)};
}

// Thirty units: every picture is shown, and of the threads the display brought into the process
// (its worker and the decoder's) as many as there is room for run at real-time level, with
// `granted`, and the others (all, without) at normal scheduling. The number that ran at real time.
std::size_t expectEveryPictureWithItsThreadsAt(bool granted) {
    const auto expected = [granted](const std::vector<int>& now) { return granted ? realTimeRoomFor(now.size()) : 0; };
    const auto policies = policiesOfADecodingDisplay(30, [&](const std::vector<int>& now) {
        return realTimeAmong(now) == expected(now) &&
               std::all_of(now.begin(), now.end(), [](int each) { return each == SCHED_RR || each == SCHED_OTHER; });
    });
    for (const int each : policies) EXPECT_TRUE(each == SCHED_RR || each == SCHED_OTHER) << each;
    EXPECT_EQ(realTimeAmong(policies), expected(policies)) << "of " << policies.size();
    EXPECT_GE(policies.size(), fewestDecodingThreads()) << "the worker and the decoder's threads";
    return realTimeAmong(policies);
}

// What an ordinary desktop user lacks: no real-time allowance for the process and no CAP_SYS_NICE
// for the calling thread (capabilities belong to each thread, and the threads it starts inherit its
// set). Undone by the object; the thread's capabilities go with the thread.
struct UnprivilegedScheduling {
    rlimit rtprio{};
    rlimit rttime{};
    UnprivilegedScheduling() {
        EXPECT_EQ(getrlimit(RLIMIT_RTPRIO, &rtprio), 0);
        EXPECT_EQ(getrlimit(RLIMIT_RTTIME, &rttime), 0);
        const rlimit none{0, rtprio.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
    }
    ~UnprivilegedScheduling() {
        setrlimit(RLIMIT_RTPRIO, &rtprio);
        setrlimit(RLIMIT_RTTIME, &rttime);  // the broker had it lowered; root may raise it again
    }
    static void dropFromThisThread() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
        const unsigned bit = 1u << (CAP_SYS_NICE % 32);
        data[CAP_SYS_NICE / 32].effective &= ~bit;
        data[CAP_SYS_NICE / 32].permitted &= ~bit;
        ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    }
};

// The system bus the code under test reaches, for the length of a test.
struct SystemBusAt {
    std::string old;
    bool had = false;
    explicit SystemBusAt(const std::string& address) {
        if (const char* was = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) had = true, old = was;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusAt() { had ? setenv("DBUS_SYSTEM_BUS_ADDRESS", old.c_str(), 1) : unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};
}  // namespace

// The decoding worker asks to run ahead of the machine's ordinary work, and the threads the decoder
// and the converter start inherit it: a unit handed in on a loaded machine is decoded at once instead
// of waiting for its turn behind busy programs.
TEST(MirrorDecodePriority, TheDecodingWorkerAndTheDecodersThreadsRunAheadOfOrdinaryWork) {
    if (roomForARealTimeThread()) {
        bool granted = false;
        std::thread([&] { granted = raiseDecodingThread() && policyOf(static_cast<pid_t>(gettid())) == SCHED_RR; }).join();
        if (!granted) TANDRIL_NEEDS_FACILITY("real-time scheduling for the test, directly or through the desktop's broker");
    }
    const auto [added, realTime] = threadsOfADecodingDisplay();
    EXPECT_GE(added, fewestDecodingThreads()) << "the worker and the decoder's threads";
    EXPECT_EQ(realTime, realTimeRoomFor(added));
}

// Refused (an ordinary desktop user: no CAP_SYS_NICE, no real-time allowance), the worker decodes
// every picture as before at normal scheduling.
TEST(MirrorDecodePriority, ARefusedWorkerDecodesEveryPictureAtNormalScheduling) {
    // And no real-time broker: the system bus is absent.
    const test::TempFolder folder{"tandril-nobus"};
    const SystemBusAt bus("unix:path=" + (folder.path() / "none").string());
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &old), 0);
    const rlimit none{0, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
    // Capabilities belong to each thread, and the threads it starts inherit its set.
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
        const unsigned bit = 1u << (CAP_SYS_NICE % 32);
        data[CAP_SYS_NICE / 32].effective &= ~bit;
        data[CAP_SYS_NICE / 32].permitted &= ~bit;
        ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
        EXPECT_FALSE(raiseDecodingThread());
        EXPECT_EQ(policyOf(static_cast<pid_t>(gettid())), SCHED_OTHER);

        expectEveryPictureWithItsThreadsAt(false);
    }).join();
    setrlimit(RLIMIT_RTPRIO, &old);
}

// Refused the direct request, the worker asks the desktop's real-time broker over the system bus,
// after lowering RLIMIT_RTTIME as the broker demands. The broker's level does not pass to threads
// started later (SCHED_RESET_ON_FORK), so the decoder's and converter's threads are asked for too.
// A broker that refuses leaves every thread normal, and every picture is still shown.
TEST(MirrorDecodePriority, RefusedDirectlyTheWorkerAsksTheDesktopsRealTimeBroker) {
    using Answer = test::RealtimeBrokerStandIn::Answer;
    for (const Answer answer : {Answer::grant, Answer::refuse}) {
        SCOPED_TRACE(answer == Answer::grant ? "granting broker" : "refusing broker");
        test::PrivateBus bus;
        test::RealtimeBrokerStandIn broker(bus.address(), answer);
        const SystemBusAt system(bus.address());
        const UnprivilegedScheduling unprivileged;
        std::size_t raised = 0;
        std::thread([&] {
            UnprivilegedScheduling::dropFromThisThread();
            raised = expectEveryPictureWithItsThreadsAt(answer == Answer::grant);
        }).join();
        ASSERT_TRUE(RealtimeRequests::shared().settled(10));
        const auto requests = broker.requests();
        if (!roomForARealTimeThread()) {
            EXPECT_TRUE(requests.empty()) << "asked where no processor would stay for the desktop";
            continue;
        }
        ASSERT_FALSE(requests.empty());
        const auto& first = requests.front();
        EXPECT_EQ(first.method, "MakeThreadRealtimeWithPID");
        EXPECT_EQ(first.process, std::uint64_t(getpid()));
        EXPECT_EQ(first.priority, 1u) << "the lowest level";
        EXPECT_LE(first.rtTimeHard, std::uint64_t(test::RealtimeBrokerStandIn::rtTimeUSecMax));
        EXPECT_LE(first.rtTimeSoft, first.rtTimeHard / 2) << "SIGXCPU comes well before the SIGKILL";
        EXPECT_EQ(first.granted, answer == Answer::grant);
        if (answer == Answer::grant) {
            // None for a thread another part of the process started meanwhile, as the worker of
            // the bus connection the requests go over.
            EXPECT_EQ(requests.size(), raised) << "the worker and the threads it started, no other";
            if (allowedProcessors().size() > 2) {
                EXPECT_GE(requests.size(), 2u) << "the threads the worker started";
            }
        } else {
            EXPECT_EQ(requests.size(), 1u) << "nothing more is asked of a broker that refused";
        }
    }
}

namespace {
bool pinThisThread(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}
// RLIMIT_RTTIME as the test found it, put back after (root may raise it again).
struct KeptRunTime {
    rlimit was{};
    KeptRunTime() { getrlimit(RLIMIT_RTTIME, &was); }
    ~KeptRunTime() { setrlimit(RLIMIT_RTTIME, &was); }
};
}  // namespace

// A thread the broker raised runs at real-time level before its answer is back: it takes one place
// among the real-time threads meanwhile, not two. And of the threads that start while it opens its
// decoder, only those it started are asked for, not one that another part of the process started
// then, nor one it started before. With three processors there is room for it and one more; with
// two for it alone, and with one for none, so then nothing is asked at all.
TEST(MirrorDecodePriority, OnlyTheThreadsARaisedWorkerStartsAreAskedForWithinTheBudget) {
    const auto cpus = allowedProcessors();
    const std::size_t pinned = std::min<std::size_t>(cpus.size(), 3), room = pinned - 1;
    SCOPED_TRACE(std::to_string(pinned) + " processors");
    test::PrivateBus bus;
    test::RealtimeBrokerStandIn broker(bus.address(), test::RealtimeBrokerStandIn::Answer::grantLate);
    const SystemBusAt system(bus.address());
    const UnprivilegedScheduling unprivileged;
    std::mutex mutex;
    std::condition_variable changed;
    bool startOther = false, done = false;
    pid_t own = 0, other = 0, before = 0;
    const auto parkUntilDone = [&](pid_t& self) {
        {
            std::lock_guard hold(mutex);
            self = static_cast<pid_t>(gettid());
        }
        changed.notify_all();
        std::unique_lock hold(mutex);
        changed.wait(hold, [&] { return done; });
    };
    // Started before the window, under a name of its own; its thread starts within it.
    std::thread elsewhere([&] {
        pthread_setname_np(pthread_self(), "elsewhere");
        {
            std::unique_lock hold(mutex);
            changed.wait(hold, [&] { return startOther || done; });
        }
        std::thread(parkUntilDone, std::ref(other)).join();
    });
    std::thread ownThread, earlierThread;
    bool raisedFirst = false;
    std::thread worker([&] {
        UnprivilegedScheduling::dropFromThisThread();
        ASSERT_TRUE(pinThisThread({cpus.begin(), cpus.begin() + std::ptrdiff_t(pinned)}));
        pthread_setname_np(pthread_self(), "decoding");
        EXPECT_FALSE(raiseDecodingThread()) << "asked of the broker";
        // Set by the broker, whose answer is still on its way.
        raisedFirst = room > 0 &&
                      test::waitUntil([] { return policyOf(static_cast<pid_t>(gettid())) == SCHED_RR; }, 10);
        EXPECT_EQ(RealtimeRequests::shared().pending(), room > 0 ? 1 : 0);
        // Its own, under its name, but there before the decoder opens.
        earlierThread = std::thread(parkUntilDone, std::ref(before));
        {
            std::unique_lock hold(mutex);
            changed.wait(hold, [&] { return before != 0; });
        }
        const InheritedDecodingLevel level;
        {
            std::lock_guard hold(mutex);
            startOther = true;
        }
        changed.notify_all();
        {
            // The other first, so that the budget alone would not keep it out.
            std::unique_lock hold(mutex);
            changed.wait(hold, [&] { return other != 0; });
        }
        ownThread = std::thread(parkUntilDone, std::ref(own));
        std::unique_lock hold(mutex);
        changed.wait(hold, [&] { return own != 0; });
    });
    worker.join();
    const bool settled = RealtimeRequests::shared().settled(10);
    const int ownPolicy = policyOf(own), otherPolicy = policyOf(other), earlierPolicy = policyOf(before);
    {
        std::lock_guard hold(mutex);
        done = true;
    }
    changed.notify_all();
    ownThread.join();
    earlierThread.join();
    elsewhere.join();
    ASSERT_EQ(raisedFirst, room > 0);
    ASSERT_TRUE(settled);
    EXPECT_EQ(ownPolicy, room > 1 ? SCHED_RR : SCHED_OTHER) << "room for the worker and one of its threads";
    EXPECT_EQ(otherPolicy, SCHED_OTHER);
    EXPECT_EQ(earlierPolicy, SCHED_OTHER) << "a thread that was there before the decoder opened was raised";
    const auto requests = broker.requests();
    ASSERT_EQ(requests.size(), std::min<std::size_t>(room, 2));
    if (room > 1) {
        EXPECT_EQ(requests[1].thread, std::uint64_t(own));
    }
}

// Raised directly, the decoding threads stay fewer than the processors the decoder may use, so one
// is always left for the desktop (on one processor none is raised), and the decoder starts no more
// threads than it has processors; every picture is still shown.
TEST(MirrorDecodePriority, FewerDecodingThreadsRunAtRealTimeThanThereAreProcessors) {
    const KeptRunTime kept;
    const auto cpus = allowedProcessors();
    if (!realTimeForTheTest()) TANDRIL_NEEDS_FACILITY("real-time scheduling for the test");
    for (const std::size_t count : {std::size_t(1), std::size_t(2), std::size_t(3)}) {
        if (count > cpus.size()) break;
        SCOPED_TRACE(std::to_string(count) + " processors");
        std::vector<int> policies;
        std::thread([&] {
            ASSERT_TRUE(pinThisThread({cpus.begin(), cpus.begin() + std::ptrdiff_t(count)}));
            policies = policiesOfADecodingDisplay(10);
        }).join();
        // The decoder and the converter each work on no more threads than the processors.
        EXPECT_LE(policies.size(), 2 * count);
        EXPECT_EQ(std::count(policies.begin(), policies.end(), SCHED_RR), std::ptrdiff_t(count) - 1);
        EXPECT_GE(policies.size(), count);
    }
}

// A decoding thread that keeps its processor at real-time level (a picture heavier than real time)
// is dropped to normal scheduling after half its run-time bound, so a normal thread on the same
// processor waits no longer than that, and the process is never killed: raised directly or by the
// broker (whose RLIMIT_RTTIME demand would otherwise end the process at its hard limit). On one
// processor the thread is never raised, so it cannot keep the processor from the desktop at all.
TEST(MirrorDecodePriority, ADecodingThreadThatKeepsItsProcessorIsDroppedToNormalScheduling) {
    const double bound = decodingRunTimeMicroseconds / 2 / 1e6;
    const bool room = roomForARealTimeThread();
    for (const bool broker : {false, true}) {
        SCOPED_TRACE(broker ? "through the broker" : "raised directly");
        const KeptRunTime kept;
        std::optional<test::PrivateBus> bus;
        std::optional<test::RealtimeBrokerStandIn> standIn;
        std::optional<SystemBusAt> system;
        std::optional<UnprivilegedScheduling> unprivileged;
        if (broker) {
            bus.emplace();
            standIn.emplace(bus->address(), test::RealtimeBrokerStandIn::Answer::grant);
            system.emplace(bus->address());
            unprivileged.emplace();
        }
        const int cpu = allowedProcessors().front();
        const int overrunsBefore = realtimeOverruns();
        std::atomic<bool> observing{false}, finished{false};
        bool raised = false;
        int after = -1;
        double longestWait = 0;
        std::thread observer([&] {
            const bool pinned = pinThisThread({cpu});
            auto last = std::chrono::steady_clock::now();
            observing = true;
            observing.notify_all();  // the spinner starts once this thread watches, pinned or not
            ASSERT_TRUE(pinned);
            while (!finished) {
                const auto now = std::chrono::steady_clock::now();
                longestWait = std::max(longestWait, std::chrono::duration<double>(now - last).count());
                last = now;
            }
        });
        std::thread spinner([&] {
            if (broker) UnprivilegedScheduling::dropFromThisThread();
            raiseDecodingThread();
            // The broker's grant is seen only in the kernel's record of this thread.
            raised = room && test::waitUntil([] { return policyOf(static_cast<pid_t>(gettid())) == SCHED_RR; }, 5);
            observing.wait(false);
            if (raised && pinThisThread({cpu})) {
                // Three times the bound without a pause.
                const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(6 * bound);
                while (std::chrono::steady_clock::now() < end) {
                }
            }
            after = policyOf(static_cast<pid_t>(gettid()));
            finished = true;
        });
        spinner.join();
        observer.join();
        if (!room) {
            EXPECT_EQ(after, SCHED_OTHER);
            EXPECT_EQ(realtimeOverruns(), overrunsBefore);
            if (standIn) {
                EXPECT_TRUE(standIn->requests().empty());
            }
            continue;
        }
        if (!raised) TANDRIL_NEEDS_FACILITY("real-time scheduling for the test");
        std::printf("%s: a normal thread on the spinner's processor waited at most %.0f ms\n",
                    broker ? "broker" : "direct", longestWait * 1000);
        // The bound, and room for the tick that notices it and a busy machine's other work; the
        // spin without it lasts three times as long.
        EXPECT_LT(longestWait, 2 * bound);
        EXPECT_EQ(after, SCHED_OTHER);
        EXPECT_EQ(realtimeOverruns(), overrunsBefore + 1);
    }
}

// A broker that never answers does not hold the first picture: it is asked off the decoding path,
// and the worker decodes at normal scheduling meanwhile.
TEST(MirrorDecodePriority, ASilentBrokerDoesNotHoldTheFirstPicture) {
    test::PrivateBus bus;
    test::RealtimeBrokerStandIn broker(bus.address(), test::RealtimeBrokerStandIn::Answer::silent);
    const SystemBusAt system(bus.address());
    const UnprivilegedScheduling unprivileged;
    double took = 0;
    std::thread([&] {
        UnprivilegedScheduling::dropFromThisThread();
        const auto& units = threeSeconds();
        MainQueue main;
        auto layer = std::make_shared<MirrorVideoLayer>(main);
        const auto began = std::chrono::steady_clock::now();
        H264Display display(layer, H264Display::RendererFactory{}, 120, 16 * 1024 * 1024, main, [](std::string_view) {});
        display.append(units[0].annexB, 0);
        EXPECT_TRUE(main.runUntil([&] { return layer->presentedFrames() == 1; }, 20));
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }).join();
    std::printf("first picture with a silent broker after %.3f s\n", took);
    EXPECT_LT(took, 0.5);
}

// Parameter sets written field by field: each field the reader bounds is taken at its largest value
// and refused one past it.
class SpsWriter {
public:
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    void bit(std::uint32_t b) {
        if (used_ == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= std::uint8_t(0x80 >> used_);
        used_ = (used_ + 1) % 8;
    }
    void ue(std::uint32_t value) {
        const std::uint64_t v = std::uint64_t{value} + 1;
        int length = 0;
        while ((v >> length) > 1) ++length;
        for (int i = 0; i < length; ++i) bit(0);
        for (int i = length; i >= 0; --i) bit((v >> i) & 1);
    }
    void se(std::int32_t value) { ue(value > 0 ? std::uint32_t(2 * value - 1) : std::uint32_t(-2 * std::int64_t(value))); }
    // The unit with its stop bit, and an emulation prevention byte wherever two zeros come before
    // a byte of 3 or less.
    Bytes finish(std::uint8_t header) {
        bit(1);
        Bytes out{header};
        int zeros = 0;
        for (const std::uint8_t b : bytes_) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    Bytes bytes_;
    int used_ = 0;
};

TEST(MirrorVideoFormat, EachBoundedFieldIsTakenAtItsLimitAndRefusedPastIt) {
    struct Fields {
        std::uint32_t profile = 66, spsID = 0, chroma = 1, lumaDepth = 0, chromaDepth = 0, frameNum = 0, pocType = 0,
                      pocLsb = 0, cycle = 0, references = 1, ppsID = 0, ppsSpsID = 0, widthMbs = 19, heightUnits = 14;
    };
    const auto units = [](const Fields& f) {
        SpsWriter sps;
        sps.bits(f.profile, 8);
        sps.bits(0, 8);
        sps.bits(31, 8);
        sps.ue(f.spsID);
        if (f.profile == 100) {
            sps.ue(f.chroma);
            if (f.chroma == 3) sps.bit(0);
            sps.ue(f.lumaDepth);
            sps.ue(f.chromaDepth);
            sps.bit(0);
            sps.bit(0);  // no scaling matrices
        }
        sps.ue(f.frameNum);
        sps.ue(f.pocType);
        if (f.pocType == 0) sps.ue(f.pocLsb);
        if (f.pocType == 1) {
            sps.bit(0);
            sps.se(-1);
            sps.se(2);
            sps.ue(f.cycle);
            for (std::uint32_t i = 0; i < f.cycle; ++i) sps.se(1);
        }
        sps.ue(f.references);
        sps.bit(0);
        sps.ue(f.widthMbs);  // 320 wide unless set
        sps.ue(f.heightUnits);  // 240 high unless set
        sps.bit(1);
        sps.bit(1);
        sps.bit(0);  // no cropping
        sps.bit(0);  // no VUI
        SpsWriter pps;
        pps.ue(f.ppsID);
        pps.ue(f.ppsSpsID);
        pps.bit(0);
        pps.bit(0);
        return std::pair{sps.finish(0x67), pps.finish(0x68)};
    };
    using S = MirrorVideoFormatStatus;
    struct Case {
        const char* field;
        std::function<void(Fields&, std::uint32_t)> set;
        std::uint32_t limit;
        S refused;
        std::uint32_t profile = 66;
    };
    const std::vector<Case> cases = {
        {"seq_parameter_set_id", [](Fields& f, std::uint32_t v) { f.spsID = v; }, 31, S::invalidSPS},
        {"chroma_format_idc", [](Fields& f, std::uint32_t v) { f.chroma = v; }, 3, S::invalidSPS, 100},
        {"bit_depth_luma", [](Fields& f, std::uint32_t v) { f.lumaDepth = v; }, 6, S::invalidSPS, 100},
        {"bit_depth_chroma", [](Fields& f, std::uint32_t v) { f.chromaDepth = v; }, 6, S::invalidSPS, 100},
        {"log2_max_frame_num", [](Fields& f, std::uint32_t v) { f.frameNum = v; }, 12, S::invalidSPS},
        {"pic_order_cnt_type", [](Fields& f, std::uint32_t v) { f.pocType = v; }, 2, S::invalidSPS},
        {"log2_max_pic_order_cnt_lsb", [](Fields& f, std::uint32_t v) { f.pocLsb = v; }, 12, S::invalidSPS},
        {"num_ref_frames_in_pic_order_cnt_cycle", [](Fields& f, std::uint32_t v) { f.pocType = 1, f.cycle = v; }, 255, S::invalidSPS},
        {"max_num_ref_frames", [](Fields& f, std::uint32_t v) { f.references = v; }, 16, S::invalidSPS},
        {"pic_parameter_set_id", [](Fields& f, std::uint32_t v) { f.ppsID = v; }, 255, S::invalidPPS},
        {"the picture set's seq_parameter_set_id", [](Fields& f, std::uint32_t v) { f.ppsSpsID = v; }, 31, S::invalidPPS},
        // A picture as wide or as high as the largest side the mirror shows, not a macroblock more.
        {"pic_width_in_mbs_minus1", [](Fields& f, std::uint32_t v) { f.widthMbs = v; }, 8192 / 16 - 1, S::unsupportedSize},
        {"pic_height_in_map_units_minus1", [](Fields& f, std::uint32_t v) { f.heightUnits = v; }, 8192 / 16 - 1,
         S::unsupportedSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Fields fields;
        fields.profile = c.profile;
        c.set(fields, c.limit);
        auto [sps, pps] = units(fields);
        const auto taken = makeMirrorVideoFormat(sps, pps);
        ASSERT_TRUE(taken.format) << "refused at its limit " << c.limit << ": " << int(taken.status);
        EXPECT_EQ(taken.format->width, int(fields.widthMbs + 1) * 16);
        EXPECT_EQ(taken.format->height, int(fields.heightUnits + 1) * 16);
        Fields over = fields;
        c.set(over, c.limit + 1);
        std::tie(sps, pps) = units(over);
        const auto refused = makeMirrorVideoFormat(sps, pps);
        EXPECT_FALSE(refused.format) << "taken at " << c.limit + 1;
        EXPECT_EQ(refused.status, c.refused);
    }
}

// A high-profile SPS with its own scaling matrices: each list sent is passed over whole (16 entries
// in the first six, 64 after, twelve lists for 4:4:4), an entry that ends a list early ends it, and a
// step outside -128 to 127 is refused.
TEST(MirrorVideoFormat, ScalingMatricesArePassedOverToTheFieldsBehindThem) {
    using List = std::vector<std::int32_t>;  // the deltas written for one list
    const auto units = [](std::uint32_t chroma, const std::vector<std::optional<List>>& lists) {
        SpsWriter sps;
        sps.bits(100, 8);
        sps.bits(0, 8);
        sps.bits(31, 8);
        sps.ue(0);
        sps.ue(chroma);
        if (chroma == 3) sps.bit(0);
        sps.ue(0);
        sps.ue(0);
        sps.bit(0);
        sps.bit(1);  // scaling matrices
        for (const auto& list : lists) {
            sps.bit(list ? 1 : 0);
            if (list)
                for (const std::int32_t delta : *list) sps.se(delta);
        }
        sps.ue(5);  // log2_max_frame_num 9
        sps.ue(2);
        sps.ue(1);
        sps.bit(0);
        sps.ue(19);  // 320 wide
        sps.ue(14);  // 240 high
        sps.bit(1);
        sps.bit(1);
        sps.bit(0);
        sps.bit(0);
        SpsWriter pps;
        pps.ue(0);
        pps.ue(0);
        pps.bit(0);
        pps.bit(0);
        return std::pair{sps.finish(0x67), pps.finish(0x68)};
    };
    const List small(16, 1), large(64, 1);
    // 8, 9, 10, then back to 0: the list ends and its remaining entries are never sent.
    const List endsEarly{0, 1, 1, -10};
    struct Case {
        const char* what;
        std::uint32_t chroma;
        std::vector<std::optional<List>> lists;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"every 4:2:0 list", 1, {small, small, small, small, small, small, large, large}, true},
        {"only the large ones", 1, {{}, {}, {}, {}, {}, {}, large, large}, true},
        {"lists that end early", 1, {endsEarly, {}, {}, {}, {}, {}, endsEarly, {}}, true},
        {"twelve 4:4:4 lists", 3, {{}, {}, {}, {}, {}, small, {}, {}, large, large, large, large}, true},
        {"steps at the bounds", 1, {List{127, -128}, List{-127, 127}, {}, {}, {}, {}, {}, {}}, true},
        {"a step of 128", 1, {List{128}, {}, {}, {}, {}, {}, {}, {}}, false},
        {"a step of -129", 1, {{}, {}, {}, {}, {}, {}, List{-129}, {}}, false},
    };
    // Lists written short but the one that ends early are padded to their length with steps of 0,
    // so a step refused would otherwise leave a set that reads well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto lists = c.lists;
        for (std::size_t i = 0; i < lists.size(); ++i)
            if (lists[i] && *lists[i] != endsEarly) lists[i]->resize(i < 6 ? 16 : 64, 0);
        const auto [sps, pps] = units(c.chroma, lists);
        const auto result = makeMirrorVideoFormat(sps, pps);
        if (!c.taken) {
            EXPECT_FALSE(result.format);
            EXPECT_EQ(result.status, MirrorVideoFormatStatus::invalidSPS);
            continue;
        }
        ASSERT_TRUE(result.format) << int(result.status);
        EXPECT_EQ(result.format->width, 320);
        EXPECT_EQ(result.format->height, 240);
        EXPECT_EQ(result.format->log2MaxFrameNum, 9);
    }
}

TEST(MirrorVideoFormat, ReadsTheSizeOfRealParameterSets) {
    struct Case {
        int width, height;
        const char* profile;
    };
    for (const Case& c : {Case{1920, 1080, "high"}, Case{1080, 2400, "main"}, Case{322, 242, "baseline"},
                          Case{64, 48, "high"}}) {
        media::H264Options options;
        options.width = c.width;
        options.height = c.height;
        options.frames = 1;
        options.profile = c.profile;
        Bytes sps, pps;
        for (const auto& nal : splitAnnexB(media::encodeH264(options).at(0).annexB)) {
            if ((nal[0] & 0x1F) == 7) sps = nal;
            if ((nal[0] & 0x1F) == 8) pps = nal;
        }
        const auto result = makeMirrorVideoFormat(sps, pps);
        ASSERT_TRUE(result.format) << c.width << "x" << c.height;
        EXPECT_EQ(result.format->width, c.width);
        EXPECT_EQ(result.format->height, c.height);
        EXPECT_EQ(result.format->decoderConfiguration().size(), 11 + sps.size() + pps.size());
        // Cut short anywhere, the SPS is refused rather than read past its end.
        for (std::size_t cut = 1; cut + 1 < sps.size(); ++cut) {
            const auto shorter = makeMirrorVideoFormat(ByteView(sps).first(cut), pps);
            if (shorter.format) {
                EXPECT_GT(shorter.format->width, 0);
            }
        }
    }
}
