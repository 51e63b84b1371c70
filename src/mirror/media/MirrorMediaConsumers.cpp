#include "mirror/media/MirrorMediaConsumers.h"

namespace tandril::mirror {

MirrorDisplayConsumer::MirrorDisplayConsumer(std::shared_ptr<MirrorVideoLayer> layer, Queue& main,
                                             H264Display::DiagnosticWriter diagnostics)
    : layer_(layer), display_(std::move(layer), {}, H264Display::defaultMaximumReplayFrames,
                              H264Display::defaultMaximumReplayBytes, main, std::move(diagnostics)) {}

MirrorPlayerConsumer::MirrorPlayerConsumer() : MirrorPlayerConsumer(std::make_unique<MirrorAudioPlayer>()) {}

MirrorPlayerConsumer::MirrorPlayerConsumer(std::unique_ptr<MirrorAudioPlayer> player) : player_(std::move(player)) {
    player_->setOnEarphonesRemoved([this] {
        if (onEarphonesRemoved) onEarphonesRemoved();
    });
    player_->setOnAudibleChanged([this](bool audible) {
        if (onAudibleChanged) onAudibleChanged(audible);
    });
}

}  // namespace tandril::mirror
