#include "support/camera/DefaultSink.h"

#include "support/Wait.h"

namespace tandril::test {

std::optional<CameraSinkEndpoint> awaitDefaultSink(pipewire::PipeWireConnection& connection, double seconds) {
    std::optional<CameraSinkEndpoint> sink;
    waitUntil(
        [&] {
            const auto found = CameraDiscovery::findSink(connection, std::nullopt);
            if (const auto* endpoint = std::get_if<CameraSinkEndpoint>(&found)) sink = *endpoint;
            return sink.has_value();
        },
        seconds);
    return sink;
}

}  // namespace tandril::test
