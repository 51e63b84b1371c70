#include "CameraReceiveWorker.h"

#include <algorithm>

#include "app/camera/receive/CameraVideoDecoder.h"
#include "platform/dispatch/Clock.h"
#include "secure-frame/PairingSecret.h"

namespace tandril {

namespace {

constexpr Seconds connectionLimit = 10;
constexpr Seconds packetGapLimit = 5;

struct Ending {
    std::optional<std::uint8_t> code;
    std::optional<std::string> text;
};

std::string openingText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CameraDiscoveryError& error) {
        switch (error.which()) {
        case CameraDiscoveryError::Case::unavailable:
            return "Tandril Camera is not available. Enable Mac camera from Tandril first.";
        case CameraDiscoveryError::Case::ambiguous:
            return "The camera device or sink is ambiguous. Camera stopped without choosing a producer.";
        case CameraDiscoveryError::Case::invalidProperty:
            return "The installed camera could not report its required sink properties.";
        }
    } catch (...) {
    }
    return "The installed camera rejected producer admission or its sink queue is unavailable.";
}

// Sorts the reason the worker stopped into a code and, where it has one, its own sentence.
Ending sort(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CameraWorkerFailure& error) {
        return {error.code(), error.text()};
    } catch (const CameraReceiverError& error) {
        if (error.failure() == CameraReceiverFailure::output) return {7, std::string(CameraSession::outputStalledText)};
        return {6, std::nullopt};
    } catch (const CameraDecoderAvailabilityError&) {
        return {6, std::nullopt};
    } catch (const CameraSocketError& error) {
        switch (error.failure()) {
        case CameraSocketFailure::timeout: return {9, std::nullopt};
        case CameraSocketFailure::invalidFrame: return {8, std::nullopt};
        case CameraSocketFailure::transport: return {4, std::nullopt};
        }
    } catch (const CameraWireError&) {
        return {8, std::nullopt};
    } catch (...) {
    }
    return {4, std::nullopt};
}

}  // namespace

void CameraReceiveWorker::run(Inputs in) {
    const std::weak_ptr<CameraSession> weak = in.session;
    Queue& main = *in.main;
    auto post = [&main, weak](std::function<void(CameraSession&)> event) {
        main.async([weak, event = std::move(event)] {
            if (auto session = weak.lock()) event(*session);
        });
    };

    std::shared_ptr<CameraFrameOutput> output;
    std::unique_ptr<CameraReceiveAdapter> adapter;
    Ending ending;
    try {
        in.cancellation->check();
        try {
            output = CameraSinkLog::opening(in.makeOutput);
        } catch (...) {
            throw CameraWorkerFailure(7, openingText(std::current_exception()));
        }
        // Each picture is read, opened, decoded and queued here: on a loaded machine a thread of
        // normal priority waits for a core between those steps.
        output->raiseFeedingThread();
        in.cancellation->check();
        const auto session = cameraSessionID(in.binding.sessionBytes(), in.binding.generation());
        adapter = std::make_unique<CameraReceiveAdapter>(CameraPacket::mode, session, output,
                                                         std::make_unique<CameraSequenceOrder>(session));
        CameraSocketListener listener(in.cancellation, false);
        const Seconds authenticationDeadline = std::min(in.overallDeadline, uptimeNow() + connectionLimit);
        const PairingSecret secret = PairingSecret::random();
        post([port = listener.port(), key = crypto::SecretBytes(secret.bytes())](CameraSession& s) {
            s.secretReady(port, key);
        });
        CameraSocketChannel channel = listener.accept(secret, authenticationDeadline);
        in.cancellation->check();
        post([](CameraSession& s) { s.workerAuthenticated(); });

        Seconds receiveDeadline = in.overallDeadline;
        bool firstFrame = false;
        for (bool streaming = true; streaming;) {
            in.cancellation->check();
            const Bytes payload = channel.receive(receiveDeadline);
            const CameraPacketBody body = adapter->acceptAuthenticatedPlaintext(payload);
            const Seconds now = uptimeNow();
            if (std::holds_alternative<CameraHello>(body)) {
                receiveDeadline = now + packetGapLimit;
                post([now](CameraSession& s) { s.workerHello(now); });
            } else if (std::holds_alternative<CameraAccessUnit>(body)) {
                receiveDeadline = now + packetGapLimit;
                in.progress->frame(now);
                if (!firstFrame) {
                    firstFrame = true;
                    post([now](CameraSession& s) { s.workerFirstFrame(now); });
                }
            } else if (std::holds_alternative<CameraEnd>(body)) {
                streaming = false;
            } else if (std::holds_alternative<CameraErrorReport>(body)) {
                throw CameraWorkerFailure(5);
            }
        }
    } catch (...) {
        ending = sort(std::current_exception());
    }

    if (adapter) adapter->close();
    if (output) output->close();
    in.cancellation->finish();
    const bool cleanupUnconfirmed = output && output->closeFailed();
    post([cleanupUnconfirmed, ending](CameraSession& s) { s.workerEnded(cleanupUnconfirmed, ending.code, ending.text); });
}

}  // namespace tandril
