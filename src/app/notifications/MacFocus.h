#pragma once
#include "app/notifications/NotificationRecords.h"
#include "platform/notify/NotificationCenter.h"

namespace tandril {

// The desktop's Focus state as the sound and card rules read it.
struct MacFocus {
    static NotificationSoundPolicy::Focus state(const notify::FocusStatusCenter& center);
    // Asks for access once, only while nobody has answered yet; the answer is logged.
    static void askOnce(notify::FocusStatusCenter& center);
};

}  // namespace tandril
