#include "CameraPhone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "app/camera/protocol/CameraPacketCodec.h"
#include "platform/common/BigEndian.h"
#include "support/media/PhoneCameraStream.h"

namespace tandril::test {

namespace {

using Message = CameraControlMessage;
constexpr std::uint8_t cameraMode = 5;

std::string describe(const CameraControlMessage& message) {
    std::string out = message.json().at("type").get<std::string>();
    if (const auto* status = std::get_if<Message::Status>(&message.body)) {
        out += " ";
        out += rawValue(status->state);
        if (status->code != 0) {
            out += ' ';
            out += std::to_string(status->code);
        }
    }
    if (const auto* cancel = std::get_if<Message::Cancel>(&message.body)) {
        out += ' ';
        out += std::to_string(cancel->reason);
    }
    return out;
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The packets the phone's media connection carries for `media`, as plain packets.
std::vector<CameraPacket> script(PhoneMedia media, const CameraControlBinding& binding, const PhoneStream& stream) {
    auto all = phonePackets(binding, stream, media == PhoneMedia::stream);
    switch (media) {
    case PhoneMedia::errorPacket: {
        std::vector<CameraPacket> out{all[0]};
        out.push_back(CameraPacket{all[0].session, 1, CameraErrorReport{2}});
        return out;
    }
    case PhoneMedia::replayPacket: return {all[0], all[1], all[1]};
    case PhoneMedia::statusError: return {all[0]};
    case PhoneMedia::noPictures: return {all[0], all[1]};
    case PhoneMedia::badParameterSets: {
        CameraPacket config = all[1];
        std::get<CameraConfig>(config.body).sps = Bytes{0x67, 0x42};
        return {all[0], config};
    }
    default: return all;
    }
}

// Encoded once per picture count, before any connection waits on it: the run's binding changes
// only the packets' identity.
PhoneStream cachedStream(int pictures) {
    static std::mutex cacheLock;
    static std::map<int, PhoneStream> cache;
    std::lock_guard hold(cacheLock);
    auto found = cache.find(pictures);
    if (found == cache.end())
        found = cache.emplace(pictures, encode(1280, 720, pictures, testing::media::solidCycle(4))).first;
    return found->second;
}

}  // namespace

std::vector<CameraPacket> phonePackets(const CameraControlBinding& binding, int pictures, bool withEnd) {
    return phonePackets(binding, cachedStream(pictures), withEnd);
}

std::vector<CameraPacket> phonePackets(const CameraControlBinding& binding, const PhoneStream& stream, bool withEnd) {
    const auto session = cameraSessionID(binding.sessionBytes(), binding.generation());
    std::vector<CameraPacket> out;
    std::uint64_t ordinal = 0;
    out.push_back({session, ordinal++, CameraHello{0, false}});
    out.push_back({session, ordinal++, CameraConfig{stream.sps, stream.pps}});
    for (std::size_t i = 0; i < stream.units.size(); ++i) {
        bool idr = false;
        for (const auto& nal : stream.units[i]) idr = idr || (nal[0] & 0x1F) == 5;
        out.push_back({session, ordinal++, CameraAccessUnit{i * 33'333, idr, stream.units[i]}});
    }
    if (withEnd) out.push_back({session, ordinal++, CameraEnd{1}});
    return out;
}

void CountingOutput::submit(const CameraSample&, const CameraSessionID&) {
    if (stallAfter_ >= 0 && frames_ >= stallAfter_) throw std::runtime_error("sink stalled");
    ++frames_;
    if (raised_.load() == std::this_thread::get_id()) ++raisedFrames_;
}

bool CountingOutput::raiseFeedingThread() {
    raised_ = std::this_thread::get_id();
    return true;
}

WifiCameraPhone::WifiCameraPhone(Reply reply, PhoneMedia media, int pictures)
    : reply_(std::move(reply)), media_(media), pictures_(pictures) {
    (void)cachedStream(pictures);
}

WifiCameraPhone::~WifiCameraPhone() {
    quit_ = true;
    join();
}

void WifiCameraPhone::join() {
    if (connection_.joinable()) connection_.join();
}

std::vector<std::string> WifiCameraPhone::heard() const {
    std::lock_guard hold(lock_);
    return heard_;
}

void WifiCameraPhone::receive(const CameraControlMessage& message) {
    {
        std::lock_guard hold(lock_);
        heard_.push_back(describe(message));
    }
    if (const auto* prepare = std::get_if<Message::Prepare>(&message.body)) {
        reply_(Message{Message::Status{prepare->binding, CameraControlState::awaitingConsent, 0}});
        if (answerReady) reply_(Message{Message::Ready{prepare->binding}});
    } else if (const auto* start = std::get_if<Message::Start>(&message.body)) {
        if (media_ == PhoneMedia::neverConnect || connection_.joinable()) return;
        Bytes secret(start->secret.view().begin(), start->secret.view().end());
        connection_ = std::thread([this, port = start->port, secret, binding = start->binding] {
            try {
                stream(port, secret, binding);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the phone's media side failed: " << error.what();
            }
        });
    }
}

void WifiCameraPhone::stream(std::uint16_t port, Bytes secret, CameraControlBinding binding) {
    net::Fd socket = net::connectTcp("127.0.0.1", port);
    if (!socket) return;
    DeviceLaneClient client(secret, media_ == PhoneMedia::wrongMode ? 1 : cameraMode);
    if (!client.run(socket, uptimeNow() + 10)) {
        while (!quit_ && media_ == PhoneMedia::wrongMode) pause(0.02);
        return;
    }
    DeviceFrameCodec sender = client.sender();
    auto send = [&](const CameraPacket& packet) {
        return net::writeAll(socket, sender.seal(encodeCameraPacket(packet)), uptimeNow() + 5) == net::IoStatus::ok;
    };
    // A paced phone runs as a capturing phone does: it stamps its pictures on its own clock as it
    // takes them, so their times keep up with the computer's however slowly they go out, and it
    // refreshes its status every 2 s from its first picture on, within the computer's 6 s limit.
    std::optional<Seconds> firstPicture;
    Seconds statusAt = 0;
    auto refreshStatus = [&] {
        if (!firstPicture || uptimeNow() - statusAt < 2) return;
        statusAt = uptimeNow();
        reply_(Message{Message::Status{binding, CameraControlState::capturing, 0}});
    };
    const auto packets = script(media_, binding, cachedStream(pictures_));
    std::uint64_t next = 0;
    for (bool again = false;; again = true) {
        for (auto packet : packets) {
            auto* unit = std::get_if<CameraAccessUnit>(&packet.body);
            // Another round is only pictures again, from the first (a key picture), numbered on.
            if (again && !unit) continue;
            if (again) packet.ordinal = next;
            next = packet.ordinal + 1;
            if (unit && pace > 0) {
                const Seconds now = uptimeNow();
                if (!firstPicture) firstPicture = statusAt = now;
                unit->ptsUs = static_cast<std::uint64_t>((now - *firstPicture) * 1e6);
            }
            if (quit_ || !send(packet)) return;
            if (unit && pace > 0) pause(pace);
            refreshStatus();
        }
        // Unpaced pictures carry their own times, which another round would repeat.
        if (media_ != PhoneMedia::streamOn || pace <= 0) break;
    }
    if (media_ == PhoneMedia::noPictures) {
        // Orientation changes keep the connection busy but are no progress.
        const auto session = cameraSessionID(binding.sessionBytes(), binding.generation());
        for (std::uint64_t ordinal = 2; !quit_; ++ordinal) {
            const std::uint16_t rotation = ordinal % 2 == 0 ? 90 : 0;
            if (!send(CameraPacket{session, ordinal, CameraOrientation{rotation, false}})) return;
            for (int i = 0; i < 25 && !quit_; ++i) pause(0.02);
        }
    }
    // Keep the connection open until the computer closes it or the test ends.
    std::uint8_t byte;
    std::size_t got = 0;
    while (!quit_) {
        const auto status = net::readSome(socket, MutableByteView(&byte, 1), uptimeNow() + 0.05, got);
        if (status == net::IoStatus::closed || status == net::IoStatus::failed) return;
        refreshStatus();
    }
}

LaneCameraPhone::LaneCameraPhone(std::uint16_t port, Bytes token, PhoneMedia media, int pictures)
    : port_(port), token_(std::move(token)), media_(media), pictures_(pictures) {
    (void)cachedStream(pictures);
}

LaneCameraPhone::LaneCameraPhone(std::uint16_t port, CameraUSBBootstrap known, PhoneMedia media, int pictures)
    : port_(port), media_(media), pictures_(pictures), bootstrap_(std::move(known)) {
    (void)cachedStream(pictures);
}

LaneCameraPhone::LaneCameraPhone(net::Fd connected, CameraUSBBootstrap known, PhoneMedia media, int pictures)
    : connected_(std::move(connected)), media_(media), pictures_(pictures), bootstrap_(std::move(known)) {
    (void)cachedStream(pictures);
}

LaneCameraPhone::LaneCameraPhone(net::Fd relayed, PhoneMedia media, int pictures)
    : connected_(std::move(relayed)), media_(media), pictures_(pictures) {
    (void)cachedStream(pictures);
}

void LaneCameraPhone::prepare(int pictures) { (void)cachedStream(pictures); }

LaneCameraPhone::~LaneCameraPhone() {
    quit_ = true;
    join();
}

void LaneCameraPhone::begin() {
    thread_ = std::thread([this] {
        try {
            run();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the phone's lane side failed: " << error.what();
        }
    });
}

void LaneCameraPhone::join() {
    if (thread_.joinable()) thread_.join();
}

std::optional<CameraUSBBootstrap> LaneCameraPhone::bootstrap() const {
    std::lock_guard hold(lock_);
    return bootstrap_;
}

bool LaneCameraPhone::awaitCapabilities(const net::Fd& socket, DeviceFrameCodec& receiver) {
    const Seconds until = uptimeNow() + 20;
    while (!quit_ && uptimeNow() < until) {
        Bytes frame(4);
        if (net::readExact(socket, frame, until) != net::IoStatus::ok) return false;
        const std::uint32_t length = loadBigEndian<std::uint32_t>(frame.data());
        if (length > 1 << 20) return false;
        frame.resize(4 + length);
        if (net::readExact(socket, MutableByteView(frame).subspan(4), until) != net::IoStatus::ok) return false;
        const auto plaintext = receiver.open(frame);
        if (!plaintext) return false;
        const auto record = CameraUSBProtocol::decodeEnvelope(*plaintext, CameraControlRole::mac);
        if (const auto* message = std::get_if<Message>(&record.content))
            if (std::holds_alternative<Message::Capabilities>(message->body)) return true;
    }
    return false;
}

std::optional<CameraUSBBootstrap> LaneCameraPhone::readBootstrap(const net::Fd& socket) {
    auto readExact = [&](std::size_t count, Seconds within) -> std::optional<Bytes> {
        Bytes out(count);
        if (net::readExact(socket, out, uptimeNow() + within) != net::IoStatus::ok) return std::nullopt;
        return out;
    };
    const auto marker = readExact(8, 10);
    const auto prefix = readExact(36, 5);
    if (!marker || !prefix) return std::nullopt;
    EXPECT_EQ(std::string(marker->begin(), marker->end()), "QVUCAM01");
    const auto json = readExact(CameraUSBProtocol::bootstrapJSONLength(*prefix), 5);
    if (!json) return std::nullopt;
    Bytes whole = *prefix;
    whole.insert(whole.end(), json->begin(), json->end());
    return CameraUSBProtocol::decodeBootstrap(whole);
}

void LaneCameraPhone::run() {
    net::Fd socket = connected_ ? std::move(connected_) : net::connectTcp("127.0.0.1", port_);
    if (!socket) return;
    auto waitForQuit = [&] {
        std::uint8_t byte;
        std::size_t got = 0;
        while (!quit_) {
            const auto status = net::readSome(socket, MutableByteView(&byte, 1), uptimeNow() + 0.05, got);
            if (status == net::IoStatus::closed || status == net::IoStatus::failed) return;
        }
    };
    std::optional<CameraUSBBootstrap> known = bootstrap();
    if (!known) {
        if (!token_.empty() && net::writeAll(socket, token_, uptimeNow() + 5) != net::IoStatus::ok) return;
        known = readBootstrap(socket);
        if (!known) return;
        {
            std::lock_guard hold(lock_);
            bootstrap_ = known;
        }
        if (!answer) return waitForQuit();
        if (net::writeAll(socket, readyMarker, uptimeNow() + 5) != net::IoStatus::ok) return;
    }
    const Bytes secret(known->secret.view().begin(), known->secret.view().end());
    DeviceLaneClient client(secret, media_ == PhoneMedia::wrongMode ? 1 : cameraMode);
    if (!client.run(socket, uptimeNow() + 10)) return waitForQuit();
    DeviceFrameCodec sender = client.sender();
    DeviceFrameCodec receiver = client.receiver();
    auto send = [&](const CameraUSBRecord& record) {
        return net::writeAll(socket, sender.seal(record.encoded(CameraControlRole::android)), uptimeNow() + 5) ==
               net::IoStatus::ok;
    };
    if (!send(CameraUSBRecord{Message{Message::Capabilities{CameraUSBProtocol::cameraRevision}}})) return;
    // Media may cross the lane only after the computer's capabilities have: a phone reads them
    // before its first packet, however late the computer's writer sends them.
    if (!awaitCapabilities(socket, receiver)) return waitForQuit();
    // A paced phone also refreshes its status every 2 s from its first picture on, within the
    // computer's 6 s limit, as a capturing phone does.
    std::optional<Seconds> firstPicture;
    Seconds statusAt = 0;
    std::size_t picture = 0;
    for (auto packet : script(media_, known->binding, stream ? *stream : cachedStream(pictures_))) {
        auto* unit = std::get_if<CameraAccessUnit>(&packet.body);
        if (unit && pace > 0) {
            const Seconds now = uptimeNow();
            if (!firstPicture) firstPicture = statusAt = now;
            unit->ptsUs = static_cast<std::uint64_t>((now - *firstPicture) * 1e6);
            if (now - statusAt >= 2) {
                statusAt = now;
                if (!send(CameraUSBRecord{Message{Message::Status{known->binding, CameraControlState::capturing, 0}}}))
                    return;
            }
        }
        if (unit && onPicture) onPicture(picture++);
        if (quit_ || !send(CameraUSBRecord{packet})) return;
        if (unit && pace > 0) pause(pace);
    }
    if (media_ == PhoneMedia::statusError)
        send(CameraUSBRecord{Message{Message::Status{known->binding, CameraControlState::error, 3}}});
    waitForQuit();
}

}  // namespace tandril::test
