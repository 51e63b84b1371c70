#include "CameraFrameOutput.h"

namespace tandril {

std::function<void(const std::string&)>& CameraReceiverLog::record() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

}  // namespace tandril
