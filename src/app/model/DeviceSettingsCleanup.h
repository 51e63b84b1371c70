#pragma once
// The settings clean-up moved to the devices area; this name stays for the callers that still use it.
#include "app/devices/DeviceSettingsCleanup.h"
