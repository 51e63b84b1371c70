#pragma once
// The pictures of the waiting-on-device view, on their own so plain rules can name them.

namespace tandril::lumo {

enum class LumoWaitingDevice { laptop, desktop, phone, tablet, foldable };

}  // namespace tandril::lumo
