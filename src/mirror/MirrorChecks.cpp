#include "mirror/MirrorChecks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mirror/MirrorControlPolicies.h"
#include "mirror/MirrorDisplayAwake.h"
#include "mirror/MirrorRoutePolicy.h"
#include "mirror/MirrorStartInputs.h"
#include "mirror/input/MirrorInput.h"
#include "mirror/input/MirrorInputBuffer.h"
#include "mirror/input/MirrorKeys.h"

namespace tandril::mirror {

namespace {

void printLine(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

template <typename F>
bool throws(F&& f) {
    try {
        f();
    } catch (...) {
        return true;
    }
    return false;
}

Bytes hex(std::string_view text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits.push_back(c);
    fromHex(digits, out);
    return out;
}

}  // namespace

void mirrorPrecondition(bool holds, std::string_view message, const char* file, int line) {
    if (holds) return;
    std::string text = "Precondition failed";
    if (!message.empty()) text += ": " + std::string(message);
    text += ": file " + std::filesystem::path(file).filename().string() + ", line " +
            std::to_string(line) + "\n";
    std::fflush(stdout);
    [[maybe_unused]] auto wrote = ::write(STDERR_FILENO, text.data(), text.size());
    ::_exit(mirrorCheckFailureStatus);
}

void mirrorPortSelfTest() {
    mirrorPrecondition(mirrorListenerPort(std::nullopt) == 47688);
    for (auto [text, port] : {std::pair{"0", 0}, {"1024", 1024}, {"47688", 47688}, {"65535", 65535}})
        mirrorPrecondition(mirrorListenerPort(std::string(text)) == port);
    for (const char* bad : {"", "1", "1023", "65536", "-1", "+1024", " 1024", "1024x"})
        mirrorPrecondition(throws([&] { mirrorListenerPort(std::string(bad)); }));
    printLine("Mirror port checks PASS: defaults, ephemeral, boundaries, invalid values");
}

void mirrorSecretSelfTest() {
    auto intake = [](std::size_t count) -> std::optional<PairingSecret> {
        int fds[2];
        mirrorPrecondition(::pipe2(fds, O_CLOEXEC) == 0);
        const std::string bytes(count, 'Q');
        if (count > 0) mirrorPrecondition(::write(fds[1], bytes.data(), count) == static_cast<ssize_t>(count));
        ::close(fds[1]);
        std::optional<PairingSecret> secret;
        try {
            secret.emplace(readMirrorSecret(fds[0]));
        } catch (const MirrorSecretInputError&) {
        }
        ::close(fds[0]);
        return secret;
    };
    mirrorPrecondition(!intake(0));
    mirrorPrecondition(!intake(31));
    mirrorPrecondition(!intake(33));
    const auto accepted = intake(32);
    mirrorPrecondition(accepted.has_value());
    for (auto byte : accepted->bytes()) mirrorPrecondition(byte == 0x51);
    printLine("Mirror secret checks PASS: missing, short, long rejected; exact32-byte input accepted");
}

void mirrorRouteSelfTest() {
    const std::pair<const char*, bool> table[] = {
        {"127.0.0.1", true},           {"127.2.3.4", true},           {"192.168.1.7", false}, {"::1", true},
        {"::ffff:127.0.0.1", true},    {"::ffff:192.168.1.7", false}, {"2001:db8::1", false},
    };
    for (const auto& [literal, loopback] : table) {
        const auto endpoint = MirrorEndpoint::fromHost(literal, 47688);
        mirrorPrecondition(mirrorEndpointIsLoopback(endpoint) == std::optional<bool>(loopback));
        mirrorPrecondition(allows(MirrorRoutePolicy::automatic, endpoint));
        mirrorPrecondition(allows(MirrorRoutePolicy::cable, endpoint) == loopback);
        mirrorPrecondition(allows(MirrorRoutePolicy::wifi, endpoint) == !loopback);
    }
    mirrorPrecondition(mirrorRoutePolicyFromEnvironment(std::nullopt) == MirrorRoutePolicy::automatic);
    mirrorPrecondition(mirrorRoutePolicyFromEnvironment("cable") == MirrorRoutePolicy::cable);
    mirrorPrecondition(mirrorRoutePolicyFromEnvironment("wifi") == MirrorRoutePolicy::wifi);
    mirrorPrecondition(mirrorRoutePolicyFromEnvironment("auto") == MirrorRoutePolicy::automatic);
    mirrorPrecondition(!mirrorRoutePolicyFromEnvironment(""));
    mirrorPrecondition(!mirrorRoutePolicyFromEnvironment("AUTO"));
    mirrorPrecondition(!allows(MirrorRoutePolicy::automatic, MirrorEndpoint::fromHost("localhost", 47688)));
    printLine("Mirror route checks PASS: IPv4/IPv6/mapped addresses, explicit policies, fail-closed parsing");
}

void mirrorLivenessSelfTest() {
    using Kind = MirrorPeerLivenessPolicy::Event::Kind;
    // Control liveness offer.
    {
        MirrorLivenessOfferPolicy policy;
        mirrorPrecondition(!policy.enabled);
        bool accepted = true;
        mirrorPrecondition(!throws([&] { accepted = policy.accept(hex("01 00 01 00 01 01")); }));
        mirrorPrecondition(!accepted && !policy.enabled);
        mirrorPrecondition(!throws([&] { accepted = policy.accept(hex("7001")); }));
        mirrorPrecondition(accepted && policy.enabled);
        mirrorPrecondition(throws([&] { policy.accept(hex("7001")); }));
        for (const char* frame : {"70", "7002", "700100", "7101", "7201", "7301", "7401"}) {
            MirrorLivenessOfferPolicy fresh;
            mirrorPrecondition(throws([&] { fresh.accept(hex(frame)); }) && !fresh.enabled);
        }
        mirrorPrecondition(MirrorLivenessOfferPolicy::acknowledgement == hex("7101") &&
                           MirrorLivenessOfferPolicy::heartbeat == hex("7201") &&
                           MirrorLivenessOfferPolicy::stop == hex("7301") &&
                           MirrorLivenessOfferPolicy::stopped == hex("7401"));
    }
    // Two-way liveness.
    {
        mirrorPrecondition(MirrorPeerLivenessPolicy::offer == hex("7F01") &&
                           MirrorPeerLivenessPolicy::acknowledgement == hex("7F01") &&
                           MirrorPeerLivenessPolicy::pong == hex("7F0101") &&
                           MirrorPeerLivenessPolicy::goodbye(MirrorPeerEnd::stopped) == hex("7F010201") &&
                           MirrorPeerLivenessPolicy::goodbye(MirrorPeerEnd::left) == hex("7F010202") &&
                           MirrorPeerLivenessPolicy::goodbye(MirrorPeerEnd::failed) == hex("7F010203"));
        {
            MirrorPeerLivenessPolicy fresh;
            MirrorPeerLivenessPolicy::Event event;
            mirrorPrecondition(!throws([&] { event = fresh.receive(MirrorPeerLivenessPolicy::offer, false); }));
            mirrorPrecondition(event.kind == Kind::ignore && !fresh.acknowledged);
        }
        for (const Bytes& early : {MirrorPeerLivenessPolicy::pong, MirrorPeerLivenessPolicy::goodbye(MirrorPeerEnd::left)}) {
            MirrorPeerLivenessPolicy fresh;
            mirrorPrecondition(throws([&] { fresh.receive(early, true); }));
        }
        MirrorPeerLivenessPolicy policy;
        MirrorPeerLivenessPolicy::Event event;
        mirrorPrecondition(!throws([&] { event = policy.receive(MirrorPeerLivenessPolicy::offer, true); }));
        mirrorPrecondition(event.kind == Kind::acknowledge && policy.acknowledged);
        mirrorPrecondition(throws([&] { policy.receive(MirrorPeerLivenessPolicy::offer, true); }));
        mirrorPrecondition(!throws([&] { event = policy.receive(MirrorPeerLivenessPolicy::pong, true); }));
        mirrorPrecondition(event.kind == Kind::pong);
        for (auto end : {MirrorPeerEnd::stopped, MirrorPeerEnd::left, MirrorPeerEnd::failed}) {
            mirrorPrecondition(!throws([&] { event = policy.receive(MirrorPeerLivenessPolicy::goodbye(end), true); }));
            mirrorPrecondition(event == MirrorPeerLivenessPolicy::Event{Kind::goodbye, end, std::nullopt});
        }
        auto withCause = [](MirrorPeerEnd end, std::string_view cause) {
            Bytes frame = MirrorPeerLivenessPolicy::goodbye(end);
            frame.insert(frame.end(), cause.begin(), cause.end());
            return frame;
        };
        mirrorPrecondition(!throws([&] { event = policy.receive(withCause(MirrorPeerEnd::failed, "capture-failed"), true); }));
        mirrorPrecondition(event == MirrorPeerLivenessPolicy::Event{Kind::goodbye, MirrorPeerEnd::failed, "capture-failed"});
        for (const std::string& cause : {std::string("Capture"), std::string("1x"), std::string("a b"), std::string(49, 'a')})
            mirrorPrecondition(throws([&] { policy.receive(withCause(MirrorPeerEnd::left, cause), true); }));
        for (const char* frame : {"7F", "7F02", "7F0100", "7F010100", "7F0102", "7F010200", "7F010204", "7F01020100", "7F0103"})
            mirrorPrecondition(throws([&] { policy.receive(hex(frame), true); }));
    }
    // Display awake, on an object of its own.
    {
        mirrorPrecondition(!MirrorDisplayAwake::wanted(false, true));
        mirrorPrecondition(!MirrorDisplayAwake::wanted(true, false));
        MirrorDisplayAwake awake(defaultAwakeBackend());
        auto displayAssertion = [&] { return awake.backend().listed(::getpid(), MirrorDisplayAwake::reason); };
        awake.update(true);
        mirrorPrecondition(!awake.held());
        awake.record("authenticated route=wifi");
        awake.update(true);
        mirrorPrecondition(awake.held());
        mirrorPrecondition(displayAssertion(), "the session must list this helper's idle inhibitor");
        awake.update(false);
        mirrorPrecondition(!awake.held());
        awake.update(true);
        mirrorPrecondition(awake.held());
        awake.record("capture-paused reason=locked version=1");
        mirrorPrecondition(!awake.held());
        awake.record("capture-resumed version=1");
        awake.update(true);
        mirrorPrecondition(awake.held());
        awake.record("peer-lost reason=timeout");
        mirrorPrecondition(!awake.held() && !displayAssertion());
    }
    printLine("Mirror liveness checks PASS: explicit capability, legacy silence, version/shape, duplicate offer, "
              "two-way 0x7F offer/pong/goodbye, display awake only while shown");
}

void mirrorKeyboardSelfTest(const std::function<void()>& viewChecks) {
    using namespace MirrorInputWire;
    auto features = [](const char* frame) { return MirrorInputFeatures::parse(hex(frame)); };
    mirrorPrecondition(features("7C0107") && features("7C0107")->compose());
    mirrorPrecondition(features("7C01FF") && features("7C01FF")->flags == 0x7F);
    mirrorPrecondition(features("7C0141") && features("7C0141")->pointer() && features("7C0101") &&
                       !features("7C0101")->pointer());

    mirrorPrecondition(pointerDown(3, {0x1234, 0xFFFF}) == hex("760100000003 0A 1234 FFFF"));
    mirrorPrecondition(pointerMove(3, {1, 2}) == hex("760100000003 0B 0001 0002"));
    mirrorPrecondition(pointerUp(3, {1, 2}) == hex("760100000003 0C 0001 0002"));

    mirrorPrecondition(MirrorPointerStream::startsAtSystemGestureEdge({0, 30000}));
    mirrorPrecondition(MirrorPointerStream::startsAtSystemGestureEdge({30000, 65535}));
    mirrorPrecondition(MirrorPointerStream::startsAtSystemGestureEdge({30000, 0}));
    mirrorPrecondition(!MirrorPointerStream::startsAtSystemGestureEdge({32768, 58000}),
                       "a video seek bar is not an edge");
    mirrorPrecondition(!MirrorPointerStream::shouldSendMove(1.0, 1.005) && MirrorPointerStream::shouldSendMove(1.0, 1.017));

    MirrorInputCapability capability;
    try {
        capability = MirrorInputCapability::parse(hex("7501 01 00000003 0064 0064"));
    } catch (const std::exception& error) {
        mirrorPrecondition(false, error.what());
    }
    MirrorInputBuffer buffer;
    buffer.configure(MirrorInputPresentation{capability, true, 1, MirrorInputFeatures(0x41)});
    auto d = [](std::uint16_t n) { return MirrorInputPoint{n, n}; };
    mirrorPrecondition(buffer.enqueue(pointerDown(3, d(1)), 1, 0.0));
    mirrorPrecondition(buffer.enqueue(pointerMove(3, d(2)), 1, 0.0));
    mirrorPrecondition(buffer.enqueue(pointerMove(3, d(3)), 1, 0.0));
    mirrorPrecondition(buffer.pending().size() == 2 && buffer.pending()[1] == pointerMove(3, d(3)),
                       "newest move replaces the waiting one");
    for (int i = 0; i < 30; ++i) mirrorPrecondition(buffer.enqueue(edit(3, 1), 1, 0.0));
    mirrorPrecondition(!buffer.enqueue(edit(3, 1), 1, 0.0), "ordinary input is bounded");
    mirrorPrecondition(buffer.enqueue(pointerUp(3, d(9)), 1, 0.0), "a release is never refused");
    mirrorPrecondition(buffer.pending().back() == pointerUp(3, d(9)));

    mirrorPrecondition(features("7C0120") && features("7C0120")->phoneDecidesReturn() && features("7C0108") &&
                       !features("7C0108")->phoneDecidesReturn());
    mirrorPrecondition(action(2, 8) == hex("760100000002 09 08"));
    mirrorPrecondition(features("7C0108") && features("7C0108")->canSend());
    mirrorPrecondition(!features("7C0201") && !features("7C01"));
    mirrorPrecondition(compose(1, "") == hex("760100000001 07 00"));
    mirrorPrecondition(compose(1, "\xEA\xB0\x80") == hex("760100000001 07 00 EAB080"));
    mirrorPrecondition(key(2, 21, 3) == hex("760100000002 08 0015 03"));
    mirrorPrecondition(action(2, 5) == hex("760100000002 09 05"));

    const std::tuple<const char*, std::uint32_t, MirrorKeyResult> keys[] = {
        {"deleteBackward:", 0, {67, 0}},
        {"moveWordLeftAndModifySelection:", 0, {21, 3}},
        {"deleteWordBackward:", 0, {67, 2}},
        {"moveToEndOfDocument:", 0, {123, 2}},
        {"insertBacktab:", 0, {61, 1}},
        {"insertNewline:", 0, {66, 0}},
        {"insertNewline:", MirrorModifiers::shift, {66, 1}},
        {"insertLineBreak:", 0, {66, 1}},
        {"insertNewlineIgnoringFieldEditor:", 0, {66, 1}},
    };
    for (const auto& [selector, modifiers, expected] : keys) {
        const auto result = mirrorKey(selector, modifiers);
        mirrorPrecondition(result.has_value(), "unexpected missing key");
        mirrorPrecondition(*result == expected);
    }
    mirrorPrecondition(!mirrorKey("transpose:"));

    using M = MirrorModifiers;
    mirrorPrecondition(mirrorShortcutAction(M::command, "c") == std::optional<std::uint8_t>(1));
    mirrorPrecondition(mirrorShortcutAction(M::command | M::shift, "z") == std::optional<std::uint8_t>(6));
    mirrorPrecondition(!mirrorShortcutAction(M::command | M::option, "c"));
    for (const char* k : {"q", "w", "h", "m", "`"}) mirrorPrecondition(mirrorMacOnlyShortcuts().count(k) == 1);
    mirrorPrecondition(mirrorCommandArrow(M::command, 123) == std::optional<MirrorKeyResult>({122, 0}));
    mirrorPrecondition(mirrorCommandArrow(M::command | M::shift, 125) == std::optional<MirrorKeyResult>({123, 3}));
    mirrorPrecondition(!mirrorCommandArrow(M::option, 123));

    auto parsed = [](const char* frame) -> std::optional<MirrorInputCapability> {
        try {
            return MirrorInputCapability::parse(hex(frame));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const auto typing = parsed("7501 01 00000001 021C 0492");
    mirrorPrecondition(MirrorInputPresentation{typing, true, 1, MirrorInputFeatures(0x01)}.hint() ==
                       std::optional<std::string>("Typing works best with Tandril Keyboard"));
    mirrorPrecondition(!MirrorInputPresentation{typing, true, 1, MirrorInputFeatures(0x05)}.hint());
    mirrorPrecondition(!MirrorInputPresentation{typing, true, 1, MirrorInputFeatures(0x03)}.hint());
    mirrorPrecondition(!MirrorInputPresentation{typing, true, 1, std::nullopt}.hint());
    const MirrorInputPresentation viewOnly{parsed("7501 00 00000001 0000 0000"), false, 1, MirrorInputFeatures(0x01)};
    mirrorPrecondition(viewOnly.hint() == std::optional<std::string>("View only"));
    const auto steps = viewOnly.hintSteps();
    mirrorPrecondition(steps.has_value(), "unexpected missing hint steps");
    mirrorPrecondition(steps->find("off and on again") != std::string::npos);
    if (viewChecks) viewChecks();
    printLine("Mirror keyboard checks PASS");
}

}  // namespace tandril::mirror
