#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

// The records a phone's texts, threads, attachment parts and calls travel in. Strings compare as
// Unicode text: canonically equivalent forms are equal.
namespace tandril {

bool textEqual(std::string_view a, std::string_view b);
bool textListEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);
bool optionalTextEqual(const std::optional<std::string>& a, const std::optional<std::string>& b);

struct MessagesCapabilities {
    bool sms = false;
    bool read = false;
    bool send = false;
    bool receive = false;
    std::int64_t maxThreads = 0;
    std::int64_t maxMessages = 0;
    std::int64_t maxTextBytes = 0;
    bool operator==(const MessagesCapabilities&) const = default;
};

// A paging position, sent back to the phone as it came.
struct MessagesCursor {
    std::int64_t beforeDate = 0;
    std::optional<std::int64_t> beforeId;
    bool operator==(const MessagesCursor&) const = default;
};

struct SmsThreadSummary {
    std::int64_t id = 0;
    std::vector<std::string> addresses;
    std::string snippet;
    std::int64_t date = 0;
    std::int64_t unreadCount = 0;
    std::vector<std::string> names;   // empty, or one per address ("" for none)
    std::vector<std::string> groups;

    bool unread() const { return unreadCount > 0; }
    bool known() const;
    bool operator==(const SmsThreadSummary& other) const;
};

enum class SmsBox { inbox, sent, failed, queued };
std::optional<SmsBox> smsBoxFromRaw(std::string_view raw);
std::string_view rawValue(SmsBox box);

struct SmsPart {
    std::int64_t id = 0;
    std::string mime;
    std::optional<std::string> name;
    std::optional<std::int64_t> size;

    bool isImage() const { return mime.starts_with("image/"); }
    bool isVideo() const { return mime.starts_with("video/"); }
    bool isVisual() const { return isImage() || isVideo(); }
    // "photo", "video" or "file", for the sentences about a part.
    std::string kindWord() const;
    bool operator==(const SmsPart& other) const;
};

struct SmsMessage {
    std::int64_t id = 0;
    std::int64_t threadId = 0;
    std::string address;
    std::string body;
    std::int64_t date = 0;
    SmsBox box = SmsBox::inbox;
    bool read = false;
    bool truncated = false;
    std::vector<SmsPart> parts;
    bool operator==(const SmsMessage& other) const;
};

struct MessagesFeatures {
    std::int64_t parts = 0;
    std::int64_t maxPartBytes = 0;
    std::int64_t chunkBytes = 0;
    bool operator==(const MessagesFeatures&) const = default;
};

enum class PartVariant { thumb, full };
std::optional<PartVariant> partVariantFromRaw(std::string_view raw);
std::string_view rawValue(PartVariant variant);

struct PartChunk {
    std::int64_t offset = 0;
    std::int64_t total = 0;
    Bytes data;
    std::optional<std::string> mime;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> durationMs;
    bool operator==(const PartChunk& other) const;
};

struct SmsIncoming {
    std::string address;
    std::string body;
    std::int64_t date = 0;
    std::int64_t dateSent = 0;
    bool truncated = false;
    std::optional<std::string> code;
    bool operator==(const SmsIncoming& other) const;
};

// One decoded message from the phone.
struct MessagesInbound {
    struct Capabilities {
        MessagesCapabilities capabilities;
        bool operator==(const Capabilities&) const = default;
    };
    struct Threads {
        Uuid requestId;
        std::vector<SmsThreadSummary> threads;
        std::optional<MessagesCursor> next;
        // Entries over the wire's limits; any refuses the whole page, which then lists nothing.
        std::size_t refused = 0;
        bool operator==(const Threads&) const = default;
    };
    struct Thread {
        Uuid requestId;
        std::int64_t threadId = 0;
        std::vector<SmsMessage> messages;
        std::optional<MessagesCursor> next;
        bool operator==(const Thread&) const = default;
    };
    struct Sent {
        Uuid requestId;
        std::optional<std::string> failure;
        bool operator==(const Sent&) const = default;
    };
    struct Incoming {
        SmsIncoming message;
        bool operator==(const Incoming&) const = default;
    };
    struct Error {
        Uuid requestId;
        std::string reason;
        bool operator==(const Error&) const = default;
    };
    struct Call {
        std::string state;
        std::optional<std::string> address;
        std::optional<std::string> name;
        bool operator==(const Call& o) const {
            return textEqual(state, o.state) && optionalTextEqual(address, o.address) && optionalTextEqual(name, o.name);
        }
    };
    struct CallPhoto {
        std::string address;
        Bytes jpeg;
        bool operator==(const CallPhoto& o) const { return textEqual(address, o.address) && jpeg == o.jpeg; }
    };
    struct CallMissed {
        std::optional<std::string> address;
        std::optional<std::string> name;
        bool operator==(const CallMissed& o) const { return optionalTextEqual(address, o.address) && optionalTextEqual(name, o.name); }
    };
    struct CallResult {
        Uuid requestId;
        std::string status;
        bool operator==(const CallResult& o) const { return requestId == o.requestId && textEqual(status, o.status); }
    };
    struct Marked {
        Uuid requestId;
        std::string status;
        bool operator==(const Marked& o) const { return requestId == o.requestId && textEqual(status, o.status); }
    };
    struct Features {
        MessagesFeatures features;
        bool operator==(const Features&) const = default;
    };
    struct PartData {
        Uuid requestId;
        PartChunk chunk;
        bool operator==(const PartData&) const = default;
    };
    struct PartError {
        Uuid requestId;
        std::string reason;
        bool operator==(const PartError&) const = default;
    };

    using Value = std::variant<Capabilities, Threads, Thread, Sent, Incoming, Error, Call, CallPhoto, CallMissed,
                               CallResult, Marked, Features, PartData, PartError>;
    Value value;

    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
    bool operator==(const MessagesInbound&) const = default;
};

}  // namespace tandril

template <>
struct std::hash<tandril::SmsPart> {
    std::size_t operator()(const tandril::SmsPart& part) const noexcept;
};
