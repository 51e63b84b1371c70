#pragma once
#include <deque>
#include <optional>

#include "CameraUSBProtocol.h"

namespace tandril {

// The records waiting for a cable camera channel's one writer: the sender's capabilities first,
// then a final record ahead of everything it drops, the revision reply, the latest status, the
// latest camera switch and at most three media records. Bounded and coalescing, so a slow lane
// builds no backlog of stale state.
class CameraUSBWriterMailbox {
public:
    static constexpr std::size_t mediaLimit = 3;

    CameraUSBWriterMailbox(CameraControlRole sender, CameraControlBinding binding)
        : sender_(sender), binding_(std::move(binding)) {}

    // Queues, coalesces or drops the record; throws CameraUSBError (and closes) for a record of
    // another session, one this mailbox does not carry, or media beyond the limit.
    void offer(const CameraUSBRecord& record);
    // The next envelope to write, if any; throws closed when closed, invalid during a write.
    std::optional<Bytes> beginWrite();
    void completeWrite(bool success);
    void close();

    bool closed() const { return closed_; }
    std::size_t queuedMediaCount() const { return media_.size(); }
    std::size_t pendingStatusCount() const { return statuses_ ? 1 : 0; }
    std::size_t pendingCommandCount() const { return command_ ? 1 : 0; }
    std::size_t pendingTerminalCount() const { return terminal_ ? 1 : 0; }
    std::size_t inFlightCount() const { return writing_ ? 1 : 0; }

private:
    void queue(const CameraUSBRecord& record);

    CameraControlRole sender_;
    CameraControlBinding binding_;
    bool capabilityPending_ = true;
    std::optional<Bytes> revisionReply_;
    bool revisionReplied_ = false;
    std::optional<Bytes> statuses_;
    std::optional<Bytes> command_;
    std::optional<Bytes> terminal_;
    std::deque<Bytes> media_;
    bool writing_ = false;
    bool writingTerminal_ = false;
    bool stopping_ = false;
    bool closed_ = false;
};

}  // namespace tandril
