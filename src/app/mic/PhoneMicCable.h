#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/camera/media/CameraMediaSockets.h"
#include "app/mic/PhoneMicWire.h"
#include "platform/common/Bytes.h"

// The byte records of the cable's microphone lane: the Mac's one request ("QVUMIC01" and a kind)
// and the phone's one status answer ("QVMICST1", a 13-byte head and a reason text).
namespace tandril {
class UsbCameraLane;
}

namespace tandril::PhoneMicCable {

inline constexpr std::string_view magic = "QVUMIC01";
inline constexpr std::string_view statusMagic = "QVMICST1";
inline constexpr std::uint8_t started = 1;
inline constexpr std::uint8_t stateOnly = 2;
inline constexpr std::uint8_t refused = 3;
inline constexpr std::size_t statusHeaderBytes = 13;

struct Status {
    std::uint8_t state = stateOnly;
    PhoneMicWire::Peer peer;
    std::optional<PhoneMicWire::Reason> reason;
    bool operator==(const Status&) const = default;
};

// 41 bytes: the magic, 0x01, the 32-byte link secret.
Bytes start(ByteView secret);
// 9 bytes: the magic, 0x02.
Bytes query();
// 10 bytes: the magic, 0x03, 0x01 for on or 0x00 for off.
Bytes switchRequest(bool on);

// Nothing unless the head has 13 valid bytes and the reason exactly the length it names; a
// refusal must name a known reason, any other state drops an unknown one.
std::optional<Status> parse(ByteView header, ByteView reason);

// Reads one status record from a lane socket before `until`; `cancelled` is asked between poll
// slices. Throws CameraSocketError: `invalidFrame` for a record that does not parse, and the
// read's own `timeout` or `transport` (also when `cancelled` answers true).
Status readStatus(int fd, Seconds until, const std::function<bool()>& cancelled = {});

// One exchange on its own thread: takes the lane's waiting connection within 5 seconds, writes
// `record` within 3 seconds, reads the status within 3 more, then calls `completion` (on that
// thread) with the status or nothing, and closes the connection. The caller joins the thread;
// closing the lane ends a wait for the connection at once.
std::thread ask(std::shared_ptr<UsbCameraLane> lane, Bytes record,
                std::function<void(std::optional<Status>)> completion);

}  // namespace tandril::PhoneMicCable
