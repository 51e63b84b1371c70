#include "CameraDiscovery.h"

#include "webcam/CameraContract.h"

namespace tandril::CameraDiscovery {

namespace {

bool isProductSource(const pipewire::GraphObject& node) {
    return node.prop("media.class") == "Video/Source" && node.prop("tandril.camera.role") == "source" &&
           CameraRoster::isTandrilDevice(node.prop("node.name"));
}

bool sameText(const std::string& a, const std::string& b) {
    const auto ua = Uuid::parse(a), ub = Uuid::parse(b);
    return ua && ub && *ua == *ub;
}

}  // namespace

std::variant<CameraSinkEndpoint, CameraDiscoveryFailure> findSink(const pipewire::PipeWireConnection& connection,
                                                                  const std::optional<std::string>& key) {
    const std::string wanted = CameraRoster::deviceUID(key).upper();
    const auto nodes = connection.objects(pipewire::nodeType);
    std::vector<pipewire::GraphObject> matches;
    for (const auto& node : nodes)
        if (node.prop("tandril.camera.role") == "source" && sameText(node.prop("node.name"), wanted))
            matches.push_back(node);
    if (matches.empty()) return CameraDiscoveryFailure::unavailable;
    if (matches.size() > 1) return CameraDiscoveryFailure::ambiguous;
    std::vector<std::uint32_t> sinks;
    for (const auto& node : nodes)
        if (node.prop("tandril.camera.role") == "sink" && sameText(node.prop("tandril.camera.device"), wanted))
            sinks.push_back(node.id);
    if (sinks.size() != 1) return CameraDiscoveryFailure::ambiguous;
    return CameraSinkEndpoint{matches.front().id, sinks.front()};
}

std::vector<std::uint32_t> tandrilDeviceIDs(const pipewire::PipeWireConnection& connection) {
    std::vector<std::uint32_t> ids;
    for (const auto& node : connection.objects(pipewire::nodeType))
        if (isProductSource(node)) ids.push_back(node.id);
    return ids;
}

bool isPresent(const pipewire::PipeWireConnection& connection) { return !tandrilDeviceIDs(connection).empty(); }

std::optional<int> viewers(const pipewire::PipeWireConnection& connection, std::uint32_t device) {
    const auto node = connection.object(device);
    if (!node || !isProductSource(*node)) return std::nullopt;
    int count = 0;
    for (const auto& link : connection.objects(pipewire::linkType))
        if (link.idProp("link.output.node") == device) ++count;
    return count;
}

std::optional<int> totalViewers(const pipewire::PipeWireConnection& connection) {
    const auto devices = tandrilDeviceIDs(connection);
    if (devices.empty()) return std::nullopt;
    int total = 0;
    for (const auto device : devices) total += viewers(connection, device).value_or(0);
    return total;
}

std::optional<int> programProcess(const pipewire::PipeWireConnection& connection) {
    for (const auto device : tandrilDeviceIDs(connection)) {
        const auto node = connection.object(device);
        const auto clientID = node ? node->idProp("client.id") : std::nullopt;
        const auto client = clientID ? connection.object(*clientID) : std::nullopt;
        // Set by the server from the socket's credentials, not by the client.
        const auto pid = client ? client->idProp("pipewire.sec.pid") : std::nullopt;
        if (pid && *pid > 0) return static_cast<int>(*pid);
    }
    return std::nullopt;
}

bool publishRoster(pipewire::PipeWireConnection& connection, const std::vector<CameraRosterEntry>& entries) {
    const auto text = CameraRoster::message(entries);
    if (!text) return false;
    for (const auto device : tandrilDeviceIDs(connection))
        if (connection.setMetadata(device, std::string(CameraContract::rosterMetadataKey), "Spa:String:JSON", *text))
            return true;
    return false;
}

}  // namespace tandril::CameraDiscovery
