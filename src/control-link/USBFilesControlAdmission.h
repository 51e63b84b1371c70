#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "control-link/ControlChannel.h"
#include "control-link/USBControlRouteBinding.h"

namespace tandril {

// Admits at most one control channel of a cable route for files browser traffic, once it has
// announced its file-manager capabilities. Lock order: this admission, then the binding.
class USBFilesControlAdmission {
public:
    explicit USBFilesControlAdmission(std::shared_ptr<USBControlRouteBinding> binding);

    const std::shared_ptr<USBControlRouteBinding>& binding() const { return binding_; }

    bool admit(const ControlChannel& channel, const std::string& deviceID, const std::string& generation,
               const nlohmann::json& capabilities);
    bool permits(const ControlChannel& channel, const std::string& deviceID, const std::string& generation) const;
    void invalidate();

private:
    const std::shared_ptr<USBControlRouteBinding> binding_;
    mutable std::mutex lock_;
    std::optional<std::string> channelID_;
    bool active_ = true;
};

}  // namespace tandril
