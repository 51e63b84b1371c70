#pragma once
#include <memory>

#include "app/sessions/DeviceSessionOwner.h"
#include "app/sessions/ModeSession.h"
#include "app/sessions/SessionTable.h"

namespace tandril {

// The running mode sessions and their arbitration: the owner that reserves a device's route for
// one mode at a time, and the sessions by route over Wi-Fi (the device's fingerprint) and on a
// cable ("usb:" and the cable's id). The model keeps them; `SessionLedger` is what the areas read of
// them. Main queue only.
struct SessionTables {
    DeviceSessionOwner owner;
    SessionTable<std::shared_ptr<ModeSession>> network{""};
    SessionTable<std::shared_ptr<ModeSession>> cable{"usb:"};
};

}  // namespace tandril
