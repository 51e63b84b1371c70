#pragma once
#include "usb-agent/UsbSeam.h"

namespace tandril::usb_agent {

int echo_test(usb_backend& usb, usb_handle handle, std::uint16_t product_id);
// `switch`, `start` and `connect`; the arguments are checked by the caller.
int legacy_command(usb_backend& usb, const char* command, std::uint16_t vendor_id, std::uint16_t product_id);

bool route_diagnostic_test();
bool fresh_scanner_test();
bool scanner_test();
bool usb_admission_test();
bool listen_scanner_test();
bool android_candidate_test();
int self_test();

}  // namespace tandril::usb_agent
