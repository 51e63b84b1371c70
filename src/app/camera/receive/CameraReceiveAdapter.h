#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "CameraFrameOutput.h"
#include "CameraVideoDecoder.h"
#include "webcam/CameraPacket.h"

namespace tandril {

// The order check of one media session's packets: decodes a packet and checks its place; throws
// CameraWireError for every refusal, after which it has ended. The camera protocol provides it.
class CameraPacketOrder {
public:
    virtual ~CameraPacketOrder() = default;
    virtual CameraPacket accept(ByteView packet) = 0;
    virtual void disconnect() = 0;
};

enum class CameraReceiverFailure { decoder = 0, output = 1 };

class CameraReceiverError : public std::runtime_error {
public:
    explicit CameraReceiverError(CameraReceiverFailure failure)
        : std::runtime_error(failure == CameraReceiverFailure::decoder ? "decoder" : "output"), failure_(failure) {}
    CameraReceiverFailure failure() const { return failure_; }

private:
    CameraReceiverFailure failure_;
};

// The app's end of one camera media connection: checks each authenticated packet's place, drives
// the decoder and hands every frame to the output; closes both when the stream ends or fails.
// Used by the session's receive thread only.
class CameraReceiveAdapter {
public:
    // Throws CameraWireError "camera transport mode" for a link mode other than the camera's.
    CameraReceiveAdapter(std::uint8_t authenticatedMediaMode, CameraSessionID session,
                         std::shared_ptr<CameraFrameOutput> output, std::unique_ptr<CameraPacketOrder> sequence,
                         CameraVideoDecoder::Now now = hostClockNow);
    ~CameraReceiveAdapter();
    CameraReceiveAdapter(const CameraReceiveAdapter&) = delete;
    CameraReceiveAdapter& operator=(const CameraReceiveAdapter&) = delete;

    // Throws the order's CameraWireError, CameraDecoderAvailabilityError or CameraReceiverError.
    CameraPacketBody acceptAuthenticatedPlaintext(ByteView bytes);
    void close();

private:
    void log(const std::string& line) const;

    CameraSessionID session_;
    std::shared_ptr<CameraFrameOutput> output_;
    std::unique_ptr<CameraPacketOrder> sequence_;
    CameraVideoDecoder::Now now_;
    std::unique_ptr<CameraVideoDecoder> decoder_;
};

}  // namespace tandril
