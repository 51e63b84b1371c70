#include <initializer_list>

#include "app/clipboard/OneTimeCodeFormat.h"
#include "app/messages/MessagesText.h"
#include "app/messages/MessagesWire.h"
#include "app/messages/StrictJSON.h"

// The strict inbound reader: every type has a fixed key set, every value a fixed JSON type and
// bounds, and one violation anywhere refuses the whole message.
namespace tandril {

namespace {

using Object = StrictJSON::Object;
using Keys = std::initializer_list<std::string_view>;

const StrictJSON* get(const Object& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

bool has(const Object& object, std::string_view key) { return object.find(key) != object.end(); }

// K equals S.
bool exactly(const Object& object, Keys keys) {
    if (object.size() != keys.size()) return false;
    for (auto key : keys)
        if (!has(object, key)) return false;
    return true;
}

// Every required key present, every present key allowed.
bool within(const Object& object, Keys required, Keys allowed) {
    for (auto key : required)
        if (!has(object, key)) return false;
    for (const auto& [key, value] : object) {
        bool found = false;
        for (auto allowedKey : allowed)
            if (key == allowedKey) found = true;
        if (!found) return false;
    }
    return true;
}

std::optional<Uuid> uuid(const StrictJSON* value) {
    if (value == nullptr || value->string() == nullptr) return std::nullopt;
    const std::string& text = *value->string();
    auto id = Uuid::parse(text);
    // This wire writes ids in lower case only, so any other spelling is refused.
    if (!id || id->lower() != text) return std::nullopt;
    return id;
}

std::optional<std::int64_t> positive(const StrictJSON* value) {
    if (value == nullptr) return std::nullopt;
    auto i = value->integer();
    if (!i || *i <= 0) return std::nullopt;
    return i;
}

std::optional<std::int64_t> nonNegative(const StrictJSON* value) {
    if (value == nullptr) return std::nullopt;
    auto i = value->integer();
    if (!i || *i < 0) return std::nullopt;
    return i;
}

std::optional<std::string> text(const StrictJSON* value, std::int64_t limit) {
    if (value == nullptr || value->string() == nullptr) return std::nullopt;
    if (static_cast<std::int64_t>(value->string()->size()) > limit) return std::nullopt;
    return *value->string();
}

std::optional<bool> boolean(const StrictJSON* value) {
    if (value == nullptr) return std::nullopt;
    return value->boolean();
}

// The optional text fields of call events: absent is fine, anything but a bounded string refuses.
bool optionalText(const Object& object, std::string_view key, std::int64_t limit, std::optional<std::string>& out) {
    const StrictJSON* value = get(object, key);
    if (value == nullptr) return true;
    auto t = text(value, limit);
    if (!t) return false;
    out = MessagesWire::displayText(*t);
    return true;
}

enum class CursorRead { none, cursor, refused };

CursorRead nextCursor(const StrictJSON* value, std::optional<MessagesCursor>& out) {
    if (value == nullptr) return CursorRead::none;
    const Object* object = value->object();
    if (object == nullptr || !exactly(*object, {"beforeDate", "beforeId"})) return CursorRead::refused;
    auto date = nonNegative(get(*object, "beforeDate"));
    auto id = nonNegative(get(*object, "beforeId"));
    if (!date || !id) return CursorRead::refused;
    out = MessagesCursor{*date, *id};
    return CursorRead::cursor;
}

bool stringList(const StrictJSON* value, std::size_t maximum, std::int64_t byteLimit, bool nonEmpty,
                std::vector<std::string>& out) {
    if (value == nullptr || value->array() == nullptr) return false;
    const auto& array = *value->array();
    if (array.size() > maximum) return false;
    out.reserve(array.size());
    for (const auto& element : array) {
        auto t = text(&element, byteLimit);
        if (!t || (nonEmpty && t->empty())) return false;
        out.push_back(MessagesWire::displayText(*t));
    }
    return true;
}

std::optional<std::string> cleanPartName(const std::string& raw) {
    const std::string cleaned = MessagesWire::displayText(raw);
    std::string last;
    std::string piece;
    for (char c : cleaned) {
        if (c == '/' || c == '\\') {
            if (!piece.empty()) last = piece;
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) last = piece;
    for (char& c : last)
        if (c == ':') c = '-';
    std::u32string scalars = messagestext::scalars(last);
    std::size_t begin = 0, end = scalars.size();
    const auto trimmed = [](char32_t c) { return c == U'\t' || messagestext::isSpaceSeparator(c); };
    while (begin < end && trimmed(scalars[begin])) ++begin;
    while (end > begin && trimmed(scalars[end - 1])) --end;
    while (begin < end && scalars[begin] == U'.') ++begin;
    if (begin == end) return std::nullopt;
    return messagestext::utf8(std::u32string_view(scalars).substr(begin, end - begin));
}

std::optional<SmsPart> part(const StrictJSON& element) {
    const Object* object = element.object();
    if (object == nullptr || !within(*object, {"id", "mime"}, {"id", "mime", "name", "size"})) return std::nullopt;
    auto id = nonNegative(get(*object, "id"));
    auto mime = text(get(*object, "mime"), 100);
    if (!id || !mime || !MessagesWire::mimeValid(*mime)) return std::nullopt;
    SmsPart result{*id, *mime, std::nullopt, std::nullopt};
    if (const StrictJSON* name = get(*object, "name")) {
        auto raw = text(name, 128);
        if (!raw) return std::nullopt;
        result.name = cleanPartName(*raw);
    }
    if (const StrictJSON* size = get(*object, "size")) {
        auto value = nonNegative(size);
        if (!value) return std::nullopt;
        result.size = value;
    }
    return result;
}

std::optional<SmsThreadSummary> threadSummary(const StrictJSON& element) {
    const Object* object = element.object();
    if (object == nullptr) return std::nullopt;
    const std::size_t optional = (has(*object, "names") ? 1 : 0) + (has(*object, "groups") ? 1 : 0);
    if (object->size() != 5 + optional ||
        !within(*object, {"threadId", "addresses", "snippet", "date", "unread"},
                {"threadId", "addresses", "snippet", "date", "unread", "names", "groups"}))
        return std::nullopt;
    SmsThreadSummary summary;
    auto id = positive(get(*object, "threadId"));
    auto snippet = text(get(*object, "snippet"), MessagesWire::maximumSnippetBytes);
    auto date = nonNegative(get(*object, "date"));
    auto unread = nonNegative(get(*object, "unread"));
    if (!id || !snippet || !date || !unread || *unread > 2147483647) return std::nullopt;
    if (!stringList(get(*object, "addresses"), MessagesWire::maximumAddresses, MessagesWire::maximumAddressBytes, false,
                    summary.addresses))
        return std::nullopt;
    if (const StrictJSON* names = get(*object, "names")) {
        if (!stringList(names, summary.addresses.size(), MessagesWire::maximumAddressBytes, false, summary.names) ||
            summary.names.size() != summary.addresses.size())
            return std::nullopt;
    }
    if (const StrictJSON* groups = get(*object, "groups")) {
        if (!stringList(groups, 8, MessagesWire::maximumAddressBytes, true, summary.groups)) return std::nullopt;
    }
    summary.id = *id;
    summary.snippet = MessagesWire::displayText(*snippet);
    summary.date = *date;
    summary.unreadCount = *unread;
    return summary;
}

std::optional<SmsMessage> message(const StrictJSON& element, std::int64_t threadId) {
    const Object* object = element.object();
    if (object == nullptr) return std::nullopt;
    const bool hasParts = has(*object, "parts");
    const bool truncated = has(*object, "truncated");
    if (object->size() != 7u + (hasParts ? 1u : 0u) + (truncated ? 1u : 0u) ||
        !within(*object, {"id", "threadId", "address", "body", "date", "box", "read"},
                {"id", "threadId", "address", "body", "date", "box", "read", "truncated", "parts"}))
        return std::nullopt;
    if (truncated && boolean(get(*object, "truncated")) != std::optional<bool>(true)) return std::nullopt;
    auto id = nonNegative(get(*object, "id"));
    const StrictJSON* thread = get(*object, "threadId");
    auto address = text(get(*object, "address"), MessagesWire::maximumAddressBytes);
    auto body = text(get(*object, "body"), MessagesWire::maximumBodyBytes);
    auto date = nonNegative(get(*object, "date"));
    auto boxText = text(get(*object, "box"), 16);
    auto read = boolean(get(*object, "read"));
    if (!id || thread->integer() != std::optional<std::int64_t>(threadId) || !address || !body || !date || !boxText ||
        !read)
        return std::nullopt;
    auto box = smsBoxFromRaw(*boxText);
    if (!box) return std::nullopt;
    SmsMessage result{*id, threadId, MessagesWire::displayText(*address), MessagesWire::displayText(*body, true),
                      *date, *box, *read, truncated, {}};
    if (hasParts) {
        const auto* parts = get(*object, "parts")->array();
        if (parts == nullptr || parts->empty() || static_cast<std::int64_t>(parts->size()) > MessagesWire::maximumParts)
            return std::nullopt;
        for (const auto& p : *parts) {
            auto decoded = part(p);
            if (!decoded) return std::nullopt;
            result.parts.push_back(std::move(*decoded));
        }
    }
    return result;
}

using Result = std::optional<MessagesInbound>;

Result wrap(MessagesInbound::Value value) { return MessagesInbound{std::move(value)}; }

Result capabilities(const Object& o) {
    if (!exactly(o, {"type", "v", "sms", "read", "send", "receive", "mms", "rcs", "maxThreads", "maxMessages",
                     "maxTextBytes"}))
        return std::nullopt;
    auto sms = boolean(get(o, "sms")), read = boolean(get(o, "read")), send = boolean(get(o, "send")),
         receive = boolean(get(o, "receive")), mms = boolean(get(o, "mms")), rcs = boolean(get(o, "rcs"));
    auto threads = positive(get(o, "maxThreads")), messages = positive(get(o, "maxMessages")),
         textBytes = positive(get(o, "maxTextBytes"));
    if (!sms || !read || !send || !receive || !mms || !rcs || !threads || !messages || !textBytes) return std::nullopt;
    return wrap(MessagesInbound::Capabilities{MessagesCapabilities{
        *sms, *read, *send, *receive, std::min(*threads, MessagesWire::maximumThreadsPage),
        std::min(*messages, MessagesWire::maximumMessagesPage), std::min(*textBytes, MessagesWire::maximumTextBytes)}});
}

Result features(const Object& o) {
    if (!exactly(o, {"type", "v", "parts", "maxPartBytes", "chunkBytes"})) return std::nullopt;
    auto parts = positive(get(o, "parts")), maxPart = positive(get(o, "maxPartBytes")),
         chunk = positive(get(o, "chunkBytes"));
    if (!parts || !maxPart || !chunk) return std::nullopt;
    return wrap(MessagesInbound::Features{
        MessagesFeatures{*parts, *maxPart, std::min(*chunk, MessagesWire::maximumPartChunk)}});
}

Result threads(const Object& o) {
    if (!exactly(o, {"type", "v", "requestId", "threads"}) && !exactly(o, {"type", "v", "requestId", "threads", "next"}))
        return std::nullopt;
    auto id = uuid(get(o, "requestId"));
    const auto* list = get(o, "threads")->array();
    if (!id || list == nullptr || static_cast<std::int64_t>(list->size()) > MessagesWire::maximumThreadsPage)
        return std::nullopt;
    MessagesInbound::Threads result{*id, {}, std::nullopt};
    if (nextCursor(get(o, "next"), result.next) == CursorRead::refused) return std::nullopt;
    result.threads.reserve(list->size());
    // One conversation over the limits refuses the whole page; the page is still told (with the
    // count and nothing listed), so that its request ends as refused rather than as unanswered.
    for (const auto& element : *list) {
        auto summary = threadSummary(element);
        if (!summary) {
            ++result.refused;
            continue;
        }
        result.threads.push_back(std::move(*summary));
    }
    if (result.refused > 0) {
        result.threads.clear();
        result.next.reset();
    }
    return wrap(std::move(result));
}

Result thread(const Object& o) {
    if (!exactly(o, {"type", "v", "requestId", "threadId", "messages"}) &&
        !exactly(o, {"type", "v", "requestId", "threadId", "messages", "next"}))
        return std::nullopt;
    auto id = uuid(get(o, "requestId"));
    auto threadId = positive(get(o, "threadId"));
    const auto* list = get(o, "messages")->array();
    if (!id || !threadId || list == nullptr ||
        static_cast<std::int64_t>(list->size()) > MessagesWire::maximumMessagesPage)
        return std::nullopt;
    MessagesInbound::Thread result{*id, *threadId, {}, std::nullopt};
    if (nextCursor(get(o, "next"), result.next) == CursorRead::refused) return std::nullopt;
    result.messages.reserve(list->size());
    for (const auto& element : *list) {
        auto decoded = message(element, *threadId);
        if (!decoded) return std::nullopt;
        result.messages.push_back(std::move(*decoded));
    }
    return wrap(std::move(result));
}

bool strictBase64(const StrictJSON* value, std::size_t maximumText, Bytes& out) {
    if (value == nullptr || value->string() == nullptr || value->string()->size() > maximumText) return false;
    return fromBase64(*value->string(), out);
}

Result partData(const Object& o) {
    if (!within(o, {"type", "v", "requestId", "offset", "total", "data"},
                {"type", "v", "requestId", "offset", "total", "data", "mime", "width", "height", "durationMs"}))
        return std::nullopt;
    auto id = uuid(get(o, "requestId"));
    auto offset = nonNegative(get(o, "offset"));
    auto total = nonNegative(get(o, "total"));
    if (!id || !offset || !total) return std::nullopt;
    if (*offset != 0 && o.size() != 6) return std::nullopt;
    PartChunk chunk;
    if (!strictBase64(get(o, "data"), 10924, chunk.data)) return std::nullopt;
    const auto size = static_cast<std::int64_t>(chunk.data.size());
    if (size > MessagesWire::maximumPartChunk || *offset > *total - size) return std::nullopt;
    chunk.offset = *offset;
    chunk.total = *total;
    if (const StrictJSON* mime = get(o, "mime")) {
        auto m = text(mime, 100);
        if (!m || !MessagesWire::mimeValid(*m)) return std::nullopt;
        chunk.mime = *m;
    }
    if (const StrictJSON* width = get(o, "width")) {
        if (!(chunk.width = positive(width))) return std::nullopt;
    }
    if (const StrictJSON* height = get(o, "height")) {
        if (!(chunk.height = positive(height))) return std::nullopt;
    }
    if (const StrictJSON* duration = get(o, "durationMs")) {
        if (!(chunk.durationMs = nonNegative(duration))) return std::nullopt;
    }
    return wrap(MessagesInbound::PartData{*id, std::move(chunk)});
}

Result partError(const Object& o) {
    if (!exactly(o, {"type", "v", "requestId", "reason"}) && !exactly(o, {"type", "v", "requestId", "reason", "mode"}))
        return std::nullopt;
    auto id = uuid(get(o, "requestId"));
    const std::string* reason = get(o, "reason")->string();
    if (!id || reason == nullptr || MessagesWire::partReasons().count(*reason) == 0) return std::nullopt;
    return wrap(MessagesInbound::PartError{*id, *reason});
}

Result sent(const Object& o) {
    auto id = uuid(get(o, "requestId"));
    if (!id) return std::nullopt;
    const StrictJSON* status = get(o, "status");
    if (status == nullptr || status->string() == nullptr) return std::nullopt;
    if (exactly(o, {"type", "v", "requestId", "status"}) && *status->string() == "sent")
        return wrap(MessagesInbound::Sent{*id, std::nullopt});
    if (exactly(o, {"type", "v", "requestId", "status", "reason"}) && *status->string() == "failed") {
        const std::string* reason = get(o, "reason")->string();
        if (reason == nullptr || !MessagesWire::sendReasonValid(*reason)) return std::nullopt;
        return wrap(MessagesInbound::Sent{*id, *reason});
    }
    return std::nullopt;
}

Result error(const Object& o) {
    if (!exactly(o, {"type", "v", "requestId", "reason"})) return std::nullopt;
    auto id = uuid(get(o, "requestId"));
    const std::string* reason = get(o, "reason")->string();
    if (!id || reason == nullptr || (*reason != "permission-denied" && *reason != "unavailable")) return std::nullopt;
    return wrap(MessagesInbound::Error{*id, *reason});
}

Result status(const Object& o, bool marked) {
    if (!exactly(o, {"type", "v", "requestId", "status"})) return std::nullopt;
    auto id = uuid(get(o, "requestId"));
    auto word = text(get(o, "status"), 40);
    if (!id || !word) return std::nullopt;
    if (marked) return wrap(MessagesInbound::Marked{*id, *word});
    return wrap(MessagesInbound::CallResult{*id, *word});
}

Result incoming(const Object& o) {
    const bool truncated = has(o, "truncated");
    const bool code = has(o, "code");
    if (o.size() != 6u + (truncated ? 1u : 0u) + (code ? 1u : 0u) ||
        !within(o, {"type", "v", "address", "body", "date", "dateSent"},
                {"type", "v", "address", "body", "date", "dateSent", "truncated", "code"}))
        return std::nullopt;
    if (truncated && boolean(get(o, "truncated")) != std::optional<bool>(true)) return std::nullopt;
    auto address = text(get(o, "address"), MessagesWire::maximumAddressBytes);
    auto body = text(get(o, "body"), MessagesWire::maximumBodyBytes);
    auto date = nonNegative(get(o, "date"));
    auto dateSent = nonNegative(get(o, "dateSent"));
    if (!address || !body || !date || !dateSent) return std::nullopt;
    SmsIncoming message{MessagesWire::displayText(*address), MessagesWire::displayText(*body, true), *date, *dateSent,
                        truncated, std::nullopt};
    if (code) {
        const std::string* value = get(o, "code")->string();
        if (value == nullptr || !OneTimeCodeFormat::valid(*value)) return std::nullopt;
        message.code = *value;
    }
    return wrap(MessagesInbound::Incoming{std::move(message)});
}

Result call(const Object& o) {
    if (!within(o, {"type", "v", "state"}, {"type", "v", "state", "address", "name"})) return std::nullopt;
    const std::string* state = get(o, "state")->string();
    if (state == nullptr || (*state != "ringing" && *state != "active" && *state != "ended")) return std::nullopt;
    MessagesInbound::Call result{*state, std::nullopt, std::nullopt};
    if (!optionalText(o, "address", MessagesWire::maximumAddressBytes, result.address) ||
        !optionalText(o, "name", MessagesWire::maximumAddressBytes, result.name))
        return std::nullopt;
    return wrap(std::move(result));
}

Result callPhoto(const Object& o) {
    if (!exactly(o, {"type", "v", "address", "photo"})) return std::nullopt;
    auto address = text(get(o, "address"), MessagesWire::maximumAddressBytes);
    if (!address || address->empty()) return std::nullopt;
    Bytes decoded;
    if (!strictBase64(get(o, "photo"), 16384, decoded)) return std::nullopt;
    auto jpeg = MessagesWire::callPhoto(decoded);
    if (!jpeg) return std::nullopt;
    return wrap(MessagesInbound::CallPhoto{MessagesWire::displayText(*address), std::move(*jpeg)});
}

Result callMissed(const Object& o) {
    if (!within(o, {"type", "v"}, {"type", "v", "address", "name"})) return std::nullopt;
    MessagesInbound::CallMissed result;
    if (!optionalText(o, "address", MessagesWire::maximumAddressBytes, result.address) ||
        !optionalText(o, "name", MessagesWire::maximumAddressBytes, result.name))
        return std::nullopt;
    return wrap(std::move(result));
}

}  // namespace

std::optional<MessagesInbound> MessagesWire::decode(ByteView payload) {
    if (static_cast<std::int64_t>(payload.size()) > maximumBytes) return std::nullopt;
    const auto parsed = StrictJSON::parse(payload, 5);
    if (!parsed) return std::nullopt;
    const Object* object = parsed->object();
    if (object == nullptr) return std::nullopt;
    const StrictJSON* version = get(*object, "v");
    if (version == nullptr || version->integer() != std::optional<std::int64_t>(1)) return std::nullopt;
    const StrictJSON* typeValue = get(*object, "type");
    if (typeValue == nullptr || typeValue->string() == nullptr) return std::nullopt;
    const std::string& type = *typeValue->string();
    const Object& o = *object;
    if (type == "messages-capabilities") return capabilities(o);
    if (type == "messages-threads") return threads(o);
    if (type == "messages-thread") return thread(o);
    if (type == "messages-sent") return sent(o);
    if (type == "messages-incoming") return incoming(o);
    if (type == "messages-error") return error(o);
    if (type == "messages-call") return call(o);
    if (type == "messages-call-photo") return tandril::callPhoto(o);
    if (type == "messages-call-missed") return callMissed(o);
    if (type == "messages-call-result") return status(o, false);
    if (type == "messages-marked") return status(o, true);
    if (type == "messages-features") return tandril::features(o);
    if (type == "messages-part-data") return partData(o);
    if (type == "messages-part-error") return partError(o);
    return std::nullopt;
}

}  // namespace tandril
