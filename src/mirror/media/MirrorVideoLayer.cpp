#include "mirror/media/MirrorVideoLayer.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <utility>

#include "mirror/media/MirrorDecodePriority.h"
#include "platform/common/BigEndian.h"
#include "platform/common/Identifiers.h"
#include "platform/dispatch/SerialQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tandril::mirror {

struct MirrorDecodingRenderer::Shared {
    mutable std::mutex mutex;
    std::uint64_t epoch = 0;
    // When each sample still waiting for the worker was handed in (main queue's clock), oldest
    // first, and the bytes they hold.
    std::deque<Seconds> waitingSince;
    std::size_t waitingBytes = 0;
    // ready() said no since the worker last finished a sample.
    bool refused = false;
    bool failed = false;
    bool requiresFlush = false;
    MirrorRendererMetrics metrics;
    QSize pictureBounds;  // empty: pictures at their own size
};

// Slices of a picture decode in parallel, without holding a picture back (frame threading would
// delay each picture by a frame per thread, so it stays off), on no more threads than the
// processors this thread may use; more than a few gain nothing at phone sizes. The RGB conversion
// runs in as many slices.
int MirrorDecodingRenderer::decodingThreads() { return std::clamp(usableProcessors(), 1, 4); }

struct MirrorDecodingRenderer::Decoder {
    std::shared_ptr<const MirrorVideoFormat> format;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    // The scaler's set-up, so it is rebuilt only when the decoded pictures change.
    int scalerWidth = 0, scalerHeight = 0, scalerFormat = -1, scalerColourspace = -1, scalerRange = -1;
    QSize scaledSize;

    // The decoded picture as 32-bit RGB. The picture owns its pixels (an AVFrame buffer, released
    // with the last QImage copy), and the conversion runs in slices on swscale's own threads.
    std::shared_ptr<const QImage> convert(QSize bounds) {
        AVFrame* src = frame;
        // Fitted into the bounds with the aspect ratio kept, never larger than decoded.
        QSize size(src->width, src->height);
        if (!bounds.isEmpty() && (bounds.width() < size.width() || bounds.height() < size.height())) {
            size = size.scaled(bounds.boundedTo(size), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            // A view paints the picture at its shape laid on whole pixels, up to a pixel off the
            // fitted size on an axis: pictures come at that size, so the paint is a copy.
            if (std::abs(size.width() - bounds.width()) <= 1 && std::abs(size.height() - bounds.height()) <= 1 &&
                bounds.width() <= src->width && bounds.height() <= src->height)
                size = bounds;
        }
        if (!scaler || scalerWidth != src->width || scalerHeight != src->height || scalerFormat != src->format ||
            scaledSize != size) {
            sws_freeContext(scaler);
            scaler = sws_alloc_context();
            if (!scaler) return nullptr;
            av_opt_set_int(scaler, "srcw", src->width, 0);
            av_opt_set_int(scaler, "srch", src->height, 0);
            av_opt_set_int(scaler, "src_format", src->format, 0);
            av_opt_set_int(scaler, "dstw", size.width(), 0);
            av_opt_set_int(scaler, "dsth", size.height(), 0);
            av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_BGRA, 0);
            av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
            av_opt_set_int(scaler, "threads", decodingThreads(), 0);
            const bool initialised = [&] {
                const InheritedDecodingLevel level;  // swscale starts its threads here
                return sws_init_context(scaler, nullptr, nullptr) >= 0;
            }();
            if (!initialised) {
                sws_freeContext(scaler);
                scaler = nullptr;
                return nullptr;
            }
            scalerWidth = src->width;
            scalerHeight = src->height;
            scalerFormat = src->format;
            scaledSize = size;
            scalerColourspace = scalerRange = -1;
        }
        if (scalerColourspace != src->colorspace || scalerRange != src->color_range) {
            const int* coefficients =
                sws_getCoefficients(src->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
            sws_setColorspaceDetails(scaler, coefficients, src->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            scalerColourspace = src->colorspace;
            scalerRange = src->color_range;
        }
        AVFrame* rgb = av_frame_alloc();
        if (!rgb) return nullptr;
        rgb->format = AV_PIX_FMT_BGRA;
        rgb->width = size.width();
        rgb->height = size.height();
        if (av_frame_get_buffer(rgb, 64) < 0 || sws_scale_frame(scaler, rgb, src) < 0) {
            av_frame_free(&rgb);
            return nullptr;
        }
        // BGRA bytes are QImage's RGB32 on a little-endian machine.
        return std::make_shared<const QImage>(
            rgb->data[0], rgb->width, rgb->height, rgb->linesize[0], QImage::Format_RGB32,
            [](void* info) {
                auto* owned = static_cast<AVFrame*>(info);
                av_frame_free(&owned);
            },
            rgb);
    }

    // frame_num of the last reference picture; a jump past the next value means pictures were
    // lost on the way and what follows would be decoded against the wrong references.
    std::optional<std::uint32_t> previousReferenceFrameNum;

    ~Decoder() { close(); }

    // False when the sample's first slice shows a gap in frame_num (or does not parse).
    bool continues(const MirrorSampleBuffer& sample) {
        ByteView payload = sample.payload;
        std::size_t at = 0;
        while (at + 4 <= payload.size()) {
            const std::size_t length = loadBigEndian<std::uint32_t>(payload.data() + at);
            at += 4;
            if (length > payload.size() - at) return false;
            const auto nal = payload.subspan(at, length);
            at += length;
            if (nal.empty()) continue;
            const int type = nal[0] & 0x1F;
            if (type != 1 && type != 5) continue;
            const auto header = readMirrorSliceHeader(nal, *format);
            if (!header) return false;
            const std::uint32_t maxFrameNum = 1u << format->log2MaxFrameNum;
            if (!header->idr) {
                if (!previousReferenceFrameNum) return false;
                const std::uint32_t previous = *previousReferenceFrameNum;
                if (!format->gapsInFrameNumAllowed && header->frameNum != previous &&
                    header->frameNum != (previous + 1) % maxFrameNum)
                    return false;
            }
            if (header->reference || header->idr) previousReferenceFrameNum = header->frameNum;
            return true;
        }
        return false;
    }

    void close() {
        previousReferenceFrameNum.reset();
        sws_freeContext(scaler);
        scaler = nullptr;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        format.reset();
    }
    bool open(const std::shared_ptr<const MirrorVideoFormat>& wanted) {
        close();
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec) return false;
        context = avcodec_alloc_context3(codec);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!context || !packet || !frame) return false;
        const Bytes config = wanted->decoderConfiguration();
        context->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) return false;
        std::memcpy(context->extradata, config.data(), config.size());
        context->extradata_size = static_cast<int>(config.size());
        // Pictures come out as soon as they are decoded; damaged ones are flagged, not hidden.
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
        context->thread_type = FF_THREAD_SLICE;
        context->thread_count = decodingThreads();
        context->max_pixels = std::int64_t{mirrorMaximumPictureSide} * mirrorMaximumPictureSide;
        {
            const InheritedDecodingLevel level;  // the slice threads start here
            if (avcodec_open2(context, codec, nullptr) < 0) return false;
        }
        format = wanted;
        return true;
    }
};

MirrorDecodingRenderer::MirrorDecodingRenderer(Queue& main, MirrorVideoLayer* layer)
    : main_(main), layer_(layer), shared_(std::make_shared<Shared>()), decoder_(std::make_unique<Decoder>()),
      worker_(std::make_unique<SerialQueue>(identifiers::developer(".mirror.video.decode"))) {
    // Before the decoder opens, so its slice threads and the converter's inherit the level.
    worker_->async([] { raiseDecodingThread(); });
}

MirrorDecodingRenderer::~MirrorDecodingRenderer() {
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->epoch;
    }
    worker_.reset();
    decoder_.reset();
}

bool MirrorDecodingRenderer::ready() const {
    std::lock_guard lock(shared_->mutex);
    const bool ready = readyLocked();
    if (!ready) shared_->refused = true;
    return ready;
}

bool MirrorDecodingRenderer::readyLocked() const {
    if (shared_->waitingBytes >= maximumQueuedBytes) return false;
    return shared_->waitingSince.empty() || main_.clock().now() - shared_->waitingSince.front() < maximumLag;
}

bool MirrorDecodingRenderer::failed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->failed;
}

bool MirrorDecodingRenderer::requiresFlush() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requiresFlush;
}

void MirrorDecodingRenderer::enqueue(MirrorSample sample) {
    std::uint64_t epoch;
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->metrics.totalNumberOfFrames;
        if (shared_->failed || shared_->requiresFlush || !sample || !sample->format) {
            ++shared_->metrics.numberOfDroppedFrames;
            return;
        }
        shared_->waitingSince.push_back(main_.clock().now());
        shared_->waitingBytes += sample->payload.size();
        epoch = shared_->epoch;
    }
    worker_->async([this, sample = std::move(sample), epoch] {
        decodeOnWorker(sample, epoch);
        noteRealtimeOverrun();
        finishJob(sample->payload.size());
    });
}

void MirrorDecodingRenderer::finishJob(std::size_t bytes) {
    bool becameReady;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->waitingSince.pop_front();
        shared_->waitingBytes -= bytes;
        // Only a renderer that turned a caller away, or one asked to call back, tells the main queue.
        becameReady = (shared_->refused || wantsReady_.load()) && readyLocked();
        if (becameReady) shared_->refused = false;
    }
    if (!becameReady) return;
    main_.async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->requesting_ || !self->whenReady_) return;
        if (!self->ready()) return;
        auto block = self->whenReady_;  // the block may stop the requests
        block();
    });
}

void MirrorDecodingRenderer::decodeOnWorker(const MirrorSample& sample, std::uint64_t epoch) {
    auto current = [&] {
        std::lock_guard lock(shared_->mutex);
        return shared_->epoch == epoch;
    };
    auto damaged = [&](bool fatal) {
        std::lock_guard lock(shared_->mutex);
        if (shared_->epoch != epoch) return;
        ++shared_->metrics.numberOfCorruptedFrames;
        if (fatal) {
            shared_->failed = true;
        } else {
            shared_->requiresFlush = true;
        }
    };
    if (!current()) {
        std::lock_guard lock(shared_->mutex);
        ++shared_->metrics.numberOfDroppedFrames;
        return;
    }
    Decoder& d = *decoder_;
    if (!d.format || (d.format != sample->format &&
                      (d.format->sps != sample->format->sps || d.format->pps != sample->format->pps))) {
        if (!d.open(sample->format)) {
            d.close();
            damaged(true);
            return;
        }
    }
    if (!d.continues(*sample)) {
        damaged(false);
        return;
    }
    if (sample->payload.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_new_packet(d.packet, static_cast<int>(sample->payload.size())) < 0) {
        damaged(false);
        return;
    }
    std::memcpy(d.packet->data, sample->payload.data(), sample->payload.size());
    d.packet->pts = sample->presentationTime;
    if (sample->keyframe) d.packet->flags |= AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(d.context, d.packet);
    av_packet_unref(d.packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        damaged(false);
        return;
    }
    while (avcodec_receive_frame(d.context, d.frame) >= 0) {
        const bool bad = (d.frame->flags & AV_FRAME_FLAG_CORRUPT) || d.frame->decode_error_flags != 0 ||
                         d.frame->width <= 0 || d.frame->height <= 0;
        if (bad) {
            av_frame_unref(d.frame);
            damaged(false);
            continue;
        }
        QSize bounds;
        {
            std::lock_guard lock(shared_->mutex);
            bounds = shared_->pictureBounds;
        }
        auto image = d.convert(bounds);
        av_frame_unref(d.frame);
        if (!image) {
            damaged(true);
            continue;
        }
        main_.async([weak = weak_from_this(), image = std::move(image), epoch] {
            auto self = weak.lock();
            if (!self || !self->layer_) return;
            {
                std::lock_guard lock(self->shared_->mutex);
                if (self->shared_->epoch != epoch) return;
            }
            self->layer_->present(image);
        });
    }
}

void MirrorDecodingRenderer::flush(bool removingImage) {
    bool wasFailed;
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->epoch;
        wasFailed = shared_->failed;
        shared_->requiresFlush = false;
        shared_->failed = false;
    }
    // A failed decoder starts again from nothing; a healthy one only forgets its references.
    worker_->async([this, wasFailed] {
        if (wasFailed) {
            decoder_->close();
        } else if (decoder_->context) {
            avcodec_flush_buffers(decoder_->context);
        }
        decoder_->previousReferenceFrameNum.reset();
    });
    if (removingImage && layer_) layer_->clearPicture();
}

void MirrorDecodingRenderer::requestWhenReady(std::function<void()> block) {
    whenReady_ = std::move(block);
    requesting_ = true;
    wantsReady_ = true;
    if (ready()) {
        main_.async([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->requesting_ || !self->whenReady_ || !self->ready()) return;
            auto block = self->whenReady_;
            block();
        });
    }
}

void MirrorDecodingRenderer::stopRequesting() {
    requesting_ = false;
    wantsReady_ = false;
    whenReady_ = nullptr;
}

void MirrorDecodingRenderer::setPictureBounds(QSize bounds) {
    std::lock_guard lock(shared_->mutex);
    shared_->pictureBounds = bounds;
}

void MirrorDecodingRenderer::loadVideoPerformanceMetrics(
    std::function<void(std::optional<MirrorRendererMetrics>)> completion) {
    worker_->async([shared = shared_, completion = std::move(completion)] {
        MirrorRendererMetrics metrics;
        {
            std::lock_guard lock(shared->mutex);
            metrics = shared->metrics;
        }
        completion(metrics);
    });
}

void MirrorVideoLayer::notifyPictureChanged() {
    if (onPictureChanged_) onPictureChanged_();
    // A copy: an observer may remove itself while it is told.
    const auto observers = observers_;
    for (const auto& [owner, callback] : observers)
        if (callback) callback();
}

MirrorVideoLayer::MirrorVideoLayer(Queue& main)
    : main_(main), renderer_(std::make_shared<MirrorDecodingRenderer>(main, this)) {}

MirrorVideoLayer::~MirrorVideoLayer() { renderer_->detachLayer(); }

void MirrorVideoLayer::present(std::shared_ptr<const QImage> picture) {
    if (shownViews_ == 0 || !unpaintedSince_) {
        waiting_.clear();
        show(std::move(picture));
        return;
    }
    const Seconds now = main_.clock().now();
    waiting_.push_back({std::move(picture), now});
    while (now - waiting_.front().since > maximumHold) waiting_.pop_front();
}

void MirrorVideoLayer::show(std::shared_ptr<const QImage> picture) {
    picture_ = std::move(picture);
    ++presented_;
    if (shownViews_ > 0) {
        unpaintedSince_ = main_.clock().now();
    } else {
        unpaintedSince_.reset();
    }
    notifyPictureChanged();
}

void MirrorVideoLayer::viewShown(bool shown) {
    shownViews_ = std::max(0, shownViews_ + (shown ? 1 : -1));
    if (shownViews_ > 0) return;
    // Nothing paints now: the newest picture is the one on show.
    unpaintedSince_.reset();
    if (!waiting_.empty()) show(std::move(waiting_.back().picture));
    waiting_.clear();
}

void MirrorVideoLayer::painted(const QImage* picture) {
    if (!unpaintedSince_ || picture != picture_.get()) return;
    unpaintedSince_.reset();
    if (waiting_.empty() || releasing_) return;
    // Its turn comes after this paint, not inside it.
    releasing_ = true;
    main_.async([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.lock()) return;
        releasing_ = false;
        if (waiting_.empty()) return;
        auto next = std::move(waiting_.front().picture);
        waiting_.pop_front();
        show(std::move(next));
    });
}

void MirrorVideoLayer::setViewBounds(const void* view, QSize bounds) {
    if (bounds.isEmpty()) {
        viewBounds_.erase(view);
    } else {
        viewBounds_[view] = bounds;
    }
    QSize largest;
    for (const auto& [owner, size] : viewBounds_) largest = largest.expandedTo(size);
    renderer_->setPictureBounds(largest);
}

void MirrorVideoLayer::clearPicture() {
    waiting_.clear();
    unpaintedSince_.reset();
    if (!picture_) return;
    picture_.reset();
    notifyPictureChanged();
}

}  // namespace tandril::mirror
