#include "usb-agent/CableAgent.h"
#include "usb-agent/LibusbBackend.h"

int main(int argc, char** argv) {
    tandril::usb_agent::libusb_backend usb;
    return tandril::usb_agent::cable_agent_main(argc, argv, usb);
}
