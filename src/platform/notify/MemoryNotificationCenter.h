#pragma once
#include <mutex>
#include <set>

#include "platform/notify/NotificationCenter.h"

namespace tandril::notify {

// An in-process notification centre for tests. Completions run on the calling thread at once,
// unless `holdCompletions` is set: then they wait for releaseCompletions().
class MemoryNotificationCenter final : public NotificationCenter {
public:
    void setDelegate(std::weak_ptr<Delegate> delegate) override;
    void setCategories(std::vector<Category> categories) override;
    void getSettings(std::function<void(Settings)> completion) override;
    void requestAuthorization(bool alert, bool sound,
                              std::function<void(bool, std::optional<Error>)> completion) override;
    void add(Request request, std::function<void(std::optional<Error>)> completion) override;
    void getDelivered(std::function<void(std::vector<Request>)> completion) override;
    void removeDelivered(const std::vector<std::string>& identifiers) override;
    void removePending(const std::vector<std::string>& identifiers) override;
    void removeAllDelivered() override;
    void removeAllPending() override;
    void setApplicationActive(bool active) override;
    void onActivated(std::function<void()> observer) override;
    void playAlertSound() override;
    bool openSystemSettings() override;

    // What the tests control.
    Settings settings;
    // Whether openSystemSettings finds a page to open.
    bool hasSettingsPage = true;
    // The status a permission prompt ends in while the status is not determined.
    AuthorizationStatus promptAnswer = AuthorizationStatus::authorized;
    std::optional<Error> failNextAdd;
    bool holdCompletions = false;
    void releaseCompletions();

    // What the tests inspect.
    std::vector<Request> delivered() const;
    std::optional<Request> deliveredRequest(const std::string& identifier) const;
    std::vector<Request> added() const;
    std::vector<Category> categories() const;
    int removeAllCount() const;
    int alertSounds() const;
    int settingsOpened() const;
    int authorizationRequests() const;
    bool active() const;

    // The user's side.
    void respond(const std::string& identifier, const std::string& action,
                 std::optional<std::string> text = std::nullopt, std::function<void()> done = {});
    // The user clears a notification in the centre itself.
    void userRemoves(const std::string& identifier);
    void askDelegateToPresent(const std::string& identifier, std::function<void(PresentationOptions)> answer);

private:
    void complete(std::function<void()> work);

    mutable std::mutex mutex_;
    std::weak_ptr<Delegate> delegate_;
    std::vector<Category> categories_;
    std::vector<Request> delivered_;
    std::vector<Request> added_;
    std::vector<std::function<void()>> held_;
    std::vector<std::function<void()>> activation_;
    int removeAll_ = 0;
    int sounds_ = 0;
    int settingsOpened_ = 0;
    int authorizationRequests_ = 0;
    bool active_ = false;
};

}  // namespace tandril::notify
