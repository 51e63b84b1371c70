#include "app/main/launch/LoginItemController.h"

#include <filesystem>

#include "app/diagnostics/AppDiagnostics.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

namespace LoginItemPolicy {

bool installed(const std::string& bundlePath, const std::string& home) {
    const std::string path = std::filesystem::path(bundlePath).lexically_normal().string();
    if (path.find("/AppTranslocation/") != std::string::npos) return false;
    if (path.starts_with("/opt/") || path.starts_with("/usr/")) return true;
    return !home.empty() && path.starts_with((std::filesystem::path(home) / ".local").string() + "/");
}

bool shouldApplyDefault(bool alreadyApplied, const std::string& bundlePath, const std::string& home) {
    return !alreadyApplied && installed(bundlePath, home);
}

Action action(bool turnOn, LoginItemStatus status) {
    if (!turnOn) return Action::unregisterItem;
    if (status == LoginItemStatus::requiresApproval) return Action::openLoginItems;
    return Action::registerItem;
}

Row row(LoginItemStatus status, bool failed) {
    switch (status) {
        case LoginItemStatus::enabled: return {failed ? failedDetail : onDetail, Row::Trailing::toggle, true};
        case LoginItemStatus::requiresApproval: return {approvalDetail, Row::Trailing::openLoginItems, false};
        case LoginItemStatus::notRegistered:
        case LoginItemStatus::notFound: break;
    }
    return {failed ? failedDetail : offDetail, Row::Trailing::toggle, false};
}

bool isLoginLaunch(std::optional<std::uint32_t> eventID, std::optional<std::uint32_t> propData) {
    return eventID == code("oapp") && propData == code("lgit");
}

bool isLoginLaunch(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (argument == XdgAutostartLoginItem::loginArgument) return isLoginLaunch(code("oapp"), code("lgit"));
    }
    return isLoginLaunch(std::nullopt, std::nullopt);
}

}  // namespace LoginItemPolicy

LoginItemController::LoginItemController(std::shared_ptr<LoginItemService> service, std::shared_ptr<UserDefaults> defaults)
    : status(service->status()), service_(std::move(service)), defaults_(std::move(defaults)) {}

void LoginItemController::applyDefaultIfNeeded(const std::string& bundlePath, const std::string& home) {
    const bool applied = defaults_->boolValue(LoginItemPolicy::defaultAppliedKey).value_or(false);
    if (LoginItemPolicy::shouldApplyDefault(applied, bundlePath, home)) {
        defaults_->set(LoginItemPolicy::defaultAppliedKey, true);
        if (service_->status() != LoginItemStatus::enabled) {
            try {
                service_->registerItem();
                AppDiagnostics::record("login-item", "default on");
            } catch (const LoginItemError& error) {
                AppDiagnostics::record("login-item", "default refused " + std::to_string(error.code()));
            }
        }
    }
    refresh();
}

void LoginItemController::refresh() {
    const auto now = service_->status();
    if (now != status.get()) status = now;
}

void LoginItemController::set(bool on) {
    defaults_->set(LoginItemPolicy::defaultAppliedKey, true);
    switch (LoginItemPolicy::action(on, service_->status())) {
        case LoginItemPolicy::Action::registerItem:
        case LoginItemPolicy::Action::unregisterItem: {
            bool refused = false;
            try {
                if (on) service_->registerItem();
                else service_->unregisterItem();
            } catch (const LoginItemError&) {
                refused = true;
            }
            failed = refused;
            AppDiagnostics::record("login-item", std::string(on ? "on" : "off") + (refused ? " refused" : ""));
            break;
        }
        case LoginItemPolicy::Action::openLoginItems: service_->openLoginItems(); break;
    }
    refresh();
    if (on && status.get() == LoginItemStatus::requiresApproval) service_->openLoginItems();
}

}  // namespace tandril
