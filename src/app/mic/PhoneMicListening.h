#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace tandril {

// Whether the virtual microphone is installed (its node is listed) and whether anything of this
// login session records from it (a link leaves its output port for a client of this session),
// read from the PipeWire graph of the app's one connection. Every graph change calls `onChange`
// on the main queue.
class PhoneMicListening {
public:
    // The virtual microphone's node.name.
    static std::string deviceUID();

    static std::shared_ptr<PhoneMicListening> create(pipewire::PipeWireConnection& connection, Queue& main,
                                                     std::function<void()> onChange);
    ~PhoneMicListening();
    PhoneMicListening(const PhoneMicListening&) = delete;
    PhoneMicListening& operator=(const PhoneMicListening&) = delete;

    bool installed() const;
    bool listening() const;
    // The node's id, or nothing while it is not listed.
    static std::optional<std::uint32_t> lookup(const pipewire::PipeWireConnection& connection);

private:
    PhoneMicListening(pipewire::PipeWireConnection& connection, Queue& main, std::function<void()> onChange);

    pipewire::PipeWireConnection& connection_;
    Queue& main_;
    std::function<void()> onChange_;
    std::size_t listener_ = 0;
};

}  // namespace tandril
