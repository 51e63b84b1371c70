#include "mirror/MirrorMain.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mirror/MirrorChecks.h"
#include "mirror/MirrorMediaBinding.h"
#include "mirror/MirrorServer.h"
#include "mirror/MirrorStartInputs.h"
#include "mirror/MirrorStatusLine.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/process/ProcessWatch.h"

#include <QCoreApplication>

namespace tandril::mirror {

namespace {

bool environmentIs(const char* name, const char* value) {
    const char* actual = std::getenv(name);
    return actual && std::string_view(actual) == value;
}

// The windowless session: what this build runs for every start. The window, its pairing card and
// the split panes come with the mirror window.
class MirrorApp {
public:
    MirrorApp(bool managed, std::optional<PairingSecret> secret, MainQueue& main)
        : managed_(managed), pairingSecret_(std::move(secret)), main_(main) {}

    void launch(process::ProcessWatch& watch, bool preview) {
        if (!pairingSecret_) {
            if (managed_) {
                mirrorRecord("failed stage=secret-input");
                std::fflush(nullptr);
                ::_exit(2);
            }
            try {
                pairingSecret_.emplace(PairingSecret::random());
            } catch (const std::exception&) {
                mirrorLog().error("Couldn\u2019t start Mirror");
                return;
            }
        }
        auto setup = MirrorServer::Setup::fromProcess(main_, managed_);
        bindMedia(setup);
        server_ = MirrorServer::make(*pairingSecret_, std::move(setup), nullptr, nullptr, [](const std::string& text) {
            // Status texts are for a window; without one they go to the log, never to the status lines.
            mirrorLog().debug("status " + text);
        });
        if (managed_) installManagedStop(watch);
        if (preview) return;
        try {
            server_->start();
        } catch (const std::exception& error) {
            mirrorRecord("failed stage=listener");
            mirrorLog().error(std::string("Listener failed: ") + error.what());
        }
    }

private:
    void installManagedStop(process::ProcessWatch& watch) {
        std::weak_ptr<MirrorServer> weak = server_;
        watch.handle(SIGUSR1, [weak] {
            if (auto server = weak.lock()) server->requestGracefulStop();
        });
        mirrorRecord("stop-control-ready version=1");
        const int parent = ::getppid();
        if (parent > 1 && !watch.watchParent(parent, [this] { parentExited(); }) && ::getppid() != parent) {
            // Gone before the watch existed: the same ending.
            main_.async([this] { parentExited(); });
        }
        if (environmentIs("CORVANE_MIC_ONLY", "1")) {
            for (int signal : {SIGTERM, SIGINT}) {
                watch.handle(signal, [weak] {
                    if (auto server = weak.lock()) server->closeMic();
                    std::fflush(nullptr);
                    ::_exit(0);
                });
            }
        }
    }

    void parentExited() {
        mirrorRecord("parent-exited version=1");
        if (server_) server_->requestGracefulStop();
        // Three seconds for the stop to reach the phone, then the helper ends on its own.
        exitLater_ = main_.after(3.0, [this] {
            if (server_) server_->closeMic();
            std::fflush(nullptr);
            ::_exit(0);
        });
    }

    bool managed_;
    std::optional<PairingSecret> pairingSecret_;
    Deadline exitLater_;
    MainQueue& main_;
    std::shared_ptr<MirrorServer> server_;
};

[[noreturn]] void windowOnly(const char* option) {
    std::fprintf(stderr, "CorvaneMirror: %s needs the mirror window, which this build does not include\n", option);
    std::fflush(stderr);
    ::_exit(64);
}

}  // namespace

int mirrorMain(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv, argv + argc);
    auto has = [&](std::string_view option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    // An option that takes a folder counts only when an argument follows it.
    auto folderAfter = [&](std::string_view option) -> std::optional<std::string> {
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
            if (arguments[i] == option) return arguments[i + 1];
        return std::nullopt;
    };

    if (has("--metrics-self-test")) return runMediaCheck(MediaCheck::metrics);
    if (has("--audio-self-test")) return runMediaCheck(MediaCheck::audio);
    if (folderAfter("--chrome-export")) windowOnly("--chrome-export");
    if (has("--title-self-test")) windowOnly("--title-self-test");
    if (has("--keyboard-self-test")) {
        mirrorKeyboardSelfTest();
        return 0;
    }
    if (has("--chrome-self-test")) windowOnly("--chrome-self-test");
    if (folderAfter("--ui-review")) windowOnly("--ui-review");
    if (has("--window-lifetime-self-test")) windowOnly("--window-lifetime-self-test");
    if (has("--liveness-self-test")) {
        mirrorLivenessSelfTest();
        return 0;
    }
    if (has("--port-self-test")) {
        mirrorPortSelfTest();
        return 0;
    }
    if (has("--route-self-test")) {
        mirrorRouteSelfTest();
        return 0;
    }
    if (has("--secret-self-test")) {
        mirrorSecretSelfTest();
        return 0;
    }
    if (has("--stream-self-test")) return runMediaCheck(MediaCheck::stream);
    if (has("--geometry-self-test")) windowOnly("--geometry-self-test");

    // Normal start. Signals are routed before any thread exists, so none of them can take one.
    MainQueue& main = MainQueue::shared();
    process::ProcessWatch watch(main);
    // The sound output lives on a Qt thread of its own, which needs the application object.
    QCoreApplication qt(argc, argv);
    Deadline alive = mirrorStartAliveLine(main, [] { return false; });

    const bool managed = has("--secret-stdin");
    std::optional<PairingSecret> secret;
    if (managed) {
        try {
            secret.emplace(readMirrorSecret(STDIN_FILENO));
        } catch (const MirrorSecretInputError&) {
            static const char message[] = "Mirror requires exactly 32 secret bytes on stdin followed by EOF within 10 seconds.\n";
            [[maybe_unused]] auto wrote = ::write(STDERR_FILENO, message, sizeof message - 1);
            mirrorRecord("failed stage=secret-input");
            std::fflush(nullptr);
            ::_exit(2);
        }
    }
    const bool windowless = managed && (environmentIs("CORVANE_AUDIO_ONLY", "1") || environmentIs("CORVANE_MIC_ONLY", "1"));
    const bool preview = !windowless && (has("--ui-preview") || environmentIs("CORVANE_UI_PREVIEW", "1"));

    MirrorApp app(managed, std::move(secret), main);
    main.async([&] { app.launch(watch, preview); });
    main.run();
    return 0;
}

}  // namespace tandril::mirror
