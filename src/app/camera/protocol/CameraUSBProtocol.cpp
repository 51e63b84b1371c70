#include "CameraUSBProtocol.h"

#include <algorithm>

#include "platform/common/BigEndian.h"
#include "platform/common/Utf8.h"

namespace tandril {
namespace {

using UsbCase = CameraUSBError::Case;
using Message = CameraControlMessage;

[[noreturn]] void refuseUsb(UsbCase which = UsbCase::invalid) { throw CameraUSBError(which); }

constexpr std::uint8_t mediaKind = 1;
constexpr std::uint8_t controlKind = 2;
constexpr std::size_t bootstrapPrefix = 36;
constexpr std::size_t secretBytes = 32;
constexpr std::size_t frameOverhead = 27;

bool allZero(ByteView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

const char* usbCaseName(UsbCase which) {
    switch (which) {
    case UsbCase::invalid: return "invalid";
    case UsbCase::closed: return "closed";
    case UsbCase::overflow: return "overflow";
    }
    return "invalid";
}

}  // namespace

CameraUSBError::CameraUSBError(Case which) : std::runtime_error(usbCaseName(which)), which_(which) {}

crypto::SecretBytes CameraUSBBootstrap::encoded() const {
    if (secret.size() != secretBytes || allZero(secret.view())) refuseUsb();
    nlohmann::json object = binding.json();
    object["version"] = 1;
    const std::string json = object.dump();
    crypto::SecretBytes out;
    out.resize(bootstrapPrefix + json.size());
    const MutableByteView bytes = out.mutableView();
    std::copy(secret.view().begin(), secret.view().end(), bytes.begin());
    storeBigEndian(bytes.data() + secretBytes, static_cast<std::uint32_t>(json.size()));
    std::copy(json.begin(), json.end(), bytes.begin() + bootstrapPrefix);
    (void)CameraUSBProtocol::decodeBootstrap(out.view());
    return out;
}

Bytes CameraUSBRecord::encoded(CameraControlRole sender) const {
    Bytes out;
    if (const auto* packet = std::get_if<CameraPacket>(&content)) {
        const Bytes payload = encodeCameraPacket(*packet);
        out.reserve(payload.size() + 1);
        out.push_back(mediaKind);
        out.insert(out.end(), payload.begin(), payload.end());
    } else {
        const Bytes payload = std::get<CameraControlMessage>(content).encoded(sender);
        out.push_back(controlKind);
        out.insert(out.end(), payload.begin(), payload.end());
    }
    (void)CameraUSBProtocol::decodeEnvelope(out, sender);
    return out;
}

namespace CameraUSBProtocol {

std::size_t bootstrapJSONLength(ByteView prefix) {
    if (prefix.size() != bootstrapPrefix || allZero(prefix.first(secretBytes))) refuseUsb();
    const auto length = loadBigEndian<std::uint32_t>(prefix.data() + secretBytes);
    if (length < 1 || length > maximumBootstrapBytes) refuseUsb();
    return length;
}

CameraUSBBootstrap decodeBootstrap(ByteView bytes) {
    if (bytes.size() < bootstrapPrefix || bytes.size() > bootstrapPrefix + maximumBootstrapBytes) refuseUsb();
    const std::size_t length = bootstrapJSONLength(bytes.first(bootstrapPrefix));
    if (bytes.size() != bootstrapPrefix + length) refuseUsb();
    return CameraUSBBootstrap{crypto::SecretBytes(bytes.first(secretBytes)),
                              decodeBootstrapJSON(bytes.subspan(bootstrapPrefix))};
}

CameraControlBinding decodeBootstrapJSON(ByteView json) {
    if (json.empty() || json.size() > maximumBootstrapBytes) refuseUsb();
    if (!validUtf8(asString(json))) refuseUsb();
    const auto parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) refuseUsb();
    const auto values = CameraControlCodec::FlatObjectReader(json).read();
    if (values.size() != 4 || !values.contains("version") || !values.contains("requestId") ||
        !values.contains("sessionId") || !values.contains("generation"))
        refuseUsb();
    auto integer = [&](const char* key) -> std::uint64_t {
        const auto* value = std::get_if<std::uint64_t>(&values.at(key));
        if (!value) refuseUsb();
        return *value;
    };
    auto text = [&](const char* key) -> const std::string& {
        const auto* value = std::get_if<std::string>(&values.at(key));
        if (!value) refuseUsb();
        return *value;
    };
    if (integer("version") != 1) refuseUsb();
    const auto generation = integer("generation");
    if (generation < 1 || generation > UINT32_MAX) refuseUsb();
    const Uuid request = CameraControlCodec::canonicalUUID(text("requestId"));
    const Uuid session = CameraControlCodec::canonicalUUID(text("sessionId"));
    return CameraControlBinding(request, session, static_cast<std::uint32_t>(generation));
}

void validateEncryptedBodyLength(std::uint64_t length, CameraControlRole sender) {
    const std::uint64_t limit = sender == CameraControlRole::mac ? maximumControlBody : maximumMediaBody;
    // The smallest frame holds a kind byte and one payload byte.
    if (length < frameOverhead + 2 || length > limit) refuseUsb();
}

CameraUSBRecord decodeEnvelope(ByteView envelope, CameraControlRole sender) {
    if (envelope.empty()) refuseUsb();
    const ByteView payload = envelope.subspan(1);
    if (envelope[0] == mediaKind) {
        if (sender != CameraControlRole::android || payload.size() > cameraPacketMaximumBytes) refuseUsb();
        return CameraUSBRecord{decodeCameraPacket(payload)};
    }
    if (envelope[0] != controlKind) refuseUsb();
    if (payload.size() > CameraControlCodec::maximumBytes || !validUtf8(asString(payload))) refuseUsb();
    CameraControlMessage message = CameraControlCodec::decode(payload, sender);
    const bool lane = std::holds_alternative<Message::Capabilities>(message.body) ||
                      std::holds_alternative<Message::Status>(message.body) ||
                      std::holds_alternative<Message::Cancel>(message.body) ||
                      std::holds_alternative<Message::SwitchCamera>(message.body);
    if (!lane) refuseUsb();
    return CameraUSBRecord{std::move(message)};
}

}  // namespace CameraUSBProtocol

CameraUSBRecordOrder::CameraUSBRecordOrder(CameraControlBinding binding)
    : binding_(binding), media_(cameraSessionID(binding.sessionBytes(), binding.generation())) {}

void CameraUSBRecordOrder::close() {
    closed_ = true;
    media_.disconnect();
}

CameraUSBDisposition CameraUSBRecordOrder::observe(ByteView envelope, CameraControlRole from) {
    if (closed_) refuseUsb(UsbCase::closed);
    try {
        return admit(envelope, from);
    } catch (...) {
        close();
        throw;
    }
}

CameraUSBDisposition CameraUSBRecordOrder::admit(ByteView envelope, CameraControlRole from) {
    const CameraUSBRecord record = CameraUSBProtocol::decodeEnvelope(envelope, from);
    const bool fromMac = from == CameraControlRole::mac;
    bool& spoke = fromMac ? macCapabilities_ : androidCapabilities_;
    std::optional<std::int64_t>& revision = fromMac ? macRevision_ : androidRevision_;
    if (const auto* message = std::get_if<CameraControlMessage>(&record.content)) {
        if (const auto* capabilities = std::get_if<Message::Capabilities>(&message->body)) {
            // Each side speaks once, and may speak once more only to add its revision.
            if (spoke && !(capabilities->revision && !revision)) return CameraUSBDisposition::ignored;
            spoke = true;
            revision = capabilities->revision;
            return CameraUSBDisposition::accepted;
        }
    }
    if (!spoke) refuseUsb();
    if (record.isMedia()) {
        if (!capabilitiesExchanged()) refuseUsb();
        (void)media_.accept(envelope.subspan(1));
        if (media_.ended()) close();
        return CameraUSBDisposition::accepted;
    }
    const auto& message = std::get<CameraControlMessage>(record.content);
    if (message.binding() != binding_) return CameraUSBDisposition::ignored;
    if (const auto* status = std::get_if<Message::Status>(&message.body)) {
        const bool live = status->state == CameraControlState::readyToStart ||
                          status->state == CameraControlState::capturing ||
                          status->state == CameraControlState::framesSubmitted;
        if (live && !capabilitiesExchanged()) refuseUsb();
        if (terminal(status->state)) close();
    } else if (std::holds_alternative<Message::Cancel>(message.body)) {
        close();
    } else if (!fromMac || !capabilitiesExchanged()) {
        refuseUsb();  // a camera switch: the computer's, once both sides have spoken
    }
    return CameraUSBDisposition::accepted;
}

}  // namespace tandril
