#pragma once
#include <memory>

#include "CameraSession.h"
#include "app/camera/protocol/CameraPacketCodec.h"
#include "app/camera/receive/CameraReceiveAdapter.h"

namespace tandril {

// The media half of one Wi-Fi camera run, on a thread of its own. It never touches the session's
// fields: it hands each event to the main queue, holding the session weakly.
class CameraReceiveWorker {
public:
    struct Inputs {
        std::shared_ptr<CameraSocketCancellation> cancellation;
        CameraOutputFactory makeOutput;
        CameraControlBinding binding;
        std::weak_ptr<CameraSession> session;
        std::shared_ptr<CameraReceiveProgress> progress;
        Seconds overallDeadline;
        Queue* main;
    };

    static void run(Inputs inputs);
};

// The media packet order check in front of the decoder.
class CameraSequenceOrder final : public CameraPacketOrder {
public:
    explicit CameraSequenceOrder(CameraSessionID session) : sequence_(session) {}
    CameraPacket accept(ByteView packet) override { return sequence_.accept(packet); }
    void disconnect() override { sequence_.disconnect(); }

private:
    CameraPacketSequence sequence_;
};

}  // namespace tandril
