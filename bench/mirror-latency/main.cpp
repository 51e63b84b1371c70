// Latency of a phone's video unit, from the device side's socket write to the picture painted (and
// flushed to the X server) in the mirror window on a private Xvfb: 1080 x 2340 H.264 at 60 fps over
// the helper's real lane (loopback TCP, handshake, frame opening, dispatch, the display pipeline and
// its decoder, the window with its view and chrome). Once with the main thread idle, once with it
// kept busy by work in 2 ms slices. Beside it, in the same run and under the same load: the same
// units decoded on a worker with the same decoder settings and scheduling, converted there at the
// window's size and painted at once into a bare Qt window of the same size, timed from the hand-over
// of each unit. The two take turns over three rounds. Each painted picture carries its unit's index,
// read back from the pixels it painted; a unit whose picture was never painted on its own counts
// with the paint of the first picture after it.
// Last line: mirror-latency: ours=<p99 ms, main busy> limit=<p99 ms> ratio=<limit/ours>.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "mirror/MirrorServer.h"
#include "mirror/MirrorStatusLine.h"
#include "mirror/media/MirrorDecodePriority.h"
#include "mirror/media/MirrorMediaConsumers.h"
#include "mirror/media/MirrorVideoLayer.h"
#include "mirror/media/MirrorVideoView.h"
#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorStatusPill.h"
#include "mirror/window/MirrorView.h"
#include "mirror/window/MirrorWindow.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/qt/QtMainQueue.h"
#include "platform/log/Log.h"
#include "support/XServer.h"
#include "support/media/MediaEncoders.h"
#include "support/mirror/MirrorDevice.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

using namespace tandril;
using namespace tandril::mirror;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int width = 1080, height = 2340, fps = 60;
constexpr int units = 420;   // measured
constexpr int warmUp = 60;   // the first second: decoder set-up, first keyframe, caches
// Sent after the measured units, so that a keyframe follows them: a layer flushed near the end
// shows again at that keyframe, as it would in a stream that goes on.
constexpr int tail = fps + 1;
constexpr int sent = units + tail;
constexpr int rounds = 3;
const QSize windowSize(540, 1170);

// The unit's index in twelve blocks of black or white across the top of the picture.
constexpr int codeBits = 12, codeBlock = 80, codeTop = 40, codeLeft = 20;

testing::media::Rgb paint(int frame, int x, int y) {
    if (y >= codeTop && y < codeTop + codeBlock && x >= codeLeft && x < codeLeft + codeBits * codeBlock) {
        const int bit = (x - codeLeft) / codeBlock;
        const bool on = (frame >> bit) & 1;
        return on ? testing::media::Rgb{240, 240, 240} : testing::media::Rgb{10, 10, 10};
    }
    // A band that moves down the screen and a shifting background: every picture differs.
    const int band = (frame * 23) % height;
    if (y >= band && y < band + 160) return {30, 40, 220};
    return {static_cast<std::uint8_t>((x + frame * 3) & 0xFF), static_cast<std::uint8_t>((y / 4) & 0xFF), 90};
}

// Read from a picture at the stream's size or scaled down for the window.
int readCode(const QImage& image) {
    if (image.width() <= 0 || image.height() <= 0) return -1;
    const double scale = double(image.width()) / width;
    if (image.height() < (codeTop + codeBlock) * scale) return -1;
    int index = 0;
    for (int bit = 0; bit < codeBits; ++bit) {
        const QRgb pixel = image.pixel(int((codeLeft + bit * codeBlock + codeBlock / 2) * scale),
                                       int((codeTop + codeBlock / 2) * scale));
        if (qGray(pixel) > 128) index |= 1 << bit;
    }
    return index;
}

double since(SteadyClock::time_point start, SteadyClock::time_point at) {
    return std::chrono::duration<double, std::milli>(at - start).count();
}

// One run's stamps: when each unit left, and when its picture (or a later one) was on screen.
struct Run {
    SteadyClock::time_point origin = SteadyClock::now();
    std::vector<double> sentMs = std::vector<double>(sent, -1);
    std::vector<double> paintedMs = std::vector<double>(sent, -1);
    // Where the time went: the unit handed to the pipeline on the main queue, its picture given to the layer.
    std::vector<double> appendedMs = std::vector<double>(sent, -1);
    std::vector<double> presentedMs = std::vector<double>(sent, -1);
    int appended = 0;
    std::atomic<int> sentCount{0};
    std::atomic<bool> allSent{false};
    int lastPainted = -1;
    int superseded = 0;  // measured units whose own picture was never painted

    void painted(int index) {
        // A picture of the previous run's tail is not one of this run's.
        if (index < 0 || index >= sentCount.load() || index <= lastPainted) return;
        const double now = since(origin, SteadyClock::now());
        for (int i = lastPainted + 1; i <= index; ++i) paintedMs[i] = now;
        superseded += std::max(0, std::min(index, units) - lastPainted - 1);
        lastPainted = index;
    }
    // The main thread keeps turning until the sender is through: a lane that stops reading while
    // the main queue is not served would hold the sender's writes.
    bool done() const { return lastPainted >= units - 1 && allSent.load(); }

    struct Figures {
        double p50 = 0, p99 = 0;
        int measured = 0;
        int superseded = 0;
        int flushes = 0;
        std::vector<double> latencies;  // sorted

        // One set of figures over several runs' units.
        static Figures pooled(const std::vector<Figures>& runs) {
            Figures f;
            for (const auto& run : runs) {
                f.latencies.insert(f.latencies.end(), run.latencies.begin(), run.latencies.end());
                f.superseded += run.superseded;
                f.flushes += run.flushes;
            }
            f.rank();
            return f;
        }
        void rank() {
            std::sort(latencies.begin(), latencies.end());
            measured = static_cast<int>(latencies.size());
            if (latencies.empty()) return;
            auto at = [&](double p) {
                const std::size_t index = static_cast<std::size_t>(std::ceil(p * latencies.size()));
                return latencies[std::max<std::size_t>(1, index) - 1];
            };
            p50 = at(0.5);
            p99 = at(0.99);
        }
    };
    void stages() const {
        std::vector<double> lane, decode, paint;
        for (int i = warmUp; i < units; ++i) {
            if (sentMs[i] >= 0 && appendedMs[i] >= 0) lane.push_back(appendedMs[i] - sentMs[i]);
            if (appendedMs[i] >= 0 && presentedMs[i] >= 0) decode.push_back(presentedMs[i] - appendedMs[i]);
            if (presentedMs[i] >= 0 && paintedMs[i] >= 0) paint.push_back(paintedMs[i] - presentedMs[i]);
        }
        auto show = [](const char* name, std::vector<double> v) {
            if (v.empty()) return;
            std::sort(v.begin(), v.end());
            std::printf("  %s: p50=%.2fms p99=%.2fms max=%.2fms n=%zu\n", name, v[v.size() / 2],
                        v[std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(0.99 * v.size())) - 1)], v.back(), v.size());
        };
        show("sent to appended", lane);
        show("appended to presented", decode);
        show("presented to painted", paint);
    }
    Figures figures() const {
        Figures f;
        for (int i = warmUp; i < units; ++i)
            if (sentMs[i] >= 0 && paintedMs[i] >= 0) f.latencies.push_back(paintedMs[i] - sentMs[i]);
        f.rank();
        return f;
    }
};

// Paces `send(i)` at 60 fps on a thread of its own, stamping each unit just before it goes.
std::thread pace(Run& run, std::function<void(int)> send) {
    return std::thread([&run, send = std::move(send)] {
        const auto start = SteadyClock::now() + std::chrono::milliseconds(50);
        for (int i = 0; i < sent; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / fps));
            run.sentMs[i] = since(run.origin, SteadyClock::now());
            run.sentCount.store(i + 1);
            send(i);
        }
        run.allSent.store(true);
    });
}

// Times the paint of a watched widget at the end of the outermost event that painted it, so the
// stamp falls after Qt has flushed the window's backing store to the X server.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    QWidget* watched = nullptr;
    std::function<int()> paintedIndex;  // read while the watched widget paints
    std::function<void(int)> onPainted;

    bool notify(QObject* receiver, QEvent* event) override {
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        if (receiver == watched && event->type() == QEvent::Paint && paintedIndex) pending_.push_back(paintedIndex());
        // A window painted at once may paint more than one picture in an event, each flushed.
        if (--depth_ == 0 && !pending_.empty()) {
            const auto indices = std::move(pending_);
            pending_.clear();
            if (onPainted)
                for (int index : indices) onPainted(index);
        }
        return handled;
    }

private:
    int depth_ = 0;
    std::vector<int> pending_;
};

// Keeps the main thread busy in 2 ms slices, letting its events run between them.
class BusyMain {
public:
    explicit BusyMain(bool on) {
        if (!on) return;
        QObject::connect(&timer_, &QTimer::timeout, [] {
            const auto until = SteadyClock::now() + std::chrono::milliseconds(2);
            while (SteadyClock::now() < until) {
            }
        });
        timer_.start(0);
    }

private:
    QTimer timer_;
};

void runUntil(const std::function<bool()>& done, double seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// ---- ours: the helper's lane, pipeline and window ----

struct MirrorSide {
    QtMainQueue& main;
    std::shared_ptr<MirrorVideoLayer> layer;
    std::unique_ptr<MirrorWindow> window;
    QWidget* root = nullptr;
    MirrorView* view = nullptr;
    MirrorChromeView* chrome = nullptr;
    MirrorVideoView* painter = nullptr;
    std::shared_ptr<MirrorServer> server;
    std::shared_ptr<MirrorDisplayConsumer> consumer;
    std::unique_ptr<test::MirrorDevice> device;
    // Flushes of the layer, summed over the display's timing lines.
    long flushes = 0;

    explicit MirrorSide(QtMainQueue& queue, const Bytes& secret) : main(queue) {
        layer = std::make_shared<MirrorVideoLayer>(main);
        window.reset(makeMirrorWindow(QRect(QPoint(0, 0), windowSize)));
        root = new QWidget();
        root->resize(windowSize);
        view = new MirrorView(layer, root);
        view->setGeometry(root->rect());
        chrome = new MirrorChromeView(root->rect(), false, nullptr, root);
        chrome->setBelow(view);
        window->setContentView(root);
        window->show();
        // The view has no meta-object of its own, so findChild() cannot tell it from other widgets.
        for (QWidget* child : root->findChildren<QWidget*>())
            if (auto* video = dynamic_cast<MirrorVideoView*>(child)) painter = video;
        if (!painter) {
            std::fprintf(stderr, "no video view in the window\n");
            std::exit(1);
        }

        MirrorServer::Setup setup;
        setup.main = &main;
        setup.port = "0";
        setup.routePolicy = "cable";
        setup.managed = true;
        setup.defaults = std::make_shared<UserDefaults>("bench", std::make_shared<MemoryDefaultsStore>());
        consumer = std::make_shared<MirrorDisplayConsumer>(layer, main, [this](std::string_view line) {
            constexpr std::string_view key = " flush_events=";
            if (const auto at = line.find(key); at != std::string_view::npos)
                flushes += std::strtol(std::string(line.substr(at + key.size(), 20)).c_str(), nullptr, 10);
        });
        setup.decoder = consumer;
        // The server's main-queue calls may still be queued when the window is gone.
        QPointer<MirrorView> shownView(view);
        QPointer<MirrorChromeView> shownChrome(chrome);
        server = MirrorServer::make(
            PairingSecret(secret), setup,
            [shownView](int w, int h) {
                if (shownView) shownView->setSourceSize({double(w), double(h)});
            },
            [shownView, shownChrome](const MirrorInputPresentation& presentation) {
                if (shownView) shownView->updateInput(presentation);
                if (shownChrome) shownChrome->setInput(presentation);
            },
            [shownChrome](const std::string& text) {
                if (shownChrome) shownChrome->setStatus(mirrorStatusPill(text));
            });
        server->start();
        runUntil([&] { return server->listeningPort().value_or(0) != 0; }, 10);
        std::thread connecting([&] { device = test::MirrorDevice::connect(*server->listeningPort(), secret); });
        runUntil([&] { return device != nullptr; }, 10);
        connecting.join();
        if (!device) {
            std::fprintf(stderr, "handshake failed\n");
            std::exit(1);
        }
        device->send(test::MirrorDevice::streamConfiguration(width, height));
    }

    ~MirrorSide() {
        device.reset();
        server.reset();
        runUntil([] { return MirrorServer::liveServers().load() == 0; }, 10);
        window->hide();
    }

    Run::Figures measure(TimedApplication& app, const std::vector<testing::media::AccessUnit>& encoded, bool busy) {
        std::vector<Bytes> sealed;
        sealed.reserve(encoded.size());
        for (std::size_t i = 0; i < encoded.size(); ++i)
            sealed.push_back(device->sender().seal(test::MirrorDevice::accessUnit(i * 1'000'000 / fps, encoded[i].annexB)));
        Run run;
        consumer->display().sampleMetrics();  // a new timing window: the flushes from here on
        const long flushesBefore = flushes;
        app.watched = painter;
        app.paintedIndex = [this] { return layer->picture() ? readCode(*layer->picture()) : -1; };
        app.onPainted = [&run](int index) { run.painted(index); };
        consumer->display().onFrame = [&run](std::int64_t) {
            if (run.appended < sent) run.appendedMs[run.appended++] = since(run.origin, SteadyClock::now());
        };
        layer->addPictureObserver(&run, [&run, this] {
            const int index = layer->picture() ? readCode(*layer->picture()) : -1;
            if (index >= 0 && index < sent && run.presentedMs[index] < 0) run.presentedMs[index] = since(run.origin, SteadyClock::now());
        });
        BusyMain load(busy);
        auto sender = pace(run, [&](int i) { device->sendRaw(sealed[i]); });
        runUntil([&] { return run.done(); }, 40);
        if (!run.allSent.load()) ::shutdown(device->socket().get(), SHUT_RDWR);  // lets a held write go
        sender.join();
        runUntil([&] { return run.lastPainted >= sent - 1; }, 3);  // the tail, before the next run
        app.onPainted = nullptr;
        app.paintedIndex = nullptr;
        app.watched = nullptr;
        consumer->display().onFrame = nullptr;
        layer->removePictureObserver(&run);
        if (!run.done()) std::fprintf(stderr, "ours: only up to unit %d painted\n", run.lastPainted);
        consumer->display().sampleMetrics();
        auto figures = run.figures();
        figures.flushes = static_cast<int>(flushes - flushesBefore);
        figures.superseded = run.superseded;
        std::printf("ours %s: p50=%.2fms p99=%.2fms measured=%d superseded=%d flushes=%d\n", busy ? "busy" : "idle",
                    figures.p50, figures.p99, figures.measured, run.superseded, figures.flushes);
        run.stages();
        return figures;
    }
};

// ---- the limit: decode on a worker, paint in a bare window ----

class BareWindow final : public QWidget {
public:
    std::shared_ptr<const QImage> image;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (!image) return;
        p.drawImage(MirrorVideoView::pictureRect(image->size(), rect(), devicePixelRatioF()).topLeft(), *image);
    }
};

// libavcodec's H.264 decoder and swscale to 32-bit RGB at the window's size, set up as the
// mirror's decoder is (low delay, the same slice threads, conversion in four slices).
class PlainDecoder {
public:
    explicit PlainDecoder(QSize size) : size_(size) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context_->thread_type = FF_THREAD_SLICE;
        context_->thread_count = MirrorDecodingRenderer::decodingThreads();
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (avcodec_open2(context_, codec, nullptr) < 0) {
            std::fprintf(stderr, "decoder failed\n");
            std::exit(1);
        }
    }
    ~PlainDecoder() {
        sws_freeContext(scaler_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }

    std::shared_ptr<const QImage> decode(const Bytes& annexB) {
        av_new_packet(packet_, static_cast<int>(annexB.size()));
        std::memcpy(packet_->data, annexB.data(), annexB.size());
        avcodec_send_packet(context_, packet_);
        av_packet_unref(packet_);
        std::shared_ptr<const QImage> picture;
        while (avcodec_receive_frame(context_, frame_) >= 0) {
            if (!scaler_) {
                scaler_ = sws_alloc_context();
                av_opt_set_int(scaler_, "srcw", frame_->width, 0);
                av_opt_set_int(scaler_, "srch", frame_->height, 0);
                av_opt_set_int(scaler_, "src_format", frame_->format, 0);
                av_opt_set_int(scaler_, "dstw", size_.width(), 0);
                av_opt_set_int(scaler_, "dsth", size_.height(), 0);
                av_opt_set_int(scaler_, "dst_format", AV_PIX_FMT_BGRA, 0);
                av_opt_set_int(scaler_, "sws_flags", SWS_BILINEAR, 0);
                av_opt_set_int(scaler_, "threads", 4, 0);
                if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
                    std::fprintf(stderr, "scaler failed\n");
                    std::exit(1);
                }
            }
            AVFrame* rgb = av_frame_alloc();
            rgb->format = AV_PIX_FMT_BGRA;
            rgb->width = size_.width();
            rgb->height = size_.height();
            av_frame_get_buffer(rgb, 64);
            sws_scale_frame(scaler_, rgb, frame_);
            av_frame_unref(frame_);
            picture = std::make_shared<const QImage>(
                rgb->data[0], rgb->width, rgb->height, rgb->linesize[0], QImage::Format_RGB32,
                [](void* info) {
                    auto* owned = static_cast<AVFrame*>(info);
                    av_frame_free(&owned);
                },
                rgb);
        }
        return picture;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    QSize size_;
};

Run::Figures measureLimit(TimedApplication& app, const std::vector<testing::media::AccessUnit>& encoded, bool busy) {
    BareWindow bare;
    bare.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    bare.resize(windowSize);
    bare.show();
    runUntil([] { return false; }, 0.3);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<int> waiting;
    bool finished = false;
    std::thread worker([&] {
        // The scheduling the mirror's decoding worker asks for, before the decoder and the scaler
        // start their threads, which inherit it.
        raiseDecodingThread();
        PlainDecoder decoder(QSize(width, height).scaled(windowSize, Qt::KeepAspectRatio));
        for (;;) {
            int index;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return finished || !waiting.empty(); });
                if (waiting.empty()) return;
                index = waiting.front();
                waiting.pop_front();
            }
            auto picture = decoder.decode(encoded[index].annexB);
            if (!picture) continue;
            QMetaObject::invokeMethod(
                &bare,
                [&bare, picture] {
                    bare.image = picture;
                    bare.repaint();
                },
                Qt::QueuedConnection);
        }
    });

    Run run;
    app.watched = &bare;
    app.paintedIndex = [&bare] { return bare.image ? readCode(*bare.image) : -1; };
    app.onPainted = [&run](int index) { run.painted(index); };
    BusyMain load(busy);
    auto sender = pace(run, [&](int i) {
        std::lock_guard guard(mutex);
        waiting.push_back(i);
        wake.notify_one();
    });
    runUntil([&] { return run.done(); }, 40);
    sender.join();
    {
        std::lock_guard guard(mutex);
        finished = true;
        wake.notify_one();
    }
    worker.join();
    app.onPainted = nullptr;
    app.paintedIndex = nullptr;
    app.watched = nullptr;
    // Pictures posted after the end still reach the window; let them go before it does.
    QCoreApplication::processEvents();
    if (!run.done()) std::fprintf(stderr, "limit: only up to unit %d painted\n", run.lastPainted);
    const auto figures = run.figures();
    std::printf("limit %s: p50=%.2fms p99=%.2fms measured=%d superseded=%d\n", busy ? "busy" : "idle", figures.p50,
                figures.p99, figures.measured, run.superseded);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    mirror::setMirrorLineOutput([](std::string_view) {});
    setLogSink([](LogLevel, std::string_view, std::string_view, std::string_view) {});
    std::string whyNot;
    auto xserver = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!xserver) {
        std::fprintf(stderr, "no X server: %s\n", whyNot.c_str());
        return 1;
    }
    ::setenv("DISPLAY", xserver->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    TimedApplication app(argc, argv);
    QtMainQueue main;

    testing::media::H264Options options;
    options.width = width;
    options.height = height;
    options.frames = sent;
    options.fps = fps;
    options.keyint = fps;
    options.painter = paint;
    options.profile = "high";
    const auto encoded = testing::media::encodeH264(options);
    if (static_cast<int>(encoded.size()) != sent) {
        std::fprintf(stderr, "encoder gave %zu units\n", encoded.size());
        return 1;
    }

    // Ours and the limit take turns, a run each in every mode and round, so that a change in the
    // machine's load over the benchmark falls on both alike; each figure pools its rounds' units.
    const Bytes secret(32, 0x42);
    std::vector<Run::Figures> oursRuns[2], limitRuns[2];
    {
        MirrorSide side(main, secret);
        runUntil([] { return false; }, 0.3);
        for (int round = 0; round < rounds; ++round)
            for (int busy = 0; busy < 2; ++busy) {
                oursRuns[busy].push_back(side.measure(app, encoded, busy));
                limitRuns[busy].push_back(measureLimit(app, encoded, busy));
            }
    }
    Run::Figures ours[2], limit[2];
    for (int busy = 0; busy < 2; ++busy) {
        ours[busy] = Run::Figures::pooled(oursRuns[busy]);
        limit[busy] = Run::Figures::pooled(limitRuns[busy]);
    }

    const char* names[] = {"idle", "busy"};
    for (int busy = 0; busy < 2; ++busy) {
        std::printf("mirror-latency-%s-p50: ours=%.2fms limit=%.2fms ratio=%.3f\n", names[busy], ours[busy].p50,
                    limit[busy].p50, limit[busy].p50 / ours[busy].p50);
        std::printf("mirror-latency-%s-p99: ours=%.2fms limit=%.2fms ratio=%.3f\n", names[busy], ours[busy].p99,
                    limit[busy].p99, limit[busy].p99 / ours[busy].p99);
    }
    std::printf("mirror-latency-busy: superseded=%d flushes=%d\n", ours[1].superseded, ours[1].flushes);
    std::printf("mirror-latency: ours=%.2fms limit=%.2fms ratio=%.3f\n", ours[1].p99, limit[1].p99,
                limit[1].p99 / ours[1].p99);
    std::fflush(stdout);
    return 0;
}
