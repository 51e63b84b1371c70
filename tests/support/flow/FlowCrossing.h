#pragma once
#include <memory>
#include <string>

#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/flow/FlowDevice.h"

namespace tandril::test {

// The Duzu helper on a private Xvfb with the device's side connected and the desktop pointer
// already across the right edge onto the device, the packets of the crossing read: where the
// flow benchmarks start timing.
class FlowCrossing {
public:
    // `agent` is the built glide-agent. None, with `whyNot` set, when a step fails.
    static std::unique_ptr<FlowCrossing> start(const std::string& agent, std::string& whyNot);
    FlowCrossing(const FlowCrossing&) = delete;
    FlowCrossing& operator=(const FlowCrossing&) = delete;

    // ":N"
    const std::string& display() const { return server_->display(); }
    FlowDevice& device() { return *device_; }

private:
    FlowCrossing() = default;
    std::unique_ptr<XServer> server_;
    TempHome home_;
    std::unique_ptr<process::ChildProcess> helper_;
    std::unique_ptr<FlowDevice> device_;
};

}  // namespace tandril::test
