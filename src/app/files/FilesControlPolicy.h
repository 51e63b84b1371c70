#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/files/FileTransferEngine.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

enum class FilesDirection { toAndroid, toMac };
const char* rawValue(FilesDirection direction);  // "mac-to-android", "android-to-mac"
std::optional<FilesDirection> filesDirectionFromRaw(std::string_view raw);

// Ties a files-* message and a file lane to one negotiated transfer.
struct FilesBinding {
    Uuid requestID;
    Uuid sessionID;
    std::uint32_t generation = 1;
    bool operator==(const FilesBinding&) const = default;

    // "requestId", "sessionId" (lower-case canonical UUIDs) and "generation".
    nlohmann::json json() const;
    // The 16 bytes of the session id in text order: the lane's hello id.
    Bytes rawSessionID() const;
};

namespace files_control {
struct Prepare {
    FilesBinding binding;
    FilesDirection direction = FilesDirection::toAndroid;
    std::optional<FileTransferOffer> offer;
    bool operator==(const Prepare&) const = default;
};
struct Ready {
    FilesBinding binding;
    FileTransferOffer offer;
    bool operator==(const Ready&) const = default;
};
struct Start {
    FilesBinding binding;
    std::uint16_t port = 0;
    Bytes secret;
    bool operator==(const Start&) const = default;
};
struct Cancel {
    FilesBinding binding;
    std::uint16_t reason = 1;
    bool operator==(const Cancel&) const = default;
};
struct Status {
    FilesBinding binding;
    std::string state;
    std::uint64_t bytes = 0;
    std::uint16_t code = 0;
    bool operator==(const Status&) const = default;
};
struct Capabilities {
    bool operator==(const Capabilities&) const = default;
};
}  // namespace files_control

using FilesControlMessage = std::variant<files_control::Prepare, files_control::Ready, files_control::Start,
                                         files_control::Cancel, files_control::Status, files_control::Capabilities>;

// The strict reader of the files-* control messages. Every structural refusal is code 1 "Invalid
// file transfer"; only an offer's name and MIME checks keep their own failures.
namespace FilesControlPolicy {
FilesControlMessage decode(const nlohmann::json& message);
FilesBinding binding(const nlohmann::json& message);
FileTransferOffer offer(const nlohmann::json& value);
nlohmann::json offerJSON(const FileTransferOffer& offer);
// A JSON integer (not a boolean, no fraction or exponent), not negative, below 2^63, in range.
std::uint64_t integer(const nlohmann::json* value, std::uint64_t maximum, std::uint64_t minimum = 0);
bool cableAvailable(std::optional<int> candidateCount, bool mediaOwned, bool filesOwned);
}  // namespace FilesControlPolicy

}  // namespace tandril
