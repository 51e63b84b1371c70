#include "platform/log/RepeatedLine.h"

namespace tandril {

std::optional<std::string> RepeatedLine::count(double now) {
    std::lock_guard lock(mutex_);
    ++since_;
    const bool first = saidAt_ == -std::numeric_limits<double>::infinity();
    if (!first && now - saidAt_ < every_) return std::nullopt;
    std::string line = text_;
    if (!first) line += " (" + std::to_string(since_) + " times since it was last said)";
    saidAt_ = now;
    since_ = 0;
    return line;
}

}  // namespace tandril
