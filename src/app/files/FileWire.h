#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "platform/common/Bytes.h"

namespace tandril {

// The error of a single-file transfer: a class code (1 to 10, also carried in error, cancel and
// cancelled packets) and the reason, which is also the printed form.
class FileTransferFailure : public std::runtime_error {
public:
    explicit FileTransferFailure(std::uint16_t code = 1, const std::string& description = "Invalid file transfer")
        : std::runtime_error(description), code_(code) {}
    std::uint16_t code() const { return code_; }
    std::string description() const { return what(); }
    bool operator==(const FileTransferFailure& other) const {
        return code_ == other.code_ && std::string_view(what()) == other.what();
    }

private:
    std::uint16_t code_;
};

// Limits of the file lane and the checks every packet passes both ways.
namespace FileWire {
inline constexpr std::uint32_t maxChunk = 65'536;
inline constexpr std::uint32_t maxCredit = 262'144;
inline constexpr std::size_t maxPacket = 65'574;
inline constexpr std::size_t headerLength = 26;
inline constexpr std::uint64_t maxFile = 1'073'741'824;
// 1,024 below the secure lane's frame budget per handshake.
inline constexpr std::uint64_t dataPacketBudget = 1'047'552;
inline constexpr std::size_t maxDiagnostic = 256;
inline constexpr std::uint64_t undeclaredSize = UINT64_MAX;

// A display file name: 1 to 255 bytes of UTF-8 already in canonical composition, not "." or "..",
// without "/", ":" or "\", and without control or format characters. Throws code 1 "Invalid display name".
void name(std::string_view name);
// A MIME hint: at most 127 bytes of UTF-8 without control or format characters (empty passes).
void mime(std::string_view hint);
// The text in canonical composition (NFC); invalid UTF-8 comes back unchanged for name() to refuse.
std::string composed(std::string_view text);
// Chunk in 1...65,536 and credit in 1...262,144; otherwise code 1 "Invalid flow limits".
void limits(std::uint32_t chunk, std::uint32_t credit);
}  // namespace FileWire

// The capabilities each end announces before anything else.
struct FileHello {
    std::uint8_t role = 1;  // 1 sends the file, 2 receives it
    std::uint32_t chunk = FileWire::maxChunk;
    std::uint32_t credit = FileWire::maxCredit;
    std::uint64_t maxFile = FileWire::maxFile;
    std::uint32_t features = 11;
    bool operator==(const FileHello&) const = default;

    static constexpr std::uint32_t unknownLengthFeature = 1u << 3;
    // Limits first (their failure passes through), then code 9 "Unsupported file capabilities".
    void validate() const;
};

namespace file_message {
struct Hello {
    FileHello hello;
    bool operator==(const Hello&) const = default;
};
struct Offer {
    std::string name;
    std::string mime;
    std::uint64_t size = 0;
    bool operator==(const Offer&) const = default;
};
struct Accept {
    std::uint64_t offset = 0;
    std::uint32_t credit = 0;
    std::uint32_t chunk = 0;
    bool operator==(const Accept&) const = default;
};
struct Data {
    std::uint64_t offset = 0;
    Bytes bytes;
    bool operator==(const Data&) const = default;
};
struct Ack {
    std::uint64_t offset = 0;
    std::uint32_t credit = 0;
    bool operator==(const Ack&) const = default;
};
struct Finish {
    std::uint64_t size = 0;
    Bytes digest;
    bool operator==(const Finish&) const = default;
};
struct Verified {
    std::uint64_t size = 0;
    Bytes digest;
    bool operator==(const Verified&) const = default;
};
struct Committed {
    std::uint64_t size = 0;
    Bytes digest;
    std::uint8_t verification = 2;
    std::string name;
    bool operator==(const Committed&) const = default;
};
struct Cancel {
    std::uint16_t code = 7;
    bool operator==(const Cancel&) const = default;
};
struct Cancelled {
    std::uint16_t code = 7;
    bool operator==(const Cancelled&) const = default;
};
struct Error {
    std::uint16_t code = 1;
    std::string diagnostic;
    bool operator==(const Error&) const = default;
};
}  // namespace file_message

// One packet kind per alternative; the wire kind is the alternative's index + 1.
using FileMessage = std::variant<file_message::Hello, file_message::Offer, file_message::Accept, file_message::Data,
                                 file_message::Ack, file_message::Finish, file_message::Verified,
                                 file_message::Committed, file_message::Cancel, file_message::Cancelled,
                                 file_message::Error>;

// "QVF1", kind, a zero byte, the generation, a 16-byte id, then the body of the kind.
struct FilePacket {
    std::uint32_t generation = 0;
    Bytes id;
    FileMessage message;
    bool operator==(const FilePacket&) const = default;

    // Throws FileTransferFailure; the first failing check decides the failure.
    Bytes encode() const;
    // The same bytes written at the start of `out`, which is large enough for them (maxPacket bytes
    // always are); their count.
    std::size_t encodeInto(MutableByteView out) const;
    // Parses, then re-encodes as its own validation, so incoming packets obey the encoder's rules.
    static FilePacket decode(ByteView bytes);
};

}  // namespace tandril
