#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/camera/area/CameraArea.h"

namespace tandril {

class CableTransportController;
class Queue;

// The camera area's runs made of the real sessions: the network camera session on a device's
// control channel, and the cable camera session on its own cable tool run or on a run's camera
// lane. Each maker answers nothing when the session cannot be made.
namespace SessionCameraRuns {

decltype(CameraArea::Services::makeWifiRun) wifiMaker(Queue& main);
// The cable tool run a camera's own run drives for a cabled device: the app's cable tool in the
// app's cable environment, as every other run of that cable has.
using CableTransportMaker = std::function<std::shared_ptr<CableTransportController>(const std::string& usbID)>;
decltype(CameraArea::Services::makeCableRun) cableMaker(Queue& main, CableTransportMaker transport);
decltype(CameraArea::Services::makeLaneRun) laneMaker(Queue& main);

}  // namespace SessionCameraRuns

}  // namespace tandril
