#include "mirror/media/mic/MirrorMicFeed.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "mirror/media/mic/MirrorMicWire.h"

namespace tandril {

MirrorMicFeed::MirrorMicFeed(MakeWriter makeWriter, std::function<double()> now,
                             std::function<void(const std::string&)> log)
    : makeWriter_(std::move(makeWriter)), log_(std::move(log)), now_(std::move(now)) {
    if (!makeWriter_) makeWriter_ = [] { return MicRingWriter::create(); };
    if (!now_) now_ = [] { return static_cast<double>(micRing::nowNs()) / 1e9; };
    if (!log_)
        log_ = [](const std::string& line) {
            std::fputs(line.c_str(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        };
    samples_.reserve(MirrorMicWire::maxSamples);
}

bool MirrorMicFeed::receive(ByteView payload) {
    if (!MirrorMicWire::parseFrameInto(payload, samples_)) {
        ++rejected_;
        return false;
    }
    if (!writer_) {
        auto made = makeWriter_();
        if (auto* writer = std::get_if<MicRingWriter>(&made)) {
            writer_.emplace(std::move(*writer));
            log_("QVMIRROR mic-active version=1");
            loggedAt_ = now_();
        } else {
            log_("QVMIC ring-unavailable");
            return false;
        }
    }
    writer_->write(samples_);
    ++packets_;
    frames_ += samples_.size();
    for (const float sample : samples_) peak_ = std::max(peak_, std::fabs(sample));
    if (loggedAt_ && now_() - *loggedAt_ >= 5.0) {
        report();
        loggedAt_ = now_();
    }
    return true;
}

void MirrorMicFeed::report() {
    char line[96];
    std::snprintf(line, sizeof line, "QVMIC packets=%lld frames=%llu peak=%.4f", static_cast<long long>(packets_),
                  static_cast<unsigned long long>(frames_), static_cast<double>(peak_));
    log_(line);
    peak_ = 0;
}

void MirrorMicFeed::close() {
    if (!writer_) return;
    report();
    writer_->close(true);
    writer_.reset();
    log_("QVMIC closed");
}

}  // namespace tandril
