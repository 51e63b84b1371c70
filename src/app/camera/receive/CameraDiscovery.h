#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CameraSinkWriter.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "webcam/CameraRoster.h"

namespace tandril {

enum class CameraDiscoveryFailure { unavailable = 0, ambiguous = 1, invalidProperty = 2 };

// The virtual camera as any PipeWire client sees it: the camera program's source nodes (one per
// device, named by the device identifier), the sink node beside each, the links out of a source
// (its viewers) and the roster key of the session manager's "default" metadata. Keeps nothing:
// every call reads the connection's current view of the graph.
namespace CameraDiscovery {

// The device of a phone (or the placeholder without a key) and its one sink node.
std::variant<CameraSinkEndpoint, CameraDiscoveryFailure> findSink(const pipewire::PipeWireConnection& connection,
                                                                  const std::optional<std::string>& key);
std::vector<std::uint32_t> tandrilDeviceIDs(const pipewire::PipeWireConnection& connection);
bool isPresent(const pipewire::PipeWireConnection& connection);
// Camera apps reading the device: the links out of its source node; nothing when it is gone.
std::optional<int> viewers(const pipewire::PipeWireConnection& connection, std::uint32_t device);
// Nothing when no device of the product exists.
std::optional<int> totalViewers(const pipewire::PipeWireConnection& connection);
// The process publishing the camera's devices (the server's pid of their client), if any.
std::optional<int> programProcess(const pipewire::PipeWireConnection& connection);
// Writes the roster on the first product device that takes it.
bool publishRoster(pipewire::PipeWireConnection& connection, const std::vector<CameraRosterEntry>& entries);

}  // namespace CameraDiscovery
}  // namespace tandril
