#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/files/FileTransferEngine.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

// Hands a transfer's progress from its worker to the main queue: values submitted between two
// deliveries collapse into the latest, and at most one delivery is pending at a time.
class FileProgressMailbox : public std::enable_shared_from_this<FileProgressMailbox> {
public:
    static std::shared_ptr<FileProgressMailbox> create(Queue& main, std::function<void(const FileTransferProgress&)> deliver);
    // Any thread.
    void submit(const FileTransferProgress& progress);

private:
    FileProgressMailbox(Queue& main, std::function<void(const FileTransferProgress&)> deliver)
        : main_(main), deliver_(std::move(deliver)) {}
    void flush();

    Queue& main_;
    std::function<void(const FileTransferProgress&)> deliver_;
    std::mutex lock_;
    std::optional<FileTransferProgress> latest_;
    bool queued_ = false;
};

}  // namespace tandril
