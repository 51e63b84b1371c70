#include "mirror/media/MirrorSystemAudioPlayback.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <vector>

#include "mirror/media/MirrorDecodePriority.h"

namespace tandril::mirror {

MirrorAudioOutputRoute mirrorRouteForOutput(const std::string& nodeName, const std::string& description) {
    if (nodeName.empty()) return MirrorAudioOutputRoute::unknownRoute();
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : nodeName) hash = (hash ^ c) * 16777619u;
    if (hash == 0) hash = 1;
    std::string lower = nodeName;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::uint32_t transport = 0;
    if (lower.rfind("bluez_", 0) == 0) {
        transport = MirrorAudioEarphonePolicy::bluetoothTransport;
    } else if (lower.find("usb") != std::string::npos) {
        transport = MirrorAudioEarphonePolicy::usbTransport;
    } else if (lower.find(".pci") != std::string::npos || lower.find("platform-") != std::string::npos) {
        transport = MirrorAudioEarphonePolicy::builtInTransport;
    }
    // The node name and the description both may tell headphones apart ("...analog-headphones").
    return MirrorAudioEarphonePolicy::classify(hash, transport, nullptr, false, nodeName + " " + description);
}

// ---- pull source ----

// Unbuffered: a read-ahead buffer in QIODevice would hold silence pulled before play() and add latency.
MirrorPlaybackSource::MirrorPlaybackSource(Sample sample, std::shared_ptr<std::atomic<std::int64_t>> starvedFrames)
    : sample_(sample),
      starvedFrames_(starvedFrames ? std::move(starvedFrames) : std::make_shared<std::atomic<std::int64_t>>(0)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void MirrorPlaybackSource::schedule(MirrorPCMBufferPtr buffer, std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(buffer), std::move(completion)});
}

void MirrorPlaybackSource::setPlaying(bool playing) {
    std::lock_guard lock(mutex_);
    if (playing && !playing_.load()) {
        begun_ = false;
        dryFrames_ = 0;
    }
    playing_.store(playing);
}

void MirrorPlaybackSource::stopPlayer() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        playing_.store(false);
        dropped.swap(entries_);
        position_ = 0;
        begun_ = false;
        dryFrames_ = 0;
    }
    for (auto& entry : dropped) {
        if (entry.completion) entry.completion();
    }
}

std::size_t MirrorPlaybackSource::scheduledCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

qint64 MirrorPlaybackSource::bytesAvailable() const {
    // Always ready: silence fills whatever is not scheduled, as an idle player node would.
    return 48000 * 2 * 4 + QIODevice::bytesAvailable();
}

qint64 MirrorPlaybackSource::readData(char* data, qint64 maxlen) {
    const std::size_t sampleBytes = sample_ == Sample::float32 ? 4 : 2;
    const std::size_t frameBytes = sampleBytes * 2;
    const std::size_t frames = static_cast<std::size_t>(maxlen) / frameBytes;
    std::memset(data, 0, frames * frameBytes);
    std::vector<std::function<void()>> finished;
    {
        std::lock_guard lock(mutex_);
        const float gain = muted_.load() ? 0.0f : 1.0f;
        std::size_t written = 0;
        while (playing_.load() && written < frames && !entries_.empty()) {
            if (dryFrames_ > 0) *starvedFrames_ += dryFrames_;
            dryFrames_ = 0;
            begun_ = true;
            auto& front = entries_.front();
            const MirrorPCMBuffer& buffer = *front.buffer;
            const std::uint32_t length = buffer.hasFloatData() ? buffer.frameLength() : 0;
            const std::size_t take = std::min<std::size_t>(frames - written, length - position_);
            const int channels = buffer.channelCount();
            for (std::size_t i = 0; i < take; ++i) {
                for (int c = 0; c < 2; ++c) {
                    const float* plane = buffer.channel(channels == 1 ? 0 : c);
                    const float value = std::clamp(plane[position_ + i] * gain, -1.0f, 1.0f);
                    char* at = data + (written + i) * frameBytes + static_cast<std::size_t>(c) * sampleBytes;
                    if (sample_ == Sample::float32) {
                        std::memcpy(at, &value, 4);
                    } else {
                        const auto s = static_cast<std::int16_t>(value * 32767.0f);
                        std::memcpy(at, &s, 2);
                    }
                }
            }
            written += take;
            position_ += static_cast<std::uint32_t>(take);
            if (position_ >= length) {
                finished.push_back(std::move(front.completion));
                entries_.pop_front();
                position_ = 0;
            }
        }
        if (playing_.load() && begun_) dryFrames_ += static_cast<std::int64_t>(frames - written);
    }
    for (auto& completion : finished) {
        if (completion) completion();
    }
    return static_cast<qint64>(frames * frameBytes);
}

// ---- system playback ----

namespace {
bool haveApplication() { return QCoreApplication::instance() != nullptr; }

MirrorAudioOutputRoute routeOf(const QAudioDevice& device) {
    if (device.isNull()) return MirrorAudioOutputRoute::unknownRoute();
    return mirrorRouteForOutput(device.id().toStdString(), device.description().toStdString());
}
}  // namespace

MirrorSystemAudioPlayback::MirrorSystemAudioPlayback() {
    // Qt's multimedia objects need the application object; a process without one has no output.
    if (!haveApplication()) return;
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName("dev.tandril.mirror.audio.output");
    context_ = new QObject;
    context_->moveToThread(thread_.get());
    thread_->start();
    onOutputThread([this] {
        raiseOutputThread();
        source_ = new MirrorPlaybackSource;
        devices_ = new QMediaDevices;
    });
}

MirrorSystemAudioPlayback::~MirrorSystemAudioPlayback() {
    if (!thread_) return;
    onOutputThread([this] {
        if (sink_) sink_->stop();
        if (source_) source_->stopPlayer();
        delete sink_;
        delete devices_;
        delete source_;
        sink_ = nullptr;
        devices_ = nullptr;
        source_ = nullptr;
    });
    thread_->quit();
    thread_->wait();
    delete context_;
}

void MirrorSystemAudioPlayback::onOutputThread(const std::function<void()>& work) const {
    if (!thread_) return;
    if (QThread::currentThread() == thread_.get()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(context_, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

MirrorAudioOutputRoute MirrorSystemAudioPlayback::readDefaultOutputRoute() {
    if (!haveApplication()) return MirrorAudioOutputRoute::unknownRoute();
    return routeOf(QMediaDevices::defaultAudioOutput());
}

MirrorAudioOutputRoute MirrorSystemAudioPlayback::currentRoute() const {
    auto route = MirrorAudioOutputRoute::unknownRoute();
    onOutputThread([&] { route = routeOf(QMediaDevices::defaultAudioOutput()); });
    return route;
}

bool MirrorSystemAudioPlayback::isRunning() const {
    bool running = false;
    onOutputThread([&] {
        // An underrun is the server finding the sink empty for a moment; the stream goes on with
        // the next write. Taking it for a stopped output threw away everything queued and built
        // the output anew, a silence of the whole queue each time.
        const auto error = sink_ ? sink_->error() : QAudio::NoError;
        running = sink_ && sink_->state() != QAudio::StoppedState &&
                  (error == QAudio::NoError || error == QAudio::UnderrunError);
    });
    return running;
}

MirrorOutputLosses MirrorSystemAudioPlayback::losses() const {
    return {underruns_.load(), starvedFrames_->load() / 48};
}

bool MirrorSystemAudioPlayback::isPlaying() const {
    bool playing = false;
    onOutputThread([&] { playing = source_ && source_->playing(); });
    return playing;
}

double MirrorSystemAudioPlayback::presentationLatency() const {
    double latency = 0;
    onOutputThread([&] {
        if (!sink_) return;
        const QAudioFormat format = sink_->format();
        const int perSecond = format.bytesForDuration(1000000);
        if (perSecond > 0) latency = static_cast<double>(sink_->bufferSize()) / perSecond;
    });
    return latency;
}

void MirrorSystemAudioPlayback::observeChanges(Queue&, std::function<void()> handler) {
    handler_ = std::make_shared<std::function<void()>>(std::move(handler));
    std::weak_ptr<std::function<void()>> weak = handler_;
    onOutputThread([this, weak] {
        QObject::connect(devices_, &QMediaDevices::audioOutputsChanged, context_, [weak] {
            if (auto handler = weak.lock()) (*handler)();
        });
    });
}

void MirrorSystemAudioPlayback::removeObserver() {
    onOutputThread([this] {
        if (devices_) QObject::disconnect(devices_, nullptr, context_, nullptr);
    });
    handler_.reset();
}

void MirrorSystemAudioPlayback::rebuildGraph() {
    stop();
    bool available = false;
    onOutputThread([&] {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) return;
        QAudioFormat format;
        format.setSampleRate(48000);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Float);
        auto sample = MirrorPlaybackSource::Sample::float32;
        if (!device.isFormatSupported(format)) {
            format.setSampleFormat(QAudioFormat::Int16);
            sample = MirrorPlaybackSource::Sample::int16;
            if (!device.isFormatSupported(format)) return;
        }
        delete sink_;
        const bool muted = source_ && source_->muted();
        delete source_;
        source_ = new MirrorPlaybackSource(sample, starvedFrames_);
        source_->setMuted(muted);
        sink_ = new QAudioSink(device, format);
        sink_->setBufferSize(format.bytesForDuration(sinkBufferMicroseconds));
        std::weak_ptr<std::function<void()>> weak = handler_;
        QObject::connect(sink_, &QAudioSink::stateChanged, context_, [this, weak](QAudio::State state) {
            if (!sink_) return;
            // The sink's states come queued from the sound server's thread, and by the time one is read
            // here the output may have written again and cleared the sink's error. The source never
            // runs dry (it plays silence) and never ends, so the sink only idles when the server found
            // it empty: every idle state is an underrun.
            if (state == QAudio::IdleState) ++underruns_;
            if (state == QAudio::StoppedState && sink_->error() != QAudio::NoError) {
                if (auto handler = weak.lock()) (*handler)();
            }
        });
        available = true;
    });
    if (!available) throw MirrorOutputUnavailable();
}

void MirrorSystemAudioPlayback::start() {
    bool started = false;
    onOutputThread([&] {
        if (!sink_ || !source_) return;
        sink_->start(source_);
        started = sink_->error() == QAudio::NoError;
    });
    if (!started) throw MirrorOutputUnavailable();
}

void MirrorSystemAudioPlayback::stop() {
    onOutputThread([this] {
        if (source_) source_->stopPlayer();
        if (sink_) sink_->stop();
    });
}

void MirrorSystemAudioPlayback::setMuted(bool muted) {
    onOutputThread([&] {
        if (source_) source_->setMuted(muted);
    });
}

void MirrorSystemAudioPlayback::schedule(MirrorPCMBufferPtr buffer, std::function<void()> completion) {
    bool scheduled = false;
    onOutputThread([&] {
        if (!source_) return;
        source_->schedule(std::move(buffer), completion);
        scheduled = true;
    });
    // Without an output the buffer is done at once, so the caller's accounting still balances.
    if (!scheduled && completion) completion();
}

void MirrorSystemAudioPlayback::play() {
    onOutputThread([this] {
        if (source_) source_->setPlaying(true);
    });
}

}  // namespace tandril::mirror
