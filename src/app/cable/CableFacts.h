#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/BridgeMode.h"

namespace tandril {

class ControlChannel;
class ModeSession;

// What the rest of the app may know of the cables without seeing who keeps them: the cables the
// tool lists, the selected cable, whether Files may use it now, and per cabled device (by its id)
// its presence, status, proven owner, secure control route, mode session, pairing and decline
// marks, the name a person sees and whether its Duzu session leaves no room for Files. Read only;
// main queue only.
class CableFacts {
public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;
    // A cable's secure control route.
    struct Control {
        ChannelPtr channel;
        bool admitted = false;  // the channel's file-manager admission holds
    };
    // What a cable's status says of its files, its chosen mode and its stop.
    struct Status {
        bool fileManagerSupported = false;
        bool stopping = false;
        BridgeMode mode = BridgeMode::display;
    };

    virtual ~CableFacts() = default;

    // Every cable the tool lists, attached or not, in the order it found them.
    virtual std::vector<std::string> listed() const = 0;
    // The selected cable, if any, and whether a Files transfer may take it now.
    virtual std::optional<std::string> selected() const = 0;
    virtual bool filesAvailable() const = 0;
    // Whether the cable tool sees the device attached.
    virtual bool present(const std::string& id) const = 0;
    virtual Status status(const std::string& id) const = 0;
    // The phone the cable is proven to belong to, if any.
    virtual std::optional<std::string> owner(const std::string& id) const = 0;
    // The cable session's secure control route, while it has one.
    virtual std::optional<Control> control(const std::string& id) const = 0;
    // The mode session running on the cable, if any.
    virtual std::optional<std::shared_ptr<ModeSession>> session(const std::string& id) const = 0;
    // Whether the control route refused the phone as not paired.
    virtual bool unpaired(const std::string& id) const = 0;
    // The decline the cable's last base-link run left, as its raw value ("link-off"...).
    virtual std::optional<std::string> decline(const std::string& id) const = 0;
    // The cable's name as the person sees it.
    virtual std::string name(const std::string& id) const = 0;
    // A Duzu session on the cable whose device cannot carry Files beside it.
    virtual bool flowWithoutFiles(const std::string& id) const = 0;
};

}  // namespace tandril
