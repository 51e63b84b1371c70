#include "CameraUSBChannel.h"

#include <algorithm>
#include <chrono>

#include "platform/common/Identifiers.h"
#include "secure-frame/SecureWire.h"

namespace tandril {
namespace {

using Message = CameraControlMessage;
using Role = CameraControlRole;

std::exception_ptr socketFailure(CameraSocketFailure failure) {
    return std::make_exception_ptr(CameraSocketError(failure));
}

CameraUSBRecord statusRecord(const CameraControlBinding& binding, CameraControlState state) {
    return CameraUSBRecord{Message{Message::Status{binding, state, 0}}};
}

}  // namespace

std::shared_ptr<CameraUSBChannel> CameraUSBChannel::authenticate(int fd, const PairingSecret& secret,
                                                                 const CameraControlBinding& binding,
                                                                 Seconds preparationAt, Seconds readyAt,
                                                                 std::shared_ptr<CameraSocketCancellation> cancellation) {
    CameraSocketChannel transport(fd, cancellation);
    const Seconds until = std::min(preparationAt + CameraUSBProtocol::preparationSeconds,
                                   readyAt + CameraUSBProtocol::authenticationSeconds);
    try {
        const Handshake handshake = transport.serverHandshake(secret, until);
        auto channel = std::make_shared<CameraUSBChannel>(Private{}, std::move(transport), handshake, binding,
                                                          cancellation, preparationAt, readyAt);
        channel->start();
        return channel;
    } catch (...) {
        cancellation->cancel();
        throw;
    }
}

CameraUSBChannel::CameraUSBChannel(Private, CameraSocketChannel transport, const Handshake& handshake,
                                   const CameraControlBinding& binding,
                                   std::shared_ptr<CameraSocketCancellation> cancellation, Seconds preparationAt,
                                   Seconds readyAt)
    : transport_(std::move(transport)),
      cancellation_(std::move(cancellation)),
      incoming_(handshake, FrameDirection::androidToMac),
      outgoing_(handshake, FrameDirection::macToAndroid),
      binding_(binding),
      order_(binding),
      deadlines_(preparationAt),
      mailbox_(Role::mac, binding),
      writer_(std::make_unique<SerialQueue>(identifiers::appIdentifier() + ".camera.usb.writer")),
      watchdog_(std::make_unique<SerialQueue>(identifiers::appIdentifier() + ".camera.usb.watchdog")) {
    deadlines_.beginAuthentication(readyAt);
    deadlines_.authenticated(uptimeNow());
    // Queued behind the computer's own capabilities, which the mailbox writes first.
    mailbox_.offer(statusRecord(binding_, CameraControlState::connecting));
}

CameraUSBChannel::~CameraUSBChannel() { close(); }

void CameraUSBChannel::start() {
    const std::weak_ptr<CameraUSBChannel> weak = weak_from_this();
    auto handler = [weak] {
        if (const auto self = weak.lock()) self->tick();
    };
    const std::lock_guard<std::mutex> hold(lock_);
    watchdog_->async(handler);
    timer_ = watchdog_->every(watchdogInterval, handler);
    scheduleWriter();
}

void CameraUSBChannel::scheduleWriter() {
    if (scheduled_ || stopped_) return;
    scheduled_ = true;
    {
        const std::lock_guard<std::mutex> hold(writesLock_);
        ++writes_;
    }
    writer_->async([self = shared_from_this()] {
        self->drain();
        const std::lock_guard<std::mutex> hold(self->writesLock_);
        --self->writes_;
        self->writesDone_.notify_all();
    });
}

void CameraUSBChannel::drain() {
    for (;;) {
        Bytes frame;
        Seconds startedAt = 0;
        try {
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (stopped_) {
                    scheduled_ = false;
                    return;
                }
                auto next = mailbox_.beginWrite();
                if (!next) {
                    scheduled_ = false;
                    return;
                }
                cancellation_->check();
                // This side's records pass the same order check as the phone's.
                (void)order_.observe(*next, Role::mac);
                startedAt = uptimeNow();
                deadlines_.beginWrite(startedAt);
                frame = outgoing_.seal(*next);
            }
            transport_.write(frame, startedAt + CameraUSBProtocol::writeSeconds);
            const std::lock_guard<std::mutex> hold(lock_);
            mailbox_.completeWrite(true);
            if (!stopped_) deadlines_.completeWrite(uptimeNow());
        } catch (...) {
            const auto error = std::current_exception();
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (mailbox_.inFlightCount() > 0) {
                    try {
                        mailbox_.completeWrite(false);
                    } catch (const CameraUSBError&) {
                    }
                }
                scheduled_ = false;
            }
            close(error);
            return;
        }
    }
}

void CameraUSBChannel::tick() {
    std::unique_lock<std::mutex> hold(lock_);
    if (stopped_) return;
    const Seconds now = uptimeNow();
    if (deadlines_.expired(now)) {
        hold.unlock();
        close(socketFailure(CameraSocketFailure::timeout));
        return;
    }
    if (!deadlines_.statusPublicationDue(now)) return;
    try {
        mailbox_.offer(statusRecord(binding_, currentStatus_));
    } catch (...) {
        const auto error = std::current_exception();
        hold.unlock();
        close(error);
        return;
    }
    scheduleWriter();
}

void CameraUSBChannel::rethrowFailure(std::unique_lock<std::mutex>& hold) {
    const auto error = failure_ ? failure_ : socketFailure(CameraSocketFailure::transport);
    hold.unlock();
    close(error);
    std::rethrow_exception(error);
}

std::optional<CameraUSBRecord> CameraUSBChannel::receive() {
    try {
        const Seconds until = uptimeNow() + receiveSeconds;
        // The length is held to the phone's limit before any of the body is read.
        Bytes frame = transport_.read(4, until);
        const std::uint32_t length = SecureWire::decode32(frame);
        CameraUSBProtocol::validateEncryptedBodyLength(length, Role::android);
        frame.resize(4 + static_cast<std::size_t>(length));
        transport_.readInto(MutableByteView(frame).subspan(4), until);
        const Bytes plaintext = incoming_.open(frame);

        std::unique_lock<std::mutex> hold(lock_);
        if (stopped_) rethrowFailure(hold);
        const auto disposition = order_.observe(plaintext, Role::android);
        CameraUSBRecord record = CameraUSBProtocol::decodeEnvelope(plaintext, Role::android);
        if (disposition == CameraUSBDisposition::ignored) return std::nullopt;
        const Seconds now = uptimeNow();
        if (const auto* packet = std::get_if<CameraPacket>(&record.content)) {
            deadlines_.acceptedMedia(*packet, now);
        } else {
            const auto& message = std::get<CameraControlMessage>(record.content);
            if (const auto* capabilities = std::get_if<Message::Capabilities>(&message.body)) {
                if (currentStatus_ == CameraControlState::connecting) {
                    currentStatus_ = CameraControlState::readyToStart;
                    mailbox_.offer(statusRecord(binding_, currentStatus_));
                }
                if (capabilities->revision)
                    mailbox_.offer(CameraUSBRecord{Message{Message::Capabilities{CameraUSBProtocol::cameraRevision}}});
                scheduleWriter();
            } else if (const auto* status = std::get_if<Message::Status>(&message.body)) {
                if (!terminal(status->state)) deadlines_.acceptedPeerStatus(now);
            }
        }
        const bool ended = order_.closed();
        hold.unlock();
        if (ended) close();
        return record;
    } catch (...) {
        const auto error = std::current_exception();
        close(error);
        throw;
    }
}

void CameraUSBChannel::framesSubmitted() {
    std::unique_lock<std::mutex> hold(lock_);
    if (stopped_) rethrowFailure(hold);
    if (currentStatus_ == CameraControlState::framesSubmitted) return;
    currentStatus_ = CameraControlState::framesSubmitted;
    offer(statusRecord(binding_, currentStatus_));
}

void CameraUSBChannel::requestSwitch() {
    std::unique_lock<std::mutex> hold(lock_);
    if (stopped_) rethrowFailure(hold);
    offer(CameraUSBRecord{Message{Message::SwitchCamera{binding_}}});
}

void CameraUSBChannel::offer(const CameraUSBRecord& record) {
    try {
        mailbox_.offer(record);
    } catch (...) {
        const auto error = std::current_exception();
        // The caller holds the lock; close takes it itself.
        lock_.unlock();
        close(error);
        lock_.lock();
        throw;
    }
    scheduleWriter();
}

std::int64_t CameraUSBChannel::cameraRevision() const {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto phone = order_.revision(Role::android);
    return phone ? std::min(*phone, CameraUSBProtocol::cameraRevision) : 1;
}

CameraUSBChannel::WriterSnapshot CameraUSBChannel::writerSnapshot() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return WriterSnapshot{scheduled_ ? 1 : 0, mailbox_.pendingStatusCount(), mailbox_.inFlightCount()};
}

void CameraUSBChannel::close(std::exception_ptr error) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!stopped_) {
            stopped_ = true;
            failure_ = error;
            order_.close();
            deadlines_.close();
            mailbox_.close();
            timer_.cancel();
        }
    }
    cancellation_->cancel();
}

bool CameraUSBChannel::finish() {
    close();
    std::unique_lock<std::mutex> hold(writesLock_);
    return writesDone_.wait_for(hold, std::chrono::duration<double>(finishSeconds), [this] { return writes_ == 0; });
}

}  // namespace tandril
