// The camera program: publishes the virtual camera devices on PipeWire and relays the app's
// frames into them. Started detached by the app; ends on SIGTERM or SIGINT.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <memory>
#include <string>

#include "CameraExtensionProvider.h"
#include "platform/common/Identifiers.h"
#include "platform/log/Log.h"
#include "platform/pipewire/PipeWireConnection.h"

#ifndef TANDRIL_CAMERA_EXTENSION_VERSION
#error "the build names the camera program's version"
#endif

using namespace tandril;

namespace {

const Logger& mainLog() {
    static const Logger log(identifiers::appIdentifier() + ".camera", "extension");
    return log;
}

// Waits up to `milliseconds` for SIGTERM or SIGINT; true when one came.
bool stopRequested(const sigset_t& signals, long milliseconds) {
    const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    return sigtimedwait(&signals, nullptr, &wait) > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", TANDRIL_CAMERA_EXTENSION_VERSION);
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: CameraExtension [--version]\n");
        return 64;
    }
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked before any thread starts, so only sigtimedwait below takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const auto authorization = CameraProducerAuthorization::configured();
    if (authorization.producerExecutable().empty())
        mainLog().error("no producer setting beside the camera program: every producer is refused");

    bool waitingLogged = false;
    while (true) {
        std::string error;
        auto connection = pipewire::PipeWireConnection::connect("Tandril Camera", &error, 10,
                                                               pipewire::PipeWireConnection::DataThread::realTime);
        if (!connection) {
            if (!waitingLogged) mainLog().error("waiting for PipeWire: " + error);
            waitingLogged = true;
            if (stopRequested(signals, 1000)) return 0;
            continue;
        }
        waitingLogged = false;
        mainLog().notice("connected to PipeWire");
        std::atomic<bool> changed{true};
        const auto listener = connection->addListener([&changed] { changed = true; });
        auto provider = std::make_unique<CameraExtensionProvider>(*connection, authorization);
        double lastReconcile = 0;
        bool stop = false;
        while (connection->connected()) {
            if (stopRequested(signals, 20)) {
                stop = true;
                break;
            }
            const double now = wallClockNow();
            // The roster goes stale by time alone, so the plan is looked at every second too.
            if (!changed.exchange(false) && now - lastReconcile < 1.0) continue;
            lastReconcile = now;
            pipewire::PipeWireConnection::Lock lock(*connection);
            provider->reconcile(now);
        }
        {
            pipewire::PipeWireConnection::Lock lock(*connection);
            provider.reset();
        }
        connection->removeListener(listener);
        connection.reset();
        if (stop) return 0;
        mainLog().error("PipeWire went away; connecting again");
    }
}
