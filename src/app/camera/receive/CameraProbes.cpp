#include "CameraProbes.h"

#include <algorithm>

#include "CameraDiscovery.h"

namespace tandril::CameraProbes {

int presentStatus() {
    const auto connection = pipewire::PipeWireConnection::connect("Tandril camera probe");
    return connection && CameraDiscovery::isPresent(*connection) ? 0 : 1;
}

int viewersStatus() {
    const auto connection = pipewire::PipeWireConnection::connect("Tandril camera probe");
    const auto total = connection ? CameraDiscovery::totalViewers(*connection) : std::nullopt;
    return total ? std::clamp(*total, 0, 254) : 255;
}

}  // namespace tandril::CameraProbes
