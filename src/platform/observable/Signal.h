#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tandril {

// Keeps one subscription alive; destroying or resetting it unsubscribes.
class [[nodiscard]] Connection {
public:
    Connection() = default;
    explicit Connection(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
    Connection(Connection&& other) noexcept : disconnect_(std::exchange(other.disconnect_, {})) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            reset();
            disconnect_ = std::exchange(other.disconnect_, {});
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { reset(); }
    void reset() {
        if (auto d = std::exchange(disconnect_, {})) d();
    }
    bool connected() const { return static_cast<bool>(disconnect_); }

private:
    std::function<void()> disconnect_;
};

// A list of observers called in order of subscription. Emitting calls a snapshot of the observers,
// so an observer may subscribe or unsubscribe (itself included) while being called.
template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Signal() : state_(std::make_shared<State>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    Connection connect(Slot slot) {
        std::lock_guard lock(state_->mutex);
        const auto id = state_->nextId++;
        state_->slots.push_back({id, std::make_shared<Slot>(std::move(slot))});
        std::weak_ptr<State> weak = state_;
        return Connection([weak, id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                std::erase_if(state->slots, [id](const auto& entry) { return entry.first == id; });
            }
        });
    }

    void emit(Args... args) const {
        std::vector<std::pair<std::size_t, std::shared_ptr<Slot>>> snapshot;
        {
            std::lock_guard lock(state_->mutex);
            snapshot = state_->slots;
        }
        for (const auto& [id, slot] : snapshot) {
            if (stillConnected(id)) (*slot)(args...);
        }
    }
    void operator()(Args... args) const { emit(args...); }

    std::size_t observerCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->slots.size();
    }

private:
    struct State {
        std::mutex mutex;
        std::size_t nextId = 1;
        std::vector<std::pair<std::size_t, std::shared_ptr<Slot>>> slots;
    };
    bool stillConnected(std::size_t id) const {
        std::lock_guard lock(state_->mutex);
        for (const auto& entry : state_->slots)
            if (entry.first == id) return true;
        return false;
    }
    std::shared_ptr<State> state_;
};

}  // namespace tandril
