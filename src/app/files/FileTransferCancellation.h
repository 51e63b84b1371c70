#pragma once
#include <functional>
#include <mutex>

namespace tandril {

// The cancel switch one transfer shares between the lane's authentication, the engine and the
// files session. Cancelling fires the bound interrupt (which shuts the lane down) unless the file
// has already been published; publication and cancellation exclude each other.
class FileTransferCancellation {
public:
    // Stores the interrupt (replacing any earlier one); fires it at once if already cancelled and
    // not committed. The interrupt always runs after the lock is released.
    void bind(std::function<void()> interrupt);
    void unbind();
    // Any thread.
    void cancel();
    // Throws FileTransferFailure code 7 "Transfer cancelled" once cancelled and not committed.
    void check() const;
    // Runs `body` under the lock unless cancelled (code 7); marks committed when it returns.
    void commit(const std::function<void()>& body);
    bool isCancelled() const;

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    bool committed_ = false;
    std::function<void()> interrupt_;
};

}  // namespace tandril
