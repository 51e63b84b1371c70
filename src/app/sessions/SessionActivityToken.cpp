#include "app/sessions/SessionActivityToken.h"

#include <set>

namespace tandril {

namespace {

class RecordedActivities final : public ProcessActivities {
public:
    std::uint64_t beginActivity(std::uint64_t, const std::string&) override {
        std::lock_guard guard(mutex_);
        held_.insert(++next_);
        return next_;
    }
    void endActivity(std::uint64_t handle) override {
        std::lock_guard guard(mutex_);
        held_.erase(handle);
    }

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::set<std::uint64_t> held_;
};

}  // namespace

std::shared_ptr<ProcessActivities> ProcessActivities::standard() {
    static const auto shared = std::make_shared<RecordedActivities>();
    return shared;
}

SessionActivityToken::SessionActivityToken(const std::string& reason, std::shared_ptr<ProcessActivities> activities)
    : activities_(std::move(activities)) {
    token_ = activities_->beginActivity(options, reason);
}

SessionActivityToken::~SessionActivityToken() { end(); }

void SessionActivityToken::end() {
    std::optional<std::uint64_t> token;
    {
        std::lock_guard guard(lock_);
        token.swap(token_);
    }
    if (token) activities_->endActivity(*token);
}

bool SessionActivityToken::held() const {
    std::lock_guard guard(lock_);
    return token_.has_value();
}

}  // namespace tandril
