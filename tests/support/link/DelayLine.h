#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"

// A slow network path at the packet level, for tests and benchmarks whose peer must be far away
// as the kernels on both ends see it (a relay that ends TCP in user space would hide the path from
// the listener's round-trip measurement). A network namespace of its own, "the far side", holds the
// phone (10.78.0.2) and `hosts` more addresses (host(0) = 10.78.0.10 onwards); a TUN device there
// and one in the near namespace given (which gets 10.78.0.1) carry every packet between the two, and
// a child process in between holds each packet half the round trip, give or take the jitter, before
// writing it out on the other side, in the order they came. The near side's other interfaces (a
// veth to strangers, loopback) stay as fast as they are. Needs root, `ip netns` and /dev/net/tun.
namespace tandril::test {

class DelayLine {
public:
    struct Setup {
        Seconds roundTrip = 0.080;
        Seconds jitter = 0.020;  // the round trip varies by up to this either way
        int hosts = 0;
    };
    static std::optional<std::string> unavailableReason();
    // `near`: the descriptor of the namespace the line's near end goes into (-1: this thread's own).
    DelayLine(int near, Setup setup);
    ~DelayLine();
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    bool ok() const { return ok_; }
    const std::string& failure() const { return failure_; }
    // The far side's namespace, for threads to join (joinNetworkNamespace) or listeners to bind in.
    int far() const { return farFd_.get(); }
    static constexpr const char* nearAddress = "10.78.0.1";
    static constexpr const char* phoneAddress = "10.78.0.2";
    static std::string host(int i) { return "10.78." + std::to_string(1 + i / 240) + "." + std::to_string(10 + i % 240); }

    // Packets the line has carried and dropped (a full queue drops the newest, as a router does).
    std::uint64_t carried() const;
    std::uint64_t dropped() const;
    // CPU seconds the line's process has used so far.
    double cpuSeconds() const;

private:
    void begin(int near, Setup setup);

    struct Far;
    struct Counts;
    std::unique_ptr<Far> far_;
    net::Fd farFd_;
    Counts* counts_ = nullptr;
    pid_t child_ = -1;
    bool ok_ = false;
    std::string failure_;
};

}  // namespace tandril::test
