#include "app/usb/CableBridgeOutputState.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cmath>
#include <vector>

#include "app/diagnostics/AppDiagnostics.h"
#include "platform/common/Identifiers.h"

namespace tandril {

namespace {

struct Row {
    std::string_view line;
    int priority;
    std::string_view sentence;
};

// The helper's failure lines, matched whole and case-sensitively.
constexpr Row failureRows[] = {
    {"QVUSB error accessory-not-open", 2, "Android USB accessory access could not be opened. Unlock Android, reconnect the cable, then restart the mode."},
    {"QVUSB error accessory-busy", 6, "Another Mac app has the Android USB connection. Close its Android USB or debugging connection, then restart Tandril. File transfer mode is not required."},
    {"QVUSB error accessory-access-denied", 6, "The system denied access to the Android USB connection. Close apps using Android USB, reconnect the cable, then restart Tandril. File transfer mode is not required."},
    {"QVUSB error android-not-answering", 4, "Tandril on Android isn't answering over the cable. Unplug the cable and plug it in again, then start the mode from your Mac."},
    {"QVUSB error android-ended", 4, "Android ended this cable session. Start the mode again when you're ready."},
    {"QVUSB error accessory-unavailable", 1, "Android did not become available as a USB accessory. Unlock Android, allow USB accessory access, then restart the mode."},
    {"QVUSB error accessory-unsupported", 3, "Android’s USB setting doesn’t let Tandril use the cable. Set USB to File transfer on Android, then start the mode again."},
    {"QVUSB error base-declined", 1, "Android didn’t take the cable link."},
    {"QVUSB error base-control-unavailable", 1, "The cable link couldn’t start on this Mac. Unplug the cable and plug it in again."},
    {"QVUSB error invalid-or-expired-route", 2, "The cable connection request expired or was invalid. Stop and restart the mode to create a fresh connection."},
    {"QVUSB error route-cancelled", 4, "Cable setup stopped before Android finished connecting. Start the mode again when you are ready."},
    {"QVUSB error route-expired", 4, "Android did not finish the cable connection request in time. Restart the mode and respond to the Android prompt."},
    {"QVUSB error route-read-failed", 4, "A USB read failed before Android connected. Check and reconnect the cable, then restart the mode."},
    {"QVUSB error route-incomplete", 4, "The USB connection request ended before it was complete. Stop USB on Android, then restart the mode."},
    {"QVUSB error route-framed-data", 4, "The cable received stream-shaped data before the new connection was ready. Stop USB on Android, reconnect the cable, then restart the mode."},
    {"QVUSB error route-unexpected-data", 4, "The cable received unexpected data before Android connected. Stop USB on Android, reconnect the cable, then restart the mode."},
    {"QVUSB error route-invalid-version", 4, "The USB connection request used an unsupported version. Update both Tandril apps, then reconnect the cable."},
    {"QVUSB error route-mode-mismatch", 4, "Android requested a different USB mode. Stop USB on Android, select the mode on your Mac, then restart it."},
    {"QVUSB error route-invalid-reserved", 4, "Android sent an invalid USB connection request. Stop USB on Android, reconnect the cable, then restart the mode."},
    {"QVUSB error route-invalid", 4, "Android sent an invalid USB connection request. Stop USB on Android, reconnect the cable, then restart the mode."},
    {"QVUSB error bootstrap-cancelled", 5, "Cable setup stopped before the fresh connection was confirmed. Start the mode again when you are ready."},
    {"QVUSB error bootstrap-expired", 5, "The fresh cable connection was not confirmed in time. Check that both apps are updated, then restart the mode."},
    {"QVUSB error bootstrap-read-failed", 5, "USB stopped responding during fresh connection setup. Stop USB on Android, then restart the mode."},
    {"QVUSB error bootstrap-write-failed", 5, "The cable connection setup could not finish sending. Stop USB on Android, then restart the mode."},
    {"QVUSB error bootstrap-version", 5, "The cable apps use incompatible connection versions. Update both apps, then restart the mode."},
    {"QVUSB error bootstrap-invalid", 5, "Android sent an invalid fresh cable connection request. Stop USB on Android, then restart the mode."},
    {"QVUSB error bootstrap-conflict", 5, "Conflicting cable connection requests were received. Stop USB on Android, then restart the mode."},
    {"QVUSB error bootstrap-discard-limit", 5, "Too much previous cable data remained to recover safely. Stop USB on Android, then restart the mode."},
    {"QVUSB error helper-hung", 7, "The cable connection stopped responding on this Mac. Start the mode again."},
    {"QVUSB error receiver-unavailable", 2, "The Mac receiver was unavailable for the cable connection. Stop and restart the mode."},
    {"QVUSB error files-consent-ended", 2, "Android file selection ended before the cable connection was ready. Restart Files and choose the file or save location on Android."},
    {"QVUSB error camera-consent-ended", 2, "Android camera permission or setup ended before the cable connection was ready. Restart Camera and allow access on Android."},
};

constexpr std::string_view expectedOneDevicePrefix = "QVUSB error expected-one-device found=";
constexpr Row expectedOneDevice = {"QVUSB error expected-one-device found=", 3, "Cable setup requires exactly one supported Android device. Reconnect only the device you want to use, then restart the mode."};

std::vector<std::string_view> splitSpaces(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        auto space = line.find(' ', at);
        if (space == std::string_view::npos) {
            fields.push_back(line.substr(at));
            return fields;
        }
        fields.push_back(line.substr(at, space - at));
        at = space + 1;
    }
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// "name=value" with the value in [low, high]; at most ten digits so nothing overflows.
std::optional<std::int64_t> field(std::string_view text, std::string_view name, std::int64_t low, std::int64_t high,
                                  bool signedValue = false) {
    if (text.size() <= name.size() || text.substr(0, name.size()) != name || text[name.size()] != '=') return std::nullopt;
    std::string_view value = text.substr(name.size() + 1);
    bool negative = false;
    if (signedValue && !value.empty() && value.front() == '-') {
        negative = true;
        value.remove_prefix(1);
    }
    if (!allDigits(value) || value.size() > 10) return std::nullopt;
    std::int64_t number = 0;
    for (char c : value) number = number * 10 + (c - '0');
    if (negative) number = -number;
    if (number < low || number > high) return std::nullopt;
    return number;
}

std::optional<std::int64_t> endpointField(std::string_view text) {
    auto value = field(text, "endpoint_result", -99, 0, true);
    if (!value || (*value != -99 && *value < -12)) return std::nullopt;
    return value;
}

std::optional<std::string> reasonField(std::string_view text, std::initializer_list<std::string_view> accepted) {
    constexpr std::string_view prefix = "reason=";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    auto reason = text.substr(prefix.size());
    for (auto candidate : accepted)
        if (candidate == reason) return std::string(reason);
    return std::nullopt;
}

const std::initializer_list<std::string_view> routeReasons = {
    "route-cancelled", "route-expired", "route-read-failed", "route-incomplete", "route-framed-data",
    "route-unexpected-data", "route-invalid-version", "route-mode-mismatch", "route-invalid-reserved", "route-invalid"};
const std::initializer_list<std::string_view> bootstrapReasons = {
    "bootstrap-cancelled", "bootstrap-expired", "bootstrap-read-failed", "bootstrap-write-failed",
    "bootstrap-version", "bootstrap-invalid", "bootstrap-conflict", "bootstrap-discard-limit"};


void logBoth(const std::string& message) {
    cableLog().notice(message);
}

}  // namespace

const Logger& cableLog() {
    static const Logger logger(identifiers::developer(".corvane"), "usb");
    return logger;
}

std::optional<CableRouteDiagnostic> CableRouteDiagnostic::parse(std::string_view line) {
    auto f = splitSpaces(line);
    if (f.size() != 12 || f[0] != "QVUSB" || f[1] != "diagnostic" || f[2] != "route-rejected") return std::nullopt;
    auto reason = reasonField(f[3], routeReasons);
    auto used = field(f[4], "used", 0, 8);
    auto buffered = field(f[5], "buffered", 0, 16384);
    auto endpoint = endpointField(f[6]);
    auto elapsed = field(f[7], "elapsed_ms", 0, 2147483647);
    auto stopping = field(f[8], "stopping", 0, 1);
    auto mode = field(f[9], "mode", 0, 5);
    auto magic = field(f[10], "magic", 0, 1);
    auto shape = field(f[11], "secure_frame_shape", 0, 1);
    if (!reason || !used || !buffered || !endpoint || !elapsed || !stopping || !mode || !magic || !shape)
        return std::nullopt;
    return CableRouteDiagnostic{*reason, *used, *buffered, *endpoint, *elapsed, *stopping, *mode, *magic, *shape};
}

std::string CableRouteDiagnostic::logMessage() const {
    return "Corvane USB route diagnostic reason=" + reason + " used=" + std::to_string(used) +
           " buffered=" + std::to_string(buffered) + " endpoint_result=" + std::to_string(endpointResult) +
           " elapsed_ms=" + std::to_string(elapsedMs) + " stopping=" + std::to_string(stopping) +
           " mode=" + std::to_string(mode) + " magic=" + std::to_string(magic) +
           " secure_frame_shape=" + std::to_string(secureFrameShape);
}

std::optional<CableBootstrapDiagnostic> CableBootstrapDiagnostic::parse(std::string_view line) {
    auto f = splitSpaces(line);
    if (f.size() != 9 || f[0] != "QVUSB" || f[1] != "diagnostic" || f[2] != "bootstrap-rejected") return std::nullopt;
    auto reason = reasonField(f[3], bootstrapReasons);
    auto discarded = field(f[4], "discarded", 0, 8388608);
    auto elapsed = field(f[5], "elapsed_ms", 0, 2147483647);
    auto phase = field(f[6], "phase", 1, 2);
    auto mode = field(f[7], "mode", 1, 5);
    auto endpoint = endpointField(f[8]);
    if (!reason || !discarded || !elapsed || !phase || !mode || !endpoint) return std::nullopt;
    return CableBootstrapDiagnostic{*reason, *discarded, *elapsed, *phase, *mode, *endpoint};
}

std::string CableBootstrapDiagnostic::logMessage() const {
    return "Corvane USB bootstrap diagnostic reason=" + reason + " discarded=" + std::to_string(discarded) +
           " elapsed_ms=" + std::to_string(elapsedMs) + " phase=" + std::to_string(phase) +
           " mode=" + std::to_string(mode) + " endpoint_result=" + std::to_string(endpointResult);
}

bool CableBootstrapDiagnostic::isReason(std::string_view reason) {
    for (auto candidate : bootstrapReasons)
        if (candidate == reason) return true;
    return false;
}

std::optional<CableBridgeOutputState::Failure> CableBridgeOutputState::failure(std::string_view line) {
    for (const auto& row : failureRows)
        if (row.line == line) return Failure{std::string(row.sentence), row.priority};
    if (line.starts_with(expectedOneDevicePrefix)) {
        auto count = line.substr(expectedOneDevicePrefix.size());
        // "1" is no failure; leading zeros still read as a number, so "01" is one device too.
        if (allDigits(count) && count.find_first_not_of('0') != std::string_view::npos &&
            count.substr(count.find_first_not_of('0')) == "1")
            return std::nullopt;
        if (allDigits(count)) return Failure{std::string(expectedOneDevice.sentence), expectedOneDevice.priority};
    }
    return std::nullopt;
}

SessionCause CableBridgeOutputState::causeForHelperLine(std::string_view line) {
    if (line == "QVUSB error accessory-no-reader") return SessionCause::cableNoReader;
    if (line == "QVUSB error android-ended" || line == "QVUSB error route-cancelled" ||
        line == "QVUSB error bootstrap-cancelled")
        return SessionCause::peerEnded;
    if (line == "QVUSB error route-expired") return SessionCause::androidNotAnswering;
    if (line == "QVUSB error receiver-unavailable") return SessionCause::macHelperFailed;
    if (line == "QVUSB error files-consent-ended" || line == "QVUSB error camera-consent-ended")
        return SessionCause::consentDeclined;
    if (line == "QVUSB error accessory-unsupported") return SessionCause::cableUsbMode;
    return SessionCause::cableFailed;
}

void CableBridgeOutputState::record(std::string_view line) {
    auto route = CableRouteDiagnostic::parse(line);
    auto bootstrap = CableBootstrapDiagnostic::parse(line);
    auto found = failure(line);
    const std::string text(line);

    std::lock_guard guard(lock_);
    constexpr std::string_view connected = "QVUSB connected mode=";
    constexpr std::string_view streamEnded = "QVUSB diagnostic stream-ended reason=";
    if (line.starts_with(connected) && allDigits(line.substr(connected.size()))) {
        tunnelConnected_ = true;
        logBoth("Tandril USB milestone connected");
        AppDiagnostics::record("usb", "connected");
    } else if (line == "QVUSB disconnected") {
        logBoth("Tandril USB milestone disconnected");
        AppDiagnostics::record("usb", "disconnected");
    } else if (line.starts_with(streamEnded) && line.size() <= 119) {
        bool plain = true;
        for (char c : line)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '=' && c != '-') plain = false;
        if (plain) {
            std::string shortened(line.substr(6));
            logBoth("Tandril USB " + shortened);
            AppDiagnostics::record("usb", shortened);
        }
    }
    if (!finished_ && !loggedRouteDiagnostic_ && route) {
        loggedRouteDiagnostic_ = true;
        logBoth(route->logMessage());
        AppDiagnostics::record("usb", route->logMessage());
    }
    if (!finished_ && !loggedRouteDiagnostic_ && bootstrap) {
        loggedRouteDiagnostic_ = true;
        logBoth(bootstrap->logMessage());
        AppDiagnostics::record("usb", bootstrap->logMessage());
    }
    if (found) {
        logBoth("Tandril USB helper " + text);
        AppDiagnostics::record("usb", text);
        if (!finished_ && found->priority >= failurePriority_) {
            failure_ = found->sentence;
            failurePriority_ = found->priority;
            failureCause_ = causeForHelperLine(line);
        }
    }
}

void CableBridgeOutputState::signalWakeLocked() {
    if (wakeFD_ < 0) return;
    const std::uint8_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wakeFD_, &one, 1);
}

void CableBridgeOutputState::attachWake(int fd) {
    std::lock_guard guard(lock_);
    wakeFD_ = fd;
}

void CableBridgeOutputState::detachWake() {
    std::lock_guard guard(lock_);
    wakeFD_ = -1;
}

void CableBridgeOutputState::attachOutput(int fd) {
    std::lock_guard guard(lock_);
    outputFD_ = fd;
}

void CableBridgeOutputState::detachOutput() {
    std::lock_guard guard(lock_);
    outputFD_ = -1;
}

bool CableBridgeOutputState::beginRead() {
    std::lock_guard guard(lock_);
    if (finished_) return false;
    reading_ = true;
    return true;
}

void CableBridgeOutputState::endRead() {
    std::lock_guard guard(lock_);
    reading_ = false;
}

bool CableBridgeOutputState::outputLeftLocked() const {
    if (reading_) return true;
    int pending = 0;
    return outputFD_ >= 0 && ::ioctl(outputFD_, FIONREAD, &pending) == 0 && pending > 0;
}

void CableBridgeOutputState::exited(double at) {
    std::lock_guard guard(lock_);
    if (!exitedAt_) exitedAt_ = at;
    signalWakeLocked();
}

void CableBridgeOutputState::readerFinished() {
    std::lock_guard guard(lock_);
    drained_ = true;
}

void CableBridgeOutputState::timeout() {
    std::lock_guard guard(lock_);
    timedOut_ = true;
}

void CableBridgeOutputState::bootstrapFailure() {
    std::lock_guard guard(lock_);
    bootstrapFailed_ = true;
}

void CableBridgeOutputState::cancel() {
    std::lock_guard guard(lock_);
    finished_ = true;
    signalWakeLocked();
}

bool CableBridgeOutputState::acceptsEvents() {
    std::lock_guard guard(lock_);
    return !finished_;
}

int CableBridgeOutputState::pollTimeoutMs(double now) {
    std::lock_guard guard(lock_);
    if (finished_) return 0;
    if (!exitedAt_) return -1;
    const double remaining = drainInterval - (now - *exitedAt_);
    if (remaining <= 0) return 0;
    return static_cast<int>(std::min(500.0, std::ceil(remaining * 1000.0 - 1e-9)));
}

bool CableBridgeOutputState::shouldStopReading(double now) {
    std::lock_guard guard(lock_);
    if (finished_) return true;
    if (!exitedAt_ || now - *exitedAt_ < drainInterval) return false;
    return now - *exitedAt_ >= drainLimit || !outputLeftLocked();
}

std::optional<std::string> CableBridgeOutputState::complete(int generation, const void* process, double now) {
    std::lock_guard guard(lock_);
    if (finished_ || generation != generation_ || process == nullptr || process != process_ || !exitedAt_) return std::nullopt;
    if (!drained_) {
        if (now - *exitedAt_ < drainInterval) return std::nullopt;
        // A reader kept from running past the drain time has not yet read the tool's last lines.
        if (now - *exitedAt_ < drainLimit && outputLeftLocked()) return std::nullopt;
    }
    finished_ = true;
    if (failure_) {
        completedCause_ = failureCause_;
        return failure_;
    }
    if (timedOut_) {
        completedCause_ = SessionCause::androidNotAnswering;
        return std::string("Cable setup timed out. Check Android USB access, then stop and restart the mode.");
    }
    if (bootstrapFailed_) {
        completedCause_ = SessionCause::cableFailed;
        return std::string("Cable setup could not send pairing data. Stop and restart the mode.");
    }
    if (tunnelConnected_) {
        completedCause_ = SessionCause::authFailed;
        return std::string("The cable connected, but the session ended before it was ready. Start the mode again.");
    }
    completedCause_ = SessionCause::cableFailed;
    return std::string("Cable bridge ended. Check Android USB access, then stop and restart the mode.");
}

SessionCause CableBridgeOutputState::completedCause() {
    std::lock_guard guard(lock_);
    return completedCause_;
}

}  // namespace tandril
