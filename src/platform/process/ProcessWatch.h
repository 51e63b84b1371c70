#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/common/Fd.h"
#include "platform/dispatch/Queue.h"

namespace tandril::process {

// Signals and the parent's exit, delivered as work on a queue (the main queue). SIGUSR1, SIGTERM,
// SIGINT and SIGHUP are blocked in every thread from construction on and read from a signalfd; a
// signal without a handler gets its default effect, as if it had never been blocked. Construct it
// before any other thread exists; a program whose main queue comes later (after its toolkit's
// threads) names the queue with deliverOn() before it installs a handler.
class ProcessWatch {
public:
    ProcessWatch();
    explicit ProcessWatch(Queue& queue);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    void deliverOn(Queue& queue);
    void handle(int signal, std::function<void()> handler);
    // Watches `pid` through a pidfd; false when it is already gone or cannot be watched.
    bool watchParent(int pid, std::function<void()> exited);

private:
    void run();
    void wake();

    Queue* queue_ = nullptr;
    Fd signals_;
    Fd parent_;
    Fd wake_;
    std::mutex mutex_;
    std::map<int, std::function<void()>> handlers_;
    std::function<void()> parentExited_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tandril::process
