#include "platform/sleep/SleepWatch.h"

#include <mutex>
#include <optional>

#include "platform/common/Fd.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/log/Log.h"

namespace tandril {

namespace {

const Logger& sleepLog() {
    static const Logger instance("app.tandril", "sleep");
    return instance;
}

// The inhibitor descriptor. Shared with the bus replies and the deadline, which own nothing else,
// so no thread but the owner's ever drops the connection or a queue.
struct Delay {
    std::mutex mutex;
    Fd fd;
    // Counts every take and release, so a late Inhibit reply after a release is dropped.
    unsigned turn = 0;

    unsigned begin() {
        std::lock_guard lock(mutex);
        return ++turn;
    }
    void granted(unsigned mine, Fd granted) {
        std::lock_guard lock(mutex);
        if (turn == mine) fd = std::move(granted);
    }
    void release() {
        std::lock_guard lock(mutex);
        ++turn;
        fd.reset();
    }
};

// The latest moment the suspend may be held up, armed on a queue of its own so a busy main queue
// cannot hold the machine awake.
struct Limit {
    SerialQueue queue{"app.tandril.sleep-delay"};
    std::mutex mutex;
    std::optional<Deadline> pending;

    void arm(const std::shared_ptr<Delay>& delay) {
        auto deadline = queue.after(SleepWatch::delayLimit, [delay] { delay->release(); });
        std::lock_guard lock(mutex);
        pending.emplace(std::move(deadline));
    }
    void cancel() {
        std::lock_guard lock(mutex);
        pending.reset();
    }
};

}  // namespace

struct SleepWatch::State {
    std::shared_ptr<dbus::Connection> bus;
    Queue& main;
    std::shared_ptr<Delay> delay = std::make_shared<Delay>();
    std::shared_ptr<Limit> limit = std::make_shared<Limit>();
    std::function<void()> willSleep;
    std::function<void()> didWake;
    dbus::Handle subscription;

    State(std::shared_ptr<dbus::Connection> bus, Queue& main) : bus(std::move(bus)), main(main) {}

    void takeDelay() {
        const unsigned mine = delay->begin();
        bus->call({service, path, manager, "Inhibit",
                   {dbus::Value::string("sleep"), dbus::Value::string("Tandril"),
                    dbus::Value::string("Telling connected devices the Mac goes to sleep"), dbus::Value::string("delay")}},
                  [delay = delay, mine](dbus::Reply reply) {
                      if (!reply.ok() || reply.values.empty() || reply.values[0].fd() < 0) {
                          sleepLog().error("sleep delay refused: " + (reply.error ? reply.error->message : std::string()));
                          return;
                      }
                      delay->granted(mine, reply.values[0].duplicateFd());
                  },
                  5);
    }
};

SleepWatch::SleepWatch(std::shared_ptr<dbus::Connection> bus, Queue& main)
    : state_(std::make_shared<State>(std::move(bus), main)) {}

SleepWatch::~SleepWatch() {
    state_->subscription.reset();
    state_->limit->cancel();
    state_->delay->release();
}

void SleepWatch::start() {
    state_->willSleep = onWillSleep;
    state_->didWake = onDidWake;
    if (!state_->bus->connected()) {
        sleepLog().error("session manager unavailable: sleep and wake are not followed");
        return;
    }
    std::weak_ptr<State> weak = state_;
    Queue& main = state_->main;
    // Runs on the bus worker: it arms the limit and hands everything else to the main queue, where
    // the state is owned.
    state_->subscription = state_->bus->subscribe(
        {service, path, manager, "PrepareForSleep"},
        [weak, &main, delay = state_->delay, limit = state_->limit](const dbus::Incoming& signal) {
            if (signal.arguments.empty()) return;
            const auto sleeping = signal.arguments[0].asBool();
            if (!sleeping) return;
            if (*sleeping) {
                limit->arm(delay);
                main.async([weak, delay, limit] {
                    if (auto self = weak.lock(); self && self->willSleep) self->willSleep();
                    delay->release();
                    limit->cancel();
                });
            } else {
                main.async([weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->takeDelay();
                    if (self->didWake) self->didWake();
                });
            }
        });
    state_->takeDelay();
}

bool SleepWatch::holdsDelay() const {
    std::lock_guard lock(state_->delay->mutex);
    return state_->delay->fd.valid();
}

}  // namespace tandril
