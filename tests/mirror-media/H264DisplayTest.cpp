#include <algorithm>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "platform/media/AnnexB.h"
#include "mirror/media/H264Display.h"
#include "platform/dispatch/MainQueue.h"
#include "support/media/MediaEncoders.h"

using namespace tandril;
using namespace tandril::mirror;
namespace media = tandril::testing::media;

namespace {

// A renderer whose health the test sets, recording what the pipeline does to it.
class FakeRenderer final : public MirrorVideoRenderer {
public:
    bool ready() const override { return isReady; }
    bool failed() const override { return hasFailed; }
    bool requiresFlush() const override { return needsFlush; }
    void enqueue(MirrorSample sample) override { enqueued.push_back(std::move(sample)); }
    void flush(bool removingImage) override { flushes.push_back(removingImage); }
    void requestWhenReady(std::function<void()> block) override {
        whenReady = std::move(block);
        ++requests;
    }
    void stopRequesting() override {
        whenReady = nullptr;
        ++stops;
    }
    bool takesSamplesOnAnyThread() const override { return anyThread; }
    // The renderer became ready again.
    void becomeReady() {
        isReady = true;
        if (whenReady) {
            auto block = whenReady;
            block();
        }
    }

    bool isReady = true, hasFailed = false, needsFlush = false, anyThread = false;
    std::vector<MirrorSample> enqueued;
    std::vector<bool> flushes;
    std::function<void()> whenReady;
    int requests = 0, stops = 0;
};

struct ParameterSets {
    Bytes sps, pps;
};
ParameterSets parameterSets(int width, int height) {
    media::H264Options options;
    options.width = width;
    options.height = height;
    options.frames = 1;
    const auto units = media::encodeH264(options);
    ParameterSets sets;
    for (const auto& nal : splitAnnexB(units.at(0).annexB)) {
        if ((nal[0] & 0x1F) == 7) sets.sps = nal;
        if ((nal[0] & 0x1F) == 8) sets.pps = nal;
    }
    return sets;
}
const ParameterSets& small() {
    static const auto sets = parameterSets(64, 48);
    return sets;
}
const ParameterSets& other() {
    static const auto sets = parameterSets(96, 64);
    return sets;
}

Bytes nal(const Bytes& body) {
    Bytes out(4 + body.size(), 0);
    out[3] = 1;
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes keyframe(const ParameterSets& sets = small()) { return join({nal(sets.sps), nal(sets.pps), nal({0x65, 0x88, 0x84})}); }
Bytes idr() { return nal({0x65, 0x88, 0x80}); }
Bytes dependent(std::uint8_t tag = 1) { return nal({0x41, 0x9A, tag}); }

class H264DisplayTest : public ::testing::Test {
protected:
    // Offers the units from a thread of their own, as the lane's receiving side does, while the
    // main queue runs nothing; what each offer answered.
    std::vector<bool> offerFromLane(std::vector<Bytes> units, std::uint64_t firstTime) {
        std::vector<bool> taken;
        auto handOff = display->handOff();
        std::thread lane([&] {
            for (std::size_t i = 0; i < units.size(); ++i) taken.push_back(handOff->offer(units[i], firstTime + i));
        });
        lane.join();
        return taken;
    }

    std::shared_ptr<MirrorVideoLayer> newLayer() { return std::make_shared<MirrorVideoLayer>(main); }
    FakeRenderer& fake(const std::shared_ptr<MirrorVideoLayer>& layer) { return *fakes.at(layer.get()); }
    void expectBalanced() {
        EXPECT_EQ(display->applicationRejectedBeforeEnqueue(), display->frameCount() - display->submittedFrames());
    }

    ManualClock clock{100};
    MainQueue main{clock};
    std::map<const MirrorVideoLayer*, std::shared_ptr<FakeRenderer>> fakes;
    bool nextReady = true;  // how the next renderer made starts
    std::vector<std::string> lines;
    std::shared_ptr<MirrorVideoLayer> primary = newLayer();
    std::unique_ptr<H264Display> display = std::make_unique<H264Display>(
        primary,
        [this](MirrorVideoLayer& layer) {
            auto r = std::make_shared<FakeRenderer>();
            r->isReady = nextReady;
            fakes[&layer] = r;
            return r;
        },
        120, 16 * 1024 * 1024, main, [this](std::string_view line) { lines.emplace_back(line); });
};

}  // namespace

TEST_F(H264DisplayTest, TheFirstKeyframeBuildsTheFormatAndIsShownAtOnce) {
    display->append(keyframe(), 1);
    ASSERT_TRUE(display->format());
    EXPECT_EQ(display->format()->width, 64);
    EXPECT_EQ(display->format()->height, 48);
    auto& r = fake(primary);
    EXPECT_EQ(r.flushes, (std::vector<bool>{true})) << "the new format removes the old picture";
    ASSERT_EQ(r.enqueued.size(), 1u);
    EXPECT_TRUE(r.enqueued[0]->keyframe);
    EXPECT_TRUE(r.enqueued[0]->displayImmediately);
    EXPECT_EQ(r.enqueued[0]->payload, (Bytes{0, 0, 0, 3, 0x65, 0x88, 0x84})) << "parameter sets stay out of the sample";
    EXPECT_EQ(display->submittedFrames(), 1);
    EXPECT_EQ(display->applicationRejectedBeforeEnqueue(), 0);
    EXPECT_FALSE(display->waitingForKeyframe(primary));
}

TEST_F(H264DisplayTest, ParameterSetsChangeTheFormatOnlyWhenTheirBytesChange) {
    auto second = newLayer();
    display->append(keyframe(), 1);
    display->add(second);
    display->append(dependent(), 2);
    const auto generation = display->renderGeneration();
    display->append(keyframe(), 3);  // same sets again, as with every keyframe
    EXPECT_EQ(display->renderGeneration(), generation);
    EXPECT_EQ(fake(primary).flushes.size(), 1u);

    display->append(join({nal(other().sps), nal(other().pps), dependent()}), 4);
    EXPECT_EQ(display->renderGeneration(), generation + 1);
    EXPECT_EQ(fake(primary).flushes.back(), true);
    EXPECT_EQ(fake(second).flushes.back(), true);
    EXPECT_TRUE(display->replayCache().frames().empty());
    EXPECT_TRUE(display->waitingForKeyframe(primary));
    EXPECT_TRUE(display->waitingForKeyframe(second));
    EXPECT_EQ(display->format()->width, 96);
    expectBalanced();
}

TEST_F(H264DisplayTest, SamplesCarryLengthPrefixedNalsAndTheClampedTime) {
    display->append(keyframe(), 0);
    display->append(Bytes{0, 0, 1, 9, 0x10, 0, 0, 1, 0x65, 0x88}, std::numeric_limits<std::uint64_t>::max());
    auto& r = fake(primary);
    ASSERT_EQ(r.enqueued.size(), 2u);
    EXPECT_EQ(r.enqueued[1]->payload, (Bytes{0, 0, 0, 2, 9, 0x10, 0, 0, 0, 2, 0x65, 0x88}));
    EXPECT_TRUE(r.enqueued[1]->keyframe);
    EXPECT_EQ(r.enqueued[1]->presentationTime, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(MirrorSampleBuffer::timescale, 1'000'000);

    // No slice, no start code, nothing after the start code: counted, never shown.
    for (const Bytes& unit : {Bytes{0, 0, 1, 9, 0x10, 0, 0, 1, 6, 5, 1}, Bytes{1, 2, 3, 4, 5}, Bytes{0, 0, 0, 1}}) {
        display->append(unit, 5);
    }
    EXPECT_EQ(r.enqueued.size(), 2u);
    EXPECT_EQ(display->frameCount(), 5);
    EXPECT_EQ(display->performance().prepare.count, 5) << "every intake is timed";
    expectBalanced();
}

TEST_F(H264DisplayTest, UnitsBeforeAnyFormatAreCountedOnly) {
    std::vector<std::int64_t> counts;
    display->onFrame = [&](std::int64_t n) { counts.push_back(n); };
    display->append(dependent(), 0);
    display->append(nal(small().sps), 0);
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(display->format());
    EXPECT_TRUE(fake(primary).enqueued.empty());
    expectBalanced();
}

TEST_F(H264DisplayTest, AnUnhealthyRendererIsFlushedAndWaitsForAKeyframe) {
    struct Case {
        const char* name;
        bool ready, failed, required;
    };
    for (const Case& c : {Case{"not ready", false, false, false}, Case{"failed", true, true, false},
                          Case{"requires flush", true, false, true}}) {
        SCOPED_TRACE(c.name);
        display->reset();
        display->append(keyframe(), 0);
        auto& r = fake(primary);
        r.enqueued.clear();
        r.flushes.clear();
        r.isReady = c.ready;
        r.hasFailed = c.failed;
        r.needsFlush = c.required;
        display->append(dependent(), 1);
        EXPECT_EQ(r.flushes, (std::vector<bool>{false})) << "flushed keeping the picture";
        EXPECT_TRUE(r.enqueued.empty()) << "the dependent frame is dropped";
        const auto& p = display->performance();
        EXPECT_EQ(p.flushEvents, 1);
        EXPECT_EQ(p.flushNotReady, c.ready ? 0 : 1);
        EXPECT_EQ(p.flushFailed, c.failed ? 1 : 0);
        EXPECT_EQ(p.flushRequired, c.required ? 1 : 0);
        r.isReady = true;
        r.hasFailed = r.needsFlush = false;
        display->append(dependent(), 2);
        EXPECT_TRUE(r.enqueued.empty());
        EXPECT_EQ(display->performance().dependentRejected, 2) << "the frame dropped at the flush counts too";
        clock.advance(0.25);
        display->append(idr(), 3);
        ASSERT_EQ(r.enqueued.size(), 1u) << "the next keyframe goes in as soon as the renderer is ready";
        EXPECT_TRUE(r.enqueued[0]->keyframe);
        EXPECT_EQ(display->performance().recovery.count, 1);
        EXPECT_EQ(display->performance().recovery.maximum, 250);
        expectBalanced();
    }
}

TEST_F(H264DisplayTest, ALayerAddedMidStreamReplaysTheGroupInOrderAsItsRendererBecomesReady) {
    display->append(keyframe(), 0);
    display->append(dependent(1), 1);
    display->append(dependent(2), 2);
    nextReady = false;
    auto pane = newLayer();
    display->add(pane);
    auto& r = fake(pane);
    EXPECT_TRUE(r.enqueued.empty());
    EXPECT_TRUE(display->replaying(pane));
    EXPECT_EQ(r.requests, 1);
    display->append(dependent(3), 3);  // live frames queue behind the replay
    EXPECT_TRUE(r.enqueued.empty());
    r.becomeReady();
    ASSERT_EQ(r.enqueued.size(), 4u);
    EXPECT_TRUE(r.enqueued[0]->keyframe);
    for (std::uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(r.enqueued[i]->payload.back(), i);
    EXPECT_FALSE(display->replaying(pane)) << "drained: live";
    EXPECT_FALSE(display->waitingForKeyframe(pane));
    display->append(dependent(4), 4);
    EXPECT_EQ(r.enqueued.size(), 5u);
    EXPECT_EQ(display->submittedFrames(), 5) << "only the primary's direct enqueues count";
    expectBalanced();
}

TEST_F(H264DisplayTest, ReplaysAreBoundedAndRestartAtEachKeyframe) {
    fakes.clear();
    display = std::make_unique<H264Display>(
        primary,
        [this](MirrorVideoLayer& layer) {
            auto r = std::make_shared<FakeRenderer>();
            r->isReady = nextReady;
            fakes[&layer] = r;
            return r;
        },
        3, 1024, main, [this](std::string_view line) { lines.emplace_back(line); });
    display->append(keyframe(), 0);
    nextReady = false;
    auto pane = newLayer();
    display->add(pane);
    auto& r = fake(pane);
    display->append(dependent(1), 1);
    display->append(dependent(2), 2);
    EXPECT_TRUE(display->replaying(pane));
    display->append(dependent(3), 3);  // a fourth frame is over the bound of 3
    EXPECT_FALSE(display->replaying(pane));
    EXPECT_TRUE(display->waitingForKeyframe(pane));
    EXPECT_EQ(r.flushes.back(), false);
    const auto rejected = display->performance().dependentRejected;
    display->append(dependent(4), 4);
    EXPECT_EQ(display->performance().dependentRejected, rejected + 1);

    display->append(idr(), 5);  // a waiting secondary layer replays from the keyframe
    EXPECT_TRUE(display->replaying(pane));
    display->append(dependent(6), 6);
    const auto flushes = r.flushes.size();
    display->append(idr(), 7);  // a keyframe during a replay restarts it after a flush
    EXPECT_EQ(r.flushes.size(), flushes + 1);
    r.becomeReady();
    ASSERT_EQ(r.enqueued.size(), 1u) << "only the newest keyframe";
    EXPECT_TRUE(r.enqueued[0]->keyframe);

    r.hasFailed = true;
    display->append(idr(), 8);
    display->append(dependent(9), 9);
    EXPECT_TRUE(display->waitingForKeyframe(pane) || display->replaying(pane));
    expectBalanced();
}

TEST_F(H264DisplayTest, LayersAreAttachedOnceAndAtMostSeven) {
    display->add(primary);
    EXPECT_EQ(display->layers().size(), 1u);
    std::vector<std::shared_ptr<MirrorVideoLayer>> panes;
    for (int i = 0; i < 7; ++i) {
        panes.push_back(newLayer());
        display->add(panes.back());
    }
    EXPECT_EQ(display->layers().size(), 7u);
    EXPECT_EQ(display->renderer(panes.back()), nullptr) << "the eighth is ignored";
    display->remove(panes[0]);
    EXPECT_EQ(display->layers().size(), 6u);
    EXPECT_EQ(fake(panes[0]).flushes.back(), true) << "a removed layer loses its picture";
    display->remove(panes[0]);
    EXPECT_EQ(display->layers().size(), 6u);
}

TEST_F(H264DisplayTest, DimensionsResetOnlyWhenTheyChange) {
    display->configureDimensions(1080, 2400);
    display->append(keyframe(), 0);
    display->configureDimensions(1080, 2400);
    EXPECT_EQ(display->frameCount(), 1);
    display->configureDimensions(2400, 1080);
    EXPECT_EQ(display->frameCount(), 0);
    EXPECT_FALSE(display->format());
    EXPECT_EQ(display->dimensions(), (std::pair<double, double>{2400, 1080}));
    EXPECT_EQ(display->layers().size(), 1u) << "layers stay attached";
    EXPECT_TRUE(display->waitingForKeyframe(primary));
}

TEST_F(H264DisplayTest, MetricsTicksEveryTwoSecondsFromTheFirstUnitAfterEachReset) {
    std::vector<std::optional<MirrorRendererMetrics>> answers{MirrorRendererMetrics{100, 4, 1},
                                                              MirrorRendererMetrics{160, 6, 1}, std::nullopt};
    std::size_t asked = 0;
    std::function<void(std::optional<MirrorRendererMetrics>)> pending;
    bool holdAnswer = false;
    display->setMetricsLoader([&](MirrorVideoLayer& layer, std::function<void(std::optional<MirrorRendererMetrics>)> answer) {
        EXPECT_EQ(&layer, primary.get());
        if (holdAnswer) {
            pending = std::move(answer);
            ++asked;
            return;
        }
        answer(answers.at(asked++));
    });
    EXPECT_FALSE(display->metricsTimerScheduled());
    display->append(keyframe(), 0);
    EXPECT_TRUE(display->metricsTimerScheduled());
    clock.advance(2.0);
    main.drain();
    clock.advance(2.0);
    main.drain();
    clock.advance(2.0);
    main.drain();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("Mirror timing window: interval_ms=2000.000 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Mirror metrics primaryRendererPresentedEstimateFps=unavailable rendererTotal=100 "
                        "rendererDropped=4 rendererCorrupt=1 received=1 submitted=1 applicationRejectedBeforeEnqueue=0 "
                        "photonLatency=unmeasured");
    EXPECT_EQ(lines[3].substr(0, 57), "Mirror metrics primaryRendererPresentedEstimateFps=29.00 ");
    EXPECT_EQ(lines[5], "Mirror metrics renderer=unavailable received=1 submitted=1 applicationRejectedBeforeEnqueue=0");

    // An answer that never comes stops renderer metrics, not the timing line.
    holdAnswer = true;
    clock.advance(2.0);
    main.drain();
    clock.advance(2.0);
    main.drain();
    EXPECT_EQ(asked, 4u);
    EXPECT_EQ(lines.size(), 8u);

    display->reset();
    EXPECT_FALSE(display->metricsTimerScheduled());
    pending(MirrorRendererMetrics{1, 1, 1});  // late, from before the reset
    main.drain();
    EXPECT_EQ(lines.size(), 8u) << "a stale answer is ignored";
    EXPECT_EQ(display->layers().size(), 1u);
    display->append(keyframe(), 0);
    EXPECT_TRUE(display->metricsTimerScheduled());
}

// The presented rate reads the renderer's counters against the last tick's: a still picture that
// added no frames presents at 0, and a counter that went back (a renderer made anew) is no rate.
TEST_F(H264DisplayTest, MetricsReadNoNewFramesAsZeroAndCountersThatWentBackAsUnavailable) {
    struct Tick {
        MirrorRendererMetrics answer;
        const char* fps;
    };
    const std::vector<Tick> ticks{{{100, 4, 1}, "unavailable"}, {{100, 4, 1}, "0.00"}, {{160, 6, 1}, "29.00"},
                                  {{40, 6, 1}, "unavailable"},  {{100, 5, 1}, "unavailable"}};
    std::size_t asked = 0;
    display->setMetricsLoader([&](MirrorVideoLayer&, std::function<void(std::optional<MirrorRendererMetrics>)> answer) {
        answer(ticks.at(asked++).answer);
    });
    display->append(keyframe(), 0);
    for (const Tick& tick : ticks) {
        const std::size_t before = lines.size();
        clock.advance(2.0);
        main.drain();
        ASSERT_EQ(lines.size(), before + 2);
        const std::string& line = lines.back();
        EXPECT_EQ(line.rfind("Mirror metrics primaryRendererPresentedEstimateFps=" + std::string(tick.fps) + " ", 0), 0u)
            << line;
    }
}

TEST_F(H264DisplayTest, UnitsReachTheRendererFromTheLaneWhileTheMainQueueIsHeldAndAreTakenInInOrder) {
    fake(primary).anyThread = true;
    display->append(keyframe(), 0);
    main.drain();
    EXPECT_EQ(offerFromLane({dependent(1), dependent(2), join({nal(small().sps), nal(small().pps), idr()})}, 1),
              (std::vector<bool>{true, true, true}))
        << "the same parameter sets again change nothing";
    auto& r = fake(primary);
    ASSERT_EQ(r.enqueued.size(), 4u) << "in the renderer before the main queue ran";
    EXPECT_EQ(r.enqueued[1]->payload.back(), 1);
    EXPECT_EQ(r.enqueued[2]->payload.back(), 2);
    EXPECT_TRUE(r.enqueued[3]->keyframe);
    EXPECT_EQ(r.enqueued[3]->presentationTime, 3);
    EXPECT_EQ(display->frameCount(), 1);

    main.drain();
    EXPECT_EQ(display->frameCount(), 4);
    EXPECT_EQ(display->submittedFrames(), 4);
    EXPECT_EQ(display->replayCache().frames().size(), 1u) << "the keyframe restarted the group";
    EXPECT_EQ(r.flushes, (std::vector<bool>{true}));
    expectBalanced();

    display->append(dependent(4), 4);  // the main queue's way still works beside it, in order
    EXPECT_EQ(offerFromLane({dependent(5)}, 5), (std::vector<bool>{true}));
    main.drain();
    ASSERT_EQ(r.enqueued.size(), 6u);
    EXPECT_EQ(r.enqueued[4]->payload.back(), 4);
    EXPECT_EQ(r.enqueued[5]->payload.back(), 5);
    EXPECT_EQ(display->replayCache().frames().size(), 3u);
    expectBalanced();
}

TEST_F(H264DisplayTest, TheLaneHandsOverOnlyWhileTheStreamRunsPlainly) {
    // What the lane is refused, so the unit takes the main queue's way and is decided there.
    fake(primary).anyThread = true;
    display->append(keyframe(), 0);
    auto& r = fake(primary);
    EXPECT_EQ(offerFromLane({join({nal(other().sps), nal(other().pps), idr()}), nal({0x06, 0x05, 0x01}), Bytes{1, 2, 3}}, 1),
              (std::vector<bool>{false, false, false}))
        << "new parameter sets, a unit without a slice, no unit at all";
    for (auto state : {&FakeRenderer::isReady, &FakeRenderer::hasFailed, &FakeRenderer::needsFlush}) {
        r.*state = !(r.*state);
        EXPECT_EQ(offerFromLane({dependent()}, 1), (std::vector<bool>{false}));
        r.*state = !(r.*state);
    }
    EXPECT_EQ(r.enqueued.size(), 1u);

    r.isReady = false;
    display->append(dependent(), 2);  // flushed on the main queue: a keyframe is awaited
    r.isReady = true;
    EXPECT_EQ(offerFromLane({dependent()}, 3), (std::vector<bool>{false}));
    display->append(idr(), 4);
    EXPECT_EQ(offerFromLane({dependent()}, 5), (std::vector<bool>{true}));

    display->reset();
    EXPECT_EQ(display->frameCount(), 0) << "what the lane delivered was taken in, then reset";
    EXPECT_EQ(offerFromLane({dependent()}, 6), (std::vector<bool>{false}));
    main.drain();
    EXPECT_EQ(display->frameCount(), 0);

    fakes.clear();
    display = std::make_unique<H264Display>(primary, [this](MirrorVideoLayer& layer) {
        auto made = std::make_shared<FakeRenderer>();
        fakes[&layer] = made;
        return made;
    });
    display->append(keyframe(), 0);
    EXPECT_EQ(offerFromLane({dependent()}, 1), (std::vector<bool>{false})) << "a renderer of the main queue only";
}

TEST_F(H264DisplayTest, ALayerAddedAfterLaneDeliveriesReplaysThemInOrder) {
    fake(primary).anyThread = true;
    display->append(keyframe(), 0);
    EXPECT_EQ(offerFromLane({dependent(1), dependent(2)}, 1), (std::vector<bool>{true, true}));
    auto pane = newLayer();
    display->add(pane);  // before the main queue took the deliveries in
    auto& r = fake(pane);
    ASSERT_EQ(r.enqueued.size(), 3u);
    EXPECT_EQ(r.enqueued[1]->payload.back(), 1);
    EXPECT_EQ(r.enqueued[2]->payload.back(), 2);
    EXPECT_EQ(offerFromLane({dependent(3)}, 3), (std::vector<bool>{false})) << "two layers: the main queue decides";
    display->append(dependent(3), 3);
    EXPECT_EQ(r.enqueued.size(), 4u);
    EXPECT_EQ(fake(primary).enqueued.size(), 4u);
    main.drain();
    EXPECT_EQ(display->frameCount(), 4);
    expectBalanced();

    display->remove(pane);
    display->append(dependent(4), 4);
    EXPECT_EQ(offerFromLane({dependent(5)}, 5), (std::vector<bool>{true})) << "one layer again";
}

// The timing line gives the main queue's times in milliseconds: from a packet's arrival and from its
// queueing to the main queue taking it up, and the work the main queue then did for it.
TEST_F(H264DisplayTest, TheTimingLineGivesTheMainQueuesTimesInMilliseconds) {
    display->append(keyframe(), 0);
    const double entered = clock.now();
    display->recordPacketMain(entered - 0.003, entered - 0.002, entered);
    clock.advance(0.004);
    display->recordPacketWork(entered);
    clock.advance(2.0);
    main.drain();
    ASSERT_FALSE(lines.empty());
    for (const char* field : {" packet_main_max_ms=3.000", " main_wait_max_ms=2.000", " main_work_max_ms=4.000"})
        EXPECT_NE(lines[0].find(field), std::string::npos) << field << " in " << lines[0];
}
