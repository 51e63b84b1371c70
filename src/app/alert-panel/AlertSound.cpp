#include "app/alert-panel/AlertSound.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QtEndian>
#include <cmath>

namespace tandril {

AlertSound::AlertSound(QObject* parent) : QObject(parent), pcm_(samples()) {}

AlertSound::~AlertSound() { stop(); }

QByteArray AlertSound::samples() {
    // Two soft tones, a fifth apart, each fading out: about a quarter of a second in all.
    struct Tone {
        double hertz;
        double start;
        double length;
    };
    constexpr Tone tones[] = {{880.0, 0.0, 0.16}, {1318.5, 0.09, 0.18}};
    constexpr double total = 0.27;
    const int count = int(total * sampleRate);
    QByteArray out(count * 2, '\0');
    auto* data = reinterpret_cast<qint16*>(out.data());
    for (int i = 0; i < count; ++i) {
        const double t = double(i) / sampleRate;
        double value = 0;
        for (const auto& tone : tones) {
            const double local = t - tone.start;
            if (local < 0 || local > tone.length) continue;
            const double attack = std::min(1.0, local / 0.005);
            const double decay = std::exp(-local * 18.0);
            value += 0.22 * attack * decay * std::sin(2 * M_PI * tone.hertz * local);
        }
        data[i] = qToLittleEndian(qint16(std::lround(std::clamp(value, -1.0, 1.0) * 32767)));
    }
    return out;
}

void AlertSound::stop() {
    if (sink_) sink_->stop();
    sink_.reset();
    buffer_.reset();
}

bool AlertSound::play() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return false;
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) return false;
    stop();
    buffer_ = std::make_unique<QBuffer>(&pcm_);
    buffer_->open(QIODevice::ReadOnly);
    sink_ = std::make_unique<QAudioSink>(device, format);
    QAudioSink* sink = sink_.get();
    connect(sink, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
        // Played out (or failed): let the sink go once its signal has returned.
        if (state == QAudio::IdleState && sink_.get() == sink) {
            QMetaObject::invokeMethod(this, [this, sink] {
                if (sink_.get() == sink) stop();
            }, Qt::QueuedConnection);
        }
    });
    sink->start(buffer_.get());
    ++played_;
    return true;
}

}  // namespace tandril
