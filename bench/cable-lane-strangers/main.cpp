// Another user of this computer on each cable lane's loopback port: one stranger process (uid
// nobody) that holds a silent connection and connects again whenever it is closed, while the phone
// (this user's cable helper) links again and again. Per lane: the phone's share of attempts linked
// within 2 s, and its slowest link. The limit is the goal of 95 % of attempts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/camera/lane/UsbCameraLane.h"
#include "app/camera/media/CameraMediaSockets.h"
#include "control-link/ControlServer.h"
#include "control-link/USBControlRouteBinding.h"
#include "platform/net/Socket.h"
#include "support/OtherUser.h"
#include "support/link/DeviceControlChannel.h"

using namespace tandril;

namespace {

constexpr int attempts = 30;
constexpr Seconds linkBound = 2.0;
constexpr double goal = 95.0;

struct Figures {
    int linked = 0;
    Seconds slowest = 0;
    int strangersClosed = 0;
};

// One attempt gives how long the phone took to link, or nothing when it did not within the bound.
Figures measure(const char* lane, std::uint16_t port, const std::function<std::optional<Seconds>()>& attempt,
                bool strangerPerAttempt = false, const std::function<std::uint16_t()>& nextPort = {}) {
    Figures figures;
    std::unique_ptr<test::OtherUser> stranger;
    if (!strangerPerAttempt) {
        stranger = std::make_unique<test::OtherUser>(port, test::OtherUser::Options{.reconnect = true});
        stranger->awaitConnected(1, 5);
    }
    for (int i = 0; i < attempts; ++i) {
        if (strangerPerAttempt) {
            stranger = std::make_unique<test::OtherUser>(nextPort(), test::OtherUser::Options{.reconnect = true});
            stranger->awaitConnected(1, 5);  // the stranger is first at the port
        }
        const auto took = attempt();
        if (took && *took <= linkBound) ++figures.linked;
        figures.slowest = std::max(figures.slowest, took.value_or(linkBound));
        if (strangerPerAttempt) figures.strangersClosed += stranger->closed();
    }
    if (!strangerPerAttempt) figures.strangersClosed = stranger->closed();
    std::printf("%-24s phone linked %2d of %d attempts within %.0f s, slowest %.3f s; stranger turned away %d times\n",
                lane, figures.linked, attempts, linkBound, figures.slowest, figures.strangersClosed);
    return figures;
}

}  // namespace

int main() {
    const unsigned me = ::geteuid();
    if (me != 0) {
        std::fprintf(stderr, "runs as root, to start a stranger of another user\n");
        return 2;
    }
    double worstShare = 100;

    {  // the cable control listener, one place; a route links its device once, so one server per run
        ControlRuntime& runtime = ControlRuntime::shared();
        test::DeviceIdentity phone;
        const Bytes token(32, 0x5c);
        std::unique_ptr<ControlServer> server;
        std::uint16_t port = 0;
        const auto figures = measure(
            "cable control listener", 0,
            [&]() -> std::optional<Seconds> {
                const Seconds began = uptimeNow();
                auto linked = test::linkDevice(port, phone, token, linkBound);
                if (!linked.channel) return std::nullopt;
                return uptimeNow() - began;
            },
            true,
            [&] {
                server.reset();
                auto binding = std::make_shared<USBControlRouteBinding>(
                    "00112233445566778899aabbccddeeff", "GEN-1", std::set<std::string>{phone.fingerprint()}, token);
                server = std::make_unique<ControlServer>(crypto::P256SigningKey::generate(), binding, false, false, runtime, 0);
                port = server->start();
                server->replaceLocalPeers({phone.fingerprint()});
                return port;
            });
        worstShare = std::min(worstShare, 100.0 * figures.linked / attempts);
    }
    {  // a cable media lane (camera, sound, microphone)
        UsbCameraLane lane;
        USBMuxControlRoute route = *USBMuxControlRoute::make(40000, Bytes(32, 0x33));
        lane.route(route);
        const Bytes token(route.cameraToken.view().begin(), route.cameraToken.view().end());
        const auto figures = measure("cable media lane", lane.port(), [&]() -> std::optional<Seconds> {
            const Seconds began = uptimeNow();
            auto helper = net::connectTcp("127.0.0.1", lane.port(), linkBound);
            if (net::writeAll(helper, token, began + linkBound) != net::IoStatus::ok) return std::nullopt;
            auto taken = lane.take(began + linkBound);
            if (!taken) return std::nullopt;
            return uptimeNow() - began;
        });
        worstShare = std::min(worstShare, 100.0 * figures.linked / attempts);
    }
    {  // the USB camera's own port, one listener per run, the stranger there first
        auto token = std::make_shared<CameraSocketCancellation>();
        std::unique_ptr<CameraSocketListener> listener;
        const auto figures = measure(
            "USB camera port", 0,
            [&]() -> std::optional<Seconds> {
                const Seconds began = uptimeNow();
                auto helper = net::connectTcp("127.0.0.1", listener->port(), linkBound);
                const std::uint16_t helperPort = net::localPort(helper);
                try {
                    Fd served(listener->acceptDescriptor(began + linkBound));
                    sockaddr_in peer{};
                    socklen_t length = sizeof peer;
                    ::getpeername(served.get(), reinterpret_cast<sockaddr*>(&peer), &length);
                    if (ntohs(peer.sin_port) != helperPort) return std::nullopt;  // the stranger was served
                } catch (const CameraSocketError&) {
                    return std::nullopt;
                }
                return uptimeNow() - began;
            },
            true,
            [&] {
                listener = std::make_unique<CameraSocketListener>(token, true);
                return listener->port();
            });
        worstShare = std::min(worstShare, 100.0 * figures.linked / attempts);
    }
    std::printf("cable_lane_stranger_phone_share: ours=%.1f limit=%.1f ratio=%.3f\n", worstShare, goal, worstShare / goal);
    return 0;
}
