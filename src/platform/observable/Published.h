#pragma once
#include <utility>

#include "platform/observable/Signal.h"

namespace tandril {

// A published value: observers hear every assignment with the new value (as an observable
// object's published property does). Owned and changed on one queue, normally the main queue.
template <class T>
class Published {
public:
    Published() = default;
    explicit Published(T initial) : value_(std::move(initial)) {}

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        value_ = std::move(value);
        changed_.emit(value_);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    // Assigns and notifies only when the value differs.
    bool setIfChanged(T value) {
        if (value_ == value) return false;
        set(std::move(value));
        return true;
    }
    // Changes the value in place, then notifies once.
    template <class F>
    void modify(F&& change) {
        change(value_);
        changed_.emit(value_);
    }

    // Observes later changes only.
    Connection observe(typename Signal<const T&>::Slot slot) { return changed_.connect(std::move(slot)); }
    // Calls `slot` with the current value now, then on every change.
    Connection sink(typename Signal<const T&>::Slot slot) {
        slot(value_);
        return changed_.connect(std::move(slot));
    }

private:
    T value_{};
    Signal<const T&> changed_;
};

}  // namespace tandril
