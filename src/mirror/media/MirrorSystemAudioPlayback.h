#pragma once
#include <QIODevice>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mirror/media/MirrorAudioOutput.h"

class QAudioSink;
class QMediaDevices;
class QObject;
class QThread;

namespace tandril::mirror {

// The route of a sound-server output, from its node name and description. Server names say how a
// device is attached ("bluez_..." Bluetooth, "...usb..." USB, "...pci..."/"...platform..." built in);
// there is no data-source or jack property to read, so a built-in output counts as personal only by
// its name. The identifier is a stable nonzero hash of the node name.
MirrorAudioOutputRoute mirrorRouteForOutput(const std::string& nodeName, const std::string& description);

// What the audio sink pulls from: the scheduled buffers in order, interleaved into the sink's sample
// format, silence when nothing is scheduled or the player is stopped. Each buffer's completion runs
// once, on the pulling thread, when its last frame was read or when stop() drops it. Silence read
// while playing, between one buffer and the next, counts as starved frames once the next one comes
// (the silence after the last buffer is the end of the sound, not a loss).
class MirrorPlaybackSource final : public QIODevice {
public:
    enum class Sample { float32, int16 };
    explicit MirrorPlaybackSource(Sample sample = Sample::float32,
                                  std::shared_ptr<std::atomic<std::int64_t>> starvedFrames = nullptr);
    std::int64_t starvedFrames() const { return starvedFrames_->load(); }

    void schedule(MirrorPCMBufferPtr buffer, std::function<void()> completion);
    void setPlaying(bool playing);
    bool playing() const { return playing_.load(); }
    // Drops every scheduled buffer (their completions run) and stops.
    void stopPlayer();
    void setMuted(bool muted) { muted_.store(muted); }
    bool muted() const { return muted_.load(); }
    std::size_t scheduledCount() const;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Entry {
        MirrorPCMBufferPtr buffer;
        std::function<void()> completion;
    };
    Sample sample_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    std::uint32_t position_ = 0;  // frames of the front buffer already read
    bool begun_ = false;          // a buffer was read since the player last started
    std::int64_t dryFrames_ = 0;  // silence read since the last buffer ran out
    std::shared_ptr<std::atomic<std::int64_t>> starvedFrames_;
    std::atomic<bool> playing_{false};
    std::atomic<bool> muted_{false};
};

// Playback on the default output through QAudioSink, 48 kHz stereo. The sink, the device watcher and
// the pull source live on a thread of their own with an event loop; every call from the player's
// queue is carried there and waited for. Without a sound server there is no default output:
// currentRoute() is unknown and rebuildGraph() throws MirrorOutputUnavailable. An underrun leaves
// the sink idle with an underrun error until its next write: it still runs, and only counts.
class MirrorSystemAudioPlayback final : public MirrorAudioPlayback {
public:
    MirrorSystemAudioPlayback();
    ~MirrorSystemAudioPlayback() override;

    static MirrorAudioOutputRoute readDefaultOutputRoute();

    bool isRunning() const override;
    bool isPlaying() const override;
    double presentationLatency() const override;
    MirrorAudioOutputRoute currentRoute() const override;
    MirrorOutputLosses losses() const override;
    // The sink's buffer: the sink pulls a fixed share of it at a time from a timer on the output
    // thread, so it must hold several pulls for a late one to go unheard.
    static constexpr int sinkBufferMicroseconds = 100000;
    void observeChanges(Queue& queue, std::function<void()> handler) override;
    void removeObserver() override;
    void rebuildGraph() override;
    void start() override;
    void stop() override;
    void setMuted(bool muted) override;
    void schedule(MirrorPCMBufferPtr buffer, std::function<void()> completion) override;
    void play() override;

private:
    void onOutputThread(const std::function<void()>& work) const;

    std::unique_ptr<QThread> thread_;
    QObject* context_ = nullptr;  // lives on thread_
    // Owned on thread_ (created and deleted there).
    QAudioSink* sink_ = nullptr;
    MirrorPlaybackSource* source_ = nullptr;
    QMediaDevices* devices_ = nullptr;
    std::shared_ptr<std::function<void()>> handler_;
    std::shared_ptr<std::atomic<std::int64_t>> starvedFrames_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::atomic<std::int64_t> underruns_{0};
};

}  // namespace tandril::mirror
