#include "app/settings/PairingWindow.h"

#include <QShortcut>
#include "app/settings/SettingsBlocks.h"

#include <QEvent>
#include <QLabel>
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
    PairingCloseWatch(PairingSource source, QObject* parent) : QObject(parent), source_(source) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            AppDiagnostics::record("pairing", "window_closed");
            if (auto* controller = source_.controller()) controller->cancel();
            if (openWindow() == watched) openWindow() = nullptr;
            if (auto* window = qobject_cast<QWidget*>(watched)) window->deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    PairingSource source_;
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
    auto* window = makePairingWindow(source);
    window->installEventFilter(new PairingCloseWatch(source, window));
    window->fitToContent();
    centreOnPointerScreen(*window);
    openWindow() = window;
    front(*window);
}

}  // namespace tandril
