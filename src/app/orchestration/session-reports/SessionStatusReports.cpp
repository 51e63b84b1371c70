// A phone's status reports of its side of a session: consent waits, ends and the Duzu sound.
#include "app/orchestration/session-reports/SessionStatusReports.h"

#include "app/facts/CableFacts.h"
#include "app/orchestration/SessionLedger.h"
#include "app/facts/ModeOperations.h"
#include "app/roster/AndroidWait.h"
#include "app/sessions/ModeSession.h"
#include "app/sessions/ModeSwitcher.h"
#include "app/sessions/SessionOutcome.h"
#include "platform/common/JsonFields.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

// Phone text for display: every control character removed, at most 180 scalars kept.
std::string filteredText(const nlohmann::json& value, const char* key) {
    const std::string* found = jsonString(value, key);
    if (!found) return {};
    std::u32string kept;
    for (const char32_t c : decodeUtf8Replacing(*found)) {
        if (isControlCharacter(c)) continue;
        kept.push_back(c);
        if (kept.size() == 180) break;
    }
    return encodeUtf8(kept);
}

bool names(const nlohmann::json& value, const std::shared_ptr<ModeSession>& session) {
    const auto found = value.find("sessionId");
    return session && found != value.end() && found->is_string() && *found == session->id();
}

}  // namespace

SessionStatusReports::SessionStatusReports(Services services) : services_(std::move(services)) {}

void SessionStatusReports::record(const std::string& category, const std::string& message) const {
    if (services_.record) services_.record(category, message);
}

void SessionStatusReports::receive(const std::string& device, const nlohmann::json& value, bool cable) {
    requireMainQueue(services_.main);
    const std::string* state = jsonString(value, "state");
    if (!state) return;
    const std::string text = filteredText(value, "message");
    if (cable) return cableMirror(device, value, *state, text);
    if (services_.flowSound && names(value, services_.flowSound(device))) return flowSound(device, *state, text);
    if (const auto session = services_.sessions.session(device); names(value, session))
        wifiSession(device, session, value, *state, text);
}

void SessionStatusReports::cableMirror(const std::string& device, const nlohmann::json& value,
                                       const std::string& state, const std::string& text) {
    std::optional<std::int64_t> mode;
    if (const auto m = value.find("mode"); m != value.end()) mode = sessionjson::int64(*m);
    if (mode != 1) return;
    std::shared_ptr<ModeSession> session;
    for (const auto& id : services_.cables.listed()) {
        const auto running = services_.sessions.session("usb:" + id);
        if (running && running->mode() == BridgeMode::mirror && services_.cables.owner(id) == device) {
            session = running;
            break;
        }
    }
    if (!session) return;
    if (state == "needs-consent") {
        record("usb-request", "android waits for screen-sharing approval");
        if (session->onState) session->onState(text.empty() ? "Allow screen sharing on Android to start Mirror." : text, false);
    } else if (state == "error" || state == "stopped") {
        const SessionCause ended = SessionOutcomeWire::statusCause(value).value_or(SessionCause::consentDeclined);
        record("usb-request", "android ended Mirror consent cause=" + std::string(ended.rawValue()));
        session->peerEnded(ended);
    }
}

void SessionStatusReports::flowSound(const std::string& device, const std::string& state, const std::string& text) {
    record("flow", "wifi sound " + state);
    if (state == "error" || state == "stopped") {
        const auto reason = state == "error" ? CompanionEnd::Reason::androidError : CompanionEnd::Reason::androidStopped;
        const auto duzu = services_.sessions.session(device);
        const bool hostRunning = duzu && duzu->mode() == BridgeMode::flow && !duzu->ending();
        if (const auto notice = CompanionEnd::flowSoundNotice(reason, hostRunning, text); notice && services_.soundNotice)
            services_.soundNotice(device, *notice);
        if (services_.stopSound) services_.stopSound(device, reason);
        return;
    }
    if (!services_.line) return;
    services_.line(device, [&](AndroidWaitLine& line) {
        if (state == "needs-consent")
            line.awaiting = text.empty() ? "Allow screen sharing on your phone to hear it on your Mac." : text;
        else line.awaiting.reset();
    });
}

void SessionStatusReports::wifiSession(const std::string& device, const std::shared_ptr<ModeSession>& session,
                                       const nlohmann::json& value, const std::string& state,
                                       const std::string& text) {
    if (state == "stopped" || state == "error") {
        const bool handOver = services_.handOverAsked && services_.handOverAsked(device);
        if (!ModeSwitcher::androidStatusEndsRoute(state, session->stopRequested(), handOver)) return;
        session->peerEnded(SessionOutcomeWire::statusCause(value).value_or(SessionCause::peerEnded));
        services_.modes.disable(device, SessionCause::peerEnded);
        if (services_.line)
            services_.line(device, [](AndroidWaitLine& line) {
                line.message = "Ready";
                line.awaiting.reset();
            });
        return;
    }
    if (state != "needs-consent" && state != "starting" && state != "connected") return;
    const auto cause = SessionOutcomeWire::statusCause(value);
    if (services_.line) services_.line(device, [&](AndroidWaitLine& line) { line.status(state, text, cause); });
}

}  // namespace tandril
