#pragma once
#include <QByteArray>
#include <QObject>
#include <memory>

class QAudioSink;
class QBuffer;

namespace tandril {

// The short chime of a card whose phone asked for sound, played by the app itself because the
// card's desktop notification goes out silent. Without an audio output nothing plays.
class AlertSound : public QObject {
public:
    static constexpr int sampleRate = 48000;

    explicit AlertSound(QObject* parent = nullptr);
    ~AlertSound() override;
    // Starts the chime; a chime still playing is cut off and starts again. False when there is no
    // audio output to play it on.
    bool play();
    // The chime as signed 16-bit mono samples at `sampleRate`.
    static QByteArray samples();
    int played() const { return played_; }

private:
    void stop();

    std::unique_ptr<QAudioSink> sink_;
    std::unique_ptr<QBuffer> buffer_;
    QByteArray pcm_;
    int played_ = 0;
};

}  // namespace tandril
