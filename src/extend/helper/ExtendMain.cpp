#include "extend/helper/ExtendMain.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extend/helper/ExtendDisplaySession.h"
#include "extend/helper/MutterDisplaySession.h"
#include "extend/helper/MutterRemoteDesktopSession.h"
#include "platform/display/DesktopSession.h"
#include "extend/helper/ExtendStreamer.h"
#include "extend/helper/InputPayload.h"
#include "extend/helper/RemoteDesktopSession.h"
#include "extend/helper/RetirementState.h"
#include "platform/common/DescriptorLimit.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/display/X11DisplaySystem.h"
#include "platform/log/Log.h"
#include "platform/process/ProcessWatch.h"
#include "platform/sleep/IdleInhibitor.h"

namespace tandril::extend {
namespace {

constexpr std::uint16_t defaultPort = 38475;
constexpr double alivePeriod = 2.0;
constexpr double retirementLimit = 10.0;
constexpr double removalPoll = 0.1;

const Logger& entryLog() {
    static const Logger logger("dev.halcyra.extend", "lifecycle");
    return logger;
}

void statusLine(const std::string& body) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fputs(("QVEXTEND " + body + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int fail(const char* message, int status) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    return status;
}

// Leaves without running static destructors while the stream's threads may still be about.
[[noreturn]] void leave(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

std::optional<std::uint16_t> portFromEnvironment(bool& valid) {
    valid = true;
    const char* text = std::getenv("CORVANE_PORT");
    if (!text) return defaultPort;
    const std::size_t length = std::strlen(text);
    std::size_t digits = 0;
    while (digits < length && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (length == 0 || digits != length || length > 5) {
        valid = false;
        return std::nullopt;
    }
    const unsigned long value = std::strtoul(text, nullptr, 10);
    if (value >= 65536 || (value != 0 && value < 1024)) {
        valid = false;
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Exactly 32 bytes, then the end of the input.
std::optional<crypto::SecretBytes> readSecret() {
    crypto::SecretBytes buffer;
    buffer.resize(33);
    std::size_t have = 0;
    while (have < 32) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.mutableView().data() + have, 32 - have);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return std::nullopt;
        }
        have += static_cast<std::size_t>(got);
    }
    ssize_t extra = 0;
    do {
        extra = ::read(STDIN_FILENO, buffer.mutableView().data() + 32, 1);
    } while (extra < 0 && errno == EINTR);
    if (extra != 0) return std::nullopt;  // the buffer wipes itself
    return crypto::SecretBytes(buffer.view().first(32));
}

bool canonicalToken(const char* token) {
    if (!token) return false;
    auto id = Uuid::parse(token);
    return id && id->upper() == token;
}

}  // namespace

int extendMain(int argc, char** argv) {
    // Every stranger mid-handshake on the lane costs a descriptor: the room is sized by them.
    raiseDescriptorLimit();
    // Capture, input, placement and the connection workers each talk to the X server on a thread of
    // their own.
    display::prepareX11Threads();
    // Blocks the stop signals before any thread exists; they arrive as work on the main queue.
    static process::ProcessWatch watch;
    if (argc < 2 || std::strcmp(argv[1], "--secret-stdin") != 0)
        return fail("usage: halcyra-extend-probe --secret-stdin [duration-seconds] [h264-output]", 2);
    bool portValid = true;
    const auto port = portFromEnvironment(portValid);
    if (!portValid) return fail("CORVANE_PORT must be 0 or 1024…65535", 2);
    auto secret = readSecret();
    if (!secret) return fail("Extend requires exactly 32 secret bytes on stdin.", 2);

    const bool live = argc >= 3 && std::strcmp(argv[2], "--live") == 0;
    double duration = 0;
    if (!live) {
        duration = argc >= 3 ? std::atof(argv[2]) : 15.0;
        if (!(duration >= 2)) duration = 2;
    }

    MainQueue& main = MainQueue::shared();
    watch.deliverOn(main);
    static auto awake = defaultAwakeBackend("Tandril");
    static auto activity = awake->hold("Tandril External Display session");

    statusLine("alive");
    static Deadline alive = main.every(alivePeriod, [] { statusLine("alive"); }, 0.2);

    static ExtendStreamer streamer(main, std::move(*secret), statusLine);
    static ExtendDisplaySession session(main, streamer, statusLine);
    const char* capture = std::getenv("CORVANE_CAPTURE_MAIN_DISPLAY");
    const bool remoteMac = capture && std::strcmp(capture, "1") == 0;
    // A Wayland session has no X output to add: the compositor makes the device's monitor.
    static const bool onCompositor = display::currentDesktopSession() == display::DesktopSession::wayland;
    static MutterDisplaySession compositor(streamer, statusLine);
    static std::string token;
    if (!remoteMac) {
        const char* raw = std::getenv("CORVANE_DISPLAY_LIFECYCLE_TOKEN");
        if (!canonicalToken(raw)) return fail("External Display requires an owned lifecycle token", 2);
        token = raw;
    }

    static bool retiring = false;
    static RetirementState retirement;
    static Deadline retirementTimer;
    static auto retire = [&main](const char* reason) {
        if (retiring) return;
        retiring = true;
        entryLog().notice(std::string("Extend retirement requested by ") + reason);
        static auto finishIfTerminal = [] {
            if (!retirement.terminal()) return;
            const bool ok = retirement.phase == RetirementState::Phase::complete;
            if (ok)
                statusLine("lifecycle-stopped version=1 token=" + token + " display=" + std::to_string(retirement.display) +
                           " removed=1");
            leave(ok ? 0 : 1);
        };
        // Captures first, then the stream, then the output; done once X no longer lists it.
        const std::uint32_t display = onCompositor ? compositor.display() : session.display();
        retirement.begin(1, display != 0, display);
        retirementTimer = main.after(retirementLimit, [] {
            retirement.fail();
            finishIfTerminal();
        });
        retirement.captureDone(0, onCompositor ? compositor.stopCapture() : session.stopCapture());
        streamer.finish([](bool ok) {
            retirement.streamerDone(ok);
            retirement.released(onCompositor ? compositor.releaseDisplay() : session.releaseDisplay());
            if (retirement.phase != RetirementState::Phase::awaitingRemoval) return finishIfTerminal();
            static Deadline removal;
            removal = MainQueue::shared().every(removalPoll, [] {
                if (!(onCompositor ? compositor.displayAbsent() : session.displayAbsent())) return;
                removal.cancel();
                retirement.removedDisplay(retirement.display);
                // The physical displays, checked against the snapshot taken before publication. On the
                // compositor the helper never touches them: its monitor is the compositor's own.
                retirement.restoredDisplay(retirement.display,
                                           onCompositor || session.restorePhysicalDisplays("retirement-removal", true));
                retirement.observe(true, true);
                finishIfTerminal();
            }, 0.02);
        });
    };
    // The Mac's own screen: a new remote session for each display request until one is set up; the
    // device connections after that are served by it. On the compositor the session is its
    // remote-desktop session's recording of one of its monitors.
    static std::mutex remoteLock;
    static std::shared_ptr<RemoteDesktopSession> remote;
    static std::shared_ptr<MutterRemoteDesktopSession> compositorRemote;
    static auto withRemote = [](auto&& use) {
        std::shared_ptr<RemoteDesktopSession> x11;
        std::shared_ptr<MutterRemoteDesktopSession> wayland;
        {
            std::lock_guard guard(remoteLock);
            x11 = remote;
            wayland = compositorRemote;
        }
        if (wayland) use(*wayland);
        else if (x11) use(*x11);
    };
    // Leaving ends the compositor's session first (its recording, input and the keys borrowed for
    // typing), then the stream.
    static auto finishAndLeave = [] {
        std::shared_ptr<MutterRemoteDesktopSession> wayland;
        {
            std::lock_guard guard(remoteLock);
            wayland = compositorRemote;
        }
        if (wayland) wayland->close();
        streamer.finish([](bool ok) { leave(ok ? 0 : 1); });
    };
    if (remoteMac) {
        streamer.configureDisplay = [&main](const DisplayRequest& request) -> std::optional<std::string> {
            if (onCompositor) {
                auto fresh = MutterRemoteDesktopSession::create(streamer, main, statusLine, {});
                {
                    std::lock_guard guard(remoteLock);
                    compositorRemote = fresh;
                }
                return fresh->configure(request);
            }
            auto fresh = RemoteDesktopSession::create(streamer, main, {});
            {
                std::lock_guard guard(remoteLock);
                remote = fresh;
            }
            return fresh->configure(request);
        };
        streamer.keyframeNeeded = [] { withRemote([](auto& session) { session.requestKeyframe(); }); };
        streamer.handleInput = [](ByteView payload) {
            bool handled = false, any = false;
            withRemote([&](auto& session) {
                any = true;
                handled = session.handleInput(payload);
            });
            return any ? handled : InputPayload::parse(payload).has_value();
        };
        streamer.inputEnded = [] { withRemote([](auto& session) { session.inputEnded(); }); };
        // Asked to stop, the helper gives the compositor back what the session took before it goes.
        if (onCompositor) {
            watch.handle(SIGUSR1, [] { finishAndLeave(); });
            watch.handle(SIGTERM, [] { finishAndLeave(); });
        }
    }

    if (!remoteMac) {
        watch.handle(SIGUSR1, [] { retire("stop-signal"); });
        watch.handle(SIGTERM, [] { retire("terminate-signal"); });
        streamer.retirementRequested = [] { retire("media-link"); };
        streamer.configureDisplay = [](const DisplayRequest& request) { return session.configure(request); };
        streamer.changeGeometry = [](const DisplayGeometry& geometry, const ExtendStreamer::SendConfiguration& send) {
            return session.switchGeometry(geometry, send);
        };
        streamer.keyframeNeeded = [] { session.requestKeyframe(); };
        streamer.handleInput = [](ByteView payload) { return session.handleInput(payload); };
        streamer.inputEnded = [] { session.inputEnded(); };
        if (onCompositor) {
            streamer.configureDisplay = [](const DisplayRequest& request) { return compositor.configure(request); };
            streamer.changeGeometry = [](const DisplayGeometry& geometry, const ExtendStreamer::SendConfiguration& send) {
                return compositor.switchGeometry(geometry, send);
            };
            streamer.keyframeNeeded = [] { compositor.requestKeyframe(); };
            streamer.handleInput = [](ByteView payload) { return compositor.handleInput(payload); };
            streamer.inputEnded = [] { compositor.inputEnded(); };
        }
        statusLine("lifecycle-ready version=1 token=" + token);
    }

    const pid_t parent = ::getppid();
    if (parent > 1) {
        const bool watching = watch.watchParent(parent, [remoteMac] {
            statusLine("parent-exited");
            if (remoteMac) finishAndLeave();
            else retire("app-exited");
        });
        ::signal(SIGPIPE, SIG_IGN);
        if (!watching || ::getppid() != parent) {
            statusLine("parent-exited");
            if (remoteMac) return 1;
            retire("app-exited");
        }
    }

    if (!streamer.startOnPort(*port)) {
        std::fputs("Extend listener initialization failed\n", stderr);
        if (remoteMac) return 1;
        retire("listen-failed");
    }
    static Deadline runDuration;
    if (!live)
        runDuration = main.after(duration, [remoteMac] {
            if (remoteMac) finishAndLeave();
            else retire("run-duration");
        });
    main.run();
    return 0;
}

}  // namespace tandril::extend
