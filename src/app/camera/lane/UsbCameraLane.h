#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/camera/media/CameraMediaSockets.h"
#include "app/usb/CableTransportRecords.h"
#include "platform/common/Fd.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/Clock.h"

namespace tandril {

// The computer's end of one cable media lane. Deadlines are seconds on the uptime clock.
class UsbCameraLane {
public:
    static constexpr std::size_t tokenLength = 32;
    static constexpr const char* threadName = "Tandril camera lane";

    // Listens on 127.0.0.1 and starts the accept thread; throws CameraSocketError(transport)
    // and leaves nothing open when any step fails.
    UsbCameraLane();
    ~UsbCameraLane();
    UsbCameraLane(const UsbCameraLane&) = delete;
    UsbCameraLane& operator=(const UsbCameraLane&) = delete;

    std::uint16_t port() const { return port_; }
    // Called on the accept thread after each admitted connection. Set before the route is handed on.
    void setOnReady(std::function<void()> handler);
    bool isReady() const;
    // The admitted socket, now the caller's; nothing when the lane closes or the deadline passes.
    std::optional<Fd> take(Seconds until);
    // Adds this lane to the route as its camera, sound or microphone lane; false when the route
    // refuses it (then the owner closes the lane).
    bool route(USBMuxControlRoute& into) const;
    bool routeSound(USBMuxControlRoute& into) const;
    bool routeMic(USBMuxControlRoute& into) const;
    // For good; any thread; the second call does nothing. A taken socket is not touched.
    void close();

    // Exactly `count` bytes, or `bytes` all written, before `until`; throws CameraSocketError:
    // `timeout` at the deadline, `transport` when cancelled, on the peer's end or any error.
    static Bytes read(int fd, std::size_t count, Seconds until, const std::function<bool()>& cancelled);
    static void write(int fd, ByteView bytes, Seconds until, const std::function<bool()>& cancelled);

private:
    void acceptLoop();
    void admit(Fd connection);

    std::uint16_t port_ = 0;
    Fd listener_;
    crypto::SecretBytes token_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::optional<Fd> idle_;
    bool closed_ = false;
    std::function<void()> onReady_;
    std::thread thread_;
};

}  // namespace tandril
