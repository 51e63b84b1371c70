#include "app/account/AccountWorkers.h"

#include <algorithm>

namespace tandril {

AccountWorkers::~AccountWorkers() {
    if (beforeJoin) beforeJoin();
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

void AccountWorkers::run(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Threads that have ended are joined as new ones start, so the list stays short.
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (std::find(finished_.begin(), finished_.end(), it->get_id()) != finished_.end()) {
            finished_.erase(std::find(finished_.begin(), finished_.end(), it->get_id()));
            it->join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    threads_.emplace_back([this, work = std::move(work)] {
        work();
        std::lock_guard done(mutex_);
        finished_.push_back(std::this_thread::get_id());
    });
}

}  // namespace tandril
