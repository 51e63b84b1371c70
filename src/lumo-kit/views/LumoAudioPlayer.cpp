#include "lumo-kit/views/LumoAudioPlayer.h"

#include <QPointer>

namespace tandril::lumo {

std::size_t LumoAudioPlayer::observe(std::function<void()> observer) {
    const std::size_t id = nextId_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void LumoAudioPlayer::unobserve(std::size_t id) { observers_.erase(id); }

void LumoAudioPlayer::notifyChanged() {
    // A copy: an observer may remove itself (or another) while being told.
    const auto observers = observers_;
    for (const auto& entry : observers) {
        if (observers_.count(entry.first)) entry.second();
    }
}

LumoAudioPlayerBar* lumoAudioPlayerBar(std::shared_ptr<LumoAudioPlayer> player, QWidget* parent) {
    LumoAudioPlayer* p = player.get();
    LumoAudioPlayerBar::Callbacks callbacks{
        [p](double seconds) { p->seek(seconds); },
        [p] { p->toggle(); },
        [p](double rate) { p->setRate(rate); },
    };
    auto* bar = new LumoAudioPlayerBar(player->state(), std::move(callbacks), parent);
    QPointer<LumoAudioPlayerBar> guard(bar);
    const std::size_t id = player->observe([guard, p] {
        if (guard) guard->setState(p->state());
    });
    // The bar holds the player; when the bar goes, so does its observer.
    QObject::connect(bar, &QObject::destroyed, [player, id] { player->unobserve(id); });
    return bar;
}

}  // namespace tandril::lumo
