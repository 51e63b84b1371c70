#include "app/camera/setup/CameraLaunchCheck.h"

#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

std::shared_ptr<CameraLaunchCheck> CameraLaunchCheck::create(Queue& main, Probes probes) {
    return std::shared_ptr<CameraLaunchCheck>(new CameraLaunchCheck(main, std::move(probes)));
}

CameraLaunchCheck::CameraLaunchCheck(Queue& main, Probes probes) : main_(main), probes_(std::move(probes)) {}

CameraLaunchCheck::~CameraLaunchCheck() {
    if (worker_.joinable()) worker_.join();
}

void CameraLaunchCheck::start(std::function<void()> check) {
    requireMainQueue(main_);
    if (started_) return;
    started_ = true;
    check_ = std::move(check);
    // The worker holds copies of the probes and only a weak reference to this object, so it never
    // ends it; the destructor waits for the worker.
    worker_ = std::thread([probes = probes_, weak = weak_from_this(), &main = main_] {
        Answers answers;
        answers.present = probes.present ? probes.present() : false;
        answers.viewers = probes.viewers ? probes.viewers() : std::nullopt;
        main.async([weak, answers] {
            if (const auto self = weak.lock()) self->run(answers);
        });
    });
}

void CameraLaunchCheck::run(const Answers& answers) {
    if (checked_) return;
    checked_ = true;
    during_ = answers;
    const auto check = std::move(check_);
    check_ = {};
    if (check) check();
    during_.reset();
}

bool CameraLaunchCheck::present() {
    requireMainQueue(main_);
    if (during_) return during_->present;
    return probes_.present ? probes_.present() : false;
}

std::optional<int> CameraLaunchCheck::viewers() {
    requireMainQueue(main_);
    if (during_) return during_->viewers;
    return probes_.viewers ? probes_.viewers() : std::nullopt;
}

bool CameraLaunchCheck::checked() const { return checked_; }

}  // namespace tandril
