#include "CameraFrameRelay.h"

#include "CameraContract.h"

namespace tandril {

std::uint64_t CameraFrameRelay::begin(std::shared_ptr<const CameraProducerIdentity> identity) {
    std::lock_guard lock(mutex_);
    if (producer_ || !identity || !identity->isValid())
        throw CameraContract::failure(12, "Camera producer is unavailable or already owned");
    ++epoch_;
    producer_ = std::move(identity);
    lastPTS_.reset();
    return epoch_;
}

void CameraFrameRelay::end(std::uint64_t epoch) {
    std::lock_guard lock(mutex_);
    if (epoch != epoch_) return;
    ++epoch_;
    producer_.reset();
    lastPTS_.reset();
}

std::uint64_t CameraFrameRelay::forward(const CameraSample& sample, std::uint64_t epoch, const Uuid& clientID) {
    std::lock_guard lock(mutex_);
    if (epoch != epoch_ || !producer_ || producer_->clientID() != clientID || !producer_->isValid())
        throw CameraContract::failure(13, "Stale or unauthorized camera producer");
    const std::uint64_t time = CameraSampleValidation::validate(sample, hostClockNow());
    if (lastPTS_ && *lastPTS_ >= time) throw CameraContract::failure(14, "Nonmonotonic camera sample");
    lastPTS_ = time;
    if (consumers_ > 0) {
        if (const auto output = output_.lock()) output->send(sample, time);
    }
    return time;
}

void CameraFrameRelay::startConsumer() {
    int count;
    std::function<void(int)> handler;
    {
        std::lock_guard lock(mutex_);
        count = ++consumers_;
        handler = onViewersChanged_;
    }
    if (handler) handler(count);
}

void CameraFrameRelay::stopConsumer() {
    int count;
    std::function<void(int)> handler;
    {
        std::lock_guard lock(mutex_);
        consumers_ = consumers_ > 0 ? consumers_ - 1 : 0;
        count = consumers_;
        handler = onViewersChanged_;
    }
    if (handler) handler(count);
}

int CameraFrameRelay::viewers() const {
    std::lock_guard lock(mutex_);
    return consumers_;
}

void CameraFrameRelay::setOutput(std::weak_ptr<CameraSourceOutput> output) {
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
}

void CameraFrameRelay::setOnViewersChanged(std::function<void(int)> handler) {
    std::lock_guard lock(mutex_);
    onViewersChanged_ = std::move(handler);
}

}  // namespace tandril
