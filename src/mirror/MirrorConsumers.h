#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"

// What the session server hands its frames to. The video display and the phone's sound belong to
// the media pipeline, the microphone ring to the microphone feed; the server only sees these
// interfaces, so each side can be exercised on its own.
namespace tandril::mirror {

// The display's way in for access units that need not wait for the main queue. Any thread; units
// offered and refused keep one order, the one they came in.
class MirrorVideoHandOff {
public:
    virtual ~MirrorVideoHandOff() = default;
    // Hands the unit straight to the decoder where the display's state on the main queue allows
    // it, and tells the main queue afterwards. False: the unit must take the main queue's way.
    virtual bool offer(ByteView accessUnit, std::uint64_t presentationTimeUs) = 0;
};

// The H.264 display: main queue only, but for the hand-off it gives out.
class MirrorVideoConsumer {
public:
    virtual ~MirrorVideoConsumer() = default;
    virtual void configureDimensions(int width, int height) = 0;
    // One access unit in Annex B form.
    virtual void append(ByteView accessUnit, std::uint64_t presentationTimeUs) = 0;
    virtual void reset() = 0;
    // Uptime stamps of one access unit: body received, queued for the main queue, handling entered.
    virtual void recordPacketMain(double receivedAt, double queuedAt, double enteredAt) {
        (void)receivedAt, (void)queuedAt, (void)enteredAt;
    }
    virtual void recordPacketWork(double began) { (void)began; }
    // Null: every unit goes through the main queue.
    virtual std::shared_ptr<MirrorVideoHandOff> handOff() { return nullptr; }
};

// One parsed phone audio frame.
struct MirrorAudioPacket {
    bool config = false;
    std::int64_t ptsUs = 0;
    Bytes payload;
};

// The phone's sound. configure, receive and setMuted come from the server queue; reset from any.
class MirrorAudioConsumer {
public:
    virtual ~MirrorAudioConsumer() = default;
    virtual void configure(std::uint8_t codec) = 0;
    virtual void receive(const MirrorAudioPacket& packet) = 0;
    virtual void setMuted(bool muted) = 0;
    virtual void reset() = 0;
    virtual void flushForPause() = 0;
    // Runs `done`, on any thread, once every packet received so far has been taken in; the
    // server lets only a few packets wait like this before it stops reading from the phone.
    virtual void afterReceived(std::function<void()> done) { done(); }
    // Called by the player on its own thread.
    std::function<void()> onEarphonesRemoved;
    std::function<void(bool)> onAudibleChanged;
};

// The phone microphone feed (frames 0x7D), server queue only.
class MirrorMicConsumer {
public:
    virtual ~MirrorMicConsumer() = default;
    virtual bool receive(ByteView frame) = 0;
    virtual void close() = 0;
};

// The desktop clipboard, main queue only. Items written from a device carry the device marker.
class MirrorPasteboard {
public:
    virtual ~MirrorPasteboard() = default;
    virtual std::optional<std::string> currentString() = 0;
    virtual void writeDeviceText(const std::string& text) = 0;
};

// The desktop's media keys and now-playing entry, and the pause broadcast between mirror helpers
// (one phone plays at a time). Handlers may be called on any thread.
class MirrorMediaControls {
public:
    virtual ~MirrorMediaControls() = default;
    // Installs the pause and stop handlers (once) and publishes "Android Audio" as playing.
    virtual void publishNowPlaying(std::function<void()> onPause, std::function<void()> onStop) = 0;
    virtual void withdrawNowPlaying() = 0;
    // Posts the pause broadcast with this process's id as its object.
    virtual void postPauseBroadcast(const std::string& senderPid) = 0;
    // Every broadcast, with its object (nothing when it is not a text).
    virtual void observePauseBroadcast(std::function<void(std::optional<std::string> sender)> handler) = 0;
    virtual void stopObserving() = 0;
};

}  // namespace tandril::mirror
