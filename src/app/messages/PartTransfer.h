#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <variant>
#include <vector>

#include "app/messages/Attachments.h"
#include "app/messages/MessagesRecords.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

struct AttachmentSinkResult {
    struct Data {
        Bytes bytes;
        bool operator==(const Data&) const = default;
    };
    struct File {
        std::filesystem::path url;
        bool operator==(const File& o) const { return url.lexically_normal() == o.url.lexically_normal(); }
    };
    std::variant<Data, File> value;
    bool operator==(const AttachmentSinkResult&) const = default;
};

// Where the bytes of one part variant go while they arrive. Errors are std::system_error.
class PartSink {
public:
    virtual ~PartSink() = default;
    virtual void write(ByteView data, std::int64_t offset) = 0;
    virtual AttachmentSinkResult finish() = 0;
    virtual void discard() noexcept = 0;
};

class MemoryPartSink final : public PartSink {
public:
    Bytes bytes;
    void write(ByteView data, std::int64_t offset) override;
    AttachmentSinkResult finish() override;
    void discard() noexcept override;
};

// Writes into `partial` (0600, created exclusively, never through a link) and moves it to `final`
// in the same folder when done.
class FilePartSink final : public PartSink {
public:
    FilePartSink(std::filesystem::path partial, std::filesystem::path final);
    ~FilePartSink() override;
    FilePartSink(const FilePartSink&) = delete;
    FilePartSink& operator=(const FilePartSink&) = delete;

    const std::filesystem::path& partial() const { return partial_; }
    const std::filesystem::path& final() const { return final_; }

    void write(ByteView data, std::int64_t offset) override;
    AttachmentSinkResult finish() override;
    void discard() noexcept override;

private:
    std::filesystem::path partial_;
    std::filesystem::path final_;
    int folder_ = -1;  // the part folder, so every name resolves inside it
    int handle_ = -1;
};

// The receiving half of one part fetch: which ranges to ask for, a bounded window in flight, and
// a check of every chunk against the request it answers.
struct PartTransfer {
    struct Request {
        Uuid id;
        std::int64_t offset = 0;
        std::int64_t length = 0;
        bool operator==(const Request&) const = default;
    };
    struct Step {
        enum class Kind { progress, complete, invalid };
        Kind kind = Kind::progress;
        std::optional<double> fraction;
        static Step progress(std::optional<double> f) { return {Kind::progress, f}; }
        static Step complete() { return {Kind::complete, std::nullopt}; }
        static Step invalid() { return {Kind::invalid, std::nullopt}; }
        bool operator==(const Step&) const = default;
    };

    AttachmentKey key;
    std::int64_t chunk = 1;
    std::int64_t window = 4;
    std::int64_t maximumBytes = 0;
    std::optional<std::int64_t> total;
    std::int64_t received = 0;
    std::int64_t nextOffset = 0;
    std::map<Uuid, std::int64_t> inFlight;
    std::deque<std::int64_t> again;
    std::optional<PartChunk> first;

    PartTransfer(AttachmentKey key, std::int64_t chunk, std::int64_t window, std::int64_t maximumBytes);
    PartTransfer(AttachmentKey key, std::int64_t chunk, std::int64_t maximumBytes) : PartTransfer(std::move(key), chunk, 4, maximumBytes) {}

    std::optional<double> fraction() const;
    std::vector<Request> nextRequests(std::int64_t budget = INT64_MAX,
                                      const std::function<Uuid()>& make = Uuid::random);
    // Throws what the sink's write throws.
    Step accept(const Uuid& id, const PartChunk& piece, PartSink& sink);
    bool askAgain(const Uuid& id);
};

}  // namespace tandril
