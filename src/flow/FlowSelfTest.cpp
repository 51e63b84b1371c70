#include "flow/FlowSelfTest.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "flow/FlowCapture.h"
#include "flow/FlowConfiguration.h"
#include "flow/FlowGeometry.h"
#include "flow/FlowInputDiagnostic.h"
#include "flow/FlowWire.h"
#include "platform/common/BigEndian.h"
#include "secure-frame/FrameDirection.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/PairingSecret.h"
#include "secure-frame/SecureFrameCodec.h"

namespace tandril::flow {

namespace {

constexpr std::uint16_t port = 47689;
constexpr Segment middle{0.25, 0.75};

void printLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Bytes be32(std::int32_t value) {
    Bytes out(4);
    storeBigEndian(out.data(), static_cast<std::uint32_t>(value));
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

CheckResults geometryAndProtocol() {
    CheckResults r;
    for (auto [host, route] : {std::pair{"127.0.0.1", "cable"}, {"::1", "cable"}, {"::ffff:127.0.0.1", "cable"},
                               {"192.168.1.5", "wifi"}, {"2001:db8::1", "wifi"}})
        r.push_back(flowRoute({host, port}) == route);
    const Rect unit{0, 0, 100, 100};
    struct Cross {
        Edge edge;
        Point point, previous;
        Rect bounds;
        bool expected;
    };
    const Cross crossings[] = {
        {Edge::left, {1, 50}, {5, 50}, unit, true},
        {Edge::top, {50, 1}, {50, 5}, unit, true},
        {Edge::bottom, {50, 99}, {50, 95}, unit, true},
        {Edge::left, {1, 10}, {5, 10}, unit, false},
        {Edge::right, {-101, -50}, {-105, -50}, {-200, -100, 100, 100}, true},
        {Edge::right, {112, 50}, {90, 50}, unit, true},
        {Edge::left, {-4, 50}, {20, 50}, unit, true},
        {Edge::right, {112, 10}, {90, 10}, unit, false},
        {Edge::right, {130, 50}, {112, 50}, unit, false},
    };
    for (const auto& c : crossings) r.push_back(crossing(c.point, c.previous, c.bounds, c.edge, middle) == c.expected);
    r.push_back(modifierMask(0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x10000) == 31);
    r.push_back(crossing({99, 50}, {95, 50}, unit, Edge::right, middle));
    r.push_back(!crossing({99, 90}, {95, 90}, unit, Edge::right, middle));
    r.push_back(!crossing({99, 50}, {99, 50}, unit, Edge::right, middle));
    r.push_back(join({Bytes{0x01}, be32(-123), be32(456)}) == (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0x85, 0, 0, 1, 0xC8}));
    return r;
}

CheckResults heartbeatAndActivity() {
    CheckResults r;
    FlowHeartbeat beat;
    r.push_back(!beat.acknowledge(1, 99));
    r.push_back(beat.nextPing(100) == std::optional<std::uint32_t>(1));
    r.push_back(!beat.nextPing(102));
    r.push_back(!beat.acknowledge(2, 102));
    r.push_back(!beat.expired(104.99));
    r.push_back(beat.expired(105));
    r.push_back(!beat.acknowledge(1, 105));
    FlowHeartbeat fresh;
    r.push_back(fresh.nextPing(105) == std::optional<std::uint32_t>(1));
    r.push_back(fresh.acknowledge(1, 105.1));
    r.push_back(!fresh.acknowledge(1, 105.2));
    r.push_back(fresh.nextPing(106) == std::optional<std::uint32_t>(2));
    r.push_back(!fresh.acknowledge(1, 106.1));
    r.push_back(fresh.acknowledge(2, 106.2));
    r.push_back(!fresh.nextPing(106.5));
    r.push_back(!fresh.expired(120));
    FlowSessionActivity activity;
    r.push_back(!activity.held());
    activity.begin();
    r.push_back(activity.held());
    const auto& options = FlowSessionActivity::options;
    auto has = [&](FlowSessionActivity::Option o) { return std::find(options.begin(), options.end(), o) != options.end(); };
    r.push_back(has(FlowSessionActivity::Option::latencyCritical) &&
                has(FlowSessionActivity::Option::userInitiatedAllowingIdleSystemSleep));
    activity.end();
    r.push_back(!activity.held());
    return r;
}

// Throws where an error ends the run: creating the secret or a handshake, the seals and opens
// that must work.
CheckResults secureFrames() {
    CheckResults r;
    const Bytes secretBytes(32, 0x5A);
    const Bytes clientNonce(32, 0x11);
    const Bytes serverNonce(32, 0x22);
    const Handshake handshake(PairingSecret(secretBytes), CorvaneMode::flow, clientNonce, serverNonce);
    SecureFrameCodec a(handshake, FrameDirection::androidToMac);
    SecureFrameCodec b(handshake, FrameDirection::androidToMac);
    SecureFrameCodec c(handshake, FrameDirection::macToAndroid);
    SecureFrameCodec d(handshake, FrameDirection::macToAndroid);

    const ByteView tag = asBytes("QVFLOW2");
    const Bytes hello = join({Bytes{0x80}, Bytes(tag.begin(), tag.end())});
    const Bytes helloFrame = a.seal(hello);
    r.push_back(b.open(helloFrame) == hello);
    const Bytes back{0x81};
    r.push_back(b.open(a.seal(back)) == back);
    const Bytes scroll = join({Bytes{0x03}, be32(2), be32(-7)});
    r.push_back(d.open(c.seal(scroll)) == scroll);
    auto fails = [](auto&& attempt) {
        try {
            attempt();
            return false;
        } catch (const std::exception&) {
            return true;
        }
    };
    r.push_back(fails([&] { b.open(helloFrame); }));
    Bytes flipped = a.seal(back);
    flipped.back() ^= 1;
    r.push_back(fails([&] { b.open(flipped); }));
    r.push_back(fails([&] {
        const Handshake other(PairingSecret(secretBytes), CorvaneMode::mirror, clientNonce, serverNonce);
        SecureFrameCodec w(other, FrameDirection::androidToMac);
        w.open(a.seal(back));
    }));
    r.push_back(!handshake.verifyClientProof(Bytes(32, 0)));
    return r;
}

CheckResults routePolicy() {
    CheckResults r;
    r.push_back(routePolicyFromEnvironment(std::nullopt) == FlowRoutePolicy::automatic);
    r.push_back(routePolicyFromEnvironment("auto") == FlowRoutePolicy::automatic);
    r.push_back(routePolicyFromEnvironment("wifi") == FlowRoutePolicy::wifi);
    r.push_back(routePolicyFromEnvironment("cable") == FlowRoutePolicy::cable);
    r.push_back(!routePolicyFromEnvironment(""));
    r.push_back(!routePolicyFromEnvironment("AUTO"));
    r.push_back(!routePolicyAllows(FlowRoutePolicy::automatic, {"localhost", port}));
    for (auto [address, loopback] :
         {std::pair{"127.0.0.1", true}, {"127.2.3.4", true}, {"192.168.1.7", false}, {"::1", true},
          {"::ffff:127.0.0.1", true}, {"::ffff:192.168.1.7", false}, {"2001:db8::1", false}}) {
        const FlowEndpoint endpoint{address, port};
        r.push_back(flowEndpointIsLoopback(endpoint) == std::optional<bool>(loopback));
        r.push_back(routePolicyAllows(FlowRoutePolicy::automatic, endpoint));
        r.push_back(routePolicyAllows(FlowRoutePolicy::cable, endpoint) == loopback);
        r.push_back(routePolicyAllows(FlowRoutePolicy::wifi, endpoint) == !loopback);
    }
    return r;
}

CheckResults listenerPort() {
    CheckResults r;
    auto parsed = [](const std::optional<std::string>& value) -> std::optional<std::uint16_t> {
        try {
            return flowListenerPort(value);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    r.push_back(parsed(std::nullopt) == std::optional<std::uint16_t>(47689));
    for (auto [text, value] : {std::pair{"0", 0}, {"1024", 1024}, {"47689", 47689}, {"65535", 65535}})
        r.push_back(parsed(text) == std::optional<std::uint16_t>(value));
    for (const char* refused : {"", "1", "1023", "65536", "-1", "+1024", " 1024", "1024x"}) r.push_back(!parsed(refused));
    return r;
}

CheckResults inputDiagnostics() {
    using D = FlowInputDiagnostic;
    CheckResults r;
    FlowInputDiagnosticBudget budget(3);
    const D f = D::focus(true, true, true, true);
    r.push_back(f.record() == "QVFLOW input focus lease=1 active=1 key=1 responder=1");
    r.push_back(budget.take(f) == f.record());
    r.push_back(!budget.take(f));
    r.push_back(budget.take(D::focus(true, false, false, false)) ==
                std::optional<std::string>("QVFLOW input focus lease=1 active=0 key=0 responder=0"));
    r.push_back(budget.take(f) == f.record());
    r.push_back(!budget.take(D::state(D::State::ackRejected)));
    r.push_back(D::state(D::State::keyBlockedNoEditor).record() == "QVFLOW input state=keyBlockedNoEditor");
    return r;
}

}  // namespace

bool selfTest() {
    CheckResults all = geometryAndProtocol();
    auto append = [&all](const CheckResults& more) { all.insert(all.end(), more.begin(), more.end()); };
    append(heartbeatAndActivity());
    try {
        append(secureFrames());
    } catch (const std::exception& error) {
        printLine(std::string("Duzu secure protocol self-test error: ") + error.what());
        return false;
    }
    append(routePolicy());
    append(listenerPort());
    append(inputDiagnostics());
    append(sharedArrangementChecks());
    append(flowScrollAndButtonChecks());
    append(cursorLeaseChecks());
    append(flowTextInputChecks());
    const auto passed = std::count(all.begin(), all.end(), true);
    printLine("Duzu deterministic geometry/protocol/heartbeat checks: " + std::to_string(passed) + "/" +
              std::to_string(all.size()));
    return passed == static_cast<long>(all.size());
}

}  // namespace tandril::flow
