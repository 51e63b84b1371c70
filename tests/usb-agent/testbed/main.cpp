// The tool over the USB device double instead of libusb, for end-to-end tests that run it as a
// child process. It is built only with the tests and never installed in the app tree.
//   CABLE_TESTBED_LINK    Unix socket path on which the test plays the companion's side
//   CABLE_TESTBED_DEVICE  "accessory" (default) or "phone" (needs the accessory switch)
//   CABLE_TESTBED_SERIAL  the device's USB serial number; several, comma-separated, list one
//                         device each, on ports 2, 3, ... of bus 1
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/usb/AndroidDeviceDouble.h"
#include "usb-agent/CableAgent.h"

namespace {

int connect_link(const char* path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tandril::usb_agent::device_double;
    AndroidDeviceDouble usb;
    const char* link = std::getenv("CABLE_TESTBED_LINK");
    const char* kind = std::getenv("CABLE_TESTBED_DEVICE");
    const char* serial = std::getenv("CABLE_TESTBED_SERIAL");
    std::string serial_text = serial != nullptr ? serial : "TESTBED0001";
    int fd = -1;
    if (link != nullptr && *link != '\0') {
        fd = connect_link(link);
        if (fd < 0) return 99;
        usb.set_link_fd(fd);
    }
    const bool phone = kind != nullptr && std::strcmp(kind, "phone") == 0;
    std::uint8_t port = 2;
    for (std::size_t start = 0; start <= serial_text.size(); ++port) {
        const auto comma = std::min(serial_text.find(',', start), serial_text.size());
        const std::string one = serial_text.substr(start, comma - start);
        if (phone) usb.add(android_phone(one, 1, {port}));
        else usb.add(android_accessory(one, 1, {port}));
        start = comma + 1;
    }
    int status = tandril::usb_agent::cable_agent_main(argc, argv, usb);
    if (fd >= 0) ::close(fd);
    return status;
}
