#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/messages/MessagesRecords.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

// The messages family of control messages: limits, reason words, validators, the cleaning of the
// phone's texts, one writer per request and the strict inbound reader. Pure; holds no state.
struct MessagesWire {
    static constexpr std::int64_t maximumBytes = 24576;
    static constexpr std::int64_t maximumBodyBytes = 4000;
    static constexpr std::int64_t maximumSnippetBytes = 256;
    static constexpr std::int64_t maximumAddresses = 16;
    static constexpr std::int64_t maximumAddressBytes = 64;
    static constexpr std::int64_t maximumCallPhotoBytes = 12288;
    static constexpr std::int64_t maximumTextBytes = 2000;
    static constexpr std::int64_t maximumThreadsPage = 100;
    static constexpr std::int64_t maximumMessagesPage = 200;
    static constexpr std::int64_t maximumParts = 10;
    static constexpr std::int64_t maximumPartChunk = 8192;
    static constexpr std::int64_t imageChunkBytes = 12288;
    static constexpr std::int64_t maximumImageChunks = 86;

    static const std::set<std::string, std::less<>>& partReasons();
    static const std::set<std::string, std::less<>>& sendReasons();

    using Request = nlohmann::json;

    static Request hello(const Uuid& id);
    static std::optional<Request> listThreads(const Uuid& id, std::int64_t limit,
                                              const std::optional<MessagesCursor>& before);
    static std::optional<Request> listThread(const Uuid& id, std::int64_t threadId, std::int64_t limit,
                                             const std::optional<MessagesCursor>& before, bool parts = false);
    static std::optional<Request> part(const Uuid& id, std::int64_t messageId, std::int64_t partId,
                                       PartVariant variant, std::int64_t offset, std::int64_t length);
    static std::optional<Request> send(const Uuid& id, const std::optional<std::string>& address,
                                       std::optional<std::int64_t> threadId, const std::string& text);
    static std::optional<Request> sendImage(const Uuid& id, const std::optional<std::string>& address,
                                            std::optional<std::int64_t> threadId, const std::string& text,
                                            const std::string& mime);
    static std::optional<std::vector<Request>> imageChunks(const Uuid& id, ByteView picture);
    static Request callAction(const Uuid& id, bool answer);
    static std::optional<Request> dial(const Uuid& id, const std::string& address);
    static std::optional<Request> markRead(const Uuid& id, std::int64_t threadId);

    static bool addressValid(std::string_view address);
    static bool textValid(std::string_view text);
    static bool sendReasonValid(std::string_view word);
    static bool mimeValid(std::string_view mime);
    static std::optional<Bytes> callPhoto(ByteView bytes);
    // Removes control, format and bidirectional control characters; with `multiline`, line feeds
    // and tabs stay.
    static std::string displayText(std::string_view text, bool multiline = false);

    // One payload from the phone as a whole typed value, or nothing.
    static std::optional<MessagesInbound> decode(ByteView payload);
};

}  // namespace tandril
