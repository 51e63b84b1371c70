#include "app/mic/PhoneMicListening.h"

#include "platform/common/Identifiers.h"
#include "platform/common/LoginSessions.h"

namespace tandril {

std::string PhoneMicListening::deviceUID() { return identifiers::developer(".pellion.microphone"); }

std::shared_ptr<PhoneMicListening> PhoneMicListening::create(pipewire::PipeWireConnection& connection, Queue& main,
                                                             std::function<void()> onChange) {
    auto listening =
        std::shared_ptr<PhoneMicListening>(new PhoneMicListening(connection, main, std::move(onChange)));
    std::weak_ptr<PhoneMicListening> weak = listening;
    // Runs on the connection's loop thread: only a hop to the main queue happens there.
    listening->listener_ = connection.addListener([weak, &main] {
        main.async([weak] {
            if (const auto self = weak.lock(); self && self->onChange_) self->onChange_();
        });
    });
    return listening;
}

PhoneMicListening::PhoneMicListening(pipewire::PipeWireConnection& connection, Queue& main,
                                     std::function<void()> onChange)
    : connection_(connection), main_(main), onChange_(std::move(onChange)) {}

PhoneMicListening::~PhoneMicListening() { connection_.removeListener(listener_); }

std::optional<std::uint32_t> PhoneMicListening::lookup(const pipewire::PipeWireConnection& connection) {
    const std::string uid = deviceUID();
    for (const auto& node : connection.objects(pipewire::nodeType))
        if (node.prop("node.name") == uid && node.prop("media.class") == "Audio/Source") return node.id;
    return std::nullopt;
}

bool PhoneMicListening::installed() const { return lookup(connection_).has_value(); }

bool PhoneMicListening::listening() const {
    const auto device = lookup(connection_);
    if (!device) return false;
    for (const auto& link : connection_.objects(pipewire::linkType)) {
        if (link.idProp("link.output.node") != *device) continue;
        // The sound server serves every session of the user: a recorder of another session sees
        // the node, but the phone's microphone is this session's, so it does not turn it on.
        const auto input = link.idProp("link.input.node");
        const auto node = input ? connection_.object(*input) : std::nullopt;
        const auto clientID = node ? node->idProp("client.id") : std::nullopt;
        const auto client = clientID ? connection_.object(*clientID) : std::nullopt;
        // Set by the server from the socket's credentials, not by the client.
        const auto pid = client ? client->idProp("pipewire.sec.pid") : std::nullopt;
        if (pid && *pid > 0 && !inThisLoginSession(static_cast<pid_t>(*pid))) continue;
        return true;
    }
    return false;
}

}  // namespace tandril
