#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/clipboard/SharedClipboardState.h"

namespace tandril {

class Queue;

// The shared clipboard: the one clipboard link, the device channels it knows, the device menu's
// clipboard sentence of a device and copying a one-time code. Main queue only.
class SharedClipboard {
public:
    using Send = std::function<void(const nlohmann::json&)>;
    using Room = std::function<bool()>;
    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        // A device's shown name; none for a device without a row.
        std::function<std::optional<std::string>(const std::string& fingerprint)> deviceName = {};
        // Whether the app's sentences may name devices.
        std::function<bool()> namesDevices = {};
    };

    explicit SharedClipboard(Services services);
    SharedClipboard(const SharedClipboard&) = delete;
    SharedClipboard& operator=(const SharedClipboard&) = delete;

    const SharedClipboardState& state() const { return state_; }
    SharedClipboardState& state() { return state_; }

    // None in a process without a desktop clipboard (no GUI) and no pasteboard of a test's own.
    ClipboardLink* link();
    // One "clipboard-" message of a device's current channel; false when there is no clipboard to
    // give it to.
    bool receive(const std::string& fingerprint, const std::string& channelID, const nlohmann::json& value, Send send,
                 Room room);
    void disconnected(const std::string& fingerprint, const std::string& channelID);
    // The name the clipboard sentences use for a device.
    std::string phone(const std::string& name) const;
    // The device menu's clipboard sentence of a device; none shows no clipboard row.
    std::optional<std::string> detail(const std::string& fingerprint);
    // The alert's "Copy Code": true when the code went onto the clipboard.
    bool copyCode(const std::string& code);

private:
    Services services_;
    SharedClipboardState state_;
};

}  // namespace tandril
