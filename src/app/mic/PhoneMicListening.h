#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/pipewire/PipeWireLink.h"

namespace tandril {

// Whether the virtual microphone is installed (its node is listed) and whether anything of this
// login session records from it (a link leaves its output port for a client of this session),
// read from the PipeWire graph of the app's link to its sound server, which outlives the server's
// restarts. Every graph change, and the loss and return of the server, calls `onChange` on the
// main queue. The server serves every login session of the user alike: a link from the node this
// session's program publishes to a recorder of another session is removed (the session manager
// does not make it again), so that recorder hears nothing of this session's phone.
class PhoneMicListening {
public:
    // The virtual microphone's node.name.
    static std::string deviceUID();

    // `log` hears each recorder of another login session turned away.
    static std::shared_ptr<PhoneMicListening> create(pipewire::PipeWireLink& link, Queue& main,
                                                     std::function<void()> onChange,
                                                     std::function<void(const std::string&)> log = {});
    ~PhoneMicListening();
    PhoneMicListening(const PhoneMicListening&) = delete;
    PhoneMicListening& operator=(const PhoneMicListening&) = delete;

    // A sound server answers the app, and the connections to one made so far.
    bool connected() const;
    int connections() const { return link_.connections(); }
    bool installed() const;
    bool listening() const;
    // The node's id, or nothing while it is not listed.
    static std::optional<std::uint32_t> lookup(const pipewire::PipeWireConnection& connection);
    // The login session of the process that records through `node` (made by `client`), empty when
    // it cannot be told: a native client's process is the one on the other end of its socket
    // (pipewire.sec.pid, which the server sets); a pulse client's socket is pipewire-pulse's own,
    // and its process is the one on the other end of its connection to pipewire-pulse that calls
    // itself what the client told (application.process.id, a pid in the client's own pid
    // namespace), else the session the client gave, as the node pipewire-pulse makes for it
    // records them (the client object it makes holds its own where the client named none).
    static std::string recorderSession(const pipewire::GraphObject* node, const pipewire::GraphObject* client);
    // Whether the recorder's properties name what recorderSession reads (its process, or the
    // session a pulse client gave): where they do and no session follows, it cannot be told.
    static bool recorderNamed(const pipewire::GraphObject* node, const pipewire::GraphObject* client);
    // Whether the recorder behind the input node of `link` belongs to this login session; a
    // recorder whose session cannot be told does not.
    static bool recordsForThisSession(const pipewire::PipeWireConnection& connection, const pipewire::GraphObject& link);

private:
    PhoneMicListening(pipewire::PipeWireLink& link, std::function<void()> onChange);
    void turnAway();

    pipewire::PipeWireLink& link_;
    std::function<void()> onChange_;
    std::function<void(const std::string&)> log_;
    std::size_t listener_ = 0;
    // Links asked to go, each asked once, by id and serial: the server hands a gone link's id to
    // later objects, and a link made again under it may come before the app looks again.
    std::set<std::pair<std::uint32_t, std::uint64_t>> turnedAway_;
};

}  // namespace tandril
