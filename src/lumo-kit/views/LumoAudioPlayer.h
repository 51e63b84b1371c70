#pragma once
// What an audio bar can drive: a small player interface (its state, and the three requests the bar
// makes), and the bar made for one player, which sends the user's requests to it and shows each
// state it reports. The kit ships no player of its own; the caller brings one. Main thread only: a
// player reports its changes there.

#include "lumo-kit/views/LumoAudioPlayerBar.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>

namespace tandril::lumo {

class LumoAudioPlayer {
public:
    virtual ~LumoAudioPlayer() = default;
    virtual LumoAudioPlayerState state() const = 0;
    virtual void seek(double seconds) = 0;  // 0 … duration
    virtual void toggle() = 0;              // play or pause
    virtual void setRate(double rate) = 0;

    // Called after every change of state(); the id removes the observer.
    std::size_t observe(std::function<void()> observer);
    void unobserve(std::size_t id);

protected:
    // Players call this after their state changed.
    void notifyChanged();

private:
    std::map<std::size_t, std::function<void()>> observers_;
    std::size_t nextId_ = 1;
};

// A bar that shows the player's state and sends the user's requests to it; it keeps the player
// alive for as long as it lives.
LumoAudioPlayerBar* lumoAudioPlayerBar(std::shared_ptr<LumoAudioPlayer> player, QWidget* parent = nullptr);

}  // namespace tandril::lumo
