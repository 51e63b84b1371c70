#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/BridgeMode.h"

namespace tandril {

class ControlChannel;
class ModeSession;

// What the rest of the app may know of the cables without seeing who keeps them: the cables the
// tool lists, the selected cable, whether Files may use it now, whether the request listeners hold
// a cable, and per cabled device (by its id) whether it is listed and present, its status and its
// mode's title, proven owner, secure control route (and every cable's open control channel), mode
// session, whether a mode may start on it now, base link (running, wanted), pairing and decline
// marks, the name a person sees, whether its Duzu session leaves no room for Files or offers a
// camera lane, and whether a Files transfer holds it. Read only; main queue only.
class CableFacts {
public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;
    // A cable's secure control route.
    struct Control {
        ChannelPtr channel;
        bool admitted = false;  // the channel's file-manager admission holds
    };
    // What a cable's status says of its files, its chosen mode, its start and its stop, and the
    // error its last run ended with.
    struct Status {
        bool fileManagerSupported = false;
        bool stopping = false;
        BridgeMode mode = BridgeMode::display;
        bool enabled = false;
        bool connected = false;
        std::optional<std::string> error;
    };

    virtual ~CableFacts() = default;

    // Every cable the tool lists, attached or not, in the order it found them.
    virtual std::vector<std::string> listed() const = 0;
    // The selected cable, if any, and whether a Files transfer may take it now.
    virtual std::optional<std::string> selected() const = 0;
    virtual bool filesAvailable() const = 0;
    // Whether the cable tool lists the device, and whether it sees it attached.
    virtual bool listed(const std::string& id) const = 0;
    virtual bool present(const std::string& id) const = 0;
    virtual Status status(const std::string& id) const = 0;
    // The title of the mode the cable's status names ("Mirror"...).
    virtual std::string modeTitle(const std::string& id) const = 0;
    // The phone the cable is proven to belong to, if any.
    virtual std::optional<std::string> owner(const std::string& id) const = 0;
    // The cable session's secure control route, while it has one.
    virtual std::optional<Control> control(const std::string& id) const = 0;
    // The cables' open secure control channels, by cable id.
    virtual std::map<std::string, ChannelPtr> controlChannels() const = 0;
    // The mode session running on the cable, if any.
    virtual std::optional<std::shared_ptr<ModeSession>> session(const std::string& id) const = 0;
    // Whether a mode may start on the cable now: attached, awake, no session and nothing else
    // holding it.
    virtual bool mediaCanStart(const std::string& id) const = 0;
    // Whether a base-link run holds the cable, and whether the cable's rules want one there now.
    virtual bool baseLink(const std::string& id) const = 0;
    virtual bool baseWanted(const std::string& id) const = 0;
    // Whether the control route refused the phone as not paired.
    virtual bool unpaired(const std::string& id) const = 0;
    // The decline the cable's last base-link run left, as its raw value ("link-off"...).
    virtual std::optional<std::string> decline(const std::string& id) const = 0;
    // The cable's name as the person sees it.
    virtual std::string name(const std::string& id) const = 0;
    // A Duzu session on the cable whose device cannot carry Files beside it.
    virtual bool flowWithoutFiles(const std::string& id) const = 0;
    // Whether the phone's features over the cable carry a camera lane.
    virtual bool cameraLane(const std::string& id) const = 0;
    // Whether a Files transfer holds the cable now.
    virtual bool filesBusy(const std::string& id) const = 0;
    // The request listeners hold no cable: no current run and no hand-over.
    virtual bool listenersIdle() const = 0;
};

}  // namespace tandril
