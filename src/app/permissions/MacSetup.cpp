#include "app/permissions/MacSetup.h"

namespace tandril {

std::shared_ptr<MacSetup> MacSetup::create(Facts facts, Queue& main) {
    auto setup = std::make_shared<MacSetup>(std::move(facts), main);
    setup->refresh();
    return setup;
}

MacSetup::MacSetup(Facts facts, Queue& main) : facts_(std::move(facts)), main_(main) {}

void MacSetup::refresh() {
    if (facts_.readNotifications) {
        std::weak_ptr<MacSetup> weak = weak_from_this();
        Queue* main = &main_;
        facts_.readNotifications([weak, main](bool allowed) {
            main->async([weak, allowed] {
                auto self = weak.lock();
                if (!self) return;
                self->notificationsAllowed_ = allowed;
                self->notificationsKnown_ = true;
                self->rebuild();
            });
        });
    }
    rebuild();
}

void MacSetup::rebuild() {
    const auto state = [](const std::function<bool()>& fact) {
        return fact && fact() ? PermissionState::allowed : PermissionState::needed;
    };
    PermissionStates next{
        {PermissionID::macScreenRecording, state(facts_.screenRecording)},
        {PermissionID::macAccessibility, state(facts_.accessibility)},
        {PermissionID::macCameraExtension, state(facts_.cameraExtension)},
        {PermissionID::macLocalNetwork, state(facts_.localNetwork)},
        {PermissionID::macNotifications, !notificationsKnown_   ? PermissionState::unknown
                                         : notificationsAllowed_ ? PermissionState::allowed
                                                                 : PermissionState::needed},
    };
    states.setIfChanged(std::move(next));
}

}  // namespace tandril
