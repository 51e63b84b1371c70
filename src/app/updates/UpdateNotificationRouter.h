#pragma once
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/notify/NotificationCenter.h"

namespace tandril {

class UpdateCenter;

// Stands in front of the notification presenter as the centre's delegate: answers for update
// notices (user info "pellionUpdate") and passes every other call on unchanged.
class UpdateNotificationRouter final : public notify::Delegate,
                                       public std::enable_shared_from_this<UpdateNotificationRouter> {
public:
    static constexpr const char* key = "pellionUpdate";

    explicit UpdateNotificationRouter(Queue& main) : main_(main) {}

    std::weak_ptr<UpdateCenter> center;
    std::weak_ptr<notify::Delegate> next;

    // Becomes `notifications`' delegate, keeping `current` (the delegate installed before) as `next`.
    void install(notify::NotificationCenter& notifications, const std::weak_ptr<notify::Delegate>& current);

    void willPresent(const notify::Request& request, std::function<void(notify::PresentationOptions)> completion) override;
    void didReceive(const notify::Response& response, std::function<void()> completion) override;

private:
    Queue& main_;
};

}  // namespace tandril
