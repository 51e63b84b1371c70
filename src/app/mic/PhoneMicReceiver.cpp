#include "app/mic/PhoneMicReceiver.h"

#include <sys/socket.h>

#include <algorithm>

#include "app/mic/PhoneMicLinkStatus.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/FrameDirection.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/SecureProtocolError.h"
#include "secure-frame/SecureWire.h"

namespace tandril {

PhoneMicChannel::PhoneMicChannel(CameraSocketChannel channel, std::unique_ptr<SecureFrameCodec> codec,
                                 std::shared_ptr<CameraSocketCancellation> cancellation)
    : channel_(std::move(channel)), codec_(std::move(codec)), cancellation_(std::move(cancellation)) {}

Bytes PhoneMicChannel::receive(Seconds until) {
    try {
        frame_.resize(4);
        channel_.readInto(frame_, until);
        const std::uint32_t length = SecureWire::decode32(frame_);
        if (length < minimumFrameLength || length > maximumFrameLength)
            throw CameraSocketError(CameraSocketFailure::invalidFrame);
        frame_.resize(4 + static_cast<std::size_t>(length));
        channel_.readInto(MutableByteView(frame_).subspan(4), until);
        return codec_->open(frame_);
    } catch (...) {
        cancellation_->cancel();
        throw;
    }
}

PhoneMicChannel PhoneMicReceiver::authenticate(int fd, const PairingSecret& secret, Seconds until,
                                               const std::shared_ptr<CameraSocketCancellation>& cancellation) {
    CameraSocketChannel channel(fd, cancellation);
    try {
        const Bytes hello = channel.read(SecureWire::clientHelloLength, until);
        const bool expected = std::equal(SecureWire::magic.begin(), SecureWire::magic.end(), hello.begin()) &&
                              hello[4] == SecureWire::version &&
                              hello[5] == static_cast<std::uint8_t>(CorvaneMode::microphone);
        if (!expected) throw CameraSocketError(CameraSocketFailure::invalidFrame);
        const Handshake::Nonce serverNonce = Handshake::randomNonce();
        const Handshake handshake(secret, CorvaneMode::microphone, ByteView(hello.data() + 6, 32),
                                  ByteView(serverNonce.data(), serverNonce.size()));
        channel.write(handshake.serverHello(), until);
        const Bytes proof = channel.read(SecureWire::clientFinishLength, until);
        if (!handshake.verifyClientProof(proof)) throw CameraSocketError(CameraSocketFailure::invalidFrame);
        auto codec = std::make_unique<SecureFrameCodec>(handshake, FrameDirection::androidToMac);
        return PhoneMicChannel(std::move(channel), std::move(codec), cancellation);
    } catch (...) {
        cancellation->cancel();
        throw;
    }
}

PhoneMicReceiver::PhoneMicReceiver(MakeFeed makeFeed) : makeFeed_(std::move(makeFeed)) {}

PhoneMicReceiver::~PhoneMicReceiver() {
    cancel();
    if (!worker_.joinable()) return;
    // The last owner may let go from inside a callback on the worker itself.
    if (worker_.get_id() == std::this_thread::get_id())
        worker_.detach();
    else
        worker_.join();
}

void PhoneMicReceiver::cancel() {
    {
        std::lock_guard guard(lock_);
        requested_ = true;
    }
    cancellation_->cancel();
}

bool PhoneMicReceiver::stopRequested() const {
    std::lock_guard guard(lock_);
    return requested_;
}

void PhoneMicReceiver::start(Callbacks callbacks, double handshakeDeadline, double frameDeadline) {
    auto publish = callbacks.publish;
    run(std::move(callbacks), frameDeadline, [this, publish, handshakeDeadline] {
        CameraSocketListener listener(cancellation_, false);
        const PairingSecret secret = PairingSecret::random();
        if (publish) publish(listener.port(), secret.bytes());
        auto admitted = listener.admit(secret, CorvaneMode::microphone, uptimeNow() + handshakeDeadline);
        auto codec = std::make_unique<SecureFrameCodec>(admitted.handshake, FrameDirection::androidToMac);
        return PhoneMicChannel(std::move(admitted.channel), std::move(codec), cancellation_);
    });
}

void PhoneMicReceiver::startLane(UsbCameraLane& lane, Callbacks callbacks,
                                 std::function<void(const PhoneMicCable::Status&)> onStatus, double frameDeadline) {
    run(std::move(callbacks), frameDeadline, [this, &lane, onStatus = std::move(onStatus)] {
        // Not cancelled: a stop meanwhile makes the start record's write fail at once.
        std::optional<Fd> socket = lane.take(uptimeNow() + 10);
        if (!socket) throw CameraSocketError(CameraSocketFailure::transport);
        const auto shutDown = [&socket] { ::shutdown(socket->get(), SHUT_RDWR); };
        try {
            const PairingSecret secret = PairingSecret::random();
            const auto stop = [this] { return stopRequested(); };
            UsbCameraLane::write(socket->get(), PhoneMicCable::start(secret.bytes()), uptimeNow() + 3, stop);
            const auto status = PhoneMicCable::readStatus(socket->get(), uptimeNow() + 15, stop);
            if (onStatus) onStatus(status);
            if (status.state != PhoneMicCable::started)
                throw PhoneMicRefusal{status.reason.value_or(PhoneMicWire::Reason::failed)};
            // From here the link's cancellation owns and closes the socket.
            return authenticate(socket->release(), secret, uptimeNow() + 10, cancellation_);
        } catch (...) {
            if (socket->valid()) shutDown();
            throw;
        }
    });
}

void PhoneMicReceiver::run(Callbacks callbacks, double frameDeadline, Open open) {
    if (worker_.joinable()) return;  // one link per receiver
    worker_ = std::thread([this, callbacks = std::move(callbacks), frameDeadline, open = std::move(open)] {
        body(callbacks, frameDeadline, open);
    });
}

void PhoneMicReceiver::body(const Callbacks& callbacks, double frameDeadline, const Open& open) {
    End end = Simple::stopped;
    std::unique_ptr<MirrorMicFeed> feed;
    try {
        PhoneMicChannel channel = open();
        feed = makeFeed_();
        bool first = true;
        for (;;) {
            const Bytes plaintext = channel.receive(uptimeNow() + frameDeadline);
            if (!feed->receive(plaintext)) {
                if (!feed->isOpen()) {
                    end = Simple::ring;
                    break;
                }
                continue;
            }
            if (first) {
                first = false;
                if (callbacks.onFirstFrame) callbacks.onFirstFrame();
            }
            if (callbacks.onFrame) callbacks.onFrame(uptimeNow());
        }
    } catch (const PhoneMicRefusal& refusal) {
        end = Refused{refusal.reason};
    } catch (const CameraSocketError& error) {
        switch (error.failure()) {
        case CameraSocketFailure::timeout: end = Simple::timeout; break;
        case CameraSocketFailure::invalidFrame: end = Simple::invalid; break;
        case CameraSocketFailure::transport: end = Simple::transport; break;
        }
    } catch (const SecureProtocolError&) {
        end = Simple::invalid;
    } catch (const crypto::CryptoError&) {
        end = Simple::invalid;  // a frame that does not authenticate
    } catch (...) {
        end = Simple::transport;
    }
    if (stopRequested()) end = Simple::stopped;
    if (feed) feed->close();
    cancellation_->finish();
    if (callbacks.onEnd) callbacks.onEnd(end);
}

}  // namespace tandril
