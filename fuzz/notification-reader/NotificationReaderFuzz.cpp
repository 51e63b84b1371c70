// Raw bytes as a phone might send them on a control channel: the strict reader must never crash,
// and whatever it accepts must be safe to hand to a live policy.
#include <cstddef>
#include <cstdint>

#include "app/notifications/NotificationPolicy.h"
#include "app/notifications/NotificationWire.h"

namespace {

tandril::NotificationPolicy& livePolicy() {
    static tandril::NotificationPolicy policy = [] {
        tandril::NotificationPreferences preferences;
        preferences.enabled = true;
        preferences.previews = true;
        preferences.onlyChosen = false;
        tandril::NotificationPolicy p(tandril::Uuid::random(), preferences);
        (void)p.receive(tandril::notification_message::Capabilities{}, 0);
        (void)p.receive(tandril::notification_message::NativeCapabilities{}, 0);
        (void)p.subscribe(true, preferences);
        return p;
    }();
    return policy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static double now = 0;
    now += 0.5;
    const auto message = tandril::NotificationWire::decode(tandril::ByteView(data, size), now);
    if (!message) return 0;
    auto& policy = livePolicy();
    // Let messages that name any subscription reach the state machine too.
    tandril::NotificationMessage routed = *message;
    std::visit(
        [&](auto& m) {
            if constexpr (requires { m.subscription; }) m.subscription = policy.subscription;
        },
        routed.value);
    (void)policy.receive(routed, now);
    (void)policy.expireActions(now);
    if (policy.entries.size() > 128 || policy.revisions.size() > 1024) __builtin_trap();
    return 0;
}
