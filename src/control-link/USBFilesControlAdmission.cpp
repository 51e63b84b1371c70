#include "control-link/USBFilesControlAdmission.h"

namespace tandril {

USBFilesControlAdmission::USBFilesControlAdmission(std::shared_ptr<USBControlRouteBinding> binding)
    : binding_(std::move(binding)) {}

bool USBFilesControlAdmission::admit(const ControlChannel& channel, const std::string& deviceID,
                                     const std::string& generation, const nlohmann::json& capabilities) {
    std::lock_guard lock(lock_);
    if (!active_ || channel.writeSnapshot().stopped) return false;
    if (!capabilities.is_object() || capabilities.size() != 2) return false;
    auto type = capabilities.find("type");
    if (type == capabilities.end() || !type->is_string() || *type != "file-manager-capabilities") return false;
    auto version = capabilities.find("version");
    if (version == capabilities.end() || !version->is_number() || version->get<double>() != 1.0) return false;
    if (!binding_->matches(deviceID, generation, channel.fingerprint())) return false;
    if (channelID_ && *channelID_ != channel.id()) return false;
    channelID_ = channel.id();
    return true;
}

bool USBFilesControlAdmission::permits(const ControlChannel& channel, const std::string& deviceID,
                                       const std::string& generation) const {
    std::lock_guard lock(lock_);
    return active_ && !channel.writeSnapshot().stopped && channelID_ && *channelID_ == channel.id() &&
           binding_->matches(deviceID, generation, channel.fingerprint());
}

void USBFilesControlAdmission::invalidate() {
    {
        std::lock_guard lock(lock_);
        active_ = false;
        channelID_.reset();
    }
    binding_->invalidate();
}

}  // namespace tandril
