#pragma once
#include <memory>

#include "mirror/MirrorConsumers.h"
#include "mirror/media/H264Display.h"
#include "mirror/media/MirrorAudioPlayer.h"

// The session server's video and sound consumers, backed by this library's display and player.
namespace tandril::mirror {

// The H.264 display of one layer (the main window's, or an unattached one in a windowless
// session). Main queue only, like the display.
class MirrorDisplayConsumer final : public MirrorVideoConsumer {
public:
    explicit MirrorDisplayConsumer(std::shared_ptr<MirrorVideoLayer> layer, Queue& main = H264Display::defaultMainQueue(),
                                   H264Display::DiagnosticWriter diagnostics = {});
    H264Display& display() { return display_; }
    const std::shared_ptr<MirrorVideoLayer>& layer() const { return layer_; }

    void configureDimensions(int width, int height) override { display_.configureDimensions(width, height); }
    void append(ByteView accessUnit, std::uint64_t presentationTimeUs) override {
        display_.append(accessUnit, presentationTimeUs);
    }
    void reset() override { display_.reset(); }
    void recordPacketMain(double receivedAt, double queuedAt, double enteredAt) override {
        display_.recordPacketMain(receivedAt, queuedAt, enteredAt);
    }
    void recordPacketWork(double began) override { display_.recordPacketWork(began); }
    std::shared_ptr<MirrorVideoHandOff> handOff() override { return display_.handOff(); }

private:
    std::shared_ptr<MirrorVideoLayer> layer_;
    H264Display display_;
};

// The phone's sound. Every call returns at once; onEarphonesRemoved and onAudibleChanged run on the
// player's queue and must be set before the first frame.
class MirrorPlayerConsumer final : public MirrorAudioConsumer {
public:
    // The production player on the default output.
    MirrorPlayerConsumer();
    explicit MirrorPlayerConsumer(std::unique_ptr<MirrorAudioPlayer> player);
    MirrorAudioPlayer& player() { return *player_; }

    void configure(std::uint8_t codec) override { player_->configure(codec); }
    void receive(const MirrorAudioPacket& packet) override {
        player_->receive(MirrorAudioWire::Frame{packet.config, packet.ptsUs, packet.payload});
    }
    void setMuted(bool muted) override { player_->setMuted(muted); }
    void reset() override { player_->reset(); }
    void flushForPause() override { player_->flushForPause(); }
    void afterReceived(std::function<void()> done) override { player_->afterQueued(std::move(done)); }

private:
    // Last member: the player's queue is joined before anything it calls back into goes away.
    std::unique_ptr<MirrorAudioPlayer> player_;
};

}  // namespace tandril::mirror
