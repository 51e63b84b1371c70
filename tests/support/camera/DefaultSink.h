#pragma once
#include <optional>

#include "app/camera/receive/CameraDiscovery.h"

namespace tandril::test {

// The sink of the camera program's default device once `connection` lists it; none after `seconds`.
std::optional<CameraSinkEndpoint> awaitDefaultSink(pipewire::PipeWireConnection& connection, double seconds = 30);

}  // namespace tandril::test
