#pragma once
#include <map>
#include <memory>
#include <optional>

#include "CameraDeviceSource.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "webcam/CameraRoster.h"

namespace tandril {

// The camera program's one provider: keeps the newest roster any of its devices received and
// publishes exactly the devices the roster's plan wants (the placeholder while no phone is listed).
// Called with the connection's lock held.
class CameraExtensionProvider {
public:
    CameraExtensionProvider(pipewire::PipeWireConnection& connection, CameraProducerAuthorization authorization)
        : connection_(connection), authorization_(std::move(authorization)) {}
    ~CameraExtensionProvider();

    // Reads the roster, adds and removes devices, and lets every device look at its links.
    void reconcile(double now);
    const std::optional<CameraRoster>& roster() const { return roster_; }

private:
    void readRoster();
    void attachLoopback(CameraDeviceSource& device);

    pipewire::PipeWireConnection& connection_;
    CameraProducerAuthorization authorization_;
    std::optional<CameraRoster> roster_;
    std::map<std::uint32_t, std::string> seen_;  // roster text per node, as last read
    std::map<Uuid, std::shared_ptr<CameraDeviceSource>> devices_;
};

}  // namespace tandril
