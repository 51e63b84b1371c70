#pragma once
// What the settings pages read of the central model and ask of it, answered from the model's
// areas: the devices and their permissions, this computer's permissions, a device's connections,
// Files entry and External Display modes, and the account. It keeps the model only weakly: once
// the model is gone every read is empty and every call does nothing. Main thread only.

#include <memory>

#include "app/settings/DeviceDisplayModes.h"
#include "app/settings/DevicePageConnection.h"
#include "app/settings/DevicePageFiles.h"
#include "app/settings/LoginItemSwitch.h"
#include "app/settings/MacPermissionSetup.h"
#include "app/settings/PermissionDeviceFacts.h"
#include "app/settings/SettingsAccount.h"

namespace tandril {

class BridgeModel;
class LoginItemController;

class ModelPageFacts final : public PermissionDeviceFacts,
                             public MacPermissionSetup,
                             public DevicePageConnection,
                             public DevicePageFiles,
                             public DeviceDisplayModes,
                             public SettingsAccount {
public:
    explicit ModelPageFacts(std::weak_ptr<BridgeModel> model) : model_(std::move(model)) {}

    // The devices and their permissions.
    std::vector<PermissionDevice> devices() const override;
    int outstanding(const PermissionDevice& device) const override;
    std::string status(const PermissionDevice& device) const override;
    bool canOpen(const PermissionDevice& device) const override;
    PermissionStates states(const PermissionDevice& device) const override;
    void openOnAndroid(PermissionID permission, const PermissionDevice& device) override;

    // This computer's permissions.
    PermissionStates states() const override;
    void perform(PermissionID permission) override;
    PermissionRepairPhase cameraPhase() const override;

    // A device's connections.
    std::optional<DevicePagePeer> peer(const PermissionDevice& device) const override;
    std::pair<std::string, std::optional<std::string>> cable(const PermissionDevice& device) const override;
    void toggleConnection(const std::string& id) override;
    void forget(const std::string& id) override;

    // A device's Files entry.
    std::string detail(const PermissionDevice& device) const override;
    std::string title(const PermissionDevice& device) const override;
    bool needsUpdate(const PermissionDevice& device) const override;
    void perform(const PermissionDevice& device) override;
    void showHelp(const PermissionDevice& device) override;

    // A device's External Display modes.
    std::optional<std::string> key(const PermissionDevice& device) const override;
    std::optional<DisplayModeEditor> editor(const std::string& key) const override;
    void choose(const std::string& key, const DisplayModeChoice& mode) override;
    void apply(const std::string& key) override;

    // The account.
    std::optional<std::string> name() const override;
    bool busy() const override;
    bool configured() const override;
    void signIn() override;
    void cancelSignIn() override;
    void signOut() override;

private:
    std::weak_ptr<BridgeModel> model_;
};

// Open at login as the login-item controller answers it; the controller outlives the windows.
class LoginItemRow final : public LoginItemSwitch {
public:
    explicit LoginItemRow(LoginItemController& login) : login_(login) {}

    GeneralLoginRow row() const override;
    void set(bool on) override;
    void refresh() override;
    void openLoginItems() override;

private:
    LoginItemController& login_;
};

}  // namespace tandril
