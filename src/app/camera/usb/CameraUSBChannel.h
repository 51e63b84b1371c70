#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "app/camera/media/CameraMediaSockets.h"
#include "app/camera/protocol/CameraUSBDeadlines.h"
#include "app/camera/protocol/CameraUSBWriterMailbox.h"
#include "platform/dispatch/SerialQueue.h"
#include "secure-frame/SecureFrameCodec.h"

namespace tandril {

// The authenticated record channel of one cable camera session. Times are seconds on the uptime
// clock.
class CameraUSBChannel : public std::enable_shared_from_this<CameraUSBChannel> {
public:
    static constexpr Seconds receiveSeconds = 120;
    static constexpr Seconds watchdogInterval = 0.1;
    static constexpr Seconds finishSeconds = 2;

    struct WriterSnapshot {
        int scheduled = 0;
        std::size_t pendingStatus = 0;
        std::size_t inFlight = 0;
    };

    // Runs the server side of the handshake on `fd` (owned from here on) before the earlier of
    // preparation + 120 s and ready + 10 s; returns the channel with its watchdog running. Every
    // failure cancels `cancellation` and is rethrown.
    static std::shared_ptr<CameraUSBChannel> authenticate(int fd, const PairingSecret& secret,
                                                          const CameraControlBinding& binding, Seconds preparationAt,
                                                          Seconds readyAt,
                                                          std::shared_ptr<CameraSocketCancellation> cancellation);
    ~CameraUSBChannel();
    CameraUSBChannel(const CameraUSBChannel&) = delete;
    CameraUSBChannel& operator=(const CameraUSBChannel&) = delete;

    // The phone's next record, or nothing when it belonged to no one (ignored). Every failure
    // closes the channel and is rethrown; a record after which the order closed is still returned.
    std::optional<CameraUSBRecord> receive();
    // Tells the phone once that decoded frames reach the virtual camera.
    void framesSubmitted();
    void requestSwitch();
    // 1 until the phone names a revision; then the lower of the phone's and this side's.
    std::int64_t cameraRevision() const;
    WriterSnapshot writerSnapshot() const;
    // Closes with `error` (null for a normal end); the cancellation is cancelled every time.
    void close(std::exception_ptr error = nullptr);
    // Closes without an error, then waits up to 2 s for the writer; true when it returned in time.
    bool finish();

private:
    struct Private {};

public:
    CameraUSBChannel(Private, CameraSocketChannel transport, const Handshake& handshake,
                     const CameraControlBinding& binding, std::shared_ptr<CameraSocketCancellation> cancellation,
                     Seconds preparationAt, Seconds readyAt);

private:
    void start();
    void scheduleWriter();  // under lock_
    void drain();
    void tick();
    void offer(const CameraUSBRecord& record);  // under lock_; closes (after unlocking) on refusal
    [[noreturn]] void rethrowFailure(std::unique_lock<std::mutex>& hold);

    CameraSocketChannel transport_;
    std::shared_ptr<CameraSocketCancellation> cancellation_;
    SecureFrameCodec incoming_;
    SecureFrameCodec outgoing_;
    CameraControlBinding binding_;

    mutable std::mutex lock_;
    CameraUSBRecordOrder order_;
    CameraUSBDeadlines deadlines_;
    CameraUSBWriterMailbox mailbox_;
    bool scheduled_ = false;
    bool stopped_ = false;
    CameraControlState currentStatus_ = CameraControlState::connecting;
    std::exception_ptr failure_;
    Deadline timer_;

    std::mutex writesLock_;
    std::condition_variable writesDone_;
    int writes_ = 0;

    std::unique_ptr<SerialQueue> writer_;
    std::unique_ptr<SerialQueue> watchdog_;
};

}  // namespace tandril
