#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/clipboard/ClipAssembler.h"
#include "app/clipboard/ClipboardWire.h"
#include "app/clipboard/PasteboardMarkers.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"
#include "platform/pasteboard/PasteboardStore.h"

namespace tandril {

// Joins the desktop clipboard to the clipboard of every connected device, both ways. It never
// holds a control channel: the model hands it each clipboard message with two functions bound to
// the channel it came on, and it sends only through those. Main queue only.
class ClipboardLink {
public:
    using Json = nlohmann::json;
    using Send = std::function<void(const Json&)>;
    using Room = std::function<bool()>;

    static constexpr double pollEvery = 0.5;
    static constexpr double pollTolerance = 0.1;
    static constexpr double drainEvery = 0.01;
    static constexpr double eventSeconds = 4;
    static constexpr double codeClearAfter = 60;
    static constexpr double sensitiveClearAfter = 90;
    static constexpr int roomPerChannel = 16;
    static constexpr std::size_t sentLimit = 32;

    // A short-lived event of one device, with the time it happened on the link's clock.
    struct Event {
        enum class Kind { copied, tooLarge };
        Kind kind;
        double time;
        bool operator==(const Event&) const = default;
    };

    struct Device {
        bool on = false;
        std::string reads = ClipboardWire::readsOpen;
        std::optional<Event> event;
        bool operator==(const Device&) const = default;
    };

    // `now` defaults to the main queue's clock, the system uptime in the app.
    ClipboardLink(std::shared_ptr<PasteboardStore> pasteboard, Queue& main, std::function<double()> now = {});
    ~ClipboardLink();
    ClipboardLink(const ClipboardLink&) = delete;
    ClipboardLink& operator=(const ClipboardLink&) = delete;

    // One clipboard message from a device's channel.
    void receive(const std::string& device, const Uuid& channel, const Json& value, Send send, Room room);
    // That channel has ended.
    void disconnect(const std::string& device, const Uuid& channel);
    // The device menu's clipboard sentence for the device; none shows no clipboard row.
    std::optional<std::string> detail(const std::string& device, const std::string& phone) const;
    // Puts a one-time code on the desktop clipboard, concealed, for a minute.
    bool copyCode(const std::string& code);

    // One poll of the pasteboard, and one pass over the queued messages. Timers run them.
    void tick();
    void drain();

    Published<std::map<std::string, Device>>& devices() { return devices_; }
    const Published<std::map<std::string, Device>>& devices() const { return devices_; }
    // Off: no timer and no delayed event expiry start (tests drive tick and drain themselves).
    void setTimers(bool on);
    bool timers() const { return timers_; }

    // What tests look at.
    bool polling() const { return pollTimer_.has_value(); }
    bool draining() const { return drainTimer_.has_value(); }
    std::size_t queued(const std::string& device) const;
    std::size_t sentCount() const { return sent_.size(); }
    std::size_t routeCount(const std::string& device) const;

private:
    struct Route {
        Uuid channel;
        Send send;
        Room room;
    };
    struct Clear {
        long change;
        double at;
    };
    struct TooLarge {};
    struct Nothing {};
    using Read = std::variant<ClipItem, TooLarge, Nothing>;

    void receiveCapabilities(const std::string& device, const Uuid& channel, const ClipCapabilities& message,
                             const Send& send, const Room& room);
    void receiveChunk(const std::string& device, const Uuid& channel, const ClipChunk& chunk, const Send& send);
    void schedule();
    void write(const ClipItem& item);
    void note(const std::string& device, Event event);
    Read read(PasteboardMarkers::Choice choice) const;
    void remember(const Uuid& id, const std::string& device);

    Published<std::map<std::string, Device>> devices_;
    std::map<std::string, std::vector<Route>> routes_;
    std::set<Uuid> answered_;
    std::map<std::string, ClipAssembler> assemblers_;
    std::map<std::string, std::deque<Json>> outbox_;
    ClipEcho echo_;
    std::map<Uuid, std::string> sent_;
    std::deque<Uuid> sentOrder_;  // oldest first
    long lastChange_ = 0;
    std::optional<long> ownChange_;
    std::optional<Clear> clearAt_;
    std::shared_ptr<PasteboardStore> pasteboard_;
    Queue& main_;
    std::function<double()> now_;
    bool timers_ = true;
    std::optional<Deadline> pollTimer_;
    std::optional<Deadline> drainTimer_;
    std::map<std::string, Deadline> eventChecks_;
};

}  // namespace tandril
