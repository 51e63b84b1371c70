#include "flow/FlowMain.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "flow/FlowConfiguration.h"
#include "flow/FlowHost.h"
#include "flow/FlowSelfTest.h"
#include "platform/common/DescriptorLimit.h"
#include "platform/display/X11DisplaySystem.h"
#include "platform/process/ProcessWatch.h"

namespace tandril::flow {

namespace {

void usage() {
    for (const auto& text : usageLines()) std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void errorLine(const std::string& text) {
    const std::string message = text + "\n";
    [[maybe_unused]] auto wrote = ::write(STDERR_FILENO, message.data(), message.size());
}

}  // namespace

int flowMain(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Every stranger mid-handshake on the lane costs a descriptor: the room is sized by them.
    raiseDescriptorLimit();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && arguments[0] == "--self-test") return selfTest() ? 0 : 1;
    // Signals are routed before any thread exists, so none of them can take one.
    process::ProcessWatch watch;
    try {
        const auto count = [&](std::string_view option) { return std::count(arguments.begin(), arguments.end(), option); };
        const auto secretStdin = count("--secret-stdin");
        const auto transfer = count("--transfer-secret");
        if (secretStdin > 1) throw FlowError("--secret-stdin may appear only once");
        if (transfer > 1 || (transfer == 1 && (secretStdin == 0 || count("--shared-arrangement") == 0)))
            throw FlowError("--transfer-secret needs --secret-stdin and --shared-arrangement, once");
        std::erase_if(arguments, [](const std::string& a) { return a == "--secret-stdin" || a == "--transfer-secret"; });

        auto displays = display::X11DisplaySystem::open();
        const auto config = parseArguments(arguments, displays.get());
        displays.reset();
        if (!config) {
            usage();
            return 2;
        }
        if (secretStdin == 0 && !::isatty(STDOUT_FILENO))
            throw FlowError("Secure Duzu requires an interactive terminal or --secret-stdin.");
        std::optional<SecretIntake> intake;
        if (secretStdin == 1) intake.emplace(readSecret(STDIN_FILENO, transfer == 1));
        else intake.emplace(SecretIntake{PairingSecret::random(), std::nullopt});

        FlowHost host(*config, std::move(intake->secret), secretStdin == 0, std::move(intake->transfer), watch);
        intake.reset();
        host.run(argc, argv);
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        errorLine(error.what());
        usage();
        return 2;
    }
}

}  // namespace tandril::flow
