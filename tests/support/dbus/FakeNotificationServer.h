#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/dbus/PrivateBus.h"

// A desktop notification server of the tests' own on a private session bus, so real messages cross
// a real bus without touching the machine's own.
namespace tandril::fake_notifications {

struct Notified {
    std::uint32_t id = 0;
    std::uint32_t replaces = 0;
    std::string application;
    std::string icon;  // the app icon
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> textHints;
    std::optional<std::uint8_t> urgency;
    bool suppressSound = false;
};

class FakeNotificationServer {
public:
    // Ids start at `firstID`, so a restarted server can hand out the ids of the one before; the
    // server tells `serverName` as its name.
    FakeNotificationServer(const std::string& address, std::vector<std::string> capabilities,
                           std::uint32_t firstID = 1, std::string serverName = "fake");
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    std::string uniqueName() const;
    std::vector<Notified> notified() const;
    std::vector<std::uint32_t> closed() const;
    // Wait until the server has been asked for exactly `count` notifications, or to close `count`;
    // the deadline only bounds a failure.
    bool awaitNotified(std::size_t count, double seconds = 20) const;
    bool awaitClosed(std::size_t count, double seconds = 20) const;
    // For state with no event to wait on (what a client has read from the server).
    static bool waitFor(const std::function<bool()>& done, double seconds = 20) { return test::waitUntil(done, seconds); }

    // The user's side, as signals of the server.
    void invokeAction(std::uint32_t id, const std::string& key);
    void reply(std::uint32_t id, const std::string& text);
    void close(std::uint32_t id, std::uint32_t reason);
    // Waits until every signal sent so far has been handled by the bus.
    void settle();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Sends a notification signal from a connection that is not the server (a forger); returns once the
// bus has handled it.
void forgeActionInvoked(const std::string& address, std::uint32_t id, const std::string& key);

}  // namespace tandril::fake_notifications
