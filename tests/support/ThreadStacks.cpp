#include "support/ThreadStacks.h"

#include "platform/process/ChildProcess.h"

namespace tandril::test {

std::string threadStacks(pid_t pid) {
    process::SpawnOptions options;
    options.executable = "/usr/bin/gdb";
    const std::string target = std::to_string(pid);
    // The program through /proc, so its symbols are read even when a rebuild replaced its file.
    options.arguments = {"-nx", "-batch", "/proc/" + target + "/exe", "-p", target, "-ex", "set pagination off",
                         "-ex", "thread apply all bt 40"};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeMerged;
    const auto result = process::run(options, 1 << 20, 60, 2);
    if (result.outcome == process::RunResult::Outcome::launchFailed) return "(no gdb to read the threads' stacks with)\n";
    if (result.outcome != process::RunResult::Outcome::finished) return "(gdb did not finish reading the stacks)\n" + result.output;
    return result.output;
}

}  // namespace tandril::test
