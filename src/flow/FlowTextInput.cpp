#include "flow/FlowTextInput.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <csignal>
#include <unistd.h>

namespace tandril::flow {

class FlowTextInput::Panel : public QWidget {
public:
    explicit Panel(std::function<void()> closing)
        : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
          closing_(std::move(closing)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        // The panel stays the current one until typing ends; closing only tells the owner.
        event->ignore();
        if (closing_) closing_();
    }

private:
    std::function<void()> closing_;
};

FlowTextInput::FlowTextInput() : view_(new FlowTextView) {
    view_->resize(320, 68);
}

FlowTextInput::~FlowTextInput() {
    *alive_ = false;
    view_->sizeChanged = nullptr;
    // The view belongs to the panel it sits in, else to this object.
    if (!view_->parentWidget()) delete view_;
    current_.reset();
    reusablePanel_.reset();
}

QWidget* FlowTextInput::panel() const { return current_.get(); }

bool FlowTextInput::begin(std::optional<QPointF> at, std::optional<QRect> display, const std::string& edge) {
    if (ownsFocus_) return true;
    previous_ = frontWindow ? frontWindow() : std::nullopt;
    ownsFocus_ = true;
    if (reusablePanel_) {
        current_ = std::move(reusablePanel_);
    } else {
        std::weak_ptr<bool> alive = alive_;
        current_ = std::make_unique<Panel>([this, alive] {
            if (alive.lock() && cancelled) cancelled();
        });
    }
    Panel& panel = *current_;
    panel.setWindowTitle("Android Input");
    if (view_->parentWidget() != &panel) {
        view_->setParent(&panel);
        panel.layout()->addWidget(view_);
    }
    panel.resize(view_->preferredSize());
    // Shown first, placed after: its frame has its final size only once it is shown.
    panel.show();

    QScreen* screen = nullptr;
    if (display) {
        for (QScreen* candidate : QGuiApplication::screens())
            if (candidate->geometry().contains(display->center())) {
                screen = candidate;
                break;
            }
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect visible = screen->availableGeometry();
        usableFrame_ = visible.adjusted(16, 16, -16, -16);
        const QRect frame = panel.frameGeometry();
        const QPointF anchor = at ? *at : QPointF(visible.center());
        QPoint origin(static_cast<int>(anchor.x() - frame.width() / 2.0),
                      static_cast<int>(anchor.y() - frame.height() / 2.0));
        // Beside the edge behind which the device sits (y grows downward).
        if (edge == "left") origin.setX(visible.left() + 24);
        else if (edge == "right") origin.setX(visible.left() + visible.width() - frame.width() - 24);
        else if (edge == "top") origin.setY(visible.top() + 24);
        else if (edge == "bottom") origin.setY(visible.top() + visible.height() - frame.height() - 24);
        panel.move(origin);
    }
    clamp();
    std::weak_ptr<bool> alive = alive_;
    view_->sizeChanged = [this, alive](int width, int height) {
        if (!alive.lock() || !current_) return;
        current_->resize(width, height);
        clamp();
    };
    view_->systemShortcuts = FlowSystemShortcut::current();
    view_->ready = true;
    // The desktop's input method offers no list of sources to pick from here; the configured one is
    // left to the input method's own settings.
    panel.raise();
    takeKeyboard();
    return true;
}

void FlowTextInput::takeKeyboard() {
    if (!current_) return;
    current_->activateWindow();
    view_->setFocus(Qt::OtherFocusReason);
    view_->grabKeyboard();
    // The server's answer to the grab: refused while another client holds the keyboard or before
    // the window is shown.
    QWindow* window = current_->windowHandle();
    keyboardHeld_ = window && window->setKeyboardGrabEnabled(true);
}

void FlowTextInput::maintain() {
    if (ownsFocus_ && current_ && !keyboardHeld_) takeKeyboard();
}

void FlowTextInput::clamp() {
    if (!current_ || !usableFrame_) return;
    const QRect frame = current_->frameGeometry();
    const QRect& usable = *usableFrame_;
    // The lower bound first: a panel larger than the usable frame ends flush with its far sides.
    const int x = std::min(std::max(frame.left(), usable.left()), usable.left() + usable.width() - frame.width());
    const int y = std::min(std::max(frame.top(), usable.top()), usable.top() + usable.height() - frame.height());
    current_->move(x, y);
}

void FlowTextInput::refocus() {
    if (!ownsFocus_ || !current_) return;
    current_->raise();
    takeKeyboard();
}

void FlowTextInput::end(bool restorePrevious, const std::optional<std::string>&) {
    if (!ownsFocus_) {
        view_->ready = false;
        view_->cancelComposition();
        return;
    }
    const bool giveBack = restorePrevious && isFocused();
    ownsFocus_ = false;
    view_->ready = false;
    view_->sizeChanged = nullptr;
    view_->cancelComposition();
    if (QWidget::keyboardGrabber() == view_) view_->releaseKeyboard();
    if (current_ && current_->windowHandle()) current_->windowHandle()->setKeyboardGrabEnabled(false);
    keyboardHeld_ = false;
    if (current_) current_->hide();
    reusablePanel_ = std::move(current_);
    if (giveBack && previous_ && previous_->second != ::getpid() && (previous_->second <= 0 || ::kill(previous_->second, 0) == 0) && activate)
        activate(previous_->first, previous_->second);
    previous_.reset();
}

bool FlowTextInput::isFocused() const {
    if (!ownsFocus_ || !current_) return false;
    const bool key = current_->isActiveWindow() || keyboardHeld_;
    return key && current_->focusWidget() == view_;
}

FlowInputDiagnostic FlowTextInput::focusDiagnostic() const {
    const bool key = current_ && (current_->isActiveWindow() || keyboardHeld_);
    return FlowInputDiagnostic::focus(ownsFocus_, QApplication::activeWindow() != nullptr, key,
                                      current_ && current_->focusWidget() == view_);
}

}  // namespace tandril::flow
