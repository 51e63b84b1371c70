#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "flow/FlowConfiguration.h"
#include "platform/display/MemoryDisplaySystem.h"
#include "secure-frame/SecureProtocolError.h"

using namespace tandril;
using namespace tandril::flow;

namespace {

struct Displays {
    display::MemoryDisplaySystem system;
    Displays() {
        display::MemoryDisplaySystem::Display main;
        main.id = 5;
        display::MemoryDisplaySystem::Display asleep;
        asleep.id = 7;
        asleep.active = false;
        system.displays = {main, asleep};
        system.main = 5;
    }
};

std::string refusal(const std::vector<std::string>& arguments) {
    Displays displays;
    try {
        parseArguments(arguments, &displays.system);
    } catch (const FlowError& error) {
        return error.what();
    }
    return "accepted";
}

Configuration parsed(const std::vector<std::string>& arguments) {
    Displays displays;
    auto config = parseArguments(arguments, &displays.system);
    EXPECT_TRUE(config);
    return config.value_or(Configuration{});
}

}  // namespace

TEST(FlowOptions, RefusedCommandLinesNameTheirRule) {
    const std::string fractions = "--segment must be fractions START:END with 0 \u2264 START < END \u2264 1";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--self-test", "--edge", "left"}, "Unknown argument --self-test"},
        {{"--edge", "Left"}, "--edge requires left, right, top, or bottom"},
        {{"--edge"}, "--edge requires left, right, top, or bottom"},
        {{"--edge", "left", "--segment"}, "--segment requires START:END"},
        {{"--edge", "left", "--segment", "0.5:0.5"}, fractions},
        {{"--edge", "left", "--segment", "1:1"}, fractions},
        {{"--edge", "left", "--segment", "-0.1:0.5"}, fractions},
        {{"--edge", "left", "--segment", "0.5"}, fractions},
        {{"--edge", "left", "--segment", "0.1:0.2:0.3"}, fractions},
        {{"--edge", "left", "--segment", "0.1:nan"}, fractions},
        {{"--edge", "left", "--display", "7"}, "--display requires an active CGDisplayID"},
        {{"--edge", "left", "--display", "4294967296"}, "--display requires an active CGDisplayID"},
        {{"--edge", "left", "--display", "-5"}, "--display requires an active CGDisplayID"},
        {{"--shared-arrangement", "--shared-arrangement"}, "Duplicate --shared-arrangement"},
        {{"--shared-arrangement", "--clipboard", "--clipboard"}, "Duplicate --clipboard"},
        {{"--shared-arrangement", "--qa-input-source"}, "--qa-input-source requires one ID"},
        {{"--shared-arrangement", "--qa-input-source", "a", "--qa-input-source", "b"}, "--qa-input-source requires one ID"},
        {{"--shared-arrangement", "--display", "5"}, "Shared arrangement cannot be combined with manual geometry"},
        {{"--shared-arrangement", "--qa-input-source", "--segment"}, "Shared arrangement cannot be combined with manual geometry"},
        {{"--shared-arrangement", "--edge", "top"}, "Shared arrangement cannot be combined with manual geometry"},
        {{"--edge", "left", "--device-edges"}, "--composition/--clipboard/--copy-selection require --shared-arrangement"},
        {{}, "Missing --shared-arrangement or --edge"},
        {{"--bogus", "--edge"}, "Unknown argument --bogus"},
    };
    for (const auto& [arguments, message] : cases) {
        std::string joined;
        for (const auto& a : arguments) joined += a + " ";
        EXPECT_EQ(refusal(arguments), message) << joined;
    }
}

TEST(FlowOptions, SettlesEachModesConfiguration) {
    Displays displays;
    EXPECT_FALSE(parseArguments({"--self-test"}, &displays.system));

    const auto fixed = parsed({"--edge", "left", "--edge", "right", "--segment", "0.25::0.75", "--display", "5",
                               "--qa-input-source", "X"});
    EXPECT_EQ(fixed.edge, Edge::right);
    EXPECT_DOUBLE_EQ(fixed.segmentStart, 0.25);
    EXPECT_DOUBLE_EQ(fixed.segmentEnd, 0.75);
    EXPECT_EQ(fixed.displayID, 5u);
    EXPECT_FALSE(fixed.sharedArrangement);
    EXPECT_FALSE(fixed.qaInputSource);
    EXPECT_DOUBLE_EQ(parsed({"--edge", "top", "--segment", "0:1"}).segmentEnd, 1.0);
    EXPECT_DOUBLE_EQ(parsed({"--edge", "top", "--segment", ":0.5:1"}).segmentStart, 0.5);

    const auto shared = parsed({"--shared-arrangement", "--copy-selection", "--qa-input-source", "--edge"});
    EXPECT_TRUE(shared.sharedArrangement);
    EXPECT_EQ(shared.edge, Edge::right);
    EXPECT_EQ(shared.displayID, 5u);
    EXPECT_FALSE(shared.copySelection);  // needs --clipboard beside it
    EXPECT_EQ(shared.qaInputSource, "--edge");
    const auto all = parsed({"--shared-arrangement", "--copy-selection", "--clipboard", "--composition",
                             "--sensitive-fields", "--device-edges", "--scroll-points", "--typing-continues"});
    EXPECT_TRUE(all.copySelection && all.clipboard && all.composition && all.sensitiveFields && all.deviceEdges &&
                all.scrollPoints && all.typingContinues);
}

TEST(FlowOptions, ListenerPortAndRoutePolicyFromTheEnvironment) {
    EXPECT_EQ(flowListenerPort(std::nullopt), 47689);
    for (auto [text, port] : std::vector<std::pair<std::string, int>>{
             {"0", 0}, {"000", 0}, {"1024", 1024}, {"01024", 1024}, {"47689", 47689}, {"65535", 65535}})
        EXPECT_EQ(flowListenerPort(text), port) << text;
    for (std::string text : {"", "1", "1023", "65536", "-1", "+1024", " 1024", "1024x", "99999999999999999999"})
        EXPECT_THROW(flowListenerPort(text), FlowError) << text;

    EXPECT_EQ(routePolicyFromEnvironment(std::nullopt), FlowRoutePolicy::automatic);
    EXPECT_EQ(routePolicyFromEnvironment("cable"), FlowRoutePolicy::cable);
    EXPECT_EQ(routePolicyFromEnvironment("wifi"), FlowRoutePolicy::wifi);
    EXPECT_FALSE(routePolicyFromEnvironment("AUTO"));
    EXPECT_FALSE(routePolicyFromEnvironment(""));
}

TEST(FlowOptions, LoopbackPeersAreTheCable) {
    struct Case {
        std::string host;
        std::optional<bool> loopback;
    };
    for (const auto& c : std::vector<Case>{{"127.0.0.1", true},   {"127.2.3.4", true},        {"::1", true},
                                           {"::ffff:127.0.0.1", true}, {"192.168.1.5", false}, {"2001:db8::1", false},
                                           {"::ffff:192.168.1.7", false}, {"localhost", std::nullopt}, {"", std::nullopt}}) {
        const FlowEndpoint peer{c.host, 5000};
        EXPECT_EQ(flowEndpointIsLoopback(peer), c.loopback) << c.host;
        EXPECT_EQ(flowRoute(peer), c.loopback.value_or(false) ? "cable" : "wifi") << c.host;
        EXPECT_EQ(routePolicyAllows(FlowRoutePolicy::automatic, peer), c.loopback.has_value()) << c.host;
        EXPECT_EQ(routePolicyAllows(FlowRoutePolicy::cable, peer), c.loopback.value_or(false)) << c.host;
        EXPECT_EQ(routePolicyAllows(FlowRoutePolicy::wifi, peer), c.loopback == false) << c.host;
    }
}

TEST(FlowOptions, FractionsPrintInTheirShortestForm) {
    EXPECT_EQ(fractionText(0), "0.0");
    EXPECT_EQ(fractionText(1), "1.0");
    EXPECT_EQ(fractionText(0.25), "0.25");
    EXPECT_EQ(fractionText(0.1), "0.1");
}

namespace {

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        closeWrite();
    }
    void put(const Bytes& bytes) { EXPECT_EQ(::write(write, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

std::string intakeError(const Bytes& bytes, bool transfer, bool end = true, int waitMs = 5000) {
    Pipe pipe;
    pipe.put(bytes);
    if (end) pipe.closeWrite();
    try {
        readSecret(pipe.read, transfer, waitMs);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "accepted";
}

}  // namespace

TEST(FlowSecretIntake, TakesExactlyTheSecretsAndNothingMore) {
    Bytes secret(32, 0xA5);
    {
        Pipe pipe;
        pipe.put(secret);
        pipe.closeWrite();
        auto intake = readSecret(pipe.read, false);
        EXPECT_TRUE(std::equal(secret.begin(), secret.end(), intake.secret.bytes().begin()));
        EXPECT_FALSE(intake.transfer);
    }
    {
        Bytes both(64, 0x11);
        both[40] = 0x22;
        Pipe pipe;
        pipe.put(both);
        pipe.closeWrite();
        auto intake = readSecret(pipe.read, true);
        ASSERT_TRUE(intake.transfer);
        EXPECT_EQ(intake.transfer->view()[8], 0x22);
    }
    EXPECT_EQ(intakeError(Bytes(31, 1), false), "pairing secret must be exactly 32 bytes");
    // The 33rd byte is refused at once, with the input still open.
    EXPECT_EQ(intakeError(Bytes(33, 1), false, false), "Secure Duzu secret must be exactly 32 raw bytes");
    EXPECT_EQ(intakeError(Bytes(63, 1), true), "Secure Duzu secret must be exactly 64 raw bytes");
    Bytes zeroTail(64, 0);
    std::fill(zeroTail.begin(), zeroTail.begin() + 32, 9);
    EXPECT_EQ(intakeError(zeroTail, true), "Duzu transfer secret must be 32 random bytes");
    EXPECT_EQ(intakeError(Bytes(10, 1), false, false, 100), "Timed out waiting for secure Duzu secret on stdin");
    EXPECT_EQ(intakeError({}, false, false, 100), "Timed out waiting for secure Duzu secret on stdin");
}

TEST(FlowSecretIntake, EachWaitHasItsOwnLimit) {
    // Pieces arrive within the per-wait limit, the whole intake takes longer than one limit.
    Pipe pipe;
    std::thread writer([&] {
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            pipe.put(Bytes(8, std::uint8_t(i + 1)));
        }
        pipe.closeWrite();
    });
    const auto intake = readSecret(pipe.read, false, 1500);
    writer.join();
    EXPECT_EQ(intake.secret.bytes()[31], 4);
}
