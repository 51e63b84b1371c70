#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/net/Socket.h"

namespace tandril::mirror {

// Signals and the parent's exit, delivered as work on a queue (the main queue). SIGUSR1, SIGTERM
// and SIGINT are blocked in every thread from construction on and read from a signalfd; a signal
// without a handler gets its default effect, as if it had never been blocked. Construct it before
// any other thread exists.
class MirrorProcessWatch {
public:
    explicit MirrorProcessWatch(Queue& queue);
    ~MirrorProcessWatch();
    MirrorProcessWatch(const MirrorProcessWatch&) = delete;
    MirrorProcessWatch& operator=(const MirrorProcessWatch&) = delete;

    void handle(int signal, std::function<void()> handler);
    // Watches `pid` through a pidfd; false when it is already gone or cannot be watched.
    bool watchParent(int pid, std::function<void()> exited);

private:
    void run();

    Queue& queue_;
    net::Fd signals_;
    net::Fd parent_;
    net::WakePipe wake_;
    std::mutex mutex_;
    std::map<int, std::function<void()>> handlers_;
    std::function<void()> parentExited_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tandril::mirror
