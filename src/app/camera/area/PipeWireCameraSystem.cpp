#include "app/camera/area/PipeWireCameraSystem.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/camera/receive/CameraDiscovery.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace tandril {

namespace {

// Per roundtrip of a connect; a server this slow to answer counts as missing for now.
constexpr double connectSeconds = 5;

}  // namespace

// What the watch compares: each camera device with the number of links from it to consumers.
// The registry changes for every node and link of the graph; only a change here is reported.
struct PipeWireCameraSystem::Watch {
    std::mutex lock;
    std::function<void()> changed;
    std::optional<std::vector<std::pair<std::uint32_t, int>>> seen;
};

// The connecting thread and what it shares with the caller, under `lock`. Only the caller retires
// the current connection, so the one it reads stays valid for the whole of its call.
struct PipeWireCameraSystem::Connector {
    mutable std::mutex lock;
    std::condition_variable wake;
    std::unique_ptr<pipewire::PipeWireConnection> current;
    std::vector<std::unique_ptr<pipewire::PipeWireConnection>> retired;  // for the thread to let go
    bool wanted = false;
    bool stopping = false;
    Seconds nextTry = 0;
    Seconds pause = firstPause;
    int attempts = 0;
    std::weak_ptr<Watch> watch;
    std::thread thread;

    void run() {
        ::pthread_setname_np(::pthread_self(), threadName);
        std::unique_lock hold(lock);
        for (;;) {
            if (!retired.empty()) {
                auto gone = std::move(retired);
                retired.clear();
                hold.unlock();
                gone.clear();
                hold.lock();
                continue;
            }
            if (stopping) break;
            if (!wanted || current) {
                wake.wait(hold);
                continue;
            }
            const Seconds wait = nextTry - uptimeNow();
            if (wait > 0) {
                wake.wait_for(hold, std::chrono::duration<double>(wait));
                continue;
            }
            ++attempts;
            hold.unlock();
            auto made = pipewire::PipeWireConnection::connect("Tandril camera", nullptr, connectSeconds);
            hold.lock();
            if (!made) {
                nextTry = uptimeNow() + pause;
                pause = std::min(pause * 2, longestPause);
                continue;
            }
            pause = firstPause;
            wanted = false;
            current = std::move(made);
            // The caller looks again, and then follows the new connection.
            if (auto following = watch.lock()) {
                hold.unlock();
                {
                    std::lock_guard guard(following->lock);
                    if (following->changed) following->changed();
                }
                hold.lock();
            }
        }
        auto last = std::move(current);
        hold.unlock();
        last.reset();
    }
};

PipeWireCameraSystem::PipeWireCameraSystem() : connector_(std::make_unique<Connector>()) {
    connector_->thread = std::thread([connector = connector_.get()] { connector->run(); });
}

PipeWireCameraSystem::~PipeWireCameraSystem() {
    unwatch();
    {
        std::lock_guard hold(connector_->lock);
        connector_->stopping = true;
        connector_->wake.notify_all();
    }
    connector_->thread.join();
}

int PipeWireCameraSystem::attempts() const {
    std::lock_guard hold(connector_->lock);
    return connector_->attempts;
}

pipewire::PipeWireConnection* PipeWireCameraSystem::connection() {
    Connector& c = *connector_;
    std::lock_guard hold(c.lock);
    if (c.current && !c.current->connected()) {
        // Its listener goes with it; the connecting thread tears it down.
        listener_.reset();
        c.retired.push_back(std::move(c.current));
        c.wake.notify_all();
    }
    if (!c.current) {
        if (!c.wanted) {
            c.wanted = true;
            c.wake.notify_all();
        }
        return nullptr;
    }
    if (watch_ && !listener_) listen(*c.current);
    return c.current.get();
}

void PipeWireCameraSystem::listen(pipewire::PipeWireConnection& connection) {
    std::weak_ptr<Watch> weak = watch_;
    const pipewire::PipeWireConnection* pw = &connection;
    listener_ = connection.addListener([weak, pw] {
        // The loop thread: the connection lives while its loop runs.
        const auto watch = weak.lock();
        if (!watch) return;
        std::vector<std::pair<std::uint32_t, int>> now;
        for (const auto device : CameraDiscovery::tandrilDeviceIDs(*pw))
            now.emplace_back(device, CameraDiscovery::viewers(*pw, device).value_or(0));
        // Called under the lock, so that unwatch() returns only once no call is under way.
        std::lock_guard guard(watch->lock);
        if (watch->seen == now) return;
        watch->seen = std::move(now);
        if (watch->changed) watch->changed();
    });
}

bool PipeWireCameraSystem::watch(std::function<void()> changed) {
    unwatch();
    watch_ = std::make_shared<Watch>();
    watch_->changed = std::move(changed);
    {
        std::lock_guard hold(connector_->lock);
        connector_->watch = watch_;
    }
    return connection() != nullptr;
}

void PipeWireCameraSystem::unwatch() {
    if (watch_) {
        std::lock_guard guard(watch_->lock);
        watch_->changed = nullptr;
    }
    watch_.reset();
    std::lock_guard hold(connector_->lock);
    connector_->watch.reset();
    if (listener_ && connector_->current) connector_->current->removeListener(*listener_);
    listener_.reset();
}

void PipeWireCameraSystem::renew() {
    Connector& c = *connector_;
    std::lock_guard hold(c.lock);
    if (c.current) {
        if (listener_) c.current->removeListener(*listener_);
        listener_.reset();
        c.retired.push_back(std::move(c.current));
    }
    c.pause = firstPause;
    c.nextTry = 0;
    c.wanted = true;
    c.wake.notify_all();
}

bool PipeWireCameraSystem::isPresent() {
    const auto* pw = connection();
    return pw && CameraDiscovery::isPresent(*pw);
}

std::vector<std::uint32_t> PipeWireCameraSystem::deviceIDs() {
    const auto* pw = connection();
    return pw ? CameraDiscovery::tandrilDeviceIDs(*pw) : std::vector<std::uint32_t>{};
}

std::optional<std::uint32_t> PipeWireCameraSystem::findDevice(const std::optional<std::string>& key) {
    const auto* pw = connection();
    if (!pw) return std::nullopt;
    const auto found = CameraDiscovery::findSink(*pw, key);
    if (const auto* endpoint = std::get_if<CameraSinkEndpoint>(&found)) return endpoint->device;
    return std::nullopt;
}

std::optional<int> PipeWireCameraSystem::viewers(std::uint32_t device) {
    const auto* pw = connection();
    return pw ? CameraDiscovery::viewers(*pw, device) : std::nullopt;
}

bool PipeWireCameraSystem::publishRoster(const std::vector<CameraRosterEntry>& entries) {
    auto* pw = connection();
    return pw && CameraDiscovery::publishRoster(*pw, entries);
}

std::optional<int> PipeWireCameraSystem::programProcess() {
    const auto* pw = connection();
    return pw ? CameraDiscovery::programProcess(*pw) : std::nullopt;
}

}  // namespace tandril
