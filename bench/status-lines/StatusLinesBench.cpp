// Status lines per second that a device session reads from a real helper process, cuts, parses
// and dispatches to its state callback, beside reading the same bytes from the same kind of pipe
// without parsing them.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/sessions/DeviceSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"

using namespace tandril;

namespace {

constexpr int lines = 200000;
const std::string script = "cat >/dev/null\nyes 'QVMIRROR mic-active version=1' | head -n " + std::to_string(lines);

double parsedRate(const std::string& helper) {
    MainQueue queue;
    SessionPlatform platform;
    platform.helperPath = [helper](BridgeMode) { return helper; };
    auto session = DeviceSession::create(BridgeMode::mirror, {}, std::nullopt, std::nullopt, platform, queue);
    long states = 0;
    bool exited = false;
    session->onState = [&](const std::string&, bool) { ++states; };
    session->onExit = [&] { exited = true; };
    auto begin = std::chrono::steady_clock::now();
    session->start();
    while (!exited) {
        if (queue.drain() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The start and exit texts are not status lines.
    long dispatched = states - 2;
    if (dispatched != lines) std::fprintf(stderr, "dispatched %ld of %d lines\n", dispatched, lines);
    return dispatched / seconds;
}

double rawRate(const std::string& helper) {
    process::SpawnOptions options;
    options.executable = helper;
    options.input = process::StandardInput::pipe;
    auto begin = std::chrono::steady_clock::now();
    auto child = process::ChildProcess::spawn(options);
    child->closeInput();
    long newlines = 0;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(child->outputFd(), buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) newlines += buffer[i] == '\n';
    }
    child->wait();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return newlines / seconds;
}

}  // namespace

int main() {
    test::TempFolder folder("tandril-status-bench");
    auto helper = (folder / "helper").string();
    std::ofstream(helper) << "#!/bin/sh\n" << script << "\n";
    ::chmod(helper.c_str(), 0755);
    double limit = rawRate(helper);
    double ours = parsedRate(helper);
    std::printf("raw pipe read: %.0f lines/s\nsession read, parse and dispatch: %.0f lines/s\n", limit, ours);
    std::printf("status-lines: ours=%.0f limit=%.0f ratio=%.3f\n", ours, limit, ours / limit);
    return 0;
}
