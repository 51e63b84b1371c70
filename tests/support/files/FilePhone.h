#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/net/Socket.h"

namespace tandril::test {

// The device's end of the file lane, written from the wire description: the client side of the
// secure handshake in mode files, "QVF1" packets built and read by hand, and the sending and
// receiving halves of one transfer. Knobs let a test make the phone misbehave at a chosen step.
class FilePhone {
public:
    struct Packet {
        std::uint8_t kind = 0;
        std::uint32_t generation = 0;
        Bytes id;
        Bytes body;
    };

    struct Transfer {
        Bytes sessionID;               // 16 bytes, the desktop's files session
        std::uint32_t generation = 1;
        Bytes transferID = Bytes(16, 0x5A);
        std::uint32_t chunk = 65'536;
        std::uint32_t credit = 262'144;
        std::uint64_t maxFile = 1'073'741'824;
        std::uint32_t features = 11;
    };

    explicit FilePhone(Bytes secret);
    ~FilePhone();

    // Connects to 127.0.0.1:port and runs the client handshake. False when the desktop refuses.
    bool connect(std::uint16_t port, Bytes hello = {});
    // Takes an already connected socket instead (a socketpair end).
    bool adopt(net::Fd socket);

    // Sends a hello of its own, then returns the desktop's hello packet.
    std::optional<Packet> exchangeHellos(const Transfer& t, std::uint8_t role);

    struct SendResult {
        bool ok = false;
        std::string failure;           // what went wrong on the phone's side
        std::optional<Packet> last;    // the last packet the desktop sent
    };
    // Writes the file's bytes from `offset` into `out`.
    using Fill = std::function<void(std::uint64_t offset, MutableByteView out)>;
    // The phone sends `size` bytes made by `fill` (declared unless `declare` is false).
    struct SendScript {
        std::string name = "photo.jpg";
        std::string mime = "image/jpeg";
        bool declare = true;
        std::optional<std::uint64_t> declaredSize;  // overrides the true size in the offer
        bool corruptDigest = false;
        std::optional<std::uint64_t> cancelAtOffset;  // send a cancel instead of data here
        std::optional<std::uint64_t> errorAtOffset;   // send an error instead of data here
        std::optional<std::uint64_t> stopAtOffset;    // close the socket here
        bool repeatFirstPacket = false;
    };
    SendResult sendFile(const Transfer& t, std::uint64_t size, const Fill& fill, const SendScript& script);
    SendResult sendFile(const Transfer& t, std::uint64_t size, const Fill& fill) {
        return sendFile(t, size, fill, SendScript{});
    }

    struct ReceiveResult {
        bool ok = false;
        std::string failure;
        std::string name;
        std::string mime;
        std::optional<std::uint64_t> declared;
        std::uint64_t bytes = 0;
        Bytes digest;                  // SHA-256 of what arrived
        std::optional<Packet> last;
    };
    struct ReceiveScript {
        bool commit = true;              // answer verified and committed
        std::optional<std::uint64_t> cancelAtOffset;
        bool wrongAckOffset = false;
        std::string committedName;       // empty: the offered name
    };
    ReceiveResult receiveFile(const Transfer& t, const ReceiveScript& script);
    ReceiveResult receiveFile(const Transfer& t) { return receiveFile(t, ReceiveScript{}); }

    void sendPacket(const Packet& packet);
    // The sealed frame of a packet, length field included, without sending it.
    Bytes seal(const Packet& packet);
    std::optional<Packet> readPacket(double timeoutSeconds = 10);
    void close();

    static Bytes helloBody(std::uint8_t role, std::uint32_t chunk, std::uint32_t credit, std::uint64_t maxFile,
                           std::uint32_t features);
    static std::uint64_t u64(ByteView bytes, std::size_t at);
    static std::uint32_t u32(ByteView bytes, std::size_t at);

private:
    struct Lane;
    Bytes secret_;
    net::Fd socket_;
    std::unique_ptr<Lane> lane_;
};

}  // namespace tandril::test
