#pragma once
// The device row moved to the devices area; this name stays for the callers that still use it.
#include "app/devices/DeviceRow.h"
