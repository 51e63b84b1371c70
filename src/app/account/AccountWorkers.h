#pragma once
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tandril {

// Threads for the account's blocking operations, one per call, so a sign-in waiting for the
// browser never holds up a refresh or a sign-out. The destructor runs `beforeJoin` (which should
// end waits that could last, such as a sign-in) and then joins every thread.
class AccountWorkers {
public:
    AccountWorkers() = default;
    ~AccountWorkers();
    AccountWorkers(const AccountWorkers&) = delete;
    AccountWorkers& operator=(const AccountWorkers&) = delete;

    std::function<void()> beforeJoin;
    // `work` must not let an exception escape.
    void run(std::function<void()> work);

private:
    std::mutex mutex_;
    std::list<std::thread> threads_;
    std::vector<std::thread::id> finished_;
    bool closed_ = false;
};

}  // namespace tandril
