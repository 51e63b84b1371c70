#include "app/usb/CableTransportRecords.h"

#include <algorithm>
#include <cctype>

#include "platform/common/Utf8.h"

namespace tandril {

namespace {

bool validToken(ByteView token) {
    return token.size() == 32 && std::any_of(token.begin(), token.end(), [](std::uint8_t b) { return b != 0; });
}

bool setLane(std::uint16_t& lanePort, crypto::SecretBytes& laneToken, std::uint16_t port, ByteView token,
             std::initializer_list<std::uint16_t> earlier) {
    if (port < 1024) return false;
    for (auto other : earlier)
        if (other != 0 && other == port) return false;
    if (!validToken(token)) return false;
    lanePort = port;
    laneToken = crypto::SecretBytes(token);
    return true;
}

void appendToken(Bytes& out, const crypto::SecretBytes& token) { out.insert(out.end(), token.data(), token.data() + token.size()); }

// White space as the app trims it: ASCII space and controls 9-13, plus the Unicode spaces and line breaks.
bool isTrimmable(char32_t c) {
    return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::optional<USBMuxControlRoute> USBMuxControlRoute::make(std::uint16_t port, ByteView token) {
    if (port < 1024 || !validToken(token)) return std::nullopt;
    USBMuxControlRoute route;
    route.port = port;
    route.token = crypto::SecretBytes(token);
    return route;
}

bool USBMuxControlRoute::addCamera(std::uint16_t lanePort, ByteView laneToken) {
    return setLane(cameraPort, cameraToken, lanePort, laneToken, {port});
}

bool USBMuxControlRoute::addSound(std::uint16_t lanePort, ByteView laneToken) {
    return setLane(soundPort, soundToken, lanePort, laneToken, {port, cameraPort});
}

bool USBMuxControlRoute::addMic(std::uint16_t lanePort, ByteView laneToken) {
    return setLane(micPort, micToken, lanePort, laneToken, {port, cameraPort, soundPort});
}

std::vector<std::string> USBMuxControlRoute::arguments() const {
    std::vector<std::string> out;
    if (micPort != 0) out.insert(out.end(), {"--mic-port", std::to_string(micPort)});
    if (soundPort != 0) out.insert(out.end(), {"--sound-port", std::to_string(soundPort)});
    if (cameraPort != 0) out.insert(out.end(), {"--camera-port", std::to_string(cameraPort)});
    out.insert(out.end(), {"--control-port", std::to_string(port)});
    if (fullControl) out.emplace_back("--full-control");
    out.emplace_back("--mux-v3");
    return out;
}

Bytes USBMuxControlRoute::stdinTokens() const {
    Bytes out;
    out.reserve(128);  // no reallocation may leave a copy of a token behind
    appendToken(out, token);
    if (cameraPort != 0) appendToken(out, cameraToken);
    if (soundPort != 0) appendToken(out, soundToken);
    if (micPort != 0) appendToken(out, micToken);
    return out;
}

void USBMuxControlRoute::wipe() {
    token.clear();
    cameraToken.clear();
    cameraPort = 0;
    soundToken.clear();
    soundPort = 0;
    micToken.clear();
    micPort = 0;
}

std::string_view rawValue(MacTransportPreference preference) {
    switch (preference) {
    case MacTransportPreference::automatic: return "auto";
    case MacTransportPreference::wifi: return "wifi";
    case MacTransportPreference::cable: return "cable";
    }
    return "auto";
}

std::string_view title(MacTransportPreference preference) {
    switch (preference) {
    case MacTransportPreference::automatic: return "Auto";
    case MacTransportPreference::wifi: return "Wi-Fi";
    case MacTransportPreference::cable: return "Cable";
    }
    return "Auto";
}

std::optional<MacTransportPreference> macTransportPreferenceFromRaw(std::string_view raw) {
    for (auto preference : allMacTransportPreferences)
        if (rawValue(preference) == raw) return preference;
    return std::nullopt;
}

std::string USBDeviceCandidate::title() const {
    std::string tail = id.size() < 6 ? id : id.substr(id.size() - 6);
    for (auto& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "Android USB \u00B7 " + tail;
}

std::optional<std::string> USBDeviceCandidate::modelCode(std::string_view text) {
    // "SM-" then a letter, then 3 to 5 letters or digits, greedy, leftmost match, any case.
    auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    auto isAlnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = 0; i + 7 <= text.size(); ++i) {
        if (upper(text[i]) != 'S' || upper(text[i + 1]) != 'M' || text[i + 2] != '-') continue;
        if (!std::isalpha(static_cast<unsigned char>(text[i + 3]))) continue;
        std::size_t n = 0;
        while (n < 5 && i + 4 + n < text.size() && isAlnum(text[i + 4 + n])) ++n;
        if (n < 3) continue;
        std::string code(text.substr(i, 4 + n));
        for (auto& c : code) c = upper(c);
        return code;
    }
    return std::nullopt;
}

std::optional<std::string> USBDeviceCandidate::preferred(const std::vector<USBDeviceCandidate>& candidates,
                                                         const std::optional<std::string>& remembered) {
    if (remembered) {
        for (const auto& candidate : candidates)
            if (candidate.id == *remembered && candidate.present) return remembered;
    }
    if (candidates.size() == 1) return candidates.front().id;
    const USBDeviceCandidate* only = nullptr;
    int count = 0;
    for (const auto& candidate : candidates) {
        if (candidate.present && candidate.accessory) {
            only = &candidate;
            ++count;
        }
    }
    if (count == 1) return only->id;
    return std::nullopt;
}

std::string decodeHelperLine(std::string_view bytes) {
    std::u32string scalars = decodeUtf8Replacing(bytes);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && isTrimmable(scalars[begin])) ++begin;
    while (end > begin && isTrimmable(scalars[end - 1])) --end;
    return encodeUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

std::vector<std::string> TransportOutputBuffer::append(ByteView data) {
    std::lock_guard guard(lock_);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (true) {
        const auto* begin = data.data() + at;
        const auto* end = data.data() + data.size();
        const auto* newline = std::find(begin, end, std::uint8_t{'\n'});
        const std::size_t length = static_cast<std::size_t>(newline - begin);
        if (!oversized_ && length > 0) {
            if (pending_.size() + length <= cap) pending_.append(reinterpret_cast<const char*>(begin), length);
            else oversized_ = true;
        }
        if (newline == end) return lines;
        if (!oversized_) lines.push_back(decodeHelperLine(pending_));
        pending_.clear();
        oversized_ = false;
        at += length + 1;
    }
}

std::vector<std::string> TransportOutputBuffer::finish() {
    std::lock_guard guard(lock_);
    std::vector<std::string> lines;
    if (!oversized_ && !pending_.empty()) lines.push_back(decodeHelperLine(pending_));
    std::string().swap(pending_);
    oversized_ = false;
    return lines;
}

}  // namespace tandril
