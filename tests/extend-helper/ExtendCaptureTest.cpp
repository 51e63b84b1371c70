// The capture's judgement of frames, its escalation when they come from the wrong place, pull
// pacing and the idle resends of a still screen.
#include <gtest/gtest.h>

#include <vector>

#include "extend/helper/ExtendCapture.h"

namespace tandril::extend {
namespace {

TEST(ExtendCapture, FrameVerdicts) {
    struct Case {
        const char* what;
        CaptureFrameSizes sizes;
        CaptureVerdict verdict;
    } cases[] = {
        {"within a pixel", {1920, 1080, 1919, 1081, 1920, 1080, 1920, 1080}, CaptureVerdict::ok},
        {"same aspect, scaled", {1920, 1080, 1280, 720, 1280, 720, 1280, 720}, CaptureVerdict::ok},
        {"another aspect", {1920, 1080, 1920, 1200, 1920, 1200, 1920, 1200}, CaptureVerdict::contentAspect},
        {"screen two points off", {1920, 1080, 1920, 1080, 1922, 1080, 1920, 1080}, CaptureVerdict::sourceSize},
        {"no screen keeps the content's", {1920, 1080, 1920, 1080, 0, 0, 1920, 1080}, CaptureVerdict::ok},
        {"no size of its own keeps the content's", {1920, 1080, 1920, 1080, 1280, 800, 1920, 0}, CaptureVerdict::ok},
        {"a screen of no height keeps the content's", {1920, 1080, 1920, 1080, 1280, 0, 1920, 1080}, CaptureVerdict::ok},
        {"nothing reported", {1920, 1080, 0, 0, 0, 0, 1920, 1080}, CaptureVerdict::unknown},
        {"screen alone", {1920, 1080, 0, 0, 1280, 800, 1920, 1080}, CaptureVerdict::sourceSize},
    };
    for (const auto& c : cases) EXPECT_EQ(captureFrameVerdict(c.sizes), c.verdict) << c.what;
    EXPECT_STREQ(captureVerdictName(2), "source-size");
    EXPECT_STREQ(captureVerdictName(9), "unknown");
    EXPECT_TRUE(captureNear(0, 0, 0));
}

TEST(ExtendCapture, TheGuardCountsConsecutiveMismatchesOnly) {
    CaptureFrameGuard guard(3);
    const auto bad = CaptureVerdict::sourceSize;
    EXPECT_FALSE(guard.observe(bad));
    EXPECT_FALSE(guard.observe(bad));
    EXPECT_FALSE(guard.observe(CaptureVerdict::ok)) << "a good frame resets the run";
    EXPECT_FALSE(guard.observe(bad));
    EXPECT_FALSE(guard.observe(CaptureVerdict::unknown)) << "unknown neither counts nor resets";
    EXPECT_FALSE(guard.observe(bad));
    EXPECT_TRUE(guard.observe(bad));
    EXPECT_FALSE(guard.observe(bad)) << "once per run";
    EXPECT_EQ(CaptureFrameGuard(0).threshold, 1);
}

TEST(ExtendCapture, EscalationStepsAndWhatEachAdmits) {
    CaptureEscalation capture;
    const auto bad = CaptureVerdict::contentAspect;
    EXPECT_TRUE(capture.admit(CaptureSource::stream, CaptureVerdict::unknown).admitted) << "unjudged in the first step";
    EXPECT_FALSE(capture.admit(CaptureSource::stream, bad).admitted);
    EXPECT_FALSE(capture.admit(CaptureSource::stream, bad).changed());
    const auto third = capture.admit(CaptureSource::stream, bad);
    EXPECT_TRUE(third.changed());
    EXPECT_EQ(third.to, CaptureEscalation::rebuilding);
    EXPECT_FALSE(capture.admit(CaptureSource::stream, CaptureVerdict::ok).admitted) << "nothing while rebuilding";

    EXPECT_EQ(capture.rebuildAnswered(true).to, CaptureEscalation::rebuilt);
    EXPECT_FALSE(capture.rebuildAnswered(true).changed()) << "a late answer changes nothing";
    EXPECT_FALSE(capture.admit(CaptureSource::stream, CaptureVerdict::unknown).admitted) << "unjudged after a rebuild";
    EXPECT_TRUE(capture.admit(CaptureSource::stream, CaptureVerdict::ok).admitted);
    capture.admit(CaptureSource::stream, bad);
    capture.admit(CaptureSource::stream, bad);
    EXPECT_EQ(capture.admit(CaptureSource::stream, bad).to, CaptureEscalation::pulling);

    // A pulled frame that cannot be judged counts as a mismatch.
    EXPECT_FALSE(capture.admit(CaptureSource::pull, CaptureVerdict::unknown).admitted);
    EXPECT_TRUE(capture.admit(CaptureSource::pull, CaptureVerdict::ok).admitted);
    capture.admit(CaptureSource::pull, CaptureVerdict::unknown);
    capture.admit(CaptureSource::pull, bad);
    const auto last = capture.admit(CaptureSource::pull, bad);
    EXPECT_EQ(last.to, CaptureEscalation::givenUp);
    EXPECT_EQ(last.judged, bad);
    EXPECT_FALSE(capture.admit(CaptureSource::pull, CaptureVerdict::ok).admitted) << "given up";

    CaptureEscalation failed;
    for (int i = 0; i < 3; ++i) failed.admit(CaptureSource::stream, bad);
    const auto answer = failed.rebuildAnswered(false);
    EXPECT_EQ(answer.from, CaptureEscalation::rebuilding);
    EXPECT_EQ(answer.to, CaptureEscalation::pulling) << "a failed rebuild goes straight to pulling";
}

TEST(ExtendCapture, PullPacingAndSignatures) {
    CapturePullPacer pacer(0, 0.25);
    EXPECT_EQ(pacer.next(false), 0);
    EXPECT_EQ(pacer.next(false), 0);
    EXPECT_EQ(pacer.next(false), 0.25) << "still for the third time";
    EXPECT_EQ(pacer.next(false), 0.25);
    EXPECT_EQ(pacer.next(true), 0);

    std::vector<std::uint8_t> plane(64 * 48, 0x11);
    const auto base = capturePixelSignature(plane.data(), 64, 48, 64, 48);
    plane[1] = 0x99;  // not a sampled byte
    EXPECT_EQ(capturePixelSignature(plane.data(), 64, 48, 64, 48), base);
    plane[64 * 47 + 63] = 0x99;  // the last row, the tenth sample of it
    EXPECT_NE(capturePixelSignature(plane.data(), 64, 48, 64, 48), base);
    EXPECT_EQ(capturePixelSignature(nullptr, 64, 48, 64, 48), 14695981039346656037ULL);
    EXPECT_EQ(capturePixelSignature(plane.data(), 64, 0, 64, 48), 14695981039346656037ULL);
}

TEST(ExtendCapture, IdleResendsOfAStillScreen) {
    CaptureIdleResend idle;
    idle.admitted(0, false, false);
    EXPECT_EQ(idle.owed(), 8) << "owed at the start";
    int resends = 0;
    for (double t = 0.1; t < 30; t += 0.1) {
        if (idle.due(t, true, false)) {
            idle.admitted(t, true, false);
            idle.resent(false);
            ++resends;
        }
    }
    EXPECT_EQ(resends, 8);
    EXPECT_EQ(idle.total(), 8) << "the count the capture's log reports";
    EXPECT_FALSE(idle.armed());

    // Each frame tops the debt up to two; none are sent outside the first step.
    idle.admitted(40, false, false);
    EXPECT_EQ(idle.owed(), 2);
    EXPECT_FALSE(idle.due(41.5, false, false));
    EXPECT_TRUE(idle.due(42, true, false));
    EXPECT_FALSE(idle.due(42.1, true, false)) << "the timer runs every half second";

    // While the stream needs a key frame the resends keep going.
    CaptureIdleResend needy;
    needy.admitted(0, false, true);
    int needed = 0;
    for (double t = 0.5; t < 20; t += 0.5)
        if (needy.due(t, true, true)) {
            needy.admitted(t, true, true);
            needy.resent(true);
            ++needed;
        }
    EXPECT_GE(needed, 15);
    EXPECT_TRUE(needy.armed());
    // Once the key frame is in and nothing is owed, the timer stops: a still screen is not sent on.
    EXPECT_FALSE(needy.due(20.5, true, false));
    EXPECT_FALSE(needy.armed());
    EXPECT_FALSE(needy.due(22, true, false));
    needy.stop();
    EXPECT_FALSE(needy.due(100, true, true));
}

}  // namespace
}  // namespace tandril::extend
