#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A desktop notification server of the tests' own on a private session bus, so real messages cross
// a real bus without touching the machine's own.
namespace tandril::fake_notifications {

// `dbus-daemon --session` on a socket in a temporary folder, stopped with the object.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string folder_;
    std::string address_;
};

struct Notified {
    std::uint32_t id = 0;
    std::uint32_t replaces = 0;
    std::string application;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> textHints;
    std::optional<std::uint8_t> urgency;
    bool suppressSound = false;
};

class FakeNotificationServer {
public:
    FakeNotificationServer(const std::string& address, std::vector<std::string> capabilities);
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    std::vector<Notified> notified() const;
    std::vector<std::uint32_t> closed() const;
    // Polls `done` for up to `seconds`.
    static bool waitFor(const std::function<bool()>& done, double seconds = 5);

    // The user's side, as signals of the server.
    void invokeAction(std::uint32_t id, const std::string& key);
    void reply(std::uint32_t id, const std::string& text);
    void close(std::uint32_t id, std::uint32_t reason);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sends a notification signal from a connection that is not the server (a forger).
void forgeActionInvoked(const std::string& address, std::uint32_t id, const std::string& key);

}  // namespace tandril::fake_notifications
