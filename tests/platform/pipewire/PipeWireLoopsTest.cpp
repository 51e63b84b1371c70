#include <pthread.h>
#include <stdlib.h>

#include <pipewire/data-loop.h>
#include <pipewire/pipewire.h>
#include <spa/support/thread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pipewire/PipeWireConnection.h"
#include "platform/pipewire/PipeWireLoops.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

using namespace std::chrono_literals;

// Thread utilities whose threads wait at a gate before they run what they were made for, so a
// test holds a loop's thread outside its loop for as long as it likes.
class GatedThreads {
public:
    GatedThreads() {
        methods_.version = SPA_VERSION_THREAD_UTILS_METHODS;
        methods_.create = &GatedThreads::create;
        methods_.join = &GatedThreads::join;
        utils_.iface = SPA_INTERFACE_INIT(SPA_TYPE_INTERFACE_ThreadUtils, SPA_VERSION_THREAD_UTILS, &methods_, this);
    }
    spa_thread_utils* utils() { return &utils_; }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    struct Start {
        GatedThreads* gate;
        void* (*start)(void*);
        void* arg;
    };
    static void* run(void* data) {
        const std::unique_ptr<Start> start(static_cast<Start*>(data));
        {
            std::unique_lock lock(start->gate->mutex_);
            start->gate->opened_.wait(lock, [&] { return start->gate->open_; });
        }
        return start->start(start->arg);
    }
    static spa_thread* create(void* object, const spa_dict*, void* (*start)(void*), void* arg) {
        pthread_t thread;
        auto* begin = new Start{static_cast<GatedThreads*>(object), start, arg};
        if (::pthread_create(&thread, nullptr, &GatedThreads::run, begin) != 0) {
            delete begin;
            return nullptr;
        }
        return reinterpret_cast<spa_thread*>(thread);
    }
    static int join(void*, spa_thread* thread, void** result) {
        return -::pthread_join(reinterpret_cast<pthread_t>(thread), result);
    }

    spa_thread_utils_methods methods_{};
    spa_thread_utils utils_{};
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Runs `work` on a thread of its own and says whether it ended within `seconds`; one that did not
// is left running, so a hang fails the test instead of holding it.
bool endsWithin(std::function<void()> work, std::chrono::milliseconds bound) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return ended.wait_for(bound) == std::future_status::ready;
}

TEST(PipeWireLoops, ALoopJustStartedIsAwaitedUntilItsThreadIsInItAndThenStops) {
    pw_init(nullptr, nullptr);
    GatedThreads gate;
    pw_data_loop* loop = pw_data_loop_new(nullptr);
    ASSERT_NE(loop, nullptr);
    pw_data_loop_set_thread_utils(loop, gate.utils());
    ASSERT_EQ(pw_data_loop_start(loop), 0);

    // While its thread is held outside the loop, the wait goes on, and gives up at its bound.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(pipewire::awaitLoopThread(pw_data_loop_get_loop(loop), 0.3));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    auto waited = std::async(std::launch::async, [&] { return pipewire::awaitLoopThread(pw_data_loop_get_loop(loop)); });
    EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout);

    gate.open();
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waited.get());
    // Told to stop now, the thread hears it and ends.
    ASSERT_TRUE(endsWithin([loop] { pw_data_loop_stop(loop); }, 10s)) << "the loop's thread never took the stop";
    pw_data_loop_destroy(loop);
}

// With no server to reach, every attempt comes back with why, and each tears its loops down whole.
TEST(PipeWireLoops, AnAttemptWithNoServerComesBackWithWhyEveryTime) {
    test::TempHome home;
    const std::string missing = (home.runtime() / "no-server-here").string();
    ::setenv("PIPEWIRE_REMOTE", missing.c_str(), 1);
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (int attempt = 0; attempt < 200 && std::chrono::steady_clock::now() < until; ++attempt) {
        struct Outcome {
            bool connected = false;
            std::string error;
        };
        auto outcome = std::make_shared<Outcome>();
        ASSERT_TRUE(endsWithin(
            [outcome] { outcome->connected = bool(pipewire::PipeWireConnection::connect("nobody", &outcome->error, 1)); },
            10s))
            << "attempt " << attempt << " never came back";
        EXPECT_FALSE(outcome->connected);
        ASSERT_EQ(outcome->error.rfind("no PipeWire server: ", 0), 0u) << outcome->error;
    }
    ::unsetenv("PIPEWIRE_REMOTE");
}

}  // namespace
}  // namespace tandril
