#include "app/mic/PhoneMicCable.h"

#include <sys/socket.h>

#include <algorithm>

#include "app/camera/lane/UsbCameraLane.h"

namespace tandril::PhoneMicCable {

namespace {

Bytes request(std::uint8_t kind) {
    Bytes out(magic.begin(), magic.end());
    out.push_back(kind);
    return out;
}

}  // namespace

Bytes start(ByteView secret) {
    Bytes out = request(0x01);
    out.insert(out.end(), secret.begin(), secret.end());
    return out;
}

Bytes query() { return request(0x02); }

Bytes switchRequest(bool on) {
    Bytes out = request(0x03);
    out.push_back(on ? 0x01 : 0x00);
    return out;
}

std::optional<Status> parse(ByteView header, ByteView reason) {
    if (header.size() != statusHeaderBytes) return std::nullopt;
    if (!std::equal(statusMagic.begin(), statusMagic.end(), header.begin())) return std::nullopt;
    const std::uint8_t state = header[8], switchByte = header[9], permission = header[10], ready = header[11];
    if (state < 1 || state > 3 || switchByte > 1 || permission < 1 || permission > 3 || ready > 1)
        return std::nullopt;
    if (reason.size() != header[12]) return std::nullopt;
    // A byte string that is not valid UTF-8 names no reason: only the ASCII wire words match.
    const auto named = PhoneMicWire::reasonFrom(
        std::string_view(reinterpret_cast<const char*>(reason.data()), reason.size()));
    if (state == refused && !named) return std::nullopt;
    static constexpr PhoneMicWire::Permission permissions[] = {
        PhoneMicWire::Permission::granted, PhoneMicWire::Permission::ask, PhoneMicWire::Permission::blocked};
    return Status{state, PhoneMicWire::Peer{switchByte == 1, permissions[permission - 1], ready == 1}, named};
}

Status readStatus(int fd, Seconds until, const std::function<bool()>& cancelled) {
    const Bytes header = UsbCameraLane::read(fd, statusHeaderBytes, until, cancelled);
    const Bytes reason = header[12] > 0 ? UsbCameraLane::read(fd, header[12], until, cancelled) : Bytes();
    const auto status = parse(header, reason);
    if (!status) throw CameraSocketError(CameraSocketFailure::invalidFrame);
    return *status;
}

std::thread ask(std::shared_ptr<UsbCameraLane> lane, Bytes record,
                std::function<void(std::optional<Status>)> completion) {
    return std::thread([lane = std::move(lane), record = std::move(record), completion = std::move(completion)] {
        std::optional<Fd> socket = lane->take(uptimeNow() + 5);
        if (!socket) {
            if (completion) completion(std::nullopt);
            return;
        }
        std::optional<Status> status;
        try {
            UsbCameraLane::write(socket->get(), record, uptimeNow() + 3, {});
            status = readStatus(socket->get(), uptimeNow() + 3);
        } catch (const CameraSocketError&) {
            status.reset();
        }
        if (completion) completion(status);
        ::shutdown(socket->get(), SHUT_RDWR);
    });
}

}  // namespace tandril::PhoneMicCable
