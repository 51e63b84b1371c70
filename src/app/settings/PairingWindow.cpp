#include "app/settings/PairingWindow.h"

#include "app/settings/SettingsBlocks.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/settings/LocalPairingView.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

namespace {

QPointer<GlassPanelWindow>& openWindow() {
    static QPointer<GlassPanelWindow> window;
    return window;
}

// Withdraws the pairing and forgets the window when it closes, whatever it showed.
class PairingCloseWatch : public QObject {
public:
    // `before` is the app's window that had the keyboard when this one opened: it has it again
    // once this one closes.
    PairingCloseWatch(PairingSource source, QWidget* before, QObject* parent)
        : QObject(parent), source_(source), before_(before) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            AppDiagnostics::record("pairing", "window_closed");
            if (auto* controller = source_.controller()) controller->cancel();
            if (openWindow() == watched) openWindow() = nullptr;
            if (auto* window = qobject_cast<QWidget*>(watched)) window->deleteLater();
            if (QPointer<QWidget> before = before_; before && before != watched) {
                QTimer::singleShot(0, before, [before] {
                    if (before && before->isVisible() && !before->isMinimized()) bringForward(*before);
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    PairingSource source_;
    QPointer<QWidget> before_;
};

void front(QWidget& window) { bringForward(window); }

}  // namespace

PairingSettingsContent::PairingSettingsContent(PairingSource source, QWidget* parent)
    : QWidget(parent), source_(source), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    if (source_.pairing) pairingWatch_ = source_.pairing->observe([this](const auto&) { rebuild(); });
    if (source_.pairingError) errorWatch_ = source_.pairingError->observe([this](const auto&) { rebuild(); });
    rebuild();
}

void PairingSettingsContent::rebuild() {
    auto* controller = source_.controller();
    // The pairing view follows its controller itself; only a change of form rebuilds.
    if (built_ && controller && controller == shown_) return;
    built_ = true;
    shown_ = controller;
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window()->focusWidget();
    const bool focusGoes = body_ && focus && body_->isAncestorOf(focus);
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    view_ = nullptr;
    message_ = nullptr;
    if (controller) {
        view_ = new LocalPairingView(*controller);
        body_ = view_;
    } else {
        body_ = new QWidget;
        auto* stack = new QVBoxLayout(body_);
        stack->setContentsMargins(int(lumo::LumoSpace::space24), int(lumo::LumoSpace::space4),
                                  int(lumo::LumoSpace::space24), 22);
        stack->setSpacing(int(lumo::LumoSpace::space12));
        const auto env = lumo::LumoEnvironment::of(this);
        stack->addWidget(settingsText(QStringLiteral("Pair Android"), lumo::LumoType::panelTitle(), env.theme.ink()));
        const auto error = source_.pairingError ? source_.pairingError->get() : std::nullopt;
        message_ = settingsText(error ? QString::fromStdString(*error) : QString::fromUtf8(unavailable),
                        lumo::LumoType::secondary(), env.theme.ink2());
        stack->addWidget(message_);
    }
    layout_->addWidget(body_);
    updateGeometry();
    if (focusGoes) takeKeyboard(Qt::TabFocusReason);
}

void PairingSettingsContent::takeKeyboard(Qt::FocusReason reason) {
    if (view_) view_->takeKeyboard(reason);
    else setFocus(reason);
}

GlassPanelWindow* PairingWindows::makePairingWindow(PairingSource source) {
    auto* content = new PairingSettingsContent(source);
    auto* window = makeGlassPanelWindow(QObject::tr("Pair Android"), width, content);
    // Return reaches the pairing view wherever the window's focus lies (on its glass, nowhere),
    // and the view approves a waiting device with it.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, content, [content] {
            if (auto* view = content->pairingView()) view->approveIfWaiting();
        });
    }
    return window;
}

GlassPanelWindow* PairingWindows::pairingWindow() {
    return openWindow().data();
}

void PairingWindows::showPairing(PairingSource source, bool beginInvitation) {
    if (auto* controller = source.controller(); beginInvitation && controller) {
        if (!controller->qrPayload->has_value() && !controller->candidateFingerprint->has_value()) controller->begin();
    }
    if (auto* window = openWindow().data()) {
        front(*window);
        return;
    }
    QWidget* before = QApplication::activeWindow();
    auto* window = makePairingWindow(source);
    window->installEventFilter(new PairingCloseWatch(source, before, window));
    window->fitToContent();
    centreOnPointerScreen(*window);
    openWindow() = window;
    front(*window);
    // The keyboard waits on the window's first control for when the window manager activates it.
    static_cast<PairingSettingsContent*>(window->content())->takeKeyboard(Qt::OtherFocusReason);
}

}  // namespace tandril
