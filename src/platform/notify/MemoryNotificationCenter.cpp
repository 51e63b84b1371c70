#include "platform/notify/MemoryNotificationCenter.h"

#include <algorithm>
#include <utility>

namespace tandril::notify {

void MemoryNotificationCenter::complete(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (holdCompletions) {
            held_.push_back(std::move(work));
            return;
        }
    }
    work();
}

void MemoryNotificationCenter::releaseCompletions() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    for (auto& work : held) work();
}

void MemoryNotificationCenter::setDelegate(std::weak_ptr<Delegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void MemoryNotificationCenter::setCategories(std::vector<Category> categories) {
    std::lock_guard lock(mutex_);
    categories_ = std::move(categories);
}

void MemoryNotificationCenter::getSettings(std::function<void(Settings)> completion) {
    Settings now;
    {
        std::lock_guard lock(mutex_);
        now = settings;
    }
    complete([completion = std::move(completion), now] { completion(now); });
}

void MemoryNotificationCenter::requestAuthorization(bool, bool,
                                                    std::function<void(bool, std::optional<Error>)> completion) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        ++authorizationRequests_;
        if (settings.authorizationStatus == AuthorizationStatus::notDetermined) settings.authorizationStatus = promptAnswer;
        granted = settings.authorizationStatus == AuthorizationStatus::authorized ||
                  settings.authorizationStatus == AuthorizationStatus::provisional;
    }
    complete([completion = std::move(completion), granted] { completion(granted, std::nullopt); });
}

void MemoryNotificationCenter::add(Request request, std::function<void(std::optional<Error>)> completion) {
    std::optional<Error> error;
    {
        std::lock_guard lock(mutex_);
        added_.push_back(request);
        if (failNextAdd) {
            error = std::exchange(failNextAdd, std::nullopt);
        } else {
            const auto it = std::find_if(delivered_.begin(), delivered_.end(),
                                         [&](const Request& r) { return r.identifier == request.identifier; });
            if (it != delivered_.end()) *it = request;
            else delivered_.push_back(request);
        }
    }
    if (completion) complete([completion = std::move(completion), error] { completion(error); });
}

void MemoryNotificationCenter::getDelivered(std::function<void(std::vector<Request>)> completion) {
    auto list = delivered();
    complete([completion = std::move(completion), list = std::move(list)] { completion(list); });
}

void MemoryNotificationCenter::removeDelivered(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(mutex_);
    std::erase_if(delivered_, [&](const Request& r) {
        return std::find(identifiers.begin(), identifiers.end(), r.identifier) != identifiers.end();
    });
}

void MemoryNotificationCenter::removePending(const std::vector<std::string>&) {}

void MemoryNotificationCenter::removeAllDelivered() {
    std::lock_guard lock(mutex_);
    delivered_.clear();
    ++removeAll_;
}

void MemoryNotificationCenter::removeAllPending() {}

void MemoryNotificationCenter::setApplicationActive(bool active) {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        const bool becameActive = active && !active_;
        active_ = active;
        if (becameActive) observers = activation_;
    }
    for (auto& observer : observers) observer();
}

void MemoryNotificationCenter::onActivated(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    activation_.push_back(std::move(observer));
}

void MemoryNotificationCenter::playAlertSound() {
    std::lock_guard lock(mutex_);
    ++sounds_;
}

bool MemoryNotificationCenter::openSystemSettings() {
    std::lock_guard lock(mutex_);
    if (!hasSettingsPage) return false;
    ++settingsOpened_;
    return true;
}

std::vector<Request> MemoryNotificationCenter::delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

std::optional<Request> MemoryNotificationCenter::deliveredRequest(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : delivered_)
        if (r.identifier == identifier) return r;
    return std::nullopt;
}

std::vector<Request> MemoryNotificationCenter::added() const {
    std::lock_guard lock(mutex_);
    return added_;
}

std::vector<Category> MemoryNotificationCenter::categories() const {
    std::lock_guard lock(mutex_);
    return categories_;
}

int MemoryNotificationCenter::removeAllCount() const {
    std::lock_guard lock(mutex_);
    return removeAll_;
}

int MemoryNotificationCenter::alertSounds() const {
    std::lock_guard lock(mutex_);
    return sounds_;
}

int MemoryNotificationCenter::settingsOpened() const {
    std::lock_guard lock(mutex_);
    return settingsOpened_;
}

int MemoryNotificationCenter::authorizationRequests() const {
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

bool MemoryNotificationCenter::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

void MemoryNotificationCenter::respond(const std::string& identifier, const std::string& action,
                                       std::optional<std::string> text, std::function<void()> done) {
    std::shared_ptr<Delegate> delegate;
    Response response;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
        response.actionIdentifier = action;
        response.userText = std::move(text);
        response.request.identifier = identifier;
        for (const auto& r : delivered_)
            if (r.identifier == identifier) response.request = r;
        if (action == dismissActionIdentifier || action == defaultActionIdentifier)
            std::erase_if(delivered_, [&](const Request& r) { return r.identifier == identifier; });
    }
    if (delegate) delegate->didReceive(response, done ? std::move(done) : [] {});
}

void MemoryNotificationCenter::userRemoves(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    std::erase_if(delivered_, [&](const Request& r) { return r.identifier == identifier; });
}

void MemoryNotificationCenter::askDelegateToPresent(const std::string& identifier,
                                                    std::function<void(PresentationOptions)> answer) {
    std::shared_ptr<Delegate> delegate;
    Request request;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
        for (const auto& r : added_)
            if (r.identifier == identifier) request = r;
    }
    if (delegate) delegate->willPresent(request, std::move(answer));
}

}  // namespace tandril::notify
