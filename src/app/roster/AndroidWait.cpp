#include "app/roster/AndroidWait.h"

#include <QChar>

#include <map>
#include <tuple>

#include "platform/common/Utf8.h"

namespace tandril {

namespace {

using Phase = AndroidWait::Phase;

struct Known {
    Phase phase;
    std::string_view action;
    std::optional<std::string_view> detail;
};

const std::map<std::string, Known, std::less<>>& known() {
    static const std::map<std::string, Known, std::less<>> table{
        {"Allow screen sharing on Android to start Mirror.", {Phase::waiting, "Allow", "Tap Start now to share its screen"}},
        {"Cable ready. Unlock Android and tap Start now when it asks to share (within 2 minutes).",
         {Phase::waiting, "Allow", "Unlock it and tap Start now"}},
        {"Tap Mirror again on Android to continue.", {Phase::waiting, "Tap Mirror again", std::nullopt}},
        {"Turn on Tandril Input in Android Accessibility settings, then start Duzu again.",
         {Phase::waiting, "Turn on Tandril Input", "In Accessibility settings, then start Duzu again"}},
        {"Waiting for Android. Open Tandril on Android, and turn on Tandril Input if Android turned it off.",
         {Phase::waiting, "Open Tandril", "Turn on Tandril Input if it\u2019s off"}},
        {"Android is locked. Unlock it on Android to resume Mirror.",
         {Phase::waiting, "Unlock <device>", "Mirror resumes when it\u2019s unlocked"}},
        {"Choose a file on Android (up to 2 minutes).", {Phase::waiting, "Choose a file", std::nullopt}},
        {"Choose where to save on Android (up to 2 minutes).", {Phase::waiting, "Choose where to save", std::nullopt}},
        {"Screen sharing was not allowed. Start Mirror from your Mac to try again.",
         {Phase::declined, "Not allowed", std::nullopt}},
        {"File request cancelled on Android.", {Phase::declined, "Cancelled", std::nullopt}},
    };
    return table;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// White space and line breaks trimmed at both ends, as Unicode counts them.
std::string trimmed(std::string_view text) {
    const std::u32string scalars = decodeUtf8Replacing(text);
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && QChar::isSpace(scalars[first])) ++first;
    while (last > first && QChar::isSpace(scalars[last - 1])) --last;
    if (first == 0 && last == scalars.size() && validUtf8(text)) return std::string(text);
    return encodeUtf8(std::u32string_view(scalars).substr(first, last - first));
}

}  // namespace

std::string AndroidWait::title(std::string_view device) const {
    if (action.find(devicePlaceholder) != std::string::npos) return replaceAll(action, devicePlaceholder, device);
    return action + " on " + std::string(device);
}

std::optional<AndroidWait> AndroidWait::match(std::string_view text, bool needsConsent) {
    const std::string words = trimmed(text);
    if (const auto found = known().find(words); found != known().end()) {
        const Known& entry = found->second;
        return AndroidWait{entry.phase, std::string(entry.action),
                           entry.detail ? std::optional<std::string>(std::string(*entry.detail)) : std::nullopt, words};
    }
    if (needsConsent && !words.empty()) return AndroidWait{Phase::waiting, "Continue", words, words};
    return std::nullopt;
}

std::optional<AndroidWait> AndroidWait::forCause(SessionCause cause, std::string_view words) {
    const auto row = cause.row();
    if (!row.mac.step || row.mac.device != StepDevice::android) return std::nullopt;
    std::string action = replaceAll(*row.mac.step, "{phone}", devicePlaceholder);
    action = replaceAll(std::move(action), "{mode}", "");
    if (action.find(devicePlaceholder) == std::string::npos) action += " on <device>";
    return AndroidWait{Phase::waiting, std::move(action), std::nullopt, std::string(words)};
}

void AndroidWaitLine::status(std::string_view state, const std::string& text, std::optional<SessionCause> statusCause) {
    if (state == "needs-consent") {
        message = text.empty() ? waitingText : text;
        awaiting = message;
        cause = statusCause;
    } else if (state == "starting") {
        message = text.empty() ? waitingText : text;
        awaiting.reset();
        cause.reset();
    } else if (state == "connected") {
        if (awaiting && message == *awaiting) message = text.empty() ? "Connected" : text;
        awaiting.reset();
        cause.reset();
    }
}

void AndroidWaitLine::helper(const std::string& text) {
    if (!awaiting) message = text;
}

namespace AndroidWaitDevice {

lumo::LumoWaitingDevice glyph(AndroidDeviceKind kind) {
    switch (kind) {
        case AndroidDeviceKind::foldable: return lumo::LumoWaitingDevice::foldable;
        case AndroidDeviceKind::tablet: return lumo::LumoWaitingDevice::tablet;
        case AndroidDeviceKind::phone: break;
    }
    return lumo::LumoWaitingDevice::phone;
}

lumo::LumoSymbolName symbol(AndroidDeviceKind kind) {
    switch (kind) {
        case AndroidDeviceKind::foldable: return lumo::LumoSymbolName::objectFoldable;
        case AndroidDeviceKind::tablet: return lumo::LumoSymbolName::objectTablet;
        case AndroidDeviceKind::phone: break;
    }
    return lumo::LumoSymbolName::objectPhone;
}

}  // namespace AndroidWaitDevice
}  // namespace tandril
