#include "session-causes/SessionCause.h"

#include <utility>

namespace tandril {

namespace {

struct TableRow {
    std::string_view wire;
    CauseKind kind;
    std::array<std::string_view, 4> mac;      // sentence, step, device, action
    std::array<std::string_view, 4> android;  // sentence, step, device, action
};

// The cause table, in declaration order of SessionCause::Case.
constexpr std::array<TableRow, SessionCause::count> kTable{{
    {"stopped-on-mac", CauseKind::person,
     {"{mode} stopped.", "-", "-", "none"},
     {"{mode} stopped on your Mac.", "-", "-", "none"}},
    {"stopped-on-android", CauseKind::person,
     {"{mode} stopped on {phone}.", "-", "-", "none"},
     {"{mode} stopped.", "-", "-", "none"}},
    {"already-on", CauseKind::answer,
     {"{mode} is already on.", "-", "-", "none"},
     {"{mode} is already on.", "-", "-", "none"}},
    {"mac-asleep", CauseKind::system,
     {"{mode} stopped while your Mac slept.", "Turn {mode} on again", "mac", "retry"},
     {"Your Mac went to sleep, so {mode} stopped.", "Wake your Mac, then try again", "mac", "elsewhere"}},
    {"android-locked", CauseKind::system,
     {"{phone} is locked, so {mode} can’t start.", "Unlock {phone}, then try again", "android", "elsewhere"},
     {"{mode} needs this device unlocked.", "Unlock this device, then try again", "android", "retry"}},
    {"peer-ended", CauseKind::peer,
     {"{phone} ended {mode}.", "Turn {mode} on again", "mac", "retry"},
     {"Your Mac ended {mode}.", "Try again", "android", "retry"}},
    {"android-app-stopped", CauseKind::peer,
     {"Tandril stopped on {phone}, so {mode} ended.", "Open Tandril on {phone}", "android", "elsewhere"},
     {"Tandril stopped on this device, so {mode} ended.", "Try again", "android", "retry"}},
    {"mac-quit", CauseKind::peer,
     {"{mode} ended because Tandril quit on this Mac.", "Turn {mode} on again", "mac", "retry"},
     {"Tandril quit on your Mac, so {mode} ended.", "Open Tandril on your Mac", "mac", "elsewhere"}},
    {"wifi-lost", CauseKind::transport,
     {"Lost the Wi‑Fi connection to {phone}.", "Try again, or plug in the cable", "mac", "retry"},
     {"Lost the Wi‑Fi connection to your Mac.", "Try again, or plug in the cable", "android", "retry"}},
    {"cable-unplugged", CauseKind::transport,
     {"The cable to {phone} was unplugged.", "Plug it in, or connect {phone} to the same Wi‑Fi as this Mac", "android", "elsewhere"},
     {"The cable to your Mac was unplugged.", "Plug in the cable, or join your Mac’s Wi‑Fi", "android", "wifi-settings"}},
    {"continued-over-wifi", CauseKind::answer,
     {"{mode} continued over Wi‑Fi.", "-", "-", "none"},
     {"{mode} continued over Wi‑Fi.", "-", "-", "none"}},
    {"wifi-needs-share", CauseKind::transport,
     {"{mode} can’t continue over Wi‑Fi yet.", "Allow screen sharing on {phone} to continue over Wi‑Fi", "android", "elsewhere"},
     {"{mode} needs screen sharing to continue over Wi‑Fi.", "Allow screen sharing, then try again", "android", "retry"}},
    {"usb-mode-changed", CauseKind::transport,
     {"The USB mode on {phone} changed, so {mode} stopped.", "Unplug the cable and plug it in again", "mac", "inform"},
     {"The USB mode changed, so {mode} stopped.", "Unplug the cable and plug it in again", "android", "inform"}},
    {"link-not-answering", CauseKind::failed,
     {"Can’t reach {phone} over Wi‑Fi.", "Open Tandril on {phone}, or plug in the cable", "android", "elsewhere"},
     {"Your Mac can’t reach this device over Wi‑Fi.", "Try again, or plug in the cable", "android", "retry"}},
    {"android-not-answering", CauseKind::failed,
     {"{phone} didn’t answer the {mode} request.", "Open Tandril on {phone}", "android", "elsewhere"},
     {"Your Mac’s {mode} request wasn’t answered here.", "Try again", "android", "retry"}},
    {"media-connect-failed", CauseKind::failed,
     {"{phone} couldn’t connect {mode} over Wi‑Fi.", "Try again, or plug in the cable", "mac", "retry"},
     {"Couldn’t reach your Mac for {mode} over Wi‑Fi.", "Try again, or use the cable", "android", "retry"}},
    {"auth-failed", CauseKind::failed,
     {"The secure {mode} connection didn’t finish.", "Try again", "mac", "retry"},
     {"The secure {mode} connection didn’t finish.", "Try again", "android", "retry"}},
    {"mac-helper-failed", CauseKind::failed,
     {"Your Mac couldn’t start {mode}.", "Try again", "mac", "retry"},
     {"Your Mac couldn’t start {mode}.", "Try again on your Mac", "mac", "elsewhere"}},
    {"mac-helper-hung", CauseKind::failed,
     {"{mode} stopped responding on this Mac.", "Turn {mode} on again", "mac", "retry"},
     {"{mode} stopped responding on your Mac.", "Try again on your Mac", "mac", "elsewhere"}},
    {"mac-helper-crashed", CauseKind::failed,
     {"{mode} quit unexpectedly on this Mac.", "Turn {mode} on again", "mac", "retry"},
     {"{mode} quit unexpectedly on your Mac.", "Try again on your Mac", "mac", "elsewhere"}},
    {"screen-recording", CauseKind::failed,
     {"Tandril needs Screen Recording for {mode}.", "Allow Screen Recording", "mac", "screen-recording"},
     {"Your Mac needs Screen Recording for {mode}.", "Allow Screen Recording on your Mac", "mac", "elsewhere"}},
    {"accessibility", CauseKind::failed,
     {"Tandril needs Accessibility for {mode}.", "Allow Accessibility", "mac", "accessibility"},
     {"Your Mac needs Accessibility for {mode}.", "Allow Accessibility on your Mac", "mac", "elsewhere"}},
    {"android-input-off", CauseKind::failed,
     {"Tandril Input is off on {phone}.", "Turn on Tandril Input on {phone}", "android", "elsewhere"},
     {"Tandril Input is off.", "Turn on Tandril Input", "android", "android-input"}},
    {"consent-declined", CauseKind::failed,
     {"Screen sharing for {mode} was declined on {phone}.", "Allow screen sharing on {phone}", "android", "elsewhere"},
     {"Screen sharing for {mode} was declined.", "Try again and allow screen sharing", "android", "retry"}},
    {"consent-not-given", CauseKind::failed,
     {"{phone} didn’t approve screen sharing for {mode}.", "Approve screen sharing on {phone}", "android", "elsewhere"},
     {"Screen sharing for {mode} wasn’t approved.", "Try again and approve screen sharing", "android", "retry"}},
    {"capture-failed", CauseKind::failed,
     {"Screen capture for {mode} failed.", "Turn {mode} on again", "mac", "retry"},
     {"Screen capture for {mode} failed.", "Try again", "android", "retry"}},
    {"decoder-failed", CauseKind::failed,
     {"The {mode} video couldn’t be decoded.", "Turn {mode} on again", "mac", "retry"},
     {"The {mode} video couldn’t be decoded.", "Try again", "android", "retry"}},
    {"display-failed", CauseKind::failed,
     {"The External Display didn’t connect.", "Review the display settings", "mac", "display-settings"},
     {"Your Mac’s External Display didn’t connect.", "Review the display settings on your Mac", "mac", "elsewhere"}},
    {"display-unavailable", CauseKind::failed,
     {"{mode} isn’t available on this Mac right now.", "Try again", "mac", "retry"},
     {"{mode} isn’t available on your Mac right now.", "Try again", "android", "retry"}},
    {"device-busy", CauseKind::failed,
     {"Your Mac is already using {phone}.", "Stop its current mode first", "mac", "inform"},
     {"Your Mac is already using this device.", "Stop it on your Mac first", "mac", "elsewhere"}},
    {"still-starting", CauseKind::failed,
     {"{mode} is still starting or stopping for {phone}.", "Wait a moment, then try again", "mac", "retry"},
     {"{mode} is still starting or stopping.", "Wait a moment, then try again", "android", "retry"}},
    {"cable-in-use", CauseKind::failed,
     {"The cable to {phone} is busy with a file transfer.", "Wait for the transfer to finish", "mac", "inform"},
     {"The cable to your Mac is busy with a file transfer.", "Wait for the transfer to finish on your Mac", "mac", "elsewhere"}},
    {"camera-needs-wifi", CauseKind::failed,
     {"{phone} is using the cable for its camera, so {mode} needs Wi‑Fi.", "Connect {phone} to this Mac’s Wi‑Fi to run both", "android", "elsewhere"},
     {"The cable is busy with the camera, so {mode} needs Wi‑Fi.", "Connect over Wi‑Fi", "android", "connect"}},
    {"camera-off", CauseKind::failed,
     {"Camera is off for {phone}.", "Turn on Camera for {phone}", "mac", "device-settings"},
     {"Camera is off on this device.", "Turn on Camera on your Mac", "mac", "elsewhere"}},
    {"remote-elsewhere", CauseKind::failed,
     {"Another device is using this Mac’s pointer, so {mode} can’t start.", "Stop the other session first", "mac", "inform"},
     {"Another device is using your Mac’s pointer, so {mode} can’t start.", "Stop the other session on your Mac first", "mac", "elsewhere"}},
    {"unreachable", CauseKind::failed,
     {"Your Mac can’t reach {phone} right now.", "Open Tandril on {phone}", "android", "elsewhere"},
     {"Your Mac can’t reach this device right now.", "Reconnect, then try again", "android", "retry"}},
    {"untrusted-cable", CauseKind::failed,
     {"External Display starts from this Mac once for this cable.", "Turn External Display on here", "mac", "retry"},
     {"Your Mac needs to start External Display once for this cable.", "Start it once on your Mac", "mac", "elsewhere"}},
    {"cable-no-reader", CauseKind::failed,
     {"{phone} isn’t listening on the cable.", "Open Tandril on {phone}", "android", "elsewhere"},
     {"Your Mac couldn’t reach Tandril over the cable.", "Unplug the cable and plug it in again", "android", "inform"}},
    {"cable-failed", CauseKind::failed,
     {"The cable connection to {phone} failed.", "Unplug the cable, plug it in, then try again", "mac", "retry"},
     {"The cable connection to your Mac failed.", "Unplug the cable, plug it in, then try again", "android", "retry"}},
    {"cable-needs-android-11", CauseKind::failed,
     {"{phone} needs Android 11 or later for the cable.", "Use Wi‑Fi instead", "mac", "pair"},
     {"The cable needs Android 11 or later.", "Use Wi‑Fi instead", "android", "pair"}},
    {"mac-no-answer", CauseKind::failed,
     {"{phone} asked for {mode}, but this Mac didn’t answer in time.", "Ask again on {phone}", "android", "elsewhere"},
     {"Your Mac didn’t answer the {mode} request.", "Check Tandril on your Mac, then ask again", "mac", "elsewhere"}},
    {"background-blocked", CauseKind::failed,
     {"{phone} can’t start {mode} from the background.", "Tap Tandril’s notification on {phone}", "android", "elsewhere"},
     {"Android kept Tandril from starting {mode} in the background.", "Tap Tandril’s notification", "android", "inform"}},
    {"notifications-off", CauseKind::failed,
     {"Tandril’s notifications are off on {phone}, so it can’t ask there.", "Open Tandril on {phone}", "android", "elsewhere"},
     {"Tandril’s notifications are off, so your Mac’s requests can’t reach you.", "Turn on notifications for Tandril", "android", "notification-settings"}},
    {"killed-by-system", CauseKind::peer,
     {"{phone} stopped Tandril in the background.", "Allow Tandril to run in the background on {phone}", "android", "elsewhere"},
     {"Android stopped Tandril in the background.", "Allow background use", "android", "background-settings"}},
    {"battery-restricted", CauseKind::failed,
     {"Battery restrictions on {phone} stopped Tandril.", "Set Tandril’s battery use to Unrestricted on {phone}", "android", "elsewhere"},
     {"Battery restrictions stopped Tandril.", "Set Tandril’s battery use to Unrestricted", "android", "background-settings"}},
    {"battery-optimized", CauseKind::failed,
     {"Battery optimization on {phone} stopped Tandril.", "Turn off battery optimization for Tandril on {phone}", "android", "elsewhere"},
     {"Battery optimization stopped Tandril.", "Turn off battery optimization for Tandril", "android", "background-settings"}},
    {"display-parked", CauseKind::system,
     {"{mode} is waiting in the background on {phone}.", "Open External Display on {phone}", "android", "elsewhere"},
     {"{mode} is waiting in the background.", "Open External Display", "android", "inform"}},
    {"display-folded", CauseKind::system,
     {"{phone} is folded, so {mode} paused.", "Unfold {phone}", "android", "elsewhere"},
     {"This device is folded, so {mode} paused.", "Unfold this device", "android", "inform"}},
    {"storage-full", CauseKind::failed,
     {"{phone} is out of storage.", "Free space on {phone}, then send again", "android", "elsewhere"},
     {"Not enough space on this Android.", "Free some space, then send the file again", "android", "storage-settings"}},
    {"camera-in-use", CauseKind::failed,
     {"Another app is using the camera on {phone}.", "Close the other app on {phone}, then try again", "android", "elsewhere"},
     {"Another app is using the camera.", "Close the other app, then try again", "android", "retry"}},
    {"link-no-wifi", CauseKind::transport,
     {"{phone} isn’t on Wi‑Fi.", "Turn on Wi‑Fi on {phone}, or plug in the cable", "android", "elsewhere"},
     {"This device isn’t on Wi‑Fi.", "Turn on Wi‑Fi, or plug in the cable", "android", "wifi-settings"}},
    {"link-not-on-network", CauseKind::transport,
     {"{phone} isn’t on this Mac’s network.", "Open Tandril on {phone}, on the same Wi‑Fi as this Mac", "android", "elsewhere"},
     {"This device isn’t on your Mac’s network.", "Join your Mac’s Wi‑Fi", "android", "wifi-settings"}},
    {"link-unreachable", CauseKind::failed,
     {"{phone} found this Mac but couldn’t connect.", "Check this Mac’s firewall, or plug in the cable", "mac", "firewall"},
     {"Found your Mac but couldn’t connect.", "Check your Mac’s firewall or this device’s VPN, or plug in the USB cable", "android", "inform"}},
    {"link-not-accepted", CauseKind::failed,
     {"This Mac didn’t accept the connection from {phone}.", "Review the connection settings for {phone}", "mac", "device-settings"},
     {"Your Mac didn’t accept this device’s connection.", "Check Tandril Settings on your Mac", "mac", "elsewhere"}},
    {"link-different-mac", CauseKind::failed,
     {"{phone} is paired with a different Mac.", "Scan this Mac’s QR on {phone}", "android", "elsewhere"},
     {"This device is paired with a different Mac.", "Pair again with your Mac", "android", "pair"}},
    {"link-forgotten-on-mac", CauseKind::peer,
     {"This Mac forgot {phone}.", "Pair {phone} again", "mac", "pair"},
     {"Your Mac forgot this device.", "Pair again", "android", "pair"}},
    {"link-unknown-on-mac", CauseKind::peer,
     {"This Mac no longer knows {phone}.", "Pair {phone} again", "mac", "pair"},
     {"Your Mac no longer knows this device.", "Pair again", "android", "pair"}},
    {"link-paused-on-mac", CauseKind::peer,
     {"Disconnected.", "Turn it on in Settings", "mac", "connect"},
     {"Your Mac turned off this device’s connection.", "Turn it back on in Tandril Settings on your Mac", "mac", "elsewhere"}},
    {"link-mac-asleep", CauseKind::system,
     {"This Mac went to sleep.", "Wake this Mac to reconnect", "mac", "inform"},
     {"Your Mac is asleep.", "Wake your Mac", "mac", "elsewhere"}},
    {"link-mac-quit", CauseKind::peer,
     {"Tandril quit on this Mac.", "Open Tandril to reconnect", "mac", "inform"},
     {"Tandril quit on your Mac.", "Open Tandril on your Mac", "mac", "elsewhere"}},
    {"link-mac-updating", CauseKind::peer,
     {"Tandril is updating on this Mac.", "Wait for the update to finish", "mac", "inform"},
     {"Tandril is updating on your Mac.", "Wait for the update to finish on your Mac", "mac", "elsewhere"}},
    {"link-forgotten-on-android", CauseKind::peer,
     {"{phone} removed this Mac.", "Pair again from its QR, or forget it here", "mac", "pair"},
     {"This device removed your Mac.", "Pair again", "android", "pair"}},
    {"link-disconnected-on-android", CauseKind::person,
     {"{phone} turned off its connection.", "Tap Connect on {phone}", "android", "elsewhere"},
     {"You turned off the connection to your Mac.", "-", "-", "none"}},
    {"link-other-mac", CauseKind::person,
     {"{phone} is connected to another Mac.", "Choose this Mac on {phone}", "android", "elsewhere"},
     {"This device is connected to another Mac.", "-", "-", "none"}},
    {"link-not-reconnecting", CauseKind::transport,
     {"Not connected over Wi‑Fi.", "Open Tandril on {phone}, on the same Wi‑Fi as this Mac", "android", "elsewhere"},
     {"Not connected to your Mac over Wi‑Fi.", "Open Tandril on your Mac, on the same Wi‑Fi", "mac", "elsewhere"}},
    {"pairing-no-wifi", CauseKind::transport,
     {"No phone has reached this Mac yet.", "Put both on the same Wi‑Fi", "mac", "wifi-settings"},
     {"This device isn’t on Wi‑Fi.", "Turn on Wi‑Fi on the same network as your Mac", "android", "wifi-settings"}},
    {"pairing-different-network", CauseKind::transport,
     {"{phone} is on a different network from this Mac.", "Put both on the same Wi‑Fi", "mac", "wifi-settings"},
     {"This device is on a different network from your Mac.", "Join your Mac’s Wi‑Fi", "android", "wifi-settings"}},
    {"pairing-not-found", CauseKind::failed,
     {"{phone} couldn’t find this Mac.", "Scan this Mac’s QR on {phone}", "android", "elsewhere"},
     {"Couldn’t find your Mac.", "Scan your Mac’s QR code again", "android", "pair"}},
    {"pairing-unreachable", CauseKind::failed,
     {"{phone} found this Mac but couldn’t pair.", "Check this Mac’s firewall", "mac", "firewall"},
     {"Found your Mac but couldn’t pair.", "Check your Mac’s firewall or this device’s VPN", "android", "inform"}},
    {"pairing-expired", CauseKind::failed,
     {"The pairing code expired.", "Show a new pairing code", "mac", "pair"},
     {"The pairing code expired.", "Scan a new code", "android", "pair"}},
    {"link-off", CauseKind::transport,
     {"Tandril’s connection is off on {phone}.", "Turn it on in Tandril on {phone}", "android", "elsewhere"},
     {"Tandril’s connection to your Mac is off.", "Turn the connection on", "android", "connect"}},
    {"not-paired", CauseKind::transport,
     {"{phone} isn’t paired with this Mac.", "Pair {phone}", "mac", "pair"},
     {"This device isn’t paired with your Mac.", "Pair with your Mac", "android", "pair"}},
    {"cable-not-accessory", CauseKind::transport,
     {"{phone} didn’t switch the cable to Tandril.", "Unplug the cable, plug it in, then try again", "mac", "retry"},
     {"The cable didn’t switch to Tandril.", "Try again on your Mac", "mac", "elsewhere"}},
    {"cable-usb-mode", CauseKind::failed,
     {"The USB setting on {phone} blocks the cable.", "Set USB to File transfer on {phone}", "android", "elsewhere"},
     {"The USB setting blocks the cable to your Mac.", "Set USB to File transfer", "android", "inform"}},
    {"old-app-installed", CauseKind::failed,
     {"An older Tandril on {phone} takes the cable.", "Remove the older app on {phone}", "android", "elsewhere"},
     {"An older Tandril (Pellion) is installed, and it can take the cable.", "Remove It", "android", "uninstall-old"}},
    {"scan-camera-failed", CauseKind::failed,
     {"The camera on {phone} couldn’t start for pairing.", "Try again on {phone}", "android", "elsewhere"},
     {"The camera couldn’t start.", "Try again", "android", "retry"}},
    {"scan-unavailable", CauseKind::failed,
     {"Scanning isn’t available on {phone} right now.", "Restart Tandril on {phone}, then scan again", "android", "elsewhere"},
     {"Scanning isn’t available right now.", "Restart Tandril, then scan again", "android", "inform"}},
    {"scan-no-code", CauseKind::failed,
     {"{phone} didn’t find a pairing code.", "Keep this Mac’s QR code on screen while scanning", "mac", "inform"},
     {"No pairing code was found.", "Show the pairing code on your Mac", "mac", "elsewhere"}},
    {"scan-no-code-cable", CauseKind::failed,
     {"{phone} didn’t get a pairing code over the cable.", "Keep the cable plugged in while pairing", "mac", "inform"},
     {"No pairing code came over the cable.", "Start pairing again on your Mac", "mac", "elsewhere"}},
    {"scan-not-pellion", CauseKind::failed,
     {"{phone} scanned a code that isn’t from Tandril.", "Show this Mac’s pairing code", "mac", "pair"},
     {"That code isn’t a Tandril pairing code.", "Show the pairing code on your Mac", "mac", "elsewhere"}},
    {"scan-expired", CauseKind::failed,
     {"{phone} scanned an expired pairing code.", "Show a new pairing code", "mac", "pair"},
     {"That pairing code expired.", "Show a new code on your Mac", "mac", "elsewhere"}},
    {"scan-timed-out", CauseKind::failed,
     {"Pairing with {phone} timed out.", "Keep this Mac’s QR code on screen while scanning", "mac", "inform"},
     {"Scanning timed out.", "Try again", "android", "retry"}},
    {"scan-cancelled", CauseKind::person,
     {"Pairing cancelled on {phone}.", "-", "-", "none"},
     {"Scan cancelled.", "-", "-", "none"}},
    {"unknown", CauseKind::failed,
     {"{mode} stopped unexpectedly.", "Try again", "mac", "retry"},
     {"{mode} stopped unexpectedly.", "Try again", "android", "retry"}},
}};

SessionCause::Side readSide(const std::array<std::string_view, 4>& texts) {
    SessionCause::Side side;
    side.sentence = std::string(texts[0]);
    if (texts[1] != "-") side.step = std::string(texts[1]);
    side.device = stepDeviceFromRaw(texts[2]);
    side.action = stepActionFromTable(texts[3]);
    return side;
}

const std::array<SessionCause::Row, SessionCause::count>& rows() {
    static const auto table = [] {
        std::array<std::optional<SessionCause::Row>, SessionCause::count> built;
        for (std::size_t i = 0; i < kTable.size(); ++i)
            built[i].emplace(kTable[i].kind, kTable[i].mac, kTable[i].android);
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<SessionCause::Row, SessionCause::count>{*built[I]...};
        }(std::make_index_sequence<SessionCause::count>{});
    }();
    return table;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
}

}  // namespace

SessionCause::Row::Row(CauseKind kind, const std::array<std::string_view, 4>& mac,
                       const std::array<std::string_view, 4>& android)
    : kind(kind), mac(readSide(mac)), android(readSide(android)) {}

std::optional<SessionCause> SessionCause::fromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kTable.size(); ++i)
        if (kTable[i].wire == raw) return SessionCause(static_cast<Case>(i));
    return std::nullopt;
}

SessionCause SessionCause::fromWire(std::optional<std::string_view> wire) {
    if (!wire) return unknown;
    return fromRaw(*wire).value_or(unknown);
}

SessionCause SessionCause::fromRefusalKey(std::string_view key) {
    if (key == "asleep") return macAsleep;
    if (key == "unreachable") return unreachable;
    if (key == "busy") return deviceBusy;
    if (key == "screen-recording") return screenRecording;
    if (key == "untrusted-cable") return untrustedCable;
    return unknown;
}

const std::array<SessionCause, SessionCause::count>& SessionCause::allCases() {
    static const auto all = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<SessionCause, count>{SessionCause(static_cast<Case>(I))...};
    }(std::make_index_sequence<count>{});
    return all;
}

const std::map<SessionCause, std::string>& SessionCause::legacyRefusals() {
    static const std::map<SessionCause, std::string> texts{
        {macAsleep, "Your Mac is asleep. Wake it, then try again."},
        {unreachable, "Your Mac can’t reach this device right now. Reconnect, then try again."},
        {deviceBusy, "Your Mac is already using this device. Stop it on the Mac first."},
        {screenRecording, "Your Mac is asking for Screen Recording. Allow Tandril there, then try again."},
        {untrustedCable, "Start External Display from the Tandril menu on your Mac once for this cable."},
    };
    return texts;
}

std::string_view SessionCause::rawValue() const { return kTable[value_].wire; }

SessionCause::Row SessionCause::row() const { return rows()[value_]; }

CauseKind SessionCause::kind() const { return kTable[value_].kind; }

bool SessionCause::isProblem() const {
    const auto k = kind();
    return k != CauseKind::person && k != CauseKind::answer;
}

std::string SessionCause::fill(std::string_view text, std::string_view mode, std::string_view phone) {
    std::string out(text);
    replaceAll(out, "{mode}", mode);
    replaceAll(out, "{phone}", phone);
    return out;
}

std::string SessionCause::macSentence(std::string_view mode, std::string_view phone) const {
    return fill(rows()[value_].mac.sentence, mode, phone);
}

std::optional<NextStep> SessionCause::macStep(std::string_view mode, std::string_view phone) const {
    const auto& side = rows()[value_].mac;
    if (!side.step || !side.device) return std::nullopt;
    return NextStep{fill(*side.step, mode, phone), *side.device, side.action};
}

std::string SessionCause::legacyAndroidMessage(std::string_view mode) const {
    const auto& fixed = legacyRefusals();
    if (auto it = fixed.find(*this); it != fixed.end()) return it->second;
    const auto& side = rows()[value_].android;
    auto sentence = fill(side.sentence, mode, "");
    if (side.step) {
        sentence += ' ';
        sentence += fill(*side.step, mode, "");
        sentence += '.';
    }
    return sentence;
}

}  // namespace tandril
