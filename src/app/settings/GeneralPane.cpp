#include "app/settings/GeneralPane.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/style/LumoButtonStyle.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/wallpaper/LumoAppearancePicker.h"

namespace tandril {

namespace {

lumo::LumoDesktopButton* plainButton(const char* title, std::function<void()> action) {
    auto* button = LumoButtonStyle{false}.make(QString::fromUtf8(title));
    QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
        if (action) action();
    });
    return button;
}

}  // namespace

std::optional<std::string> GeneralPane::version(const nlohmann::json& info) {
    const auto shortVersion = info.find("CFBundleShortVersionString");
    if (!info.is_object() || shortVersion == info.end() || !shortVersion->is_string()) return std::nullopt;
    std::string text = versionPrefix;
    text += shortVersion->get<std::string>();
    if (const auto build = info.find("CFBundleVersion"); build != info.end() && build->is_string()) {
        text += " (";
        text += build->get<std::string>();
        text += ")";
    }
    return text;
}

GeneralPane::GeneralPane(GeneralPageSource source, QWidget* parent) : SettingsScroll(parent), source_(std::move(source)) {
    if (source_.watch) watches_ = source_.watch([this] { rebuild(); });
    // The login item is read again whenever the app or any of its windows comes to the front.
    qApp->installEventFilter(this);
    rebuild();
    if (source_.login) source_.login->refresh();
}

void GeneralPane::revealLog() {
    if (!source_.revealLog) return;
    // The answer may come after the page has gone.
    source_.revealLog([page = QPointer<GeneralPane>(this)](bool shown) {
        if (!page) return;
        std::optional<std::string> problem;
        if (!shown) problem = logNotShown(page->source_.logPath);
        if (problem == page->logProblem_) return;
        page->logProblem_ = std::move(problem);
        if (page->logRow_)
            page->logRow_->setDetail(QString::fromStdString(page->logProblem_.value_or(logDetail)));
    });
}

bool GeneralPane::event(QEvent* event) {
    if (event->type() == QEvent::Show && source_.login) source_.login->refresh();
    return SettingsScroll::event(event);
}

bool GeneralPane::eventFilter(QObject* watched, QEvent* event) {
    const bool windowKey = event->type() == QEvent::WindowActivate && watched->isWidgetType() &&
                           static_cast<QWidget*>(watched)->isWindow();
    const bool appActive = event->type() == QEvent::ApplicationActivate;
    if ((windowKey || appActive) && source_.login) source_.login->refresh();
    return SettingsScroll::eventFilter(watched, event);
}

void GeneralPane::rebuild() {
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    accountButtons_.clear();
    loginSwitch_ = nullptr;
    loginItemsButton_ = nullptr;
    body_ = new QWidget;
    auto* stack = new QVBoxLayout(body_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(int(lumo::LumoSpace::space16));

    // Appearance and open at login.
    auto* first = new SettingsGroup(std::nullopt, std::nullopt, false);
    QWidget* picker = nullptr;
    if (source_.wallpaper) {
        picker = new lumo::LumoAppearancePicker(*source_.wallpaper);
        picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    first->addRow(new SettingsRow(std::nullopt, QString::fromUtf8(appearance), std::nullopt, {}, picker));
    const GeneralLoginRow login = source_.login ? source_.login->row() : GeneralLoginRow{};
    QWidget* loginControl = nullptr;
    if (login.openLoginItems) {
        // The title is the login-item controller's own.
        loginItemsButton_ = plainButton(login.openLoginItemsTitle.c_str(), [this] {
            if (source_.login) source_.login->openLoginItems();
        });
        loginControl = loginItemsButton_;
    } else {
        // The switch shows what the controller says; a flip asks it, and the new row moves it.
        auto shown = std::make_shared<QPointer<lumo::LumoDesktopSwitch>>();
        loginSwitch_ = new lumo::LumoDesktopSwitch(QString::fromUtf8(openAtLogin), login.on, [this, shown](bool on) {
            if (source_.login) source_.login->set(on);
            // The switch shows the controller's state, not the flip: a refused change leaves it.
            if (*shown && source_.login) (*shown)->setOn(source_.login->row().on);
        });
        *shown = loginSwitch_;
        loginSwitch_->setAccessibleName(QString::fromUtf8(openAtLogin));
        loginControl = loginSwitch_;
    }
    first->addRow(new SettingsRow(std::nullopt, QString::fromUtf8(openAtLogin),
                                  login.detail.empty() ? std::nullopt : std::optional(QString::fromStdString(login.detail)),
                                  {}, loginControl));
    stack->addWidget(first);

    auto* pairing = new SettingsGroup(QString::fromUtf8(pairingTitle), std::nullopt);
    pairButton_ = plainButton(showPairing, source_.showPairing);
    pairing->addRow(new SettingsRow(std::string("qrcode.viewfinder"), QString::fromUtf8(pairTitle),
                                    QString::fromUtf8(pairDetail), {}, pairButton_));
    // The guided setup opens again from here, as its Skip button says.
    setUp_ = nullptr;
    if (source_.showSetup) {
        setUp_ = plainButton(setUpButton, source_.showSetup);
        pairing->addRow(new SettingsRow(std::string("checkmark.shield"), QString::fromUtf8(setUpTitle), std::nullopt, {}, setUp_));
    }
    stack->addWidget(pairing);

    // Remote Mac stays off until the person turns it on here; every request of a phone is refused
    // while it is off. The switch shows what the source says after a flip, so a setting the disk
    // refused stays shown as it is. Requests come only through an account connection: in a build
    // without accounts the row says so and its switch stays off, as the account row's does.
    remoteSwitch_ = nullptr;
    if (source_.remoteEnabled && source_.setRemoteEnabled) {
        const bool asked = source_.account && source_.account->configured();
        const auto line = source_.remoteMessage ? source_.remoteMessage() : std::string();
        auto* remote = new SettingsGroup(QString::fromUtf8(remoteTitle),
                                         line.empty() ? std::nullopt : std::optional(QString::fromStdString(line)));
        auto shown = std::make_shared<QPointer<lumo::LumoDesktopSwitch>>();
        remoteSwitch_ = new lumo::LumoDesktopSwitch(QString::fromUtf8(remoteTitle), asked && source_.remoteEnabled(), [this, shown](bool on) {
            if (source_.setRemoteEnabled) source_.setRemoteEnabled(on);
            if (*shown && source_.remoteEnabled) (*shown)->setOn(source_.remoteEnabled());
        });
        *shown = remoteSwitch_;
        remoteSwitch_->setAccessibleName(QString::fromUtf8(remoteTitle));
        remoteSwitch_->setEnabled(asked);
        remote->addRow(new SettingsRow(std::string("desktopcomputer"), QString::fromUtf8(remoteTitle),
                                       QString::fromUtf8(asked ? remoteDetail : noRemoteRequests), {}, remoteSwitch_));
        stack->addWidget(remote);
    }

    // The account: the signed-in row exactly when there is an account name.
    auto* account = new SettingsGroup(QString::fromUtf8(accountGroup), QString::fromUtf8(accountFooter));
    const auto name = source_.account ? source_.account->name() : std::nullopt;
    const bool busy = source_.account && source_.account->busy();
    const bool configured = source_.account && source_.account->configured();
    QString title, detail;
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(lumo::LumoSpace::space8));
    if (name) {
        title = QString::fromStdString(*name);
        detail = QString::fromUtf8(signedIn);
        auto* out = plainButton(signOut, [this] {
            if (source_.account) source_.account->signOut();
        });
        out->setEnabled(!busy);
        accountButtons_.push_back(out);
    } else {
        title = QString::fromUtf8(notSignedIn);
        detail = QString::fromUtf8(configured ? signInDetail : noAccounts);
        if (busy) accountButtons_.push_back(plainButton(cancel, [this] {
            if (source_.account) source_.account->cancelSignIn();
        }));
        auto* in = plainButton(signIn, [this] {
            if (source_.account) source_.account->signIn();
        });
        in->setEnabled(!busy && configured);
        accountButtons_.push_back(in);
    }
    for (auto* button : accountButtons_) row->addWidget(button, 0, Qt::AlignVCenter);
    accountRow_ = new SettingsRow(std::string("person.crop.circle"), title, detail, {}, buttons);
    account->addRow(accountRow_);
    stack->addWidget(account);

    auto* diagnostics = new SettingsGroup(QString::fromUtf8(diagnosticsTitle), std::nullopt);
    revealButton_ = plainButton(showInFinder, [this] { revealLog(); });
    logRow_ = new SettingsRow(std::string("doc"), QString::fromUtf8(logTitle),
                              QString::fromStdString(logProblem_.value_or(logDetail)), {}, revealButton_);
    diagnostics->addRow(logRow_);
    if (source_.makeReportRow) {
        if (auto* report = source_.makeReportRow()) diagnostics->addRow(report);
    }
    stack->addWidget(diagnostics);

    auto* about = new SettingsGroup(QString::fromUtf8(aboutTitle), std::nullopt);
    const auto shown = source_.bundleInfo ? version(source_.bundleInfo()) : std::nullopt;
    const std::optional<QString> versionText = shown ? std::optional(QString::fromStdString(*shown)) : std::nullopt;
    versionRow_ = new SettingsRow(std::string("smartphone"), QString::fromUtf8(appName), versionText);
    about->addRow(versionRow_);
    stack->addWidget(about);

    addContent(body_);
}

}  // namespace tandril
