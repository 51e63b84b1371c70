#include "app/sessions/BridgeMode.h"

namespace tandril {

std::string title(BridgeMode mode) {
    switch (mode) {
        case BridgeMode::mirror: return "Mirror";
        case BridgeMode::display: return "External Display";
        case BridgeMode::flow: return "Duzu";
        case BridgeMode::remote: return "Remote Mac";
    }
    return "Mirror";
}

std::string modeDetail(BridgeMode mode) {
    switch (mode) {
        case BridgeMode::mirror: return "View Android on your Mac. Android asks before sharing.";
        case BridgeMode::display: return "Use your Android as an External Display, with touch.";
        case BridgeMode::flow: return "Move your Mac pointer and keyboard onto Android.";
        case BridgeMode::remote: return "Your Mac desktop is being controlled from Android.";
    }
    return "";
}

}  // namespace tandril
