#pragma once
#include <memory>
#include <optional>

#include "app/files/FileWire.h"
#include "platform/net/Socket.h"
#include "secure-frame/PairingSecret.h"
#include "secure-frame/SecureFrameCodec.h"

namespace tandril {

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

// Owns the lane's socket; every read and write runs under the per-operation time-out.
class FileSocketIO {
public:
    // Takes the descriptor; a failure closes it. Code 4 "Invalid socket configuration" for a
    // negative descriptor or a time-out outside 1...300 s, "Socket configuration failed" when the
    // socket's own time-outs cannot be set.
    FileSocketIO(int fd, int timeoutSeconds);
    FileSocketIO(const FileSocketIO&) = delete;
    FileSocketIO& operator=(const FileSocketIO&) = delete;

    // Fills `into` exactly.
    void readInto(MutableByteView into);
    void writeAll(ByteView bytes);
    // True when a whole frame can be read without waiting; consumes nothing.
    bool completeFrameAvailable();
    void setPhaseTimeout(int seconds);
    void interrupt() noexcept;
    Seconds deadline() const;

private:
    net::Fd fd_;
    int timeout_;
};

// The sealed file lane after the secure handshake in mode files: one packet per secure frame.
class FileSocketChannel final : public FileTransferChannel {
public:
    // Frame lengths the lane accepts: the frame overhead plus a packet header, up to the largest packet.
    static constexpr std::uint32_t minFrame = 53;
    static constexpr std::uint32_t maxFrame = 65'601;

    // The desktop's lane on a socket whose handshake the lane admission has already run (the
    // descriptor passes to the lane with the call).
    static std::unique_ptr<FileSocketChannel> admitted(int fd, const Handshake& handshake, int timeoutSeconds = 30);

    void send(const FilePacket& packet) override;
    FilePacket receive() override;
    std::optional<FilePacket> receiveIfAvailable() override;
    void setPhaseTimeout(int seconds) override;
    void interrupt() noexcept override;

private:
    FileSocketChannel(std::shared_ptr<FileSocketIO> io, const Handshake& handshake);

    std::shared_ptr<FileSocketIO> io_;
    SecureFrameCodec tx_;
    SecureFrameCodec rx_;
    // One frame buffer a direction, at the largest frame's size: a packet is written, sealed and
    // opened in place, so the lane allocates nothing per packet.
    Bytes txFrame_, rxFrame_;
};

}  // namespace tandril
