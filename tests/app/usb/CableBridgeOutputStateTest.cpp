#include <gtest/gtest.h>
#include <unistd.h>


#include "app/usb/CableBridgeOutputState.h"

namespace tandril {
namespace {

const int processTag = 0;
const void* const process = &processTag;

std::optional<std::string> endWith(std::initializer_list<std::string_view> lines, SessionCause* cause = nullptr) {
    CableBridgeOutputState state(1, process);
    for (auto line : lines) state.record(line);
    state.exited(100.0);
    state.readerFinished();
    auto text = state.complete(1, process, 100.0);
    if (cause) *cause = state.completedCause();
    return text;
}

TEST(CableBridgeOutputState, FailureLinesCarryPriorityAndCause) {
    struct Case {
        std::string_view line;
        int priority;
        SessionCause cause;
    };
    const Case cases[] = {
        {"QVUSB error accessory-not-open", 2, SessionCause::cableFailed},
        {"QVUSB error accessory-busy", 6, SessionCause::cableFailed},
        {"QVUSB error android-ended", 4, SessionCause::peerEnded},
        {"QVUSB error accessory-unsupported", 3, SessionCause::cableUsbMode},
        {"QVUSB error route-cancelled", 4, SessionCause::peerEnded},
        {"QVUSB error route-expired", 4, SessionCause::androidNotAnswering},
        {"QVUSB error bootstrap-cancelled", 5, SessionCause::peerEnded},
        {"QVUSB error bootstrap-discard-limit", 5, SessionCause::cableFailed},
        {"QVUSB error helper-hung", 7, SessionCause::cableFailed},
        {"QVUSB error receiver-unavailable", 2, SessionCause::macHelperFailed},
        {"QVUSB error files-consent-ended", 2, SessionCause::consentDeclined},
        {"QVUSB error camera-consent-ended", 2, SessionCause::consentDeclined},
        {"QVUSB error expected-one-device found=2", 3, SessionCause::cableFailed},
        {"QVUSB error expected-one-device found=0", 3, SessionCause::cableFailed},
        {"QVUSB error accessory-access-denied", 6, SessionCause::cableFailed},
        {"QVUSB error android-not-answering", 4, SessionCause::cableFailed},
        {"QVUSB error accessory-unavailable", 1, SessionCause::cableFailed},
        {"QVUSB error base-declined", 1, SessionCause::cableFailed},
        {"QVUSB error base-control-unavailable", 1, SessionCause::cableFailed},
        {"QVUSB error invalid-or-expired-route", 2, SessionCause::cableFailed},
        {"QVUSB error route-read-failed", 4, SessionCause::cableFailed},
        {"QVUSB error route-incomplete", 4, SessionCause::cableFailed},
        {"QVUSB error route-framed-data", 4, SessionCause::cableFailed},
        {"QVUSB error route-unexpected-data", 4, SessionCause::cableFailed},
        {"QVUSB error route-invalid-version", 4, SessionCause::cableFailed},
        {"QVUSB error route-mode-mismatch", 4, SessionCause::cableFailed},
        {"QVUSB error route-invalid-reserved", 4, SessionCause::cableFailed},
        {"QVUSB error route-invalid", 4, SessionCause::cableFailed},
        {"QVUSB error bootstrap-expired", 5, SessionCause::cableFailed},
        {"QVUSB error bootstrap-read-failed", 5, SessionCause::cableFailed},
        {"QVUSB error bootstrap-write-failed", 5, SessionCause::cableFailed},
        {"QVUSB error bootstrap-version", 5, SessionCause::cableFailed},
        {"QVUSB error bootstrap-invalid", 5, SessionCause::cableFailed},
        {"QVUSB error bootstrap-conflict", 5, SessionCause::cableFailed},
    };
    for (const auto& c : cases) {
        auto failure = CableBridgeOutputState::failure(c.line);
        ASSERT_TRUE(failure) << c.line;
        EXPECT_EQ(failure->priority, c.priority) << c.line;
        SessionCause cause = SessionCause::unknown;
        EXPECT_EQ(endWith({c.line}, &cause), failure->sentence) << c.line;
        EXPECT_EQ(cause.value(), c.cause.value()) << c.line;
    }
    for (std::string_view line : {"QVUSB error expected-one-device found=1", "QVUSB error expected-one-device found=x",
                                  "QVUSB error expected-one-device found=", "QVUSB error accessory-no-reader",
                                  "QVUSB error accessory-open-failed reason=LIBUSB_ERROR_ACCESS",
                                  "qvusb error accessory-busy", "QVUSB error accessory-busy "})
        EXPECT_FALSE(CableBridgeOutputState::failure(line)) << line;
    EXPECT_EQ(CableBridgeOutputState::causeForHelperLine("QVUSB error accessory-no-reader").value(),
              SessionCause::cableNoReader);
}

TEST(CableBridgeOutputState, StrongestFailureWinsAndEqualPriorityReplaces) {
    const auto busy = CableBridgeOutputState::failure("QVUSB error accessory-busy")->sentence;
    EXPECT_EQ(endWith({"QVUSB error accessory-busy", "QVUSB error bootstrap-write-failed"}), busy);
    EXPECT_EQ(endWith({"QVUSB error bootstrap-write-failed", "QVUSB error accessory-busy"}), busy);
    SessionCause cause = SessionCause::unknown;
    EXPECT_EQ(endWith({"QVUSB error route-expired", "QVUSB error route-read-failed"}, &cause),
              CableBridgeOutputState::failure("QVUSB error route-read-failed")->sentence);
    EXPECT_EQ(cause.value(), SessionCause::cableFailed);
    // The least of the failures rank alike, the later replacing the earlier, and under every other.
    const std::vector<std::vector<std::string>> lowest{
        {"QVUSB error accessory-unavailable", "QVUSB error base-control-unavailable"},
        {"QVUSB error base-control-unavailable", "QVUSB error base-declined"},
        {"QVUSB error base-declined", "QVUSB error accessory-unavailable"},
        {"QVUSB error base-control-unavailable", "QVUSB error receiver-unavailable"},
    };
    for (const auto& lines : lowest)
        EXPECT_EQ(endWith({lines[0], lines[1]}), CableBridgeOutputState::failure(lines[1])->sentence) << lines[0];
}

TEST(CableBridgeOutputState, DefaultTextsFollowHowFarTheRunCame) {
    SessionCause cause = SessionCause::unknown;
    EXPECT_EQ(endWith({}, &cause), "Cable bridge ended. Check Android USB access, then stop and restart the mode.");
    EXPECT_EQ(cause.value(), SessionCause::cableFailed);
    EXPECT_EQ(endWith({"QVUSB connected mode=1"}, &cause),
              "The cable connected, but the session ended before it was ready. Start the mode again.");
    EXPECT_EQ(cause.value(), SessionCause::authFailed);
    // A connected line with a non-numeric mode is no milestone.
    EXPECT_EQ(endWith({"QVUSB connected mode=x"}, &cause),
              "Cable bridge ended. Check Android USB access, then stop and restart the mode.");

    CableBridgeOutputState timedOut(1, process);
    timedOut.record("QVUSB connected mode=2");
    timedOut.timeout();
    timedOut.bootstrapFailure();
    timedOut.exited(5);
    timedOut.readerFinished();
    EXPECT_EQ(timedOut.complete(1, process, 5),
              "Cable setup timed out. Check Android USB access, then stop and restart the mode.");
    EXPECT_EQ(timedOut.completedCause().value(), SessionCause::androidNotAnswering);

    CableBridgeOutputState unsent(1, process);
    unsent.bootstrapFailure();
    unsent.exited(5);
    EXPECT_EQ(unsent.complete(1, process, 5.5), "Cable setup could not send pairing data. Stop and restart the mode.");
}

TEST(CableBridgeOutputState, DiagnosticLinesAreCheckedFieldByField) {
    const std::string route =
        "QVUSB diagnostic route-rejected reason=route-invalid used=8 buffered=16384 endpoint_result=%s "
        "elapsed_ms=5 stopping=1 mode=5 magic=1 secure_frame_shape=0";
    auto withEndpoint = [&](const char* value) {
        std::string line = route;
        line.replace(line.find("%s"), 2, value);
        return line;
    };
    EXPECT_TRUE(CableRouteDiagnostic::parse(withEndpoint("-99")));
    EXPECT_TRUE(CableRouteDiagnostic::parse(withEndpoint("-12")));
    EXPECT_TRUE(CableRouteDiagnostic::parse(withEndpoint("0")));
    EXPECT_FALSE(CableRouteDiagnostic::parse(withEndpoint("-13")));
    EXPECT_FALSE(CableRouteDiagnostic::parse(withEndpoint("1")));
    EXPECT_FALSE(CableRouteDiagnostic::parse(withEndpoint("-")));
    std::string twoSpaces = withEndpoint("0");
    twoSpaces.replace(twoSpaces.find(" used"), 1, "  ");
    EXPECT_FALSE(CableRouteDiagnostic::parse(twoSpaces));
    EXPECT_FALSE(CableRouteDiagnostic::parse(withEndpoint("0").replace(route.find("used=8"), 6, "used=9")));
    EXPECT_EQ(CableRouteDiagnostic::parse(withEndpoint("-7"))->logMessage(),
              "Corvane USB route diagnostic reason=route-invalid used=8 buffered=16384 endpoint_result=-7 "
              "elapsed_ms=5 stopping=1 mode=5 magic=1 secure_frame_shape=0");

    const std::string bootstrap =
        "QVUSB diagnostic bootstrap-rejected reason=bootstrap-expired discarded=8388608 elapsed_ms=2147483647 "
        "phase=2 mode=1 endpoint_result=-99";
    ASSERT_TRUE(CableBootstrapDiagnostic::parse(bootstrap));
    EXPECT_EQ(CableBootstrapDiagnostic::parse(bootstrap)->logMessage(),
              "Corvane USB bootstrap diagnostic reason=bootstrap-expired discarded=8388608 elapsed_ms=2147483647 "
              "phase=2 mode=1 endpoint_result=-99");
    for (auto [from, to] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"phase=2", "phase=3"}, {"mode=1", "mode=0"}, {"discarded=8388608", "discarded=8388609"},
             {"elapsed_ms=2147483647", "elapsed_ms=2147483648"}, {"bootstrap-expired", "route-expired"}}) {
        std::string line = bootstrap;
        line.replace(line.find(from), from.size(), to);
        EXPECT_FALSE(CableBootstrapDiagnostic::parse(line)) << line;
    }
}

TEST(CableBridgeOutputState, ReaderTimingAfterExitAndCancel) {
    CableBridgeOutputState state(1, process);
    EXPECT_EQ(state.pollTimeoutMs(10), -1);
    EXPECT_FALSE(state.shouldStopReading(10));
    state.exited(10);
    state.exited(11);  // only the first report counts
    EXPECT_EQ(state.pollTimeoutMs(10), 500);
    EXPECT_EQ(state.pollTimeoutMs(10.25), 250);
    EXPECT_EQ(state.pollTimeoutMs(10.4999), 1);
    EXPECT_EQ(state.pollTimeoutMs(10.5), 0);
    EXPECT_FALSE(state.shouldStopReading(10.4999));
    EXPECT_TRUE(state.shouldStopReading(10.5));
    state.cancel();
    EXPECT_EQ(state.pollTimeoutMs(10), 0);
    EXPECT_TRUE(state.shouldStopReading(10));
    EXPECT_FALSE(state.acceptsEvents());
}

// A reader kept from running past the drain time (a loaded machine) still reads what the exited tool
// left in the pipe before the run ends; only a pipe that keeps filling is given up, at the limit.
TEST(CableBridgeOutputState, OutputLeftInThePipeHoldsTheEndBackUntilReadOrTheLimit) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    CableBridgeOutputState state(1, process);
    state.attachOutput(fds[0]);
    ASSERT_EQ(::write(fds[1], "QVUSB ready\n", 12), 12);
    state.exited(10);
    const double late = 10 + CableBridgeOutputState::drainInterval + 0.5;
    EXPECT_FALSE(state.shouldStopReading(late));
    EXPECT_FALSE(state.complete(1, process, late));
    EXPECT_FALSE(state.shouldStopReading(10 + CableBridgeOutputState::drainLimit - 0.01));
    EXPECT_TRUE(state.shouldStopReading(10 + CableBridgeOutputState::drainLimit));

    ASSERT_TRUE(state.beginRead());
    char line[12];
    ASSERT_EQ(::read(fds[0], line, sizeof line), 12);
    // Read but not yet delivered: still held back.
    EXPECT_FALSE(state.complete(1, process, late));
    state.endRead();
    EXPECT_TRUE(state.shouldStopReading(late));
    EXPECT_TRUE(state.complete(1, process, late));
    EXPECT_FALSE(state.beginRead());  // finished: the reader leaves

    CableBridgeOutputState filling(1, process);
    filling.attachOutput(fds[0]);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    filling.exited(10);
    EXPECT_TRUE(filling.complete(1, process, 10 + CableBridgeOutputState::drainLimit));
    filling.detachOutput();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(CableBridgeOutputState, CompletesOnceForTheCurrentRunOnly) {
    const int other = 0;
    CableBridgeOutputState state(3, process);
    EXPECT_FALSE(state.complete(3, process, 1));  // not exited yet
    state.exited(1);
    EXPECT_FALSE(state.complete(2, process, 2));
    EXPECT_FALSE(state.complete(3, &other, 2));
    EXPECT_FALSE(state.complete(3, nullptr, 2));
    EXPECT_FALSE(state.complete(3, process, 1.2));  // the reader still drains
    state.readerFinished();
    EXPECT_TRUE(state.complete(3, process, 1.01));
    EXPECT_FALSE(state.complete(3, process, 5));

    CableBridgeOutputState cancelled(1, process);
    cancelled.cancel();
    cancelled.record("QVUSB error helper-hung");  // still logged, but changes nothing
    cancelled.exited(1);
    cancelled.readerFinished();
    EXPECT_FALSE(cancelled.complete(1, process, 9));
}

TEST(CableBridgeOutputState, CancelWakesTheReaderThroughItsPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    CableBridgeOutputState state(1, process);
    state.attachWake(fds[1]);
    state.cancel();
    std::uint8_t byte = 0;
    EXPECT_EQ(::read(fds[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    state.detachWake();
    ::close(fds[0]);
    ::close(fds[1]);
    state.exited(1);  // no descriptor any more: nothing is written anywhere
}

}  // namespace
}  // namespace tandril
