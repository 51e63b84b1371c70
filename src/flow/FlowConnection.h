#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "flow/FlowConfiguration.h"
#include "platform/common/Fd.h"

namespace tandril::flow {

// One accepted TCP connection of the device: its socket, its peer and the thread that reads it.
// cancel() ends both directions, which wakes the reader, and reports the cancellation once.
class FlowConnection {
public:
    FlowConnection(Fd socket, FlowEndpoint peer) : socket_(std::move(socket)), peer_(std::move(peer)) {}
    ~FlowConnection();
    FlowConnection(const FlowConnection&) = delete;
    FlowConnection& operator=(const FlowConnection&) = delete;

    const FlowEndpoint& peer() const { return peer_; }
    int descriptor() const { return socket_.get(); }

    // Called once, on the thread that cancels.
    std::function<void()> onCancelled;
    // Starts the reader thread.
    void start(std::function<void()> reader);
    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    // Waits for the reader to end (never from the reader itself).
    void join();

private:
    Fd socket_;
    FlowEndpoint peer_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::thread reader_;
};

}  // namespace tandril::flow
