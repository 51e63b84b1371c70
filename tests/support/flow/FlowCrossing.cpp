#include "support/flow/FlowCrossing.h"

#include "platform/crypto/Crypto.h"
#include "support/flow/FakeInput.h"

namespace tandril::test {

std::unique_ptr<FlowCrossing> FlowCrossing::start(const std::string& agent, std::string& whyNot) {
    std::unique_ptr<FlowCrossing> run(new FlowCrossing());
    run->server_ = XServer::start(XServer::Kind::xvfb, whyNot);
    if (!run->server_) {
        whyNot = "no X server: " + whyNot;
        return nullptr;
    }
    const Bytes secret = crypto::randomBytes(32);
    process::SpawnOptions options;
    options.executable = agent;
    options.arguments = {"--secret-stdin", "--edge", "right"};
    options.environment.set = {{"DISPLAY", run->display()},
                               {"CORVANE_PORT", "0"},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandril-bench-bus"}};
    run->helper_ = process::ChildProcess::spawn(options);
    run->helper_->writeInputAndClose(secret);
    std::uint16_t port = 0;
    while (auto line = run->helper_->readLine(uptimeNow() + 30)) {
        if (line->starts_with("QVFLOW listening port=")) {
            port = static_cast<std::uint16_t>(std::stoi(line->substr(22)));
            break;
        }
    }
    run->device_ = port ? FlowDevice::connect(port, secret) : nullptr;
    if (!run->device_ || !run->device_->send(FlowDevice::hello(false))) {
        whyNot = "the helper did not take the device";
        return nullptr;
    }
    FakeInput input(run->display());
    input.noAcceleration();
    bool entered = false;
    for (int attempt = 0; attempt < 8 && !entered; ++attempt) {
        input.moveTo(1200, 300);
        for (int x = 1260; x < 1280 && !entered; x += 2) input.moveTo(x, 300);
        entered = run->device_->awaitOpcode(0x05, 1.0).has_value();
    }
    if (!entered) {
        whyNot = "the pointer did not cross";
        return nullptr;
    }
    while (run->device_->awaitOpcode(0x01, 0.5)) {
    }
    return run;
}

}  // namespace tandril::test
