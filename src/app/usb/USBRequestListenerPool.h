#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/usb/USBRequestListener.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

// Keeps one cable tool run for every cabled device the model wants served: an idle listen run or a
// base-link run, restarted, retried with a growing delay, switched between the two shapes, held
// while a cable is freed for a session. What each device should have comes from the closures the
// model installs. Main queue only.
class USBRequestListenerPool : public std::enable_shared_from_this<USBRequestListenerPool> {
public:
    using Listener = std::shared_ptr<USBRequestListener>;

    static std::shared_ptr<USBRequestListenerPool> create(Queue* main = nullptr);
    explicit USBRequestListenerPool(Queue& main);

    std::function<std::set<std::string>()> wanted = [] { return std::set<std::string>{}; };
    std::function<void(const std::string&, const USBSessionRequest&)> onRequest = [](auto&, auto&) {};
    std::function<Listener(const std::string&)> makeListener;
    std::function<USBRequestListener::Kind(const std::string&)> kind = [](auto&) { return USBRequestListener::Kind::listen; };
    std::function<Listener(const std::string&)> makeBase = [](auto&) { return Listener(); };
    std::function<void(const std::string&, const Listener&)> baseExited = [](auto&, auto&) {};
    std::function<void(const std::string&)> baseReady = [](auto&) {};
    std::function<void(const std::string&)> record = [](auto&) {};
    double firstRetryDelay = 3.0;
    double maxUnavailableDelay = 5.0;

    void reconcile();
    void devicesChanged();
    void cableReleased(const std::string& deviceID);
    void free(std::optional<std::string> deviceID, std::function<void()> then);
    void stopAll();

    std::set<std::string> listeningIDs() const;
    const std::map<std::string, Listener>& listeners() const { return listeners_; }
    const std::map<std::string, Listener>& switching() const { return switching_; }
    const std::set<std::string>& parked() const { return parked_; }
    const std::set<std::string>& baseUnavailable() const { return baseUnavailable_; }
    int holds() const { return holds_; }

private:
    USBRequestListener::Kind effectiveKind(const std::string& deviceID);
    void listenExited(const std::string& deviceID, const Listener& run, int status);
    void finishFree(const std::function<void()>& then);

    Queue& main_;
    std::map<std::string, Listener> listeners_;
    std::map<std::string, Listener> switching_;
    std::set<std::string> baseUnavailable_;
    int holds_ = 0;
    std::set<std::string> parked_;
    std::map<std::string, double> backoff_;
    std::map<std::string, Uuid> retryTokens_;
    std::map<std::string, Deadline> retryTimers_;
};

}  // namespace tandril
