#pragma once
#include "usb-agent/UsbSeam.h"

namespace tandril::usb_agent {

// The tool's entry: one command per process; returns the exit status.
int cable_agent_main(int argc, const char* const* argv, usb_backend& usb);
int stream_command(usb_backend& usb, int argc, const char* const* argv);

}  // namespace tandril::usb_agent
