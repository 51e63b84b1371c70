// The Tandril app: probes, migrations and the instance lock before the event loop, then the launch
// sequence (diagnostic launch line, central model, status item and panel, open at login).
#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QPixmap>
#include <QDesktopServices>
#include <QAbstractButton>
#include <QPushButton>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QUrl>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/common/DescriptorLimit.h"
#include "platform/common/LoginSessions.h"
#include "app/files-window/ManagedFilesWindow.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "app/files/ManagedFilesSession.h"
#include "app/onboarding/MacOnboarding.h"
#include "app/alert-panel/AlertPanelWindow.h"
#include "app/alert-panel/AlertSound.h"
#include "app/arrangement/WindowsFollowMainScreen.h"
#include "app/camera/receive/CameraFrameOutput.h"
#include "app/camera/receive/CameraProbes.h"
#include "app/mic/VirtualMicrophoneStarter.h"
#include "platform/focus/AppNotificationSwitches.h"
#include "platform/focus/DoNotDisturbWatch.h"
#include "platform/input/MutterTypingKeys.h"
#include "platform/pipewire/PipeWireLink.h"
#include "app/camera/area/PipeWireCameraSystem.h"
#include "app/camera/setup/CameraExtensionHost.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/main/launch/IdentityMigration.h"
#include "app/main/launch/LoginItemController.h"
#include "app/main/launch/MenuBarInstance.h"
#include "app/main/launch/MenuBarReopen.h"
#include "app/main/launch/SettingsMigration.h"
#include "app/main/windows/AppWindows.h"
#include "app/main/windows/ApplicationActivity.h"
#include "app/updates/UpdateCenter.h"
#include "app/style/PellionGlyph.h"
#include "platform/login-item/LauncherEntry.h"
#include "app/messages-window/MessagesWindow.h"
#include "app/style/GlassWindows.h"
#include "app/style/HouseDialogs.h"
#include "app/model/BridgeModel.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/pointer-side/PointerSideWatch.h"
#include "app/account-route/AccountRoute.h"
#include "app/cards/Cards.h"
#include "app/sleep-wake/SleepWake.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/device-files/DeviceFiles.h"
#include "app/views/DesktopLimits.h"
#include "app/views/StatusPanelController.h"
#include "app/views/StatusPanelTrace.h"
#include "control-link/ControlRuntime.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/SerialQueue.h"
#include "app/style/DialogFolder.h"
#include "platform/dispatch/qt/QtMainQueue.h"
#include "platform/notify/DBusNotificationCenter.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/Paths.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/display/DesktopSession.h"
#include "platform/display/MutterVirtualMonitor.h"
#include "platform/sleep/DisplaySleepWatch.h"
#include "platform/sleep/LoginSessionLookup.h"
#include "platform/sleep/SessionLockWatch.h"
#include "platform/sleep/SleepWatch.h"

#ifndef TANDRIL_VERSION
#define TANDRIL_VERSION "dev"
#endif

using namespace tandril;

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(signalPipe[1], &byte, 1);
}

bool has(const std::vector<std::string>& arguments, const char* argument) {
    for (const auto& a : arguments) {
        if (a == argument) return true;
    }
    return false;
}

// The operating system as /etc/os-release names it ("debian-12"), else the kernel release.
std::string systemVersion() {
    std::ifstream in("/etc/os-release");
    std::string line, id, version;
    while (std::getline(in, line)) {
        const auto value = [&](const char* key) {
            std::string v = line.substr(std::string(key).size());
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        };
        if (line.rfind("ID=", 0) == 0) id = value("ID=");
        if (line.rfind("VERSION_ID=", 0) == 0) version = value("VERSION_ID=");
    }
    if (!id.empty()) return version.empty() ? id : id + "-" + version;
    utsname name{};
    return ::uname(&name) == 0 ? std::string(name.release) : "unknown";
}

std::string executablePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

// A launch that goes no further: the sentence on standard error and in an alert of its own.
enum class LeavingAlert { warning, information };
int leaveWithAlert(int& argc, char** argv, LeavingAlert kind, const char* title, const char* detail, int status) {
    std::cerr << title << ": " << detail << std::endl;
    QApplication app(argc, argv);
    QMessageBox alert;
    alert.setIcon(kind == LeavingAlert::warning ? QMessageBox::Warning : QMessageBox::Information);
    alert.setWindowTitle(title);
    alert.setStandardButtons(QMessageBox::Ok);
    lumo::setPlainMessage(alert, detail);
    alert.exec();
    return status;
}

// The folder named is the one the lock lives in: this desktop has no folder called Application Support.
int lockFailed(int& argc, char** argv) {
    std::string folder;
    try {
        folder = MenuBarInstance::defaultDirectory().string();
    } catch (const std::exception&) {
        folder = "the app's data folder";
    }
    const std::string detail = "The app could not open its local instance lock. Check access to " + folder + " and try again.";
    return leaveWithAlert(argc, argv, LeavingAlert::warning, "Tandril could not start", detail.c_str(), 1);
}

// The app runs in another login session of this user: one user on one computer runs one app, so
// this session is told where it is instead of opening anything there.
int runsElsewhere(int& argc, char** argv) {
    AppDiagnostics::record("app", "already running in another login session: this one is told so");
    return leaveWithAlert(
        argc, argv, LeavingAlert::information, "Tandril is open in another session",
        "Tandril is already running in another login session of this account. Quit it there to use Tandril here.", 0);
}

// One files window per device session, kept for the whole run: closing only hides it, and the
// model shows the same window again.
struct FilesWindows {
    explicit FilesWindows(std::shared_ptr<UserDefaults> stored)
        : defaults(std::move(stored)), settings(std::make_shared<FilesSettings>(defaults)) {}
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<FilesSettings> settings;
    std::map<const ManagedFilesSession*, std::unique_ptr<ManagedFilesWindow>> windows;

    void show(const std::shared_ptr<ManagedFilesSession>& session, const std::string& title) {
        auto& window = windows[session.get()];
        if (!window) {
            window = std::make_unique<ManagedFilesWindow>(session, title, settings, defaults);
            // A first window opens centred; one with a frame remembered from before opens there.
            if (!defaults || !defaults->data(ManagedFilesWindow::frameName)) centreOnPointerScreen(*window);
            WindowChrome::apply(*window, {});
        }
        window->setWindowTitle(QString::fromStdString(title));
        bringForward(*window);
    }
    bool presented(const ManagedFilesSession* session) const {
        const auto it = windows.find(session);
        return it != windows.end() && it->second->isVisible();
    }
};

void wireFilesWindows(FilesWindows& files, const std::shared_ptr<BridgeModel>& model) {
    model->deviceFiles().state().showBrowser = [&files](const std::shared_ptr<ManagedFilesSession>& session, const std::string& title) {
        files.show(session, title);
    };
    std::weak_ptr<BridgeModel> weak = model;
    model->devicePermissions().state().filesWindowPresented = [&files, weak](const std::string& networkID) {
        const auto m = weak.lock();
        if (!m) return false;
        const auto& windows = m->deviceFiles().entryState().windows;
        const auto it = windows.find(networkID);
        return it != windows.end() && files.presented(it->second.session.get());
    };
}

// The floating alert panel: the model's cards go to it, its gestures come back to the model; the
// messages window opens where a card asks for the phone's conversations.
std::shared_ptr<AlertPanel> makeAlertPanel(Queue& main, const std::shared_ptr<BridgeModel>& model,
                                           std::function<void(const std::string&)> showMessages) {
    auto panel = std::make_shared<AlertPanel>(main, &AlertPanelWindow::make);
    std::weak_ptr<BridgeModel> weak = model;
    panel->onCall = [weak](const std::string& id, bool answer) {
        if (auto m = weak.lock()) m->cards().call(id, answer);
    };
    panel->onReply = [weak](const std::string& id, const std::optional<std::string>& text) {
        if (auto m = weak.lock()) m->cards().reply(id, text);
    };
    panel->onOpen = [weak](const std::string& id) {
        if (auto m = weak.lock()) m->cards().open(id);
    };
    panel->onClear = [weak](const std::string& id) {
        if (auto m = weak.lock()) m->cards().clear(id);
    };
    panel->onAction = [weak](const std::string& id, const std::string& action) -> std::optional<AlertPanel::State> {
        auto m = weak.lock();
        if (!m) return std::nullopt;
        const auto confirm = m->cards().action(id, action);
        if (!confirm) return std::nullopt;
        const QString text = QString::fromStdString(confirm->text);
        return confirm->phase == CardConfirm::Phase::done ? AlertPanel::State::done(text) : AlertPanel::State::failed(text);
    };
    AlertPanelServices services = alertPanelServices(panel);
    services.showMessages = std::move(showMessages);
    model->cards().setPanel(std::move(services));
    return panel;
}

// A change a person made that the disk refused: one box says so, however many changes meet it
// before it is closed. Shown from the GUI thread whichever thread met the failure.
void tellUnsavedSettings() {
    SettingSaves::setTeller([](const std::string& sentence) {
        QMetaObject::invokeMethod(
            qApp,
            [text = QString::fromStdString(sentence)] {
                static QPointer<QDialog> shown;
                if (shown) {
                    shown->raise();
                    return;
                }
                QDialog* box = houseQuestionDialog({QStringLiteral("Setting Not Saved"), text, QStringLiteral("OK"), QString()});
                box->setAttribute(Qt::WA_DeleteOnClose);
                shown = box;
                box->show();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace

// The virtual microphone: its listeners drive the phone microphone's demand, and the program is
// kept running while its node is missing, across the sound server's restarts.
static void followMicrophone(BridgeModel& model, pipewire::PipeWireLink& link, Queue& main) {
    auto starter = std::make_shared<VirtualMicrophoneStarter>(
        main, std::nullopt, [](const std::string& line) { AppDiagnostics::record("mic", line); });
    model.listenToMicrophone(link, [starter](bool installed, bool connected, int connections) {
        if (const auto error = starter->ensureRunning(installed, connected, connections); !error.empty())
            AppDiagnostics::record("mic", "virtual microphone not started: " + error);
    });
}

// Sleep and wake from the session manager; the display density from the screen list.
static void followSystem(QApplication& app, const std::shared_ptr<BridgeModel>& model, Queue& main) {
    model->sleepWake().followSleep(std::make_unique<SleepWatch>(dbus::Connection::open(dbus::Bus::system), main));
    model->sleepWake().followScreens(std::make_unique<DisplaySleepWatch>(dbus::Connection::open(dbus::Bus::session), main));
    model->sleepWake().followLock(
        std::make_unique<SessionLockWatch>(dbus::Connection::open(dbus::Bus::system), main, dbus::Connection::open(dbus::Bus::session)));
    model->sleepWake().setMainDisplay([]() -> std::optional<MainDisplay> {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        return MainDisplay{static_cast<double>(screen->geometry().width()), screen->physicalSize().width()};
    });
    std::weak_ptr<BridgeModel> weak = model;
    const auto changed = [weak] {
        if (auto self = weak.lock()) self->sleepWake().screenParametersChanged();
    };
    const auto watch = [&app, changed](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, &app, changed);
        QObject::connect(screen, &QScreen::physicalSizeChanged, &app, changed);
    };
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    QObject::connect(&app, &QGuiApplication::screenAdded, &app, [watch, changed](QScreen* screen) {
        watch(screen);
        changed();
    });
    QObject::connect(&app, &QGuiApplication::screenRemoved, &app, [changed](QScreen*) { changed(); });
    QObject::connect(&app, &QGuiApplication::primaryScreenChanged, &app, [changed](QScreen*) { changed(); });
    new WindowsFollowMainScreen(&app);
}

// Which login this app is of, where it runs in no session of its own: a systemd-managed GNOME
// login starts its programs in the user manager's scopes and keeps XDG_SESSION_ID out of them, so
// the login is the user's graphical session. Read once, before the threads that tell sessions
// apart (the second launch's question, the microphone's recorders, the ring's name).
static void adoptGraphicalSession() {
    const auto system = dbus::Connection::open(dbus::Bus::system);
    if (!system->connected()) return;
    if (const auto display = LoginSessionLookup::userDisplay(*system, 2)) adoptUserDisplaySession(display->id);
}

// Qt ends the app itself when the display's connection breaks (the shell or the X server gone),
// with a warning on standard error alone: the app's log keeps it too, written before Qt exits.
static QtMessageHandler qtMessages = nullptr;
static void keepDisplayLoss(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("The X11 connection broke")) || text.startsWith(QLatin1String("The Wayland connection broke"))) {
        AppDiagnostics::record("app", "the display's connection broke: " + text.toStdString());
        AppDiagnostics::flush();
    }
    if (qtMessages) qtMessages(type, context, text);
}

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Every stranger mid-handshake on a listener costs a descriptor: the rooms are sized by them.
    raiseDescriptorLimit();
    const std::vector<std::string> arguments(argv, argv + argc);

    // Probes of the virtual camera, answered from a fresh PipeWire connection.
    if (has(arguments, "--camera-present")) return CameraProbes::presentStatus();
    if (has(arguments, "--camera-viewers")) return CameraProbes::viewersStatus();

    // A save that did not reach the disk is told in the app's own log, not only on standard error.
    UserDefaults::setFailureReporter([](const std::string& why) { AppDiagnostics::record("settings", why); });
    auto store = std::make_shared<FileDefaultsStore>();
    IdentityMigration::run(identifiers::appIdentifier(), store);
    auto defaults = std::make_shared<UserDefaults>(identifiers::appIdentifier(), store);
    SettingsMigration::run(*defaults);

    // Opened again while it runs: the running instance shows its device menu, unless it runs in
    // another login session, which this one is told. Opened while it quits (a relaunch after an
    // update, or a person opening it again at once): this launch comes up once the lock is let go.
    std::unique_ptr<MenuBarInstance> instance;
    try {
        auto claim = MenuBarReopen::claim(MenuBarInstance::defaultDirectory());
        if (!claim.instance) {
            if (claim.answer == MenuBarReopen::Answer::anotherSession) return runsElsewhere(argc, argv);
            if (claim.answer == MenuBarReopen::Answer::none) {
                AppDiagnostics::record("app", "another instance neither answered nor let go of its lock: this launch ends");
                AppDiagnostics::flush();
            }
            return 0;
        }
        instance = std::move(claim.instance);
    } catch (const std::exception&) {
        return lockFailed(argc, argv);
    }
    // The reopen socket is made with the lock, before anything slow: a launch that finds the lock
    // held always finds someone listening, and waits in the socket's queue while this one starts.
    std::unique_ptr<MenuBarReopenListener> reopen;
    try {
        reopen = std::make_unique<MenuBarReopenListener>(MenuBarInstance::defaultDirectory());
    } catch (const std::exception& error) {
        AppDiagnostics::record("app", std::string("a later launch cannot reach this one: ") + error.what());
    }

    adoptGraphicalSession();
    // Keys a helper of a login that was killed borrowed stay in the desktop's keyboard settings
    // until taken out: never into the next login.
    input::MutterTypingKeys::clearLeftOvers();

    display::preferXWaylandWindows();
    qtMessages = qInstallMessageHandler(keepDisplayLoss);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Tandril");
    keepToolkitSettingsPrivate();
    // The desktop matches the app's windows to its launcher entry by this name.
    QGuiApplication::setDesktopFileName(QString::fromStdString(identifiers::appIdentifier()));
    const QImage appIcon = PellionGlyph::appIcon();
    DesktopLimits::pointerCaptureMissing = display::currentDesktopSession() == display::DesktopSession::wayland;
    DesktopLimits::clipboardNeedsFocus = QGuiApplication::platformName() == QLatin1String("wayland");
    // On Wayland the desktop is shown through the compositor's remote-desktop session, which GNOME's offers.
    DesktopLimits::remoteDesktopMissing = DesktopLimits::pointerCaptureMissing && !display::MutterVirtualMonitor::offered();
    if (DesktopLimits::pointerCaptureMissing) AppDiagnostics::record("app", "wayland session: Duzu unavailable");
    if (DesktopLimits::remoteDesktopMissing) AppDiagnostics::record("app", "wayland session without a remote desktop: Remote Mac unavailable");
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(appIcon)));
    tellUnsavedSettings();

    // SIGTERM and SIGINT end the event loop, so the quit sequence says goodbye to the phones.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        QSocketNotifier* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char byte;
            while (::read(signalPipe[0], &byte, 1) > 0) {
            }
            QCoreApplication::quit();
        });
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }

    QtMainQueue main("main");
    SerialQueue controlTimers(identifiers::developer(".corvane.control-timers"));
    ControlRuntime runtime(systemClock(), controlTimers, main);

    const bool login = LoginItemPolicy::isLoginLaunch(arguments);
    AppDiagnostics::record("app", std::string("launched version=") + TANDRIL_VERSION + " macOS=" + systemVersion() +
                                      " login=" + (login ? "1" : "0"));
    // Set once, before any camera session starts; the receive threads only read it.
    CameraReceiverLog::record() = [](const std::string& line) { AppDiagnostics::record("camera", line); };

    // A card goes to the desktop silent; the app plays its sound when the phone asked for one.
    // GNOME's own switches for the app, where it has them, allow its notifications and sounds.
    AlertSound alertSound;
    auto notificationCenter = std::make_shared<notify::DBusNotificationCenter>(
        notify::DBusNotificationCenter::Options{std::nullopt, "Tandril", [&alertSound] { alertSound.play(); },
                                                identifiers::appIdentifier(),
                                                focus::AppNotificationSwitches::make(identifiers::appIdentifier())});
    // The presenter reads the notification permission again each time the app becomes active, and
    // each time those switches change.
    followApplicationActivity(app, notificationCenter);
    BridgeModel::Environment environment{
        main,
        runtime,
        defaults,
        notificationCenter,
        // GNOME's do-not-disturb, where the desktop has it, is the Focus the cards' sounds obey.
        focus::DoNotDisturbWatch::make(),
        {},
        ControlServer::defaultPreferredPort,
        true,
        {}};
    // The account reads its settings from the bundle's resources and signs in through the
    // desktop's browser; without the settings it stays off.
    if (const auto exe = executablePath(); !exe.empty())
        environment.account.resources = std::filesystem::path(exe).parent_path().parent_path() / "Resources";
    environment.discoverCables = true;
    environment.account.openBrowser = [](const std::string& url) {
        const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
        return address.isValid() && QDesktopServices::openUrl(address);
    };
    // The app's link to its sound server, made again whenever the server comes back; it outlives
    // the model, whose listeners use it. It connects once the model listens, on a thread of its own,
    // so phones can reach the app while PipeWire's loop and modules start.
    std::unique_ptr<pipewire::PipeWireLink> pipeWire;
    auto model = BridgeModel::create(std::move(environment));
    if (DesktopLimits::remoteDesktopMissing) model->orchestration().remoteDesktopMissing = DesktopLimits::remoteDesktopText;
    // A cable's Duzu session learns from this computer's clicks that the pointer came back.
    model->peerCompatibility().state().watchPointer = PointerSideWatch::hook(main);
    pipeWire = std::make_unique<pipewire::PipeWireLink>("Tandril");
    // The phone camera's setup: the virtual camera on PipeWire, the camera program carried in the
    // app tree, its questions asked in a dialog, and the app's own quit for a relaunch.
    model->startCameraSetup(
        std::make_shared<PipeWireCameraSystem>(), std::make_shared<LinuxCameraExtensionHost>(),
        [](const CameraExtensionInstaller::Alert& alert) {
            return askInHouseDialog({QString::fromStdString(alert.message), QString::fromStdString(alert.informative),
                                     QString::fromStdString(alert.firstButton), QString::fromStdString(alert.secondButton)});
        },
        [] { QCoreApplication::quit(); });
    // The messages window, made on the first request to open it and kept for the run.
    auto messagesWindow = std::make_shared<MessagesWindowController>(model->messages());
    auto alertPanel = makeAlertPanel(main, model, [weak = std::weak_ptr(messagesWindow)](const std::string& title) {
        if (auto window = weak.lock()) window->show(title);
    });
    FilesWindows filesWindows(defaults);
    wireFilesWindows(filesWindows, model);
    model->accountRoute().startAccount();
    followSystem(app, model, main);
    followMicrophone(*model, *pipeWire, main);
    StatusPanelTrace::record(StatusPanelTrace::Event::modelReady);
    // The pairing and settings windows, opened from the device menu.
    auto windows = std::make_unique<AppWindows>(model);
    windows->setDefaults(defaults);
    auto controller = std::make_unique<StatusPanelController>(model, windows->menuWindows());
    // The cards and the device menu share the screen's top right corner: the cards give way.
    AlertPanelWindow::keepClearOf(controller->panel());
    StatusPanelTrace::record(StatusPanelTrace::Event::controllerReady);
    // Later launches are heard from here on: those that came while this one started waited in the
    // socket's queue and are answered now that the menu can be shown.
    QSocketNotifier* reopenNotifier = nullptr;
    if (reopen) {
        auto* notifier = reopenNotifier = new QSocketNotifier(reopen->descriptor(), QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&reopen, &controller] {
            for (int taken = reopen->takeRequests(); taken > 0; --taken) {
                const auto windows = QApplication::topLevelWidgets();
                const bool visible = std::any_of(windows.begin(), windows.end(), [](const QWidget* w) { return w->isVisible(); });
                StatusPanelTrace::record(visible ? StatusPanelTrace::Event::reopenVisibleWindows
                                                 : StatusPanelTrace::Event::reopenNoVisibleWindows);
                if (!controller) {
                    StatusPanelTrace::record(StatusPanelTrace::Event::reopenNoController);
                    continue;
                }
                controller->show();
            }
        });
    }

    LoginItemController loginItem(std::make_shared<XdgAutostartLoginItem>(executablePath(), identifiers::appIdentifier()),
                                  defaults);
    loginItem.applyDefaultIfNeeded(executablePath(), paths::home().string());
    // The app in the desktop's application list: opening it from there again shows the device menu.
    if (const auto exe = executablePath(); !exe.empty()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        appIcon.save(&buffer, "PNG");
        const auto failed = XdgLauncherEntry(exe, identifiers::appIdentifier())
                                .install(ByteView(reinterpret_cast<const std::uint8_t*>(png.constData()), std::size_t(png.size())));
        if (!failed.empty()) AppDiagnostics::record("app", "launcher entry not written: " + failed);
    }
    windows->setLoginItem(&loginItem);
    // The update centre starts with the app; Software Update shows it.
    windows->startUpdates(main, defaults, notificationCenter, AppWindows::runningTree());
    windows->startReports(main);
    // The General page's "Set Up Tandril" opens the guided setup again.
    windows->setShowSetup([weak = std::weak_ptr(model)] {
        if (auto shown = weak.lock()) MacOnboarding::show(*shown);
    });
    // Setup's "Change what's allowed" opens the settings window's permissions page.
    model->devicePermissions().macSetup().setShowPermissions([w = windows.get()] { w->showPermission(std::string(), std::nullopt); });
    // A card whose notification the phone cannot open shows that device's notification settings.
    model->setShowNotificationSettings([w = windows.get()](const std::optional<std::string>& deviceID) {
        w->showNotificationSettings(deviceID);
    });
    // The last step of a launch that is not a launch at login: with no device known at all the
    // pairing window opens with a fresh invitation.
    if (!login) MacOnboarding::showIfNeeded(*model);

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&model, &windows, &reopen, &reopenNotifier] {
        // A launch from here on finds no one to answer it and waits for the lock instead.
        delete reopenNotifier;
        reopenNotifier = nullptr;
        reopen.reset();
        // A ready update installs before the phones are told goodbye, so they hear of an update.
        if (auto* updates = windows->updates()) updates->quitting();
        model->quit();
        model->accountRoute().shutdownAccount();
    });
    const int status = app.exec();

    AppDiagnostics::record("app", "quit");
    MacOnboarding::discard();  // it observes the model: gone before it
    model->devicePermissions().macSetup().setShowPermissions({});
    model->setShowNotificationSettings({});
    reopen.reset();
    controller.reset();
    windows.reset();
    alertPanel.reset();
    filesWindows.windows.clear();
    messagesWindow.reset();  // its views observe the model: gone first
    model.reset();
    // Work the model queued while quitting needs the queue it was given.
    main.drain();
    AppDiagnostics::flush();
    return status;
}
