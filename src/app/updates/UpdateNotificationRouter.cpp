#include "app/updates/UpdateNotificationRouter.h"

#include "app/updates/UpdateCenter.h"

namespace tandril {

void UpdateNotificationRouter::install(notify::NotificationCenter& notifications,
                                       const std::weak_ptr<notify::Delegate>& current) {
    const auto previous = current.lock();
    if (previous.get() == this) return;
    next = current;
    notifications.setDelegate(weak_from_this());
    if (auto owner = center.lock()) owner->addCategory(notifications);
}

void UpdateNotificationRouter::willPresent(const notify::Request& request,
                                           std::function<void(notify::PresentationOptions)> completion) {
    if (request.content.userInfo.count(key)) {
        completion(notify::PresentationOptions{.banner = true, .list = true, .sound = false});
        return;
    }
    if (auto previous = next.lock()) {
        previous->willPresent(request, std::move(completion));
        return;
    }
    completion(notify::PresentationOptions{});
}

void UpdateNotificationRouter::didReceive(const notify::Response& response, std::function<void()> completion) {
    const auto& info = response.request.content.userInfo;
    const auto marker = info.find(key);
    if (marker != info.end()) {
        main_.async([weak = weak_from_this(), marker = marker->second, action = response.actionIdentifier,
                     completion = std::move(completion)] {
            if (action != notify::dismissActionIdentifier) {
                if (auto router = weak.lock())
                    if (auto owner = router->center.lock()) owner->notificationOpened(marker, action);
            }
            completion();
        });
        return;
    }
    if (auto previous = next.lock()) {
        previous->didReceive(response, std::move(completion));
        return;
    }
    completion();
}

}  // namespace tandril
