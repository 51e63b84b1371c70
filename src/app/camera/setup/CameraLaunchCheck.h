#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/dispatch/Queue.h"

namespace tandril {

// The camera check the app makes once at launch, kept off the launch path. What a freshly started
// process sees of the virtual camera (listed or not, how many viewers) costs a child process the
// caller waits for; both are asked on a worker thread, and the check itself then runs on the main
// queue. While it runs, the same questions get the answers already taken instead of new probes, so
// the check decides as it would have with probes of its own; before and after it they probe anew.
class CameraLaunchCheck : public std::enable_shared_from_this<CameraLaunchCheck> {
public:
    struct Probes {
        std::function<bool()> present;
        std::function<std::optional<int>()> viewers;
    };

    static std::shared_ptr<CameraLaunchCheck> create(Queue& main, Probes probes);
    CameraLaunchCheck(const CameraLaunchCheck&) = delete;
    CameraLaunchCheck& operator=(const CameraLaunchCheck&) = delete;
    // Waits for a probe still running; its answers then go nowhere.
    ~CameraLaunchCheck();

    // Asks both questions on the worker, then runs `check` on the main queue. A second call while
    // the first is pending, or after it ran, does nothing.
    void start(std::function<void()> check);

    // What a fresh process sees: the launch's answers while its check runs, else a new probe.
    bool present();
    std::optional<int> viewers();

    // Whether the launch's check has run.
    bool checked() const;

private:
    struct Answers {
        bool present = false;
        std::optional<int> viewers;
    };

    CameraLaunchCheck(Queue& main, Probes probes);
    void run(const Answers& answers);

    Queue& main_;
    Probes probes_;
    std::function<void()> check_;
    std::thread worker_;
    std::optional<Answers> during_;
    bool started_ = false;
    bool checked_ = false;
};

}  // namespace tandril
