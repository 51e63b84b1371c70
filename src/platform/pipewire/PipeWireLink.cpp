#include "platform/pipewire/PipeWireLink.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tandril::pipewire {

using Clock = std::chrono::steady_clock;

struct PipeWireLink::State : std::enable_shared_from_this<State> {
    std::string name;
    double seconds = 5;

    mutable std::mutex lock;  // guards what follows up to the listeners
    mutable std::condition_variable wake;
    std::shared_ptr<PipeWireConnection> current;
    bool lost = false;  // the current connection broke: the thread lets it go and makes a new one
    bool stopping = false;
    int connections = 0;
    std::thread thread;

    std::mutex listenersLock;  // never held while a handler runs
    std::map<std::size_t, std::function<void()>> listeners;
    std::size_t nextListener = 1;

    void notify() {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard hold(listenersLock);
            for (const auto& [id, handler] : listeners) handlers.push_back(handler);
        }
        for (const auto& handler : handlers) handler();
    }

    // The loop thread of `connection`: only flags and wakes, never lets a connection go there
    // (its loop cannot be stopped from its own thread).
    void follow(PipeWireConnection& connection) {
        std::weak_ptr<State> weak = weak_from_this();
        PipeWireConnection* raw = &connection;
        connection.addListener([weak, raw] {
            const auto self = weak.lock();
            if (!self) return;
            if (!raw->connected()) {
                std::lock_guard hold(self->lock);
                if (self->current.get() == raw && !self->lost) {
                    self->lost = true;
                    self->wake.notify_all();
                }
            }
            self->notify();
        });
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), threadName);
        double pause = firstPause;
        std::unique_lock hold(lock);
        Clock::time_point nextTry = Clock::now();
        while (!stopping) {
            if (current && !lost) {
                wake.wait(hold);
                continue;
            }
            if (current) {
                // A server that went away usually comes back at once (a restart): try soon.
                auto gone = std::move(current);
                current.reset();
                lost = false;
                hold.unlock();
                gone.reset();
                notify();
                hold.lock();
                pause = firstPause;
                nextTry = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pause));
                continue;
            }
            if (Clock::now() < nextTry) {
                wake.wait_until(hold, nextTry);
                continue;
            }
            hold.unlock();
            std::shared_ptr<PipeWireConnection> made = PipeWireConnection::connect(name, nullptr, seconds);
            if (made) follow(*made);
            hold.lock();
            if (!made || !made->connected()) {
                pause = std::min(pause * 2, longestPause);
                nextTry = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pause));
                if (made) {
                    hold.unlock();
                    made.reset();
                    hold.lock();
                }
                continue;
            }
            current = std::move(made);
            lost = false;
            ++connections;
            wake.notify_all();
            hold.unlock();
            notify();
            hold.lock();
        }
        auto last = std::move(current);
        current.reset();
        hold.unlock();
        last.reset();
    }
};

PipeWireLink::PipeWireLink(std::string name, double seconds) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->seconds = seconds;
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

PipeWireLink::~PipeWireLink() {
    {
        std::lock_guard hold(state_->listenersLock);
        state_->listeners.clear();
    }
    {
        std::lock_guard hold(state_->lock);
        state_->stopping = true;
        state_->wake.notify_all();
    }
    state_->thread.join();
}

std::shared_ptr<PipeWireConnection> PipeWireLink::current() const {
    std::lock_guard hold(state_->lock);
    if (!state_->current || state_->lost || !state_->current->connected()) return nullptr;
    return state_->current;
}

bool PipeWireLink::waitConnected(double seconds) const {
    std::unique_lock hold(state_->lock);
    return state_->wake.wait_for(hold, std::chrono::duration<double>(seconds), [this] {
        return state_->current && !state_->lost && state_->current->connected();
    });
}

int PipeWireLink::connections() const {
    std::lock_guard hold(state_->lock);
    return state_->connections;
}

std::size_t PipeWireLink::addListener(std::function<void()> handler) {
    std::lock_guard hold(state_->listenersLock);
    const std::size_t id = state_->nextListener++;
    state_->listeners[id] = std::move(handler);
    return id;
}

void PipeWireLink::removeListener(std::size_t id) {
    std::lock_guard hold(state_->listenersLock);
    state_->listeners.erase(id);
}

}  // namespace tandril::pipewire
