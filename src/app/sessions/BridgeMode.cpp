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

}  // namespace tandril
