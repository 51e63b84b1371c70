#include "app/messages/MessagesWire.h"

#include "app/messages/JpegFacts.h"
#include "app/messages/MessagesText.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"

namespace tandril {

const std::set<std::string, std::less<>>& MessagesWire::partReasons() {
    static const std::set<std::string, std::less<>> words{"permission-denied", "not-found", "phone-only", "too-big",
                                                          "no-preview", "off-for-mode", "unavailable", "busy"};
    return words;
}

const std::set<std::string, std::less<>>& MessagesWire::sendReasons() {
    static const std::set<std::string, std::less<>> words{
        "permission-denied", "no-telephony", "unknown-thread", "group-unsupported", "invalid-address",
        "duplicate-request", "send-error", "timeout", "generic-failure", "radio-off", "null-pdu", "no-service",
        "limit-exceeded", "fdn-check-failure", "short-code-not-allowed", "short-code-never-allowed", "mms-apn",
        "mms-unreachable", "mms-http", "mms-io", "mms-config", "mms-error", "invalid-image"};
    return words;
}

namespace {

nlohmann::json envelope(std::string_view type, const Uuid& id) {
    nlohmann::json object = nlohmann::json::object();
    object["type"] = std::string(type);
    object["v"] = 1;
    object["requestId"] = id.lower();
    return object;
}

bool cursorValid(const std::optional<MessagesCursor>& cursor) {
    if (!cursor) return true;
    return cursor->beforeDate >= 0 && (!cursor->beforeId || *cursor->beforeId >= 0);
}

void writeCursor(nlohmann::json& object, const std::optional<MessagesCursor>& cursor) {
    if (!cursor) return;
    object["beforeDate"] = cursor->beforeDate;
    if (cursor->beforeId) object["beforeId"] = *cursor->beforeId;
}

// Exactly one of address and thread; writes the one given.
bool writeRecipient(nlohmann::json& object, const std::optional<std::string>& address, std::optional<std::int64_t> threadId) {
    if (address.has_value() == threadId.has_value()) return false;
    if (address) {
        if (!MessagesWire::addressValid(*address)) return false;
        object["address"] = *address;
    } else {
        if (*threadId < 1) return false;
        object["threadId"] = *threadId;
    }
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z'); }
bool isMimeRest(char c) {
    return isLowerAlnum(c) || c == '!' || c == '#' || c == '$' || c == '&' || c == '^' || c == '_' || c == '.' ||
           c == '+' || c == '-';
}

bool bidiControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

MessagesWire::Request MessagesWire::hello(const Uuid& id) { return envelope("messages-hello", id); }

std::optional<MessagesWire::Request> MessagesWire::listThreads(const Uuid& id, std::int64_t limit,
                                                               const std::optional<MessagesCursor>& before) {
    if (limit < 1 || limit > maximumThreadsPage || !cursorValid(before)) return std::nullopt;
    auto object = envelope("messages-list-threads", id);
    object["limit"] = limit;
    writeCursor(object, before);
    return object;
}

std::optional<MessagesWire::Request> MessagesWire::listThread(const Uuid& id, std::int64_t threadId,
                                                              std::int64_t limit,
                                                              const std::optional<MessagesCursor>& before, bool parts) {
    if (threadId < 1 || limit < 1 || limit > maximumMessagesPage || !cursorValid(before)) return std::nullopt;
    auto object = envelope("messages-list-thread", id);
    object["threadId"] = threadId;
    object["limit"] = limit;
    writeCursor(object, before);
    if (parts) object["parts"] = true;
    return object;
}

std::optional<MessagesWire::Request> MessagesWire::part(const Uuid& id, std::int64_t messageId,
                                                        std::int64_t partId, PartVariant variant, std::int64_t offset,
                                                        std::int64_t length) {
    if (messageId < 1 || partId < 0 || offset < 0 || length < 1 || length > maximumPartChunk) return std::nullopt;
    auto object = envelope("messages-part", id);
    object["messageId"] = messageId;
    object["partId"] = partId;
    object["variant"] = std::string(rawValue(variant));
    object["offset"] = offset;
    object["length"] = length;
    return object;
}

std::optional<MessagesWire::Request> MessagesWire::send(const Uuid& id, const std::optional<std::string>& address,
                                                        std::optional<std::int64_t> threadId, const std::string& text) {
    if (!textValid(text)) return std::nullopt;
    auto object = envelope("messages-send", id);
    object["text"] = text;
    if (!writeRecipient(object, address, threadId)) return std::nullopt;
    return object;
}

std::optional<MessagesWire::Request> MessagesWire::sendImage(const Uuid& id,
                                                             const std::optional<std::string>& address,
                                                             std::optional<std::int64_t> threadId,
                                                             const std::string& text, const std::string& mime) {
    if (mime != "image/jpeg" && mime != "image/png" && mime != "image/gif") return std::nullopt;
    // A caption that is not UTF-8 could not be written as JSON at all.
    if (static_cast<std::int64_t>(text.size()) > maximumTextBytes || !tandril::validUtf8(text)) return std::nullopt;
    auto object = envelope("messages-send-image", id);
    object["text"] = text;
    object["mime"] = mime;
    if (!writeRecipient(object, address, threadId)) return std::nullopt;
    return object;
}

std::optional<std::vector<MessagesWire::Request>> MessagesWire::imageChunks(const Uuid& id, ByteView picture) {
    if (picture.empty()) return std::nullopt;
    const std::size_t size = picture.size();
    const std::size_t step = static_cast<std::size_t>(imageChunkBytes);
    const std::size_t count = (size + step - 1) / step;
    if (count > static_cast<std::size_t>(maximumImageChunks)) return std::nullopt;
    std::vector<Request> chunks;
    chunks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t start = i * step;
        const std::size_t end = std::min(size, start + step);
        auto object = envelope("messages-image-chunk", id);
        object["index"] = static_cast<std::int64_t>(i);
        object["total"] = static_cast<std::int64_t>(count);
        object["data"] = toBase64(picture.subspan(start, end - start));
        chunks.push_back(std::move(object));
    }
    return chunks;
}

MessagesWire::Request MessagesWire::callAction(const Uuid& id, bool answer) {
    auto object = envelope("messages-call-action", id);
    object["action"] = answer ? "answer" : "decline";
    return object;
}

std::optional<MessagesWire::Request> MessagesWire::dial(const Uuid& id, const std::string& address) {
    if (!addressValid(address)) return std::nullopt;
    auto object = envelope("messages-dial", id);
    object["address"] = address;
    return object;
}

std::optional<MessagesWire::Request> MessagesWire::markRead(const Uuid& id, std::int64_t threadId) {
    if (threadId < 1) return std::nullopt;
    auto object = envelope("messages-mark-read", id);
    object["threadId"] = threadId;
    return object;
}

// ^\+?[0-9*#][0-9*#() .-]*$ within 40 characters; the end anchor takes no final line break.
bool MessagesWire::addressValid(std::string_view address) {
    if (address.empty() || address.size() > 40) return false;
    std::size_t i = 0;
    if (address[0] == '+') i = 1;
    if (i >= address.size()) return false;
    const auto first = [](char c) { return isDigit(c) || c == '*' || c == '#'; };
    if (!first(address[i])) return false;
    for (++i; i < address.size(); ++i) {
        const char c = address[i];
        if (!(first(c) || c == '(' || c == ')' || c == ' ' || c == '.' || c == '-')) return false;
    }
    return true;
}

bool MessagesWire::textValid(std::string_view text) {
    if (text.empty() || static_cast<std::int64_t>(text.size()) > maximumTextBytes) return false;
    if (text.find('\0') != std::string_view::npos) return false;
    return tandril::validUtf8(text);
}

// A listed word, or ^error--?[0-9]{1,10}$.
bool MessagesWire::sendReasonValid(std::string_view word) {
    if (sendReasons().count(word) > 0) return true;
    if (!word.starts_with("error-")) return false;
    std::string_view rest = word.substr(6);
    if (rest.starts_with("-")) rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 10) return false;
    for (char c : rest)
        if (!isDigit(c)) return false;
    return true;
}

bool MessagesWire::mimeValid(std::string_view mime) {
    if (mime.size() > 100) return false;
    const auto slash = mime.find('/');
    if (slash == std::string_view::npos) return false;
    const auto token = [](std::string_view t) {
        if (t.empty() || !isLowerAlnum(t[0])) return false;
        for (char c : t.substr(1))
            if (!isMimeRest(c)) return false;
        return true;
    };
    return token(mime.substr(0, slash)) && token(mime.substr(slash + 1));
}

std::optional<Bytes> MessagesWire::callPhoto(ByteView bytes) {
    if (bytes.size() < 4 || static_cast<std::int64_t>(bytes.size()) > maximumCallPhotoBytes) return std::nullopt;
    if (bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    const auto facts = JpegFacts::read(bytes, 192);
    if (!facts || facts->imageCount != 1 || !facts->firstComplete) return std::nullopt;
    if (facts->width < 1 || facts->width > 192 || facts->height < 1 || facts->height > 192) return std::nullopt;
    return Bytes(bytes.begin(), bytes.end());
}

std::string MessagesWire::displayText(std::string_view text, bool multiline) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            const bool keep = (lead >= 0x20 && lead != 0x7F) || (multiline && (lead == '\n' || lead == '\t'));
            if (keep) out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        char32_t c;
        std::size_t length;
        if (!nextUtf8Scalar(text, i, c, length)) {
            ++i;  // not text: dropped
            continue;
        }
        if (!isControlOrFormat(c) && !bidiControl(c)) out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace tandril
