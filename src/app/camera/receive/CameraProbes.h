#pragma once

// The app's two camera probe modes, each on a fresh PipeWire connection of its own, so a process
// started now sees what a running app would see.
namespace tandril::CameraProbes {

// 0 when a device of the virtual camera is listed, else 1 (also without PipeWire).
int presentStatus();
// The number of camera apps viewing the product's devices (at most 254), or 255 when there is no
// device of the product or no PipeWire.
int viewersStatus();

}  // namespace tandril::CameraProbes
