#include "app/files/FileTransferCancellation.h"

#include "app/files/FileWire.h"

namespace tandril {

void FileTransferCancellation::bind(std::function<void()> interrupt) {
    std::function<void()> fireNow;
    {
        std::lock_guard guard(lock_);
        interrupt_ = std::move(interrupt);
        if (cancelled_ && !committed_) fireNow = interrupt_;
    }
    if (fireNow) fireNow();
}

void FileTransferCancellation::unbind() {
    std::function<void()> released;
    {
        std::lock_guard guard(lock_);
        released = std::move(interrupt_);
        interrupt_ = nullptr;
    }
}

void FileTransferCancellation::cancel() {
    std::function<void()> fire;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        if (!committed_) fire = interrupt_;
    }
    if (fire) fire();
}

void FileTransferCancellation::check() const {
    std::lock_guard guard(lock_);
    if (cancelled_ && !committed_) throw FileTransferFailure(7, "Transfer cancelled");
}

void FileTransferCancellation::commit(const std::function<void()>& body) {
    std::lock_guard guard(lock_);
    if (cancelled_) throw FileTransferFailure(7, "Transfer cancelled");
    body();
    committed_ = true;
}

bool FileTransferCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

}  // namespace tandril
