#include "app/notifications/NativeNotifications.h"

namespace tandril {

void NativeNotifications::presentCompatibilityNotice(const CompatibilityNoticeLedger::Key& key,
                                                     const std::string& title, const std::string& body,
                                                     std::function<bool()> isCurrent, std::function<void()> open) {
    if (!center_) return;
    if (!isCurrent || !isCurrent()) return;
    if (!compatibilityLedger_.reserve(key, *authorized, true)) return;
    Queue& main = environment_.main;
    center_->getSettings([weak = weak(), &main, key, title, body, isCurrent, open](notify::Settings settings) {
        main.async([weak, &main, key, title, body, isCurrent, open, settings] {
            auto self = weak.lock();
            if (!self) return;
            if (settings.authorizationStatus != notify::AuthorizationStatus::authorized || !isCurrent()) {
                self->compatibilityLedger_.complete(key, false);
                return;
            }
            self->compatibilityAuthorizationGranted_ = true;
            const std::string identifier = "pellion.compatibility." + Uuid::random().upper();
            self->compatibilityNotices_[identifier] = {key, isCurrent, open};
            notify::Content content;
            content.title = title;
            content.body = body;
            content.categoryIdentifier = "pellion.compatibility";
            content.interruptionLevel = notify::InterruptionLevel::active;
            content.userInfo = {{"compatibilityNotice", identifier}};
            if (!self->center_) {
                self->compatibilityLedger_.complete(key, false);
                self->withdrawCompatibilityNotice(identifier);
                return;
            }
            self->center_->add({identifier, content}, [weak, &main, key, identifier](std::optional<notify::Error> error) {
                main.async([weak, key, identifier, failed = error.has_value()] {
                    auto self = weak.lock();
                    if (!self) return;
                    if (failed) {
                        self->compatibilityLedger_.complete(key, false);
                        self->withdrawCompatibilityNotice(identifier);
                        return;
                    }
                    self->compatibilityLedger_.complete(key, true);
                    if (const auto bytes = self->compatibilityLedger_.encoded(); bytes && self->environment_.defaults)
                        self->environment_.defaults->setData(compatibilityLedgerKey, *bytes);
                    const auto notice = self->compatibilityNotices_.find(identifier);
                    if (notice != self->compatibilityNotices_.end() && !notice->second.isCurrent())
                        self->withdrawCompatibilityNotice(identifier);
                });
            });
        });
    });
}

bool NativeNotifications::currentCompatibilityNotice(const std::string& identifier,
                                                     const std::optional<std::string>& token) const {
    if (!token || *token != identifier) return false;
    const auto notice = compatibilityNotices_.find(identifier);
    if (notice == compatibilityNotices_.end()) return false;
    if (!compatibilityAuthorizationGranted_) return false;
    return notice->second.isCurrent();
}

void NativeNotifications::respondToCompatibilityNotice(const Response& response) {
    if (!currentCompatibilityNotice(response.requestID, response.compatibilityToken)) return;
    const auto notice = compatibilityNotices_.find(response.requestID);
    const auto open = notice->second.open;
    withdrawCompatibilityNotice(response.requestID);
    if (response.action == notify::defaultActionIdentifier && open) open();
}

void NativeNotifications::withdrawCompatibilityNotice(const std::string& identifier) {
    compatibilityNotices_.erase(identifier);
    if (center_) {
        center_->removeDelivered({identifier});
        center_->removePending({identifier});
    }
}

}  // namespace tandril
