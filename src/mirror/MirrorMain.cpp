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
#include "mirror/MirrorMainMic.h"
#include "mirror/MirrorMediaBinding.h"
#include "mirror/MirrorServer.h"
#include "mirror/MirrorStartInputs.h"
#include "mirror/MirrorStatusLine.h"
#include "mirror/MirrorReview.h"
#include "mirror/MirrorWindowChecks.h"
#include "mirror/media/MirrorMediaConsumers.h"
#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorStatusPill.h"
#include "mirror/window/MirrorView.h"
#include "mirror/window/MirrorWindow.h"
#include "mirror/window/MirrorWindowRules.h"
#include "mirror/window/SplitPaneWindow.h"
#include "mirror/window/MirrorPairingCard.h"
#include "platform/common/DescriptorLimit.h"
#include "platform/display/DesktopSession.h"
#include "platform/pasteboard/SystemPasteboard.h"
#include "mirror/input/MirrorSplitLayout.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/qt/QtMainQueue.h"
#include "platform/process/ProcessWatch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLatin1String>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <chrono>

namespace tandril::mirror {

namespace {

bool environmentIs(const char* name, const char* value) {
    const char* actual = std::getenv(name);
    return actual && std::string_view(actual) == value;
}

// The pieces the main window shows: the picture with its input, and the chrome above it.
class MirrorRootView final : public QWidget {
public:
    MirrorRootView() { resize(400, 820); }
    MirrorView* mirror = nullptr;
    MirrorChromeView* chrome = nullptr;
    MirrorPairingCard* card = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override {
        if (mirror) mirror->setGeometry(rect());
        if (chrome) chrome->setGeometry(rect());
        if (card) card->place(size());
        QWidget::resizeEvent(event);
    }
};

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// One mirror session: the server, and in a windowed launch the window with its view and chrome.
class MirrorApp {
public:
    MirrorApp(bool managed, std::optional<PairingSecret> secret, Queue& main)
        : managed_(managed), pairingSecret_(std::move(secret)), main_(main) {}

    // The managed launch without a window (the phone's sound or microphone only).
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
        if (setup.micOnly) setup.mic = makeMirrorMicFeed();
        server_ = MirrorServer::make(*pairingSecret_, std::move(setup), nullptr, nullptr, [](const std::string& text) {
            // Status texts are for a window; without one they go to the log, never to the status lines.
            mirrorLog().debug("status " + text);
        });
        if (managed_) installManagedStop(watch);
        if (preview) return;
        startServer();
    }

    // The windowed launch: the main window shows the picture and takes input.
    void launchWindowed(process::ProcessWatch& watch, bool preview) {
        defaults_ = std::make_shared<UserDefaults>(identifiers::appIdentifier() + ".mirror",
                                                   std::make_shared<FileDefaultsStore>());
        root_ = new MirrorRootView();
        auto layer = std::make_shared<MirrorVideoLayer>(main_);
        root_->mirror = new MirrorView(layer, root_);
        root_->mirror->setGeometry(root_->rect());
        root_->chrome = new MirrorChromeView(root_->rect(), false, defaults_, root_);
        root_->chrome->setBelow(root_->mirror);
        root_->chrome->onAction = [this](MirrorChromeView::Action action) { chromeAction(action); };
        updateSplitButton();

        if (!pairingSecret_) {
            try {
                pairingSecret_.emplace(PairingSecret::random());
            } catch (const std::exception&) {
                root_->chrome->setStatus(std::string("Couldn\u2019t start Mirror"));
                return;
            }
        }

        if (!managed_) makePairingCard();

        window_ = makeMirrorWindow(root_->rect());
        wireWindowCommands(*window_);
        window_->shouldClose = [this](MirrorWindow& window) { return windowShouldClose(window); };
        window_->onClosed = [](MirrorWindow&) { QApplication::quit(); };
        window_->onMiniaturize = [this](bool minimised) { miniaturised(minimised); };
        window_->onHover = [this](bool hovering) { root_->chrome->setHovering(hovering); };
        window_->setWindowTitle(QString::fromStdString(mirrorWindowTitle(managed_, environmentValue("CORVANE_DEVICE_LABEL"))));
        window_->setMinimumSize(220, 220);
        window_->setContentView(root_);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window_->geometry();
            frame.moveCenter(screen->availableGeometry().center());
            window_->setGeometry(frame);
        }
        window_->show();
        window_->raise();
        window_->activateWindow();
        root_->mirror->setFocus(Qt::OtherFocusReason);

        auto setup = MirrorServer::Setup::fromProcess(main_, managed_);
        setup.defaults = defaults_;
        bindMedia(setup, layer);
        if (setup.micOnly) setup.mic = makeMirrorMicFeed();
        display_ = std::dynamic_pointer_cast<MirrorDisplayConsumer>(setup.decoder);
        if (display_) display_->display().onFrame = [this](std::int64_t count) { frameShown(count); };
        soundMuted_ = defaults_->boolValue("PellionMirrorAudioMuted").value_or(false);
        server_ = MirrorServer::make(
            *pairingSecret_, std::move(setup), [this](int width, int height) { dimensions(width, height); },
            [this](const MirrorInputPresentation& presentation) {
                currentInput_ = presentation;
                root_->mirror->updateInput(presentation);
                root_->chrome->setInput(presentation);
                for (auto* list : {&splitPanes_, &hiddenSplitPanes_})
                    for (auto& pane : *list) pane->updateInput(presentation);
            },
            [this](const std::string& text) {
                mirrorLog().debug("status " + text);
                root_->chrome->setStatus(mirrorStatusPill(text));
            });
        server_->onSplitLayout = [this](const MirrorSplitLayoutReport& report) {
            MirrorSplitLayout layout;
            if (!report.unknown) {
                try {
                    layout = MirrorSplitLayout::parse(report.frame);
                } catch (const MirrorSplitLayoutError&) {
                    layout = MirrorSplitLayout::unknown();  // a bad report withdraws the panes
                }
            }
            applySplitLayout(layout);
        };
        server_->onAudioAvailable = [this](bool available) {
            soundAvailable_ = available;
            root_->chrome->setSound(soundAvailable_, soundMuted_);
        };
        server_->onSoundSwitch = [this](bool muted) {
            soundMuted_ = muted;
            root_->chrome->setSound(soundAvailable_, soundMuted_);
        };
        wireInput(*root_->mirror);
        if (managed_) installManagedStop(watch);
        if (preview) {
            root_->chrome->setStatus(std::string("Preview"));
            return;
        }
        root_->chrome->setStatus(std::string("Waiting for Android"));
        startServer();
    }

    // Whether the main window is on screen (the display stays awake for it).
    bool windowOnScreen() const {
        if (window_ && window_->isVisible() && !window_->isMinimized()) return true;
        for (const auto& pane : splitPanes_)
            if (pane->window().isVisible() && !pane->window().isMinimized()) return true;
        return false;
    }

private:
    void startServer() {
        try {
            server_->start();
        } catch (const std::exception& error) {
            mirrorRecord("failed stage=listener");
            mirrorLog().error(std::string("Listener failed: ") + error.what());
            if (root_) root_->chrome->setStatus(std::string("Couldn\u2019t start Mirror"));
        }
    }

    void wireInput(MirrorView& view) {
        std::weak_ptr<MirrorServer> weak = server_;
        view.onInput = [weak](ByteView command, std::uint64_t session) {
            auto server = weak.lock();
            return server && server->submitInput(command, session);
        };
        view.onResetInput = [weak] {
            if (auto server = weak.lock()) server->discardPendingInput();
        };
        QPointer<MirrorView> self(&view);
        view.onNote = [this, self](const QString& text) {
            if (!self) return;
            for (auto* list : {&splitPanes_, &hiddenSplitPanes_})
                for (auto& pane : *list)
                    if (&pane->mirror() == self) return pane->chrome().note(text);
            root_->chrome->note(text);
        };
    }

    // The standalone window's pairing code: the session secret in hex, which the phone needs for
    // the handshake.
    void makePairingCard() {
        QString code;
        for (std::uint8_t byte : pairingSecret_->bytes()) code += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
        root_->card = new MirrorPairingCard(code, root_);
        root_->card->place(root_->size());
        root_->card->onCopy = [this] { copyPairingCode(); };
        root_->card->raise();
    }

    void copyPairingCode() {
        if (!root_->card || !SystemPasteboard::available()) return;
        static SystemPasteboard board;
        if (!pairingCopy_) pairingCopy_ = std::make_unique<MirrorPairingCopy>(board, main_);
        pairingCopy_->copy(root_->card->code().toStdString());
        root_->chrome->setStatus(std::string("Code copied"));
        QPointer<MirrorChromeView> chrome = root_->chrome;
        QTimer::singleShot(2000, root_, [chrome] {
            if (chrome) chrome->setStatus(std::nullopt);
        });
    }

    void frameShown(std::int64_t count) {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (!countingSince_) countingSince_ = now;
        if (count < countedFrames_) {
            countedFrames_ = 0;
            countingSince_ = now;
            return;
        }
        const double elapsed = now - *countingSince_;
        if (elapsed >= 10.0) {
            char line[96];
            std::snprintf(line, sizeof line, "Mirror receiving %.1f fps, %lld frames", double(count - countedFrames_) / elapsed,
                          static_cast<long long>(count));
            mirrorLog().debug(line);
            countingSince_ = now;
            countedFrames_ = count;
        }
        if (count == 1 && root_->card) root_->card->hide();
    }

    void wireWindowCommands(MirrorWindow& window) {
        window.cycleWindows = [this] {
            std::vector<MirrorWindow*> windows;
            for (auto& pane : splitPanes_) windows.push_back(&pane->window());
            if (windows.empty() && window_) windows.push_back(window_);
            return windows;
        };
    }

    void applySplitLayout(const MirrorSplitLayout& layout) {
        if (layout == splitLayout_) return;
        splitLayout_ = layout;
        if (layout.availability == MirrorSplitAvailability::unknown) {
            if (!splitPanes_.empty()) showMainWindow();
            closeSplitPanes(nullptr);
        } else if (!layout.canSplit()) {
            showAsOneDisplay();
        } else if (!splitPanes_.empty()) {
            if (splitPanes_.size() == layout.panes.size()) {
                for (std::size_t i = 0; i < splitPanes_.size(); ++i) splitPanes_[i]->show(layout.panes[i], int(i) + 1);
            } else {
                auto reused = std::move(splitPanes_);
                splitPanes_.clear();
                openSplitPanes(std::move(reused));
            }
        }
        updateSplitButton();
    }

    void toggleSplitDisplay() {
        if (splitPanes_.empty()) {
            enterSplitDisplay();
        } else {
            showAsOneDisplay();
        }
    }

    void enterSplitDisplay() {
        if (!splitLayout_.canSplit() || !splitPanes_.empty()) return;
        auto reused = std::move(hiddenSplitPanes_);
        hiddenSplitPanes_.clear();
        openSplitPanes(std::move(reused));
        if (!splitPanes_.empty()) window_->hide();
        updateSplitButton();
    }

    void showMainWindow() {
        window_->show();
        window_->raise();
        window_->activateWindow();
    }

    void showAsOneDisplay() {
        if (splitPanes_.empty()) return;
        showMainWindow();
        hiddenSplitPanes_ = std::move(splitPanes_);
        splitPanes_.clear();
        for (auto& pane : hiddenSplitPanes_) pane->window().hide();
        updateSplitButton();
    }

    void openSplitPanes(std::vector<std::unique_ptr<SplitPaneWindow>> reused) {
        QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        const QRect main = window_->frameGeometry();
        const QRect area = screen ? screen->availableGeometry() : main;
        // The frames are computed with y growing upwards: the screen is turned over and back.
        const MirrorRectF visible{double(area.x()), -double(area.y() + area.height()), double(area.width()), double(area.height())};
        const QPointF centre = QRectF(main).center();
        const auto frames = mirrorSplitFrames(splitLayout_.panes, sourceSize_, visible, {centre.x(), -centre.y()}, 0);
        for (std::size_t i = frames.size(); i < reused.size(); ++i) retire(std::move(reused[i]));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const QRect frame = QRectF(frames[i].x, -(frames[i].y + frames[i].height), frames[i].width, frames[i].height).toRect();
            std::unique_ptr<SplitPaneWindow> pane;
            if (i < reused.size()) {
                pane = std::move(reused[i]);
            } else {
                // Every pane shows the main layer's picture: one decode, one picture, cropped by each view.
                pane = std::make_unique<SplitPaneWindow>(frame, sourceSize_, root_->mirror->video(), defaults_,
                                                         [this] { showAsOneDisplay(); });
            }
            wireWindowCommands(pane->window());
            pane->mirror().setSourceSize(sourceSize_);
            pane->show(splitLayout_.panes[i], int(i) + 1);
            pane->window().setGeometry(frame);
            wireInput(pane->mirror());
            pane->updateInput(currentInput_);
            SplitPaneWindow* raw = pane.get();
            pane->onClose = [this, raw] {
                showMainWindow();
                QTimer::singleShot(0, root_, [this, raw] { closeSplitPanes(raw); updateSplitButton(); });
            };
            pane->window().show();
            pane->window().raise();
            splitPanes_.push_back(std::move(pane));
        }
        if (!splitPanes_.empty()) splitPanes_.back()->window().activateWindow();
    }

    // Closes every pane window but `spared` (which the user is closing), shown or hidden.
    void closeSplitPanes(SplitPaneWindow* spared) {
        auto all = std::move(splitPanes_);
        splitPanes_.clear();
        for (auto& pane : hiddenSplitPanes_) all.push_back(std::move(pane));
        hiddenSplitPanes_.clear();
        for (auto& pane : all) {
            if (pane.get() == spared) continue;  // its window is closing; it goes with the list
            retire(std::move(pane));
        }
    }

    void retire(std::unique_ptr<SplitPaneWindow> pane) {
        if (!pane) return;
        pane->closeProgrammatically();
    }

    void chromeAction(MirrorChromeView::Action action) {
        switch (action) {
        case MirrorChromeView::Action::split: toggleSplitDisplay(); break;
        case MirrorChromeView::Action::back: root_->mirror->navigate(MirrorInputWire::Navigation::back); break;
        case MirrorChromeView::Action::home: root_->mirror->navigate(MirrorInputWire::Navigation::home); break;
        case MirrorChromeView::Action::recents: root_->mirror->navigate(MirrorInputWire::Navigation::recents); break;
        case MirrorChromeView::Action::sound:
            soundMuted_ = !soundMuted_;
            root_->chrome->setSound(soundAvailable_, soundMuted_);
            if (server_) server_->setAudioMuted(soundMuted_, true);
            break;
        }
    }

    void updateSplitButton() {
        if (!root_ || !root_->chrome) return;
        const auto reason = splitLayout_.unavailableReason();
        root_->chrome->setSplit(!reason, reason);
    }

    void dimensions(int width, int height) {
        sourceSize_ = {double(std::max(1, width)), double(std::max(1, height))};
        root_->mirror->setSourceSize(sourceSize_);
        for (auto* list : {&splitPanes_, &hiddenSplitPanes_})
            for (auto& pane : *list) pane->mirror().setSourceSize(sourceSize_);
        window_->setContentAspectRatio(QSize(int(sourceSize_.width), int(sourceSize_.height)));
        QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect visible = screen->availableGeometry();
        if (!sizedForFirstStream_) {
            sizedForFirstStream_ = true;
            const MirrorRectF frame = mirrorInitialFrame(
                sourceSize_, {double(visible.x()), double(visible.y()), double(visible.width()), double(visible.height())}, 0);
            window_->setGeometry(QRectF(frame.x, frame.y, frame.width, frame.height).toRect());
            return;
        }
        // Later streams keep the height within the screen, take the new aspect ratio and stay on it.
        const QRect f = window_->geometry();
        double h = std::min<double>(f.height(), visible.height());
        double w = h * sourceSize_.width / std::max(sourceSize_.height, 1.0);
        w = std::min<double>(w, visible.width());
        h = w * sourceSize_.height / std::max(sourceSize_.width, 1.0);
        const double x = std::min(std::max<double>(f.left(), visible.left()), visible.x() + visible.width() - w);
        const double y = std::min(std::max<double>(f.top(), visible.top()), visible.y() + visible.height() - h);
        window_->setGeometry(QRectF(x, y, w, h).toRect());
    }

    bool windowShouldClose(MirrorWindow& window) {
        switch (closePolicy_.request(managed_, &window == window_)) {
        case MirrorWindowClosePolicy::Decision::closeLocally: return true;
        case MirrorWindowClosePolicy::Decision::requestStop: mirrorRecord("close-request version=1"); return false;
        case MirrorWindowClosePolicy::Decision::waitForStop: return false;
        }
        return false;
    }

    void miniaturised(bool minimised) {
        // Sound pauses while the window is minimised, unless the user muted it already.
        if (soundMuted_ || !server_) return;
        server_->setAudioMuted(minimised, false);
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
    Queue& main_;
    std::unique_ptr<MirrorPairingCopy> pairingCopy_;
    std::shared_ptr<MirrorServer> server_;
    std::shared_ptr<UserDefaults> defaults_;
    MirrorRootView* root_ = nullptr;  // owned by the window once it exists
    MirrorWindow* window_ = nullptr;
    MirrorWindowClosePolicy closePolicy_;
    MirrorSizeF sourceSize_{1, 1};
    bool sizedForFirstStream_ = false;
    bool soundAvailable_ = false;
    bool soundMuted_ = false;
    MirrorInputPresentation currentInput_;
    std::shared_ptr<MirrorDisplayConsumer> display_;
    MirrorSplitLayout splitLayout_;
    std::vector<std::unique_ptr<SplitPaneWindow>> splitPanes_;
    std::vector<std::unique_ptr<SplitPaneWindow>> hiddenSplitPanes_;
    std::optional<double> countingSince_;
    std::int64_t countedFrames_ = 0;
};


std::optional<PairingSecret> readManagedSecret() {
    try {
        return readMirrorSecret(STDIN_FILENO);
    } catch (const MirrorSecretInputError&) {
        static const char message[] = "Mirror requires exactly 32 secret bytes on stdin followed by EOF within 10 seconds.\n";
        [[maybe_unused]] auto wrote = ::write(STDERR_FILENO, message, sizeof message - 1);
        mirrorRecord("failed stage=secret-input");
        std::fflush(nullptr);
        ::_exit(2);
    }
}

// Qt ends a program whose display it cannot open with abort(), which the app would take for a
// crash: the helper says so and exits with a status of its own instead. Every other message goes
// on as Qt would print it.
constexpr int noDisplayStatus = 3;
QtMessageHandler qtMessages = nullptr;

void exitWithoutDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && text.contains(QLatin1String("Qt platform plugin"))) {
        if (qtMessages) qtMessages(QtWarningMsg, context, text);
        mirrorRecord("failed stage=display");
        std::fflush(nullptr);
        ::_exit(noDisplayStatus);
    }
    if (qtMessages) qtMessages(type, context, text);
}

// Without a display the window lives off screen.
void offscreenWithoutDisplay() {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// A check that needs windows: runs it on an application object of its own.
int withApplication(int argc, char** argv, void (*check)()) {
    offscreenWithoutDisplay();
    QApplication qt(argc, argv);
    check();
    return 0;
}

int runWindowed(int argc, char** argv, bool managed, bool preview) {
    // The signals the watch routes are blocked before Qt starts its threads, so none of them takes
    // one; the watch then reads them from its descriptor.
    sigset_t routed;
    sigemptyset(&routed);
    for (int signal : {SIGUSR1, SIGTERM, SIGINT}) sigaddset(&routed, signal);
    ::pthread_sigmask(SIG_BLOCK, &routed, nullptr);
    // Without a display the window lives off screen, so a session still runs; one named and not
    // reached ends the helper with its own status.
    offscreenWithoutDisplay();
    display::preferXWaylandWindows();
    qtMessages = qInstallMessageHandler(exitWithoutDisplay);
    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QtMainQueue main;
    process::ProcessWatch watch(main);
    setMirrorWindowRecorder([](std::string_view event) { mirrorRecord(event); });
    MirrorApp* shown = nullptr;
    // Until the window is built and the event loop turns, the alive lines come from a thread of
    // their own; then the main queue's take over.
    MirrorStartupAlive startup;
    Deadline alive;
    std::optional<PairingSecret> secret;
    if (managed) secret = readManagedSecret();
    MirrorApp app(managed, std::move(secret), main);
    shown = &app;
    main.async([&] {
        app.launchWindowed(watch, preview);
        main.async([&] {
            startup.stop();
            alive = mirrorStartAliveLine(main, [&shown] { return shown && shown->windowOnScreen(); });
        });
    });
    return QApplication::exec();
}

}  // namespace

int mirrorMain(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Every stranger mid-handshake on the lane costs a descriptor: the room is sized by them.
    raiseDescriptorLimit();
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
    if (const auto folder = folderAfter("--chrome-export")) {
        offscreenWithoutDisplay();
        QApplication qt(argc, argv);
        return mirrorChromeExport(*folder);
    }
    if (has("--title-self-test")) {
        mirrorTitleSelfTest();
        return 0;
    }
    if (has("--keyboard-self-test"))
        return withApplication(argc, argv, [] { mirrorKeyboardSelfTest(mirrorViewKeyboardSelfTest); });
    if (has("--chrome-self-test")) return withApplication(argc, argv, mirrorChromeSelfTest);
    if (const auto folder = folderAfter("--ui-review")) {
        offscreenWithoutDisplay();
        QApplication qt(argc, argv);
        mirrorUIReview(*folder);
        return 0;
    }
    if (has("--window-lifetime-self-test")) return withApplication(argc, argv, mirrorWindowLifetimeSelfTest);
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
    if (has("--geometry-self-test")) {
        mirrorGeometrySelfTest();
        return 0;
    }

    const bool managed = has("--secret-stdin");
    const bool windowless = managed && (environmentIs("CORVANE_AUDIO_ONLY", "1") || environmentIs("CORVANE_MIC_ONLY", "1"));
    const bool preview = !windowless && (has("--ui-preview") || environmentIs("CORVANE_UI_PREVIEW", "1"));
    if (!windowless) return runWindowed(argc, argv, managed, preview);

    // Normal start. Signals are routed before any thread exists, so none of them can take one.
    MainQueue& main = MainQueue::shared();
    process::ProcessWatch watch(main);
    // The sound output lives on a Qt thread of its own, which needs the application object.
    QCoreApplication qt(argc, argv);
    Deadline alive = mirrorStartAliveLine(main, [] { return false; });
    std::optional<PairingSecret> secret = readManagedSecret();

    MirrorApp app(managed, std::move(secret), main);
    main.async([&] { app.launch(watch, preview); });
    main.run();
    return 0;
}

}  // namespace tandril::mirror
