#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// Network namespaces and a private mDNS responder for tests that need real interfaces or
// multicast: nothing they do reaches the machine's own interfaces. They need root; when that or
// `ip netns` is not available, unavailableReason() says why and the test skips. A test process
// killed before its destructors ran (ctest's time-out, a crash) leaves nothing for long: its
// daemons end with it, and the next namespace made removes the names and folder of dead ones.
namespace tandril::support {

class NetworkNamespace {
public:
    // Why namespaces cannot be made here, or none when they can.
    static std::optional<std::string> unavailableReason();

    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    const std::string& name() const { return name_; }
    // Runs a shell command inside the namespace; its exit status.
    int run(const std::string& command) const;
    // Adds a veth pair `a`/`b` inside the namespace, both up, with the given IPv4 addresses (empty:
    // none). False when the kernel refused.
    bool addVethPair(const std::string& a, const std::string& b, const std::string& addressA = "",
                     const std::string& addressB = "") const;

    // While alive, the calling thread is inside the namespace (sockets it opens stay there).
    class Entered {
    public:
        explicit Entered(const NetworkNamespace& space);
        ~Entered();
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;
        bool ok() const { return ok_; }

    private:
        int original_ = -1;
        bool ok_ = false;
    };

private:
    std::string name_;
};

// A private system D-Bus and an avahi-daemon inside a fresh namespace with a veth pair, /run a
// private tmpfs for the daemon. Clients in this process reach it through DBUS_SYSTEM_BUS_ADDRESS,
// which the sandbox sets while it lives.
class AvahiSandbox {
public:
    static std::optional<std::string> unavailableReason();
    // The bus client library reads the bus address once per process, so every sandbox of a process
    // uses one address, and a test that wants no responder points the clients at it while no
    // sandbox runs.
    static std::string processBusAddress();
    static void pointAtAbsentBus();

    AvahiSandbox();
    ~AvahiSandbox();
    AvahiSandbox(const AvahiSandbox&) = delete;
    AvahiSandbox& operator=(const AvahiSandbox&) = delete;

    // False (with the reason in failure()) when the bus or the daemon did not come up.
    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    const std::string& busAddress() const { return busAddress_; }
    // What `avahi-browse -rp <type>` against the sandbox's daemon prints within `seconds`.
    std::string browse(const std::string& type, int seconds = 2) const;

private:
    static std::filesystem::path processFolder();
    bool waitForDaemon(double seconds);

    std::unique_ptr<NetworkNamespace> space_;
    std::filesystem::path folder_;
    std::string busAddress_;
    std::optional<std::string> previousBus_;
    int busPid_ = -1;
    int daemonPid_ = -1;
    bool ready_ = false;
    std::string failure_;
};

}  // namespace tandril::support
