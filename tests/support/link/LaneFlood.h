#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"
#include "secure-frame/LaneAdmission.h"
#include "support/link/DeviceLane.h"

// Floods of connections against a listener and the phone that must get through them, for tests and
// benchmarks that put each party at an address of its own (network namespaces joined by a veth
// pair: each thread joins its namespace by descriptor, -1 staying where it is).
namespace tandril::test {

// Two network namespaces joined by a veth pair: the desktop's holds 10.77.0.1, the network's the
// phone (10.77.0.2), a stranger (10.77.0.3) and `extra` more hosts (host(0) = 10.77.0.10 onwards),
// all on one /16.
// Both go when this does. Needs root and `ip netns` (NetworkNamespace::unavailableReason()).
class VethNetwork {
public:
    static std::optional<std::string> unavailableReason();
    explicit VethNetwork(int extra = 0);
    ~VethNetwork();
    VethNetwork(const VethNetwork&) = delete;
    VethNetwork& operator=(const VethNetwork&) = delete;

    bool ok() const { return ok_; }
    int desktop() const { return desktopFd_.get(); }
    int network() const { return networkFd_.get(); }
    static constexpr const char* desktopAddress = "10.77.0.1";
    static constexpr const char* phoneAddress = "10.77.0.2";
    static constexpr const char* strangerAddress = "10.77.0.3";
    // 240 a /24 (10.77.0.10 to .249), then on through 10.77.1.10 and so on, all on one /16 link.
    static std::string host(int i) { return "10.77." + std::to_string(i / 240) + "." + std::to_string(10 + i % 240); }

private:
    struct Spaces;
    std::unique_ptr<Spaces> spaces_;
    Fd desktopFd_;
    Fd networkFd_;
    bool ok_ = false;
};

// Moves the calling thread into the network namespace open at `space` (-1: stays); false on failure.
bool joinNetworkNamespace(int space);

// While alive, the calling thread is in the network namespace open at `space` (-1: stays), so the
// sockets it makes live there; then it goes back.
class InNetworkNamespace {
public:
    explicit InNetworkNamespace(int space);
    ~InNetworkNamespace();
    InNetworkNamespace(const InNetworkNamespace&) = delete;
    InNetworkNamespace& operator=(const InNetworkNamespace&) = delete;
    bool ok() const { return ok_; }

private:
    int original_ = -1;
    bool ok_ = false;
};

// A non-blocking TCP socket bound to `source` (empty: any) and connecting to target:port.
net::Fd beginConnect(const std::string& source, const std::string& target, std::uint16_t port);

// Strangers and hosts below are driven by one event-driven thread for the whole process, however
// many of them a test makes: each wakes only for what is due (a connection to open, a reply, a
// connection's end), so the pressure they put on a listener (connections a second, its queue kept
// full) costs this process little processor time, as strangers on other machines would cost the
// computer only the kernel's share of their traffic. A listener under test then competes with them
// for a processor about as much as with that share, not with a thread of theirs each.
class FloodLoop;

// Strangers from one address: keeps up to `outstanding` connections open, opens new
// ones at up to `rate` a second (0: as fast as they close; a place freed waits `comeBack` first),
// sends `hello` on each once connected (empty: nothing; one byte each `byteEvery` when set), and
// ends each with a reset once the listener closes it, once anything arrives when `closeOnReply`,
// or after `hold` seconds.
class ChurningStranger {
public:
    struct Setup {
        int space = -1;
        std::string source;
        std::string target = "127.0.0.1";
        std::uint16_t port = 0;
        double rate = 0;
        int outstanding = 64;
        Seconds hold = 30;
        Bytes hello;
        bool closeOnReply = false;
        Seconds comeBack = 0;
        Seconds byteEvery = 0;
    };
    explicit ChurningStranger(Setup setup);
    ~ChurningStranger();
    ChurningStranger(const ChurningStranger&) = delete;
    ChurningStranger& operator=(const ChurningStranger&) = delete;

    std::uint64_t opened() const { return opened_.load(); }
    std::uint64_t replies() const { return replies_.load(); }

private:
    class Client;
    std::atomic<std::uint64_t> opened_{0};
    std::atomic<std::uint64_t> replies_{0};
    std::shared_ptr<FloodLoop> loop_;
    std::unique_ptr<Client> client_;
};

// Many hosts, each at an address of its own, each holding one connection: it sends
// `hello` once connected, reads and drops whatever comes back, and stalls; when the listener closes
// it (or resets it) the host connects again `comeBack` later (0: at once). With a lane's whole
// hello that is the stranger a room must not let keep the phone out, however few places it has.
class StallingHosts {
public:
    struct Setup {
        int space = -1;
        std::vector<std::string> sources;
        std::string target = "127.0.0.1";
        std::uint16_t port = 0;
        Bytes hello;
        Seconds comeBack = 0;
        bool closeOnReply = false;  // ends its connection once anything comes back (a replayer)
        double rate = 0;            // connections a second of all hosts together (0: no bound)
    };
    explicit StallingHosts(Setup setup);
    ~StallingHosts();
    StallingHosts(const StallingHosts&) = delete;
    StallingHosts& operator=(const StallingHosts&) = delete;

    std::uint64_t opened() const { return opened_.load(); }
    // Hosts whose connection is open now, its hello sent.
    std::size_t holding() const { return holding_.load(); }
    // Addresses 127.1.0.1 onwards, `count` of them: loopback sources of their own, no namespace needed.
    static std::vector<std::string> loopbackSources(int count);

private:
    class Client;
    std::atomic<std::uint64_t> opened_{0};
    std::atomic<std::size_t> holding_{0};
    std::shared_ptr<FloodLoop> loop_;
    std::unique_ptr<Client> client_;
};

// The phone's opening of a secure lane, on the calling thread: connect from `source`, send the
// hello, answer the server's hello `answerDelay` after it came (the round trip of a real network,
// never past `deadline`) and send `firstPacket` sealed behind the finish. The socket and the
// codec of the server's frames, for what the caller reads next; nullopt when a step failed before
// `deadline`, the server's hello did not verify, or the lane closed the connection meanwhile.
struct OpenedLane {
    net::Fd socket;
    DeviceFrameCodec receiver;
};
std::optional<OpenedLane> openPhoneLane(const std::string& source, const std::string& target, std::uint16_t port,
                                        ByteView secret, std::uint8_t mode, ByteView firstPacket, Seconds answerDelay,
                                        Seconds deadline);

// One attempt of the phone on a secure lane: the opening above with one sealed byte, and the
// server's one-byte answer. Linked when the answer came before `deadline`; `took` from the connect
// to the answer (or the failure).
struct LaneAttempt {
    bool linked = false;
    Seconds took = 0;
    std::uint16_t port = 0;  // the phone's own end of the connection (phoneControlAttempt; 0: none made)
};
LaneAttempt phoneLaneAttempt(const std::string& source, const std::string& target, std::uint16_t port, ByteView secret,
                             std::uint8_t mode, Seconds answerDelay, Seconds deadline);

// One attempt of the phone on a helper's lane, on the calling thread: the opening above with
// `firstPacket`, and the helper's first sealed packet back. Linked when that packet came and opened
// before `deadline`.
LaneAttempt phoneHelperAttempt(const std::string& source, const std::string& target, std::uint16_t port, ByteView secret,
                               std::uint8_t mode, ByteView firstPacket, Seconds answerDelay, Seconds deadline);

// One link request of a trusted phone on a control listener, on the calling thread: connect from
// `source`, the whole identity handshake, its finish `answerDelay` after the Mac's response came.
// Linked when the Mac accepted it before `deadline`. The Mac may still admit an attempt the phone
// gave up on at its deadline: `port` tells its link apart from the next attempt's.
class DeviceIdentity;
LaneAttempt phoneControlAttempt(const std::string& source, const std::string& target, std::uint16_t port,
                                const DeviceIdentity& device, Seconds deadline, Seconds answerDelay = 0);

// A lane listener on all IPv4 interfaces of `space` (or on `address`) with the shared admission, on a thread of its
// own: every admitted peer has its first sealed frame read and opened, and is answered one byte.
// `backlog`: what the listener queues in the kernel.
class LaneServer {
public:
    LaneServer(int space, Bytes secret, std::uint8_t mode, LaneAdmissionRules rules = {},
               net::BindAddress address = net::BindAddress::anyIPv4, int backlog = LaneAdmission::listenBacklog);
    ~LaneServer();
    LaneServer(const LaneServer&) = delete;
    LaneServer& operator=(const LaneServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint64_t admitted() const { return admitted_.load(); }
    // Thread CPU seconds the admission has used so far.
    double cpuSeconds() const { return cpu_.load(); }

private:
    void serve();

    net::Fd listener_;
    std::uint16_t port_ = 0;
    std::unique_ptr<LaneAdmission> admission_;
    Bytes secret_;
    std::uint8_t mode_;
    std::atomic<std::uint64_t> admitted_{0};
    std::atomic<double> cpu_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tandril::test
