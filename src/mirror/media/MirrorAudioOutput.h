#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "mirror/media/MirrorPCMBuffer.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace tandril::mirror {

// The one log of the mirror audio code: developer prefix + ".corvane", category "mirror".
const Logger& audioLog();

enum class MirrorAudioOutputKind { personal, speaker, unknown };

struct MirrorAudioOutputRoute {
    std::uint32_t id = 0;
    MirrorAudioOutputKind kind = MirrorAudioOutputKind::unknown;
    static constexpr MirrorAudioOutputRoute unknownRoute() { return {}; }
    friend bool operator==(const MirrorAudioOutputRoute&, const MirrorAudioOutputRoute&) = default;
};

// A four-character code, first character in the most significant byte.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// Which outputs count as personal listening, and when a change of output must pause the phone.
namespace MirrorAudioEarphonePolicy {
inline constexpr std::uint32_t headphonesDataSource = fourCharCode("hdpn");
inline constexpr std::uint32_t bluetoothTransport = fourCharCode("blue");
inline constexpr std::uint32_t bluetoothLETransport = fourCharCode("blea");
inline constexpr std::uint32_t usbTransport = fourCharCode("usb ");
inline constexpr std::uint32_t builtInTransport = fourCharCode("bltn");

MirrorAudioOutputRoute classify(std::uint32_t deviceID, std::uint32_t transport, const std::uint32_t* dataSource,
                                bool jackConnected, const std::string& name);
bool shouldPause(const MirrorAudioOutputRoute& from, const MirrorAudioOutputRoute& to);
}  // namespace MirrorAudioEarphonePolicy

// What a listener lost after the player, since the output was made: the times the sound server
// found the output empty (an underrun it fills with silence), and the silence played between
// two scheduled buffers because the next one was not there in time.
struct MirrorOutputLosses {
    std::int64_t underruns = 0;
    std::int64_t starvedMs = 0;
    friend bool operator==(const MirrorOutputLosses&, const MirrorOutputLosses&) = default;
};

// The output engine the audio player drives. Calls come from the player's serial queue.
class MirrorAudioPlayback {
public:
    virtual ~MirrorAudioPlayback() = default;
    virtual MirrorOutputLosses losses() const { return {}; }
    virtual bool isRunning() const = 0;
    virtual bool isPlaying() const = 0;
    virtual double presentationLatency() const = 0;
    virtual MirrorAudioOutputRoute currentRoute() const { return MirrorAudioOutputRoute::unknownRoute(); }
    // From now on `handler` is called (on any thread) whenever the output may have changed.
    virtual void observeChanges(Queue& queue, std::function<void()> handler) = 0;
    virtual void removeObserver() = 0;
    virtual void rebuildGraph() = 0;  // throws
    virtual void start() = 0;         // throws
    virtual void stop() = 0;
    virtual void setMuted(bool muted) = 0;
    // Queues `buffer` after those already scheduled; `completion` runs once when it is done
    // (played, or dropped by stop()), on any thread.
    virtual void schedule(MirrorPCMBufferPtr buffer, std::function<void()> completion) = 0;
    virtual void play() = 0;
};

// The output reports no usable format (no output device, or none that takes our sound).
class MirrorOutputUnavailable : public std::runtime_error {
public:
    MirrorOutputUnavailable() : std::runtime_error("no output format") {}
};

}  // namespace tandril::mirror
