#include "app/mic/PhoneMicListening.h"

#include "platform/common/Identifiers.h"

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
    for (const auto& link : connection_.objects(pipewire::linkType))
        if (link.idProp("link.output.node") == *device) return true;
    return false;
}

}  // namespace tandril
