#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"

namespace tandril::process {

class ChildProcess;

// Keeps one helper program running while it is wanted: starts it when none runs, looks every
// `lookEvery` for its end, and starts it again, at once after a run that came up (its node was
// listed, say), else after a pause that doubles from `firstPause` to `longestPause`, so a program
// that cannot come up is not started in a loop. A failed start waits out the pause too.
// Each start, end and failed start is logged, naming the program as `name` ("the camera
// program"). Main queue only.
class ProgramKeeper {
public:
    static constexpr Seconds firstPause = 0.5;
    static constexpr Seconds longestPause = 30;
    // How often a running program is looked at: its end is seen within this time.
    static constexpr Seconds lookEvery = 0.5;

    // One running program as its starter knows it.
    class Program {
    public:
        virtual ~Program() = default;
        virtual int pid() const = 0;
        // How it ended ("code 1", "signal 9", or empty when that cannot be told) once it has
        // ended; nothing while it runs. Asked only on the main queue, never blocking.
        virtual std::optional<std::string> ended() = 0;
    };
    // What a start gave: the program (`adopted` when one was already running and is kept rather
    // than started), or why there is none.
    struct Start {
        std::unique_ptr<Program> program;
        bool adopted = false;
        std::string error;
    };

    // What the keeper asks of its owner, each time it decides: whether the program is wanted now,
    // whether the running one has come up, and starting it (or finding one already running).
    struct Owner {
        std::function<bool()> wanted;
        std::function<bool()> up;
        std::function<Start()> start;
    };

    // `log` gets one line for each start, end and failed start.
    ProgramKeeper(Queue& main, std::string name, Owner owner, std::function<void(const std::string&)> log = {});
    ~ProgramKeeper();
    ProgramKeeper(const ProgramKeeper&) = delete;
    ProgramKeeper& operator=(const ProgramKeeper&) = delete;

    // Starts the program when it is wanted, none runs and no pause is under way; a pause's end
    // and a program's end ask again. Empty when nothing was needed or it started; else the error.
    std::string ensure();
    // The program kept; nothing when none runs (its end is looked at first).
    std::optional<int> runningProcess();
    // The program kept, as it is, for its owner to end; none is kept any more.
    std::unique_ptr<Program> release();
    int starts() const { return starts_; }

private:
    void say(const std::string& line) const;
    void look();
    void noteUp();
    void retryAfter(Seconds pause);

    Queue& main_;
    std::string name_;
    Owner owner_;
    std::function<void(const std::string&)> log_;
    std::unique_ptr<Program> program_;
    bool upSinceStart_ = false;
    Seconds pause_ = firstPause;
    Seconds nextTry_ = 0;
    int starts_ = 0;
    Deadline looking_;
    Deadline retry_;
};

// A child of ours as a kept program: reaped when it ends, ended (SIGTERM, then SIGKILL after its
// grace) and reaped when it goes.
std::unique_ptr<ProgramKeeper::Program> keptChild(std::unique_ptr<ChildProcess> child);
// A process that is not our child (started detached, or found running) as a kept program, watched
// through a pidfd; its new parent reaps it. Nothing when it has already gone.
std::unique_ptr<ProgramKeeper::Program> keptProcess(int pid);

}  // namespace tandril::process
