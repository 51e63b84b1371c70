#pragma once
// A started extend helper joined by the device double as a phone joins it: the helper's
// "listening" line gives the port, the device connects, completes the lane handshake and asks for
// its display, and the helper's "display-config" line says the display is set up. Each of the
// helper's lines may take 30 s. Header only; the caller keeps reading the helper's lines after.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
#include "support/extend/ExtendDevice.h"

namespace tandril::test {

// The helper's next line that starts with `prefix`, skipping the others.
inline std::optional<std::string> helperLine(process::ChildProcess& helper, const std::string& prefix) {
    while (auto line = helper.readLine(uptimeNow() + 30))
        if (line->starts_with(prefix)) return line;
    return std::nullopt;
}

// The device joined and its display set up, or nothing with `whyNot` said.
inline std::unique_ptr<ExtendDevice> joinExtendHelper(process::ChildProcess& helper, ByteView secret,
                                                      const std::string& request, std::string& whyNot) {
    const std::string listening = "QVEXTEND listening port=";
    const auto line = helperLine(helper, listening);
    if (!line) {
        whyNot = "the helper did not listen";
        return nullptr;
    }
    auto device = std::make_unique<ExtendDevice>(secret, static_cast<std::uint16_t>(std::stoi(line->substr(listening.size()))));
    if (!device->handshake(uptimeNow() + 10) || !device->sendRequest(request) || !helperLine(helper, "QVEXTEND display-config ")) {
        whyNot = "the device's display was not set up";
        return nullptr;
    }
    return device;
}

}  // namespace tandril::test
