#pragma once
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace tandril {

// A line for an event that strangers can repeat as fast as they connect (a connection refused
// before any byte is read): said the first time, then at most once per `every` seconds, with how
// many came since it was last said, so a flood cannot fill the log.
//
//   static RepeatedLine refused("Duzu candidate rejected by route policy before authentication");
//   if (auto line = refused.count(uptimeNow())) write(*line);
class RepeatedLine {
public:
    explicit RepeatedLine(std::string text, double every = 60) : text_(std::move(text)), every_(every) {}

    // One more event at `now` (seconds on a steady clock): the line to say now, if any. From any
    // thread.
    std::optional<std::string> count(double now);

private:
    std::mutex mutex_;
    const std::string text_;
    const double every_;
    double saidAt_ = -std::numeric_limits<double>::infinity();
    std::uint64_t since_ = 0;  // events since the line was last said
};

}  // namespace tandril
