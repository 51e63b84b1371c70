#include "CameraUSBWriterMailbox.h"

#include <algorithm>

namespace tandril {
namespace {

using Message = CameraControlMessage;

[[noreturn]] void refuse(CameraUSBError::Case which) { throw CameraUSBError(which); }

}  // namespace

void CameraUSBWriterMailbox::offer(const CameraUSBRecord& record) {
    if (closed_) refuse(CameraUSBError::Case::closed);
    if (stopping_) return;
    try {
        queue(record);
    } catch (...) {
        close();
        throw;
    }
}

void CameraUSBWriterMailbox::queue(const CameraUSBRecord& record) {
    Bytes envelope = record.encoded(sender_);
    if (const auto* packet = std::get_if<CameraPacket>(&record.content)) {
        const Bytes session(packet->session.bytes.begin(), packet->session.bytes.end());
        if (session != binding_.sessionBytes() || packet->session.generation != binding_.generation() ||
            media_.size() >= mediaLimit)
            refuse(CameraUSBError::Case::overflow);
        media_.push_back(std::move(envelope));
        return;
    }
    const auto& message = std::get<CameraControlMessage>(record.content);
    if (const auto* capabilities = std::get_if<Message::Capabilities>(&message.body)) {
        // The first capabilities record is the mailbox's own; only one revision reply follows it.
        if (capabilities->revision && !revisionReplied_) {
            revisionReply_ = std::move(envelope);
            revisionReplied_ = true;
        }
        return;
    }
    if (message.binding() != binding_) refuse(CameraUSBError::Case::invalid);
    if (const auto* status = std::get_if<Message::Status>(&message.body)) {
        if (terminal(status->state)) {
            terminal_ = std::move(envelope);
            stopping_ = true;
        } else {
            statuses_ = std::move(envelope);
        }
    } else if (std::holds_alternative<Message::Cancel>(message.body)) {
        terminal_ = std::move(envelope);
        stopping_ = true;
    } else if (std::holds_alternative<Message::SwitchCamera>(message.body)) {
        command_ = std::move(envelope);
    } else {
        refuse(CameraUSBError::Case::invalid);
    }
}

std::optional<Bytes> CameraUSBWriterMailbox::beginWrite() {
    if (closed_) refuse(CameraUSBError::Case::closed);
    if (writing_) refuse(CameraUSBError::Case::invalid);
    std::optional<Bytes> next;
    auto take = [&](std::optional<Bytes>& slot) {
        next = std::move(slot);
        slot.reset();
    };
    if (capabilityPending_) {
        next = CameraUSBRecord{Message{Message::Capabilities{}}}.encoded(sender_);
        capabilityPending_ = false;
    } else if (terminal_) {
        take(terminal_);
        statuses_.reset();
        command_.reset();
        media_.clear();
        revisionReply_.reset();
        writingTerminal_ = true;
    } else if (revisionReply_) {
        take(revisionReply_);
    } else if (statuses_) {
        take(statuses_);
    } else if (command_) {
        take(command_);
    } else if (!media_.empty()) {
        next = std::move(media_.front());
        media_.pop_front();
    }
    if (next) writing_ = true;
    return next;
}

void CameraUSBWriterMailbox::completeWrite(bool success) {
    if (!writing_) {
        close();
        refuse(CameraUSBError::Case::invalid);
    }
    writing_ = false;
    if (!success || writingTerminal_) close();
    writingTerminal_ = false;
}

void CameraUSBWriterMailbox::close() {
    closed_ = true;
    statuses_.reset();
    command_.reset();
    terminal_.reset();
    media_.clear();
    revisionReply_.reset();
    capabilityPending_ = false;
}

}  // namespace tandril
