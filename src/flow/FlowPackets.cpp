#include "flow/FlowPackets.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <set>

#include "platform/common/BigEndian.h"
#include "platform/common/Utf8.h"
#include "platform/crypto/Crypto.h"

namespace tandril::flow {

namespace {

bool isUuidText(const QString& text) {
    if (text.size() != 36) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

// A JSON number that is whole and below 100000 in size; converted only after the checks.
std::optional<int> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::round(number) || !(std::fabs(number) < 100000)) return std::nullopt;
    return static_cast<int>(number);
}

}  // namespace

std::optional<FlowProfile> FlowProfile::parse(ByteView body, std::string* why) {
    auto refuse = [why](std::string reason) -> std::optional<FlowProfile> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (body.empty() || body.size() > 1024) return refuse("its size is not 1 to 1024 bytes");
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (!validUtf8(text)) return refuse("it is not UTF-8");
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return refuse("it is not a JSON object");
    const QJsonObject object = document.object();
    const std::set<QString> expected{"displayUUID", "screen", "width", "height", "zoom", "orientation"};
    std::set<QString> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    if (keys != expected) return refuse("its keys are not the six of a profile");

    const QJsonValue uuid = object.value("displayUUID");
    const QJsonValue screen = object.value("screen");
    if (!uuid.isString() || !isUuidText(uuid.toString())) return refuse("displayUUID is not a UUID");
    if (!screen.isString()) return refuse("screen is not main, cover or inner");
    const QString screenName = screen.toString();
    if (screenName != "main" && screenName != "cover" && screenName != "inner")
        return refuse("screen is not main, cover or inner");
    const auto width = wholeNumber(object.value("width"));
    const auto height = wholeNumber(object.value("height"));
    const auto zoom = wholeNumber(object.value("zoom"));
    const auto orientation = wholeNumber(object.value("orientation"));
    if (!width || !height || !zoom || !orientation)
        return refuse("width, height, zoom and orientation are not all whole numbers");
    if (*width < 64 || *width > 8192 || *height < 64 || *height > 8192)
        return refuse("size " + std::to_string(*width) + "x" + std::to_string(*height) + " is not 64 to 8192 a side");
    if (*zoom < 100 || *zoom > 250 || *zoom % 25 != 0)
        return refuse("zoom " + std::to_string(*zoom) + " is not 100 to 250 in steps of 25");
    if (*orientation != 0 && *orientation != 90 && *orientation != 180 && *orientation != 270)
        return refuse("orientation " + std::to_string(*orientation) + " is not 0, 90, 180 or 270");
    return FlowProfile{uuid.toString().toStdString(), screenName.toStdString(), *width, *height, *zoom, *orientation};
}

std::map<std::string, std::variant<std::string, int>> FlowProfile::dictionary() const {
    return {{"displayUUID", displayUUID}, {"screen", screen}, {"width", width},
            {"height", height},           {"zoom", zoom},     {"orientation", orientation}};
}

std::optional<FlowFocusPacket> FlowFocusPacket::parse(ByteView bytes) {
    if (bytes.size() != 10 || bytes[0] != opcode::focus || bytes[9] > 1) return std::nullopt;
    FlowFocusPacket packet{loadBigEndian<std::uint32_t>(bytes.data() + 1), loadBigEndian<std::uint32_t>(bytes.data() + 5),
                           bytes[9] == 1};
    if (packet.epoch == 0 || packet.generation == 0) return std::nullopt;
    return packet;
}

FlowKeyboardLease FlowKeyboardLease::fresh() {
    // Zero is not an epoch: draw again (a failing generator leaves the lease at epoch 1).
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint8_t bytes[4]{};
        if (crypto::randomBytes(MutableByteView(bytes, 4)) != 0) break;
        if (const auto epoch = loadBigEndian<std::uint32_t>(bytes)) return FlowKeyboardLease(epoch);
    }
    return FlowKeyboardLease(1);
}

void FlowKeyboardLease::reset() {
    epoch = epoch == UINT32_MAX ? 1 : epoch + 1;
    generation.reset();
    latestGeneration = 0;
}

bool FlowKeyboardLease::focus(const FlowFocusPacket& packet, bool ready) {
    if (!ready || packet.epoch != epoch) return false;
    if (packet.request) {
        if (latestGeneration >= packet.generation) return false;
        latestGeneration = packet.generation;
        generation = packet.generation;
        return true;
    }
    if (generation != packet.generation) return false;
    generation.reset();
    return true;
}

}  // namespace tandril::flow
