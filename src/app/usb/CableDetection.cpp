// The detection side of the cable transport controller: the attach watch, detect runs and the
// device list they publish.
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

#include "app/usb/CableTransportController.h"

namespace tandril {

namespace {

constexpr std::size_t detectLimit = 4096;

bool isDeviceID(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::int64_t> integer(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

// A location outside the 32-bit range, or not a whole number, is left out rather than wrapped.
std::optional<std::uint32_t> location(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= UINT32_MAX) return static_cast<std::uint32_t>(u);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        auto i = value.get<std::int64_t>();
        if (i >= 0 && i <= static_cast<std::int64_t>(UINT32_MAX)) return static_cast<std::uint32_t>(i);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && d >= 0 && d <= static_cast<double>(UINT32_MAX) && std::floor(d) == d)
            return static_cast<std::uint32_t>(d);
    }
    return std::nullopt;
}

}  // namespace

CableTransportController::DetectReport CableTransportController::readDetectReport(const std::string& output,
                                                                                 bool tooLong, bool exitedCleanly) {
    DetectReport report;
    if (tooLong || output.size() > detectLimit) return report;
    auto document = nlohmann::json::parse(output, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return report;
    if (auto it = document.find("candidateCount"); it != document.end()) {
        if (auto value = integer(*it); value && *value >= 0 && *value <= 32) report.count = static_cast<int>(*value);
    }
    std::size_t entries = 0;
    bool allObjects = false;
    if (auto it = document.find("devices"); it != document.end() && it->is_array()) {
        allObjects = true;
        entries = it->size();
        for (const auto& entry : *it) {
            if (!entry.is_object()) {
                allObjects = false;
                continue;
            }
            auto id = entry.find("id");
            auto accessory = entry.find("accessory");
            if (id == entry.end() || !id->is_string() || !isDeviceID(id->get<std::string>())) continue;
            if (accessory == entry.end() || !accessory->is_boolean()) continue;
            USBDeviceCandidate candidate{id->get<std::string>(), accessory->get<bool>(), true, std::nullopt, std::nullopt};
            if (auto at = entry.find("location"); at != entry.end()) candidate.location = location(*at);
            if (auto model = entry.find("model"); model != entry.end() && model->is_string())
                candidate.model = USBDeviceCandidate::modelCode(model->get<std::string>());
            report.devices.push_back(std::move(candidate));
        }
    }
    auto version = document.find("version");
    const bool versionOK = version != document.end() && integer(*version) == 2;
    std::set<std::string> ids;
    for (const auto& device : report.devices) ids.insert(device.id);
    report.valid = exitedCleanly && versionOK && report.count &&
                   allObjects && entries == static_cast<std::size_t>(*report.count) &&
                   ids.size() == report.devices.size();
    return report;
}

void CableTransportController::watchUSB() {
    const int captured = generation_;
    std::weak_ptr<CableTransportController> weak = weak_from_this();
    monitor_ = monitors_(main_, [weak, captured] {
        if (auto self = weak.lock()) self->attachEvent(captured);
    });
    if (!monitor_) cableLog().error("USB attach notifications unavailable; using the safety re-check only");
    safetyInterval_ = monitor_ ? 60.0 : 10.0;
    safetyTimer_ = main_.every(safetyInterval_, [weak, captured] {
        auto self = weak.lock();
        if (!self || self->generation_ != captured) return;
        self->redeliver_ = true;
        self->requestDetect();
    }, 5.0);
    detect();
}

void CableTransportController::attachEvent(int captured) {
    if (generation_ != captured) return;
    const int ticket = ++detectTicket_;
    for (double delay : {0.5, 3.0}) {
        later(delay, [captured, ticket](CableTransportController& self) {
            if (self.generation_ == captured && self.detectTicket_ == ticket) self.requestDetect();
        });
    }
}

void CableTransportController::requestDetect() {
    if (!detector_) detect();
    else detectAgain_ = true;
}

void CableTransportController::detect() {
    if (detector_ || main_.clock().now() < nextDetection_ || authenticatedRoute_ == MacTransportPreference::cable) return;
    process::SpawnOptions options;
    options.executable = executable_;
    options.arguments = {"detect"};
    options.input = process::StandardInput::null;
    // Standard error has a pipe of its own, read and dropped, so only standard output is parsed.
    options.output = process::StandardOutput::pipeSeparate;
    const int captured = generation_;
    Process process;
    try {
        process = CableProcess::spawn(options);
    } catch (const process::ProcessError&) {
        detector_.reset();
        retryDetection(10);
        update("Could not check the cable. Rebuild the Mac app or restart the mode.");
        return;
    }
    detector_ = process;
    std::weak_ptr<CableProcess> weakProcess = process;
    later(3.0, [weakProcess](CableTransportController& self) {
        if (auto held = weakProcess.lock(); held && held->running()) terminateOwnedTransportProcess(held, self.main_);
    });
    std::weak_ptr<CableTransportController> weak = weak_from_this();
    Queue& main = main_;
    process::ChildProcess* child = &process->child();
    process->adoptThread(std::thread([child, weak, weakProcess, captured, &main] {
        // Bounded by the 3-second limit above: a hung tool is ended, which closes the pipe.
        auto output = child->readOutput(detectLimit, uptimeNow() + 10.0);
        auto status = child->wait(-1).value_or(process::ExitStatus{});
        auto report = readDetectReport(output.bytes, output.status == process::Output::Status::tooLong,
                                       output.status == process::Output::Status::complete && status.success());
        main.async([weak, weakProcess, captured, report = std::move(report)]() mutable {
            auto self = weak.lock();
            auto held = weakProcess.lock();
            if (self && held) self->detectResult(captured, held, std::move(report));
        });
    }));
}

void CableTransportController::detectResult(int captured, const Process& process, DetectReport report) {
    if (generation_ != captured || detector_ != process) return;
    retiring_.push_back(detector_);  // already ended; joined when pruned
    detector_.reset();
    pruneRetiring();
    const bool again = std::exchange(detectAgain_, false);
    const bool redeliver = std::exchange(redeliver_, false);
    if (!report.valid) {
        candidateCount_.reset();
        cableDetected_ = false;
        if (onCandidatesChanged) onCandidatesChanged(std::nullopt);
        devices_.clear();
        if (onDevicesChanged) onDevicesChanged(devices_);
        retryDetection(10);
        update("Cable detection failed. Check the cable and try restarting the mode.");
    } else {
        const int count = *report.count;
        if (redeliver || report.devices != devices_) {
            devices_ = report.devices;
            if (onDevicesChanged) onDevicesChanged(devices_);
        }
        bool targetPresent = false;
        if (targetID_) {
            for (const auto& device : report.devices)
                if (device.id == *targetID_) targetPresent = true;
            cableDetected_ = targetPresent;
        } else {
            cableDetected_ = count == 1;
        }
        if (candidateCount_ != count) {
            candidateCount_ = count;
            if (onCandidatesChanged) onCandidatesChanged(count);
        }
        const bool fresh = !bridge_ && !attemptedBridge_;
        if (count >= 2 && !targetID_) {
            update("Select an Android USB device before starting a mode.");
        } else if (targetID_ && !targetPresent) {
            update("Selected Android USB device is no longer connected.");
        } else if (authenticatedRoute_ == MacTransportPreference::wifi && count == 0) {
            update("Connected on Wi-Fi. Connect a cable for the next session.");
        } else if (authenticatedRoute_ == MacTransportPreference::wifi) {
            update("Cable detected for the next session. This session stays on Wi-Fi.");
        } else if (fresh && count == 0) {
            update(preference_ == MacTransportPreference::cable
                       ? "Connect and unlock Android, then approve USB accessory access if asked. File transfer mode is not required."
                       : "No supported cable detected. Wi-Fi is available; Auto will prefer a ready cable on Android.");
            launchBridgeIfReady();
        } else if (fresh) {
            update(mode_ != 0 ? "Cable detected. Preparing the encrypted connection\u2026"
                              : "USB device detected. Choose a mode and turn it on.");
            launchBridgeIfReady();
        }
    }
    if (again) detect();
}

void CableTransportController::retryDetection(double delay) {
    nextDetection_ = main_.clock().now() + delay;
    const int captured = generation_;
    later(delay + 0.1, [captured](CableTransportController& self) {
        if (self.generation_ == captured) self.requestDetect();
    });
}

void CableTransportController::stopWatching() {
    if (monitor_) monitor_->cancel();
    monitor_.reset();
    safetyTimer_.reset();
    ++detectTicket_;
    detectAgain_ = false;
    redeliver_ = false;
}

void CableTransportController::startDiscovery() {
    stop();
    mode_ = 0;
    preference_ = MacTransportPreference::cable;
    if (executableUsable()) watchUSB();
    else update("USB helper is unavailable in this build.");
}

}  // namespace tandril
