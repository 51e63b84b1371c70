#pragma once
#include <optional>
#include <string>

#include "app/permissions/Permission.h"

namespace tandril {

// The camera repair's state as the Camera Extension row shows it.
struct PermissionRepairPhase {
    std::optional<std::string> message;
    std::optional<std::string> actionTitle;
    bool busy = false;
};

// This computer's permissions as the Permissions page shows and sets them up: their states,
// starting one's setup, and the camera repair's state for the Camera Extension row. The app answers
// it from this computer's checklist and the camera area. Main queue only.
class MacPermissionSetup {
public:
    virtual ~MacPermissionSetup() = default;

    virtual PermissionStates states() const = 0;
    virtual void perform(PermissionID permission) = 0;
    virtual PermissionRepairPhase cameraPhase() const = 0;
};

}  // namespace tandril
