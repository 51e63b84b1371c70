#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tandril {

// Where process activities are begun and ended. Linux has no such facility; the default only
// records which activities are held, so the session's bookkeeping stays the same.
class ProcessActivities {
public:
    virtual ~ProcessActivities() = default;
    virtual std::uint64_t beginActivity(std::uint64_t options, const std::string& reason) = 0;
    virtual void endActivity(std::uint64_t handle) = 0;

    static std::shared_ptr<ProcessActivities> standard();
};

// Holds a user-initiated activity, idle system sleep still allowed, for as long as a mode
// session runs.
class SessionActivityToken {
public:
    static constexpr std::uint64_t options = 0xEFFFFF;

    explicit SessionActivityToken(const std::string& reason,
                                  std::shared_ptr<ProcessActivities> activities = ProcessActivities::standard());
    ~SessionActivityToken();
    SessionActivityToken(const SessionActivityToken&) = delete;
    SessionActivityToken& operator=(const SessionActivityToken&) = delete;

    // Ends the activity, at most once; safe from any thread.
    void end();
    bool held() const;

private:
    std::shared_ptr<ProcessActivities> activities_;
    mutable std::mutex lock_;
    std::optional<std::uint64_t> token_;
};

}  // namespace tandril
