#pragma once
#include <memory>

#include "app/camera/area/CameraArea.h"

namespace tandril {

class Queue;

// The camera area's runs made of the real sessions: the network camera session on a device's
// control channel, and the cable camera session on its own cable tool run or on a run's camera
// lane. Each maker answers nothing when the session cannot be made.
namespace SessionCameraRuns {

decltype(CameraArea::Services::makeWifiRun) wifiMaker(Queue& main);
decltype(CameraArea::Services::makeCableRun) cableMaker(Queue& main);
decltype(CameraArea::Services::makeLaneRun) laneMaker(Queue& main);

}  // namespace SessionCameraRuns

}  // namespace tandril
