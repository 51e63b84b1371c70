// The readers of bootstrap records: the standard-input records of `stream` (files, camera, base
// invite), the camera bootstrap object, the fresh route header scanner and the session request
// scanner, over arbitrary bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "usb-agent/Bootstrap.h"
#include "usb-agent/Listen.h"
#include "usb-agent/StreamRequest.h"

using namespace tandril::usb_agent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    camera_bootstrap_valid(data + 1, size - 1);

    static const int pairs[] = {1, 3, 4, 5, 6};
    StreamRequest request;
    request.pair = pairs[data[0] % 5];
    request.mode = request.pair;
    request.base_invite = (data[0] & 0x10) != 0;
    request.control_port = (data[0] & 0x20) ? 2000 : 0;
    request.camera_port = (data[0] & 0x40) ? 2001 : 0;
    int fd = ::memfd_create("stdin", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1) && ::lseek(fd, 0, SEEK_SET) == 0) {
        StreamMaterial material;
        if (read_stream_material(fd, request, material)) {
            if (material.bootstrap_length < 0 || material.bootstrap_length > 4100) std::abort();
            if (request.pair == 5 && !camera_bootstrap_valid(material.bootstrap + 4,
                                                             static_cast<std::size_t>(material.bootstrap_length - 4)))
                std::abort();
        }
    }
    ::close(fd);

    fresh_scanner scanner{};
    listen_scanner listen;
    listen_scanner_reset(&listen);
    for (std::size_t i = 0; i < size; ++i) {
        int fresh = fresh_scan_byte(&scanner, data[i]);
        if (fresh < 0 || scanner.filled < 0 || scanner.filled > 47) std::abort();
        if (fresh == 1 && std::memcmp(scanner.buffer, "QVUSBR0", 7) != 0) std::abort();
        int mode = listen_scan_byte(&listen, data[i]);
        if (mode != 0 && mode != 1 && mode != 2 && mode != 3 && mode != 6) std::abort();
        if (listen.fill < 0 || listen.fill > 15) std::abort();
    }
    frame_scan_state frames{};
    frames.type = -1;
    scan_frames(&frames, data, size);
    std::uint8_t record[8] = {};
    std::memcpy(record, data, size < 8 ? size : 8);
    route_failure_code(record, size < 8 ? size : 8, 0, false, false, data[0] % 7);
    return 0;
}
