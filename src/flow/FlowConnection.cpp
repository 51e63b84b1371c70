#include "flow/FlowConnection.h"

#include <sys/socket.h>

namespace tandril::flow {

FlowConnection::~FlowConnection() {
    cancelled_ = true;
    if (socket_) ::shutdown(socket_.get(), SHUT_RDWR);
    join();
}

void FlowConnection::start(std::function<void()> reader) {
    std::lock_guard lock(mutex_);
    reader_ = std::thread(std::move(reader));
}

void FlowConnection::cancel() {
    if (cancelled_.exchange(true)) return;
    ::shutdown(socket_.get(), SHUT_RDWR);
    if (onCancelled) onCancelled();
}

void FlowConnection::join() {
    std::thread reader;
    {
        std::lock_guard lock(mutex_);
        reader = std::move(reader_);
    }
    if (reader.joinable()) {
        if (reader.get_id() == std::this_thread::get_id()) reader.detach();
        else reader.join();
    }
}

}  // namespace tandril::flow
