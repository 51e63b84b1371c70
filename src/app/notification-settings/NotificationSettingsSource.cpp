#include "app/notification-settings/NotificationSettingsSource.h"

namespace tandril {

namespace {

class PresenterSource final : public NotificationSettingsSource {
public:
    explicit PresenterSource(std::shared_ptr<NativeNotifications> presenter) : p_(std::move(presenter)) {}

    const std::map<std::string, Device>& devices() const override { return p_->devices.get(); }
    const std::string& permission() const override { return p_->permission.get(); }
    bool authorized() const override { return p_->authorized.get(); }
    bool requesting(const std::string& device) const override { return p_->requesting->contains(device); }
    std::vector<Connection> observe(std::function<void()> changed) override {
        std::vector<Connection> out;
        out.push_back(p_->devices.observe([changed](const auto&) { changed(); }));
        out.push_back(p_->permission.observe([changed](const auto&) { changed(); }));
        out.push_back(p_->authorized.observe([changed](const auto&) { changed(); }));
        out.push_back(p_->requesting.observe([changed](const auto&) { changed(); }));
        return out;
    }
    void setEnabled(const std::string& d, bool on) override { p_->setEnabled(d, on); }
    void setPreviews(const std::string& d, bool on) override { p_->setPreviews(d, on); }
    void setOnlyChosen(const std::string& d, bool on) override { p_->setOnlyChosen(d, on); }
    void setConversations(const std::string& d, bool on) override { p_->setConversations(d, on); }
    void setAllowed(const std::string& d, const std::string& pkg, bool on) override { p_->setAllowed(d, pkg, on); }
    void setBlocked(const std::string& d, const std::string& pkg, bool on) override { p_->setBlocked(d, pkg, on); }
    void requestApps(const std::string& d) override { p_->requestApps(d); }
    void openSettings() override { p_->openSettings(); }

private:
    std::shared_ptr<NativeNotifications> p_;
};

}  // namespace

std::shared_ptr<NotificationSettingsSource> presenterSource(std::shared_ptr<NativeNotifications> presenter) {
    return std::make_shared<PresenterSource>(std::move(presenter));
}

}  // namespace tandril
