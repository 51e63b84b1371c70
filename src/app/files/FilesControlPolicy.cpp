#include "app/files/FilesControlPolicy.h"
#include "platform/common/JsonFields.h"

namespace tandril {

namespace {

using nlohmann::json;
namespace fc = files_control;

FileTransferFailure invalid() { return FileTransferFailure(); }

void exactKeys(const json& object, std::initializer_list<const char*> keys) {
    if (!object.is_object() || object.size() != keys.size()) throw invalid();
    for (const char* key : keys)
        if (!object.contains(key)) throw invalid();
}

Uuid canonicalUuid(const json* value) {
    if (value == nullptr || !value->is_string()) throw invalid();
    const auto& text = value->get_ref<const std::string&>();
    const auto parsed = Uuid::parse(text);
    if (!parsed || parsed->lower() != text) throw invalid();
    return *parsed;
}

const std::string& text(const json* value) {
    if (value == nullptr || !value->is_string()) throw invalid();
    return value->get_ref<const std::string&>();
}

const std::set<std::string>& statusStates() {
    static const std::set<std::string> states = {"awaiting-permission", "starting", "transferring", "verifying",
                                                 "saving", "complete", "cancelled", "error"};
    return states;
}

}  // namespace

const char* rawValue(FilesDirection direction) {
    return direction == FilesDirection::toAndroid ? "mac-to-android" : "android-to-mac";
}

std::optional<FilesDirection> filesDirectionFromRaw(std::string_view raw) {
    if (raw == "mac-to-android") return FilesDirection::toAndroid;
    if (raw == "android-to-mac") return FilesDirection::toMac;
    return std::nullopt;
}

json FilesBinding::json() const {
    return {{"requestId", requestID.lower()}, {"sessionId", sessionID.lower()}, {"generation", generation}};
}

Bytes FilesBinding::rawSessionID() const { return Bytes(sessionID.bytes.begin(), sessionID.bytes.end()); }

std::uint64_t FilesControlPolicy::integer(const json* value, std::uint64_t maximum, std::uint64_t minimum) {
    if (value == nullptr || value->is_boolean() || !value->is_number_integer()) throw invalid();
    std::uint64_t result = 0;
    if (value->is_number_unsigned()) {
        result = value->get<std::uint64_t>();
        if (result > static_cast<std::uint64_t>(INT64_MAX)) throw invalid();
    } else {
        const std::int64_t signedValue = value->get<std::int64_t>();
        if (signedValue < 0) throw invalid();
        result = static_cast<std::uint64_t>(signedValue);
    }
    if (result < minimum || result > maximum) throw invalid();
    return result;
}

FilesBinding FilesControlPolicy::binding(const json& message) {
    if (!message.is_object()) throw invalid();
    FilesBinding b;
    b.requestID = canonicalUuid(jsonMember(message, "requestId"));
    b.sessionID = canonicalUuid(jsonMember(message, "sessionId"));
    b.generation = static_cast<std::uint32_t>(integer(jsonMember(message, "generation"), 4'294'967'295ULL, 1));
    return b;
}

FileTransferOffer FilesControlPolicy::offer(const json& value) {
    exactKeys(value, {"name", "mime", "size"});
    FileTransferOffer o;
    o.name = text(jsonMember(value, "name"));
    o.mime = text(jsonMember(value, "mime"));
    FileWire::name(o.name);
    FileWire::mime(o.mime);
    const json* size = jsonMember(value, "size");
    if (!size->is_null()) o.declaredSize = integer(size, FileWire::maxFile, 0);
    return o;
}

json FilesControlPolicy::offerJSON(const FileTransferOffer& offer) {
    json o = {{"name", offer.name}, {"mime", offer.mime}};
    o["size"] = offer.declaredSize ? json(*offer.declaredSize) : json(nullptr);
    return o;
}

FilesControlMessage FilesControlPolicy::decode(const json& message) {
    if (!message.is_object()) throw invalid();
    const std::string type = text(jsonMember(message, "type"));
    if (type == "files-capabilities") {
        exactKeys(message, {"type", "version", "maxFileBytes"});
        (void)integer(jsonMember(message, "version"), 1, 1);
        (void)integer(jsonMember(message, "maxFileBytes"), FileWire::maxFile, FileWire::maxFile);
        return fc::Capabilities{};
    }
    const FilesBinding b = binding(message);
    if (type == "files-prepare") {
        exactKeys(message, {"type", "requestId", "sessionId", "generation", "direction", "offer"});
        const auto direction = filesDirectionFromRaw(text(jsonMember(message, "direction")));
        if (!direction) throw invalid();
        const json& offerValue = message.at("offer");
        if (*direction == FilesDirection::toAndroid) return fc::Prepare{b, *direction, offer(offerValue)};
        if (!offerValue.is_null()) throw invalid();
        return fc::Prepare{b, *direction, std::nullopt};
    }
    if (type == "files-ready") {
        exactKeys(message, {"type", "requestId", "sessionId", "generation", "offer"});
        return fc::Ready{b, offer(message.at("offer"))};
    }
    if (type == "files-start") {
        exactKeys(message, {"type", "requestId", "sessionId", "generation", "port", "secret"});
        const auto port = static_cast<std::uint16_t>(integer(jsonMember(message, "port"), 65'535, 1'024));
        const std::string& hex = text(jsonMember(message, "secret"));
        if (hex.size() != 64) throw invalid();
        for (char c : hex)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) throw invalid();
        Bytes secret;
        if (!fromHex(hex, secret)) throw invalid();
        return fc::Start{b, port, std::move(secret)};
    }
    if (type == "files-cancel") {
        exactKeys(message, {"type", "requestId", "sessionId", "generation", "reason"});
        return fc::Cancel{b, static_cast<std::uint16_t>(integer(jsonMember(message, "reason"), 4, 1))};
    }
    if (type == "files-status") {
        exactKeys(message, {"type", "requestId", "sessionId", "generation", "state", "bytes", "code"});
        const std::string& state = text(jsonMember(message, "state"));
        if (!statusStates().count(state)) throw invalid();
        const std::uint64_t bytes = integer(jsonMember(message, "bytes"), FileWire::maxFile, 0);
        const bool error = state == "error";
        const auto code = static_cast<std::uint16_t>(integer(jsonMember(message, "code"), error ? 10 : 0, error ? 1 : 0));
        return fc::Status{b, state, bytes, code};
    }
    throw invalid();
}

bool FilesControlPolicy::cableAvailable(std::optional<int> candidateCount, bool mediaOwned, bool filesOwned) {
    return candidateCount && *candidateCount == 1 && !mediaOwned && !filesOwned;
}

}  // namespace tandril
