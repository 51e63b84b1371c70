#include "app/files/FileProgressMailbox.h"

namespace tandril {

std::shared_ptr<FileProgressMailbox> FileProgressMailbox::create(Queue& main,
                                                                 std::function<void(const FileTransferProgress&)> deliver) {
    return std::shared_ptr<FileProgressMailbox>(new FileProgressMailbox(main, std::move(deliver)));
}

void FileProgressMailbox::submit(const FileTransferProgress& progress) {
    {
        std::lock_guard guard(lock_);
        latest_ = progress;
        if (queued_) return;
        queued_ = true;
    }
    // The scheduled work holds the mailbox until it has run.
    main_.async([self = shared_from_this()] { self->flush(); });
}

void FileProgressMailbox::flush() {
    std::optional<FileTransferProgress> taken;
    {
        std::lock_guard guard(lock_);
        taken.swap(latest_);
        queued_ = false;
    }
    if (taken && deliver_) deliver_(*taken);
}

}  // namespace tandril
