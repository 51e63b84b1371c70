#include "app/files/FileWire.h"

#include <algorithm>
#include <cstring>

#include "platform/text/Normalization.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"
#include "secure-frame/SecureWire.h"

namespace tandril {

namespace {

constexpr std::string_view packetMagic = "QVF1";
constexpr std::string_view helloMagic = "QVFILE1";

FileTransferFailure invalid() { return FileTransferFailure(); }

// True when the bytes are valid UTF-8 and no scalar is a control (Cc) or format (Cf) character.
bool cleanUtf8(std::string_view text) {
    std::u32string scalars;
    if (!decodeUtf8(text, scalars)) return false;
    return std::none_of(scalars.begin(), scalars.end(), isControlOrFormat);
}

// Where a packet is written: counted only (to validate it and learn its size), or into a buffer
// of known capacity.
struct CountingSink {
    std::size_t size = 0;
    void put(const std::uint8_t*, std::size_t n) { size += n; }
};
struct BufferSink {
    std::uint8_t* at;
    std::size_t capacity;
    std::size_t size = 0;
    void put(const std::uint8_t* bytes, std::size_t n) {
        if (n > capacity - size) throw invalid();
        if (n) std::memcpy(at + size, bytes, n);
        size += n;
    }
};

template <class Sink>
void putU8(Sink& out, std::uint8_t value) {
    out.put(&value, 1);
}
template <class Sink>
void putU16(Sink& out, std::uint16_t value) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    out.put(b, 2);
}
template <class Sink>
void putU32(Sink& out, std::uint32_t value) {
    const auto b = SecureWire::be32(value);
    out.put(b.data(), b.size());
}
template <class Sink>
void putU64(Sink& out, std::uint64_t value) {
    const auto b = SecureWire::be64(value);
    out.put(b.data(), b.size());
}
template <class Sink>
void putBytes(Sink& out, ByteView bytes) {
    out.put(bytes.data(), bytes.size());
}
template <class Sink>
void putString(Sink& out, std::string_view text) {
    if (text.size() > 0xFFFF) throw invalid();
    putU16(out, static_cast<std::uint16_t>(text.size()));
    putBytes(out, asBytes(text));
}
template <class Sink>
void putDigest(Sink& out, const Bytes& digest) {
    if (digest.size() != 32) throw invalid();
    putBytes(out, digest);
}

// Reads a packet front to back; running out of bytes is the default failure.
class FileCursor {
public:
    explicit FileCursor(ByteView bytes) : bytes_(bytes) {}
    std::size_t remaining() const { return bytes_.size() - offset_; }
    ByteView take(std::size_t n) {
        if (n > remaining()) throw invalid();
        ByteView out = bytes_.subspan(offset_, n);
        offset_ += n;
        return out;
    }
    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16() {
        ByteView b = take(2);
        return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    }
    std::uint32_t u32() { return SecureWire::decode32(take(4)); }
    std::uint64_t u64() { return SecureWire::decode64(take(8)); }
    std::string string() {
        const std::uint16_t n = u16();
        ByteView b = take(n);
        std::string text = asString(b);
        if (!validUtf8(text)) throw invalid();
        return text;
    }
    Bytes bytes(std::size_t n) {
        ByteView b = take(n);
        return Bytes(b.begin(), b.end());
    }

private:
    ByteView bytes_;
    std::size_t offset_ = 0;
};

}  // namespace

void FileWire::name(std::string_view name) {
    const FileTransferFailure failure(1, "Invalid display name");
    if (name.empty() || name.size() > 255) throw failure;
    if (!cleanUtf8(name)) throw failure;
    if (FileWire::composed(name) != name) throw failure;
    if (name == "." || name == "..") throw failure;
    if (name.find_first_of("/:\\") != std::string_view::npos) throw failure;
}

std::string FileWire::composed(std::string_view text) {
    if (!validUtf8(text)) return std::string(text);
    return normalization::nfc(text);
}

void FileWire::mime(std::string_view hint) {
    if (hint.size() > 127 || !cleanUtf8(hint)) throw FileTransferFailure(1, "Invalid MIME hint");
}

void FileWire::limits(std::uint32_t chunk, std::uint32_t credit) {
    if (chunk < 1 || chunk > maxChunk || credit < 1 || credit > maxCredit)
        throw FileTransferFailure(1, "Invalid flow limits");
}

void FileHello::validate() const {
    FileWire::limits(chunk, credit);
    const bool roleOk = role == 1 || role == 2;
    const bool sizeOk = maxFile >= 1 && maxFile <= FileWire::maxFile;
    const bool featuresOk = (features & 0b11u) == 0b11u && (features & 0b100u) == 0;
    if (!roleOk || !sizeOk || !featuresOk) throw FileTransferFailure(9, "Unsupported file capabilities");
}

namespace {

// Checks the packet and writes it, header first; the first failing check decides the failure.
template <class Sink>
void writePacket(const FilePacket& packet, Sink& out) {
    namespace m = file_message;
    if (packet.generation == 0 || packet.id.size() != 16) throw invalid();
    putBytes(out, asBytes(packetMagic));
    putU8(out, static_cast<std::uint8_t>(packet.message.index() + 1));
    putU8(out, 0);
    putU32(out, packet.generation);
    putBytes(out, packet.id);
    Sink& body = out;
    std::visit(
        [&](const auto& message) {
            using T = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<T, m::Hello>) {
                message.hello.validate();
                putBytes(body, asBytes(helloMagic));
                putU8(body, message.hello.role);
                putU32(body, message.hello.chunk);
                putU32(body, message.hello.credit);
                putU64(body, message.hello.maxFile);
                putU32(body, message.hello.features);
            } else if constexpr (std::is_same_v<T, m::Offer>) {
                FileWire::name(message.name);
                FileWire::mime(message.mime);
                putString(body, message.name);
                putString(body, message.mime);
                putU64(body, message.size);
            } else if constexpr (std::is_same_v<T, m::Accept>) {
                FileWire::limits(message.chunk, message.credit);
                if (message.offset != 0) throw invalid();
                putU64(body, message.offset);
                putU32(body, message.credit);
                putU32(body, message.chunk);
            } else if constexpr (std::is_same_v<T, m::Data>) {
                if (message.bytes.empty() || message.bytes.size() > FileWire::maxChunk) throw invalid();
                putU64(body, message.offset);
                putU32(body, static_cast<std::uint32_t>(message.bytes.size()));
                putBytes(body, message.bytes);
            } else if constexpr (std::is_same_v<T, m::Ack>) {
                FileWire::limits(1, message.credit);
                putU64(body, message.offset);
                putU32(body, message.credit);
            } else if constexpr (std::is_same_v<T, m::Finish> || std::is_same_v<T, m::Verified>) {
                putU64(body, message.size);
                putDigest(body, message.digest);
            } else if constexpr (std::is_same_v<T, m::Committed>) {
                if (message.verification != 1 && message.verification != 2) throw invalid();
                FileWire::name(message.name);
                putU64(body, message.size);
                putDigest(body, message.digest);
                putU8(body, message.verification);
                putString(body, message.name);
            } else if constexpr (std::is_same_v<T, m::Cancel> || std::is_same_v<T, m::Cancelled>) {
                putU16(body, message.code);
            } else if constexpr (std::is_same_v<T, m::Error>) {
                if (message.diagnostic.size() > FileWire::maxDiagnostic || !validUtf8(message.diagnostic))
                    throw invalid();
                putU16(body, message.code);
                putString(body, message.diagnostic);
            }
        },
        packet.message);
    if (out.size > FileWire::maxPacket) throw invalid();
}

}  // namespace

Bytes FilePacket::encode() const {
    CountingSink counted;
    writePacket(*this, counted);
    Bytes out(counted.size);
    BufferSink sink{out.data(), out.size()};
    writePacket(*this, sink);
    return out;
}

std::size_t FilePacket::encodeInto(MutableByteView out) const {
    BufferSink sink{out.data(), std::min(out.size(), FileWire::maxPacket)};
    writePacket(*this, sink);
    return sink.size;
}

FilePacket FilePacket::decode(ByteView bytes) {
    namespace m = file_message;
    if (bytes.size() < FileWire::headerLength || bytes.size() > FileWire::maxPacket) throw invalid();
    FileCursor cursor(bytes);
    ByteView magic = cursor.take(4);
    if (std::memcmp(magic.data(), packetMagic.data(), 4) != 0) throw invalid();
    const std::uint8_t kind = cursor.u8();
    if (cursor.u8() != 0) throw invalid();
    FilePacket packet;
    packet.generation = cursor.u32();
    packet.id = cursor.bytes(16);
    switch (kind) {
        case 1: {
            ByteView tag = cursor.take(helloMagic.size());
            if (std::memcmp(tag.data(), helloMagic.data(), helloMagic.size()) != 0) throw invalid();
            FileHello hello;
            hello.role = cursor.u8();
            hello.chunk = cursor.u32();
            hello.credit = cursor.u32();
            hello.maxFile = cursor.u64();
            hello.features = cursor.u32();
            packet.message = m::Hello{hello};
            break;
        }
        case 2: {
            m::Offer offer;
            offer.name = cursor.string();
            offer.mime = cursor.string();
            offer.size = cursor.u64();
            packet.message = std::move(offer);
            break;
        }
        case 3: {
            m::Accept accept;
            accept.offset = cursor.u64();
            accept.credit = cursor.u32();
            accept.chunk = cursor.u32();
            packet.message = accept;
            break;
        }
        case 4: {
            m::Data data;
            data.offset = cursor.u64();
            const std::uint32_t length = cursor.u32();
            if (length < 1 || length > FileWire::maxChunk) throw invalid();
            data.bytes = cursor.bytes(length);
            packet.message = std::move(data);
            break;
        }
        case 5: {
            m::Ack ack;
            ack.offset = cursor.u64();
            ack.credit = cursor.u32();
            packet.message = ack;
            break;
        }
        case 6:
        case 7: {
            const std::uint64_t size = cursor.u64();
            Bytes digest = cursor.bytes(32);
            if (kind == 6)
                packet.message = m::Finish{size, std::move(digest)};
            else
                packet.message = m::Verified{size, std::move(digest)};
            break;
        }
        case 8: {
            m::Committed committed;
            committed.size = cursor.u64();
            committed.digest = cursor.bytes(32);
            committed.verification = cursor.u8();
            committed.name = cursor.string();
            packet.message = std::move(committed);
            break;
        }
        case 9:
            packet.message = m::Cancel{cursor.u16()};
            break;
        case 10:
            packet.message = m::Cancelled{cursor.u16()};
            break;
        case 11: {
            m::Error error;
            error.code = cursor.u16();
            error.diagnostic = cursor.string();
            packet.message = std::move(error);
            break;
        }
        default:
            throw invalid();
    }
    if (cursor.remaining() != 0) throw invalid();
    CountingSink counted;
    writePacket(packet, counted);
    return packet;
}

}  // namespace tandril
