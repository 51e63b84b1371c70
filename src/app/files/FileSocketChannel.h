#pragma once
#include <memory>
#include <optional>

#include "app/files/FileWire.h"
#include "platform/net/Socket.h"
#include "secure-frame/PairingSecret.h"
#include "secure-frame/SecureFrameCodec.h"

namespace tandril {

class FileTransferCancellation;

// What the transfer engine needs of a lane. One worker thread calls everything but interrupt(),
// which any thread may call at any time.
class FileTransferChannel {
public:
    virtual ~FileTransferChannel() = default;
    virtual void send(const FilePacket& packet) = 0;
    virtual FilePacket receive() = 0;
    // Never waits: a packet only when a whole frame is already in the socket buffer.
    virtual std::optional<FilePacket> receiveIfAvailable() = 0;
    virtual void setPhaseTimeout(int /*seconds*/) {}
    // Makes every pending and later wait fail at once. Never throws.
    virtual void interrupt() noexcept = 0;
};

// Owns the lane's socket; every read and write runs under a deadline (the per-operation time-out,
// and while authenticating never later than the authentication deadline).
class FileSocketIO {
public:
    // Takes the descriptor; a failure closes it. Code 4 "Invalid socket configuration" for a
    // negative descriptor or a time-out outside 1...300 s, "Socket configuration failed" when the
    // socket's own time-outs cannot be set.
    FileSocketIO(int fd, int timeoutSeconds);
    FileSocketIO(const FileSocketIO&) = delete;
    FileSocketIO& operator=(const FileSocketIO&) = delete;

    Bytes readExactly(std::size_t count);
    // Fills `into` exactly.
    void readInto(MutableByteView into);
    void writeAll(ByteView bytes);
    // True when a whole frame can be read without waiting; consumes nothing.
    bool completeFrameAvailable();
    void setPhaseTimeout(int seconds);
    void finishAuthentication();
    void interrupt() noexcept;
    Seconds deadline() const;

private:
    net::Fd fd_;
    int timeout_;
    std::optional<Seconds> authenticationDeadline_;
};

// The sealed file lane: the secure handshake in mode files, then one packet per secure frame.
class FileSocketChannel final : public FileTransferChannel {
public:
    // Frame lengths the lane accepts: the frame overhead plus a packet header, up to the largest packet.
    static constexpr std::uint32_t minFrame = 53;
    static constexpr std::uint32_t maxFrame = 65'601;

    // Runs the handshake on a connected socket (the descriptor passes to the lane with the call).
    // The desktop is the server (isMac true); the client role is the device's procedure.
    static std::unique_ptr<FileSocketChannel> authenticate(int fd, const PairingSecret& secret, bool isMac,
                                                           int timeoutSeconds = 30,
                                                           FileTransferCancellation* cancellation = nullptr);
    // The desktop's lane on a socket whose handshake the lane admission has already run.
    static std::unique_ptr<FileSocketChannel> admitted(int fd, const Handshake& handshake, int timeoutSeconds = 30);

    void send(const FilePacket& packet) override;
    FilePacket receive() override;
    std::optional<FilePacket> receiveIfAvailable() override;
    void setPhaseTimeout(int seconds) override;
    void interrupt() noexcept override;

private:
    FileSocketChannel(std::shared_ptr<FileSocketIO> io, const Handshake& handshake, bool isMac);

    std::shared_ptr<FileSocketIO> io_;
    SecureFrameCodec tx_;
    SecureFrameCodec rx_;
    // One frame buffer a direction, at the largest frame's size: a packet is written, sealed and
    // opened in place, so the lane allocates nothing per packet.
    Bytes txFrame_, rxFrame_;
};

}  // namespace tandril
