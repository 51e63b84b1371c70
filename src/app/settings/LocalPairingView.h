#pragma once
// The content through which the user pairs a device without an account: by a QR invitation on the
// local network, or over the cable with a fingerprint approved here. Everything it shows follows
// the pairing controller's published facts; every button is one call of the controller. Return
// approves a waiting device; no key answers for Cancel or Decline. The invitation payload is only
// drawn, never logged. Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "app/settings/LocalPairingContent.h"
#include "platform/observable/Signal.h"

class QLabel;
class QVBoxLayout;

namespace tandril {

namespace lumo {
class LumoDesktopButton;
}

// The calls the pairing views make; from a controller, or given by a test.
struct LocalPairingActions {
    std::function<void()> begin, cancel, approve, deny;
    std::function<void(bool same)> answerSameDevice;
    static LocalPairingActions of(LocalPairingController& controller);
};

// The pairing code drawn 180 × 180 without smoothing on white with an 8-point margin.
class PairingCodeView : public QWidget {
public:
    static constexpr int side = 180;
    explicit PairingCodeView(QImage code, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const QImage& code() const { return code_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage code_;
};

// Asks whether a device just paired is the one paired earlier; empty while there is no question.
class SameDeviceQuestionView : public QWidget {
public:
    SameDeviceQuestionView(LocalPairingController& controller, QWidget* parent = nullptr);
    SameDeviceQuestionView(std::function<void(bool same)> answer, QWidget* parent = nullptr);
    void present(const std::optional<LocalPairingController::SameDeviceQuestion>& question);

    QLabel* questionLabel() const { return question_; }
    lumo::LumoDesktopButton* differentButton() const { return different_; }
    lumo::LumoDesktopButton* sameButton() const { return same_; }

private:
    void build();

    std::function<void(bool)> answer_;
    QLabel* question_ = nullptr;
    lumo::LumoDesktopButton* different_ = nullptr;
    lumo::LumoDesktopButton* same_ = nullptr;
    Connection watch_;
};

class LocalPairingView : public QWidget {
public:
    // Follows the controller until the view goes; the controller must outlive it.
    explicit LocalPairingView(LocalPairingController& controller, QWidget* parent = nullptr);
    // Shows what it is given and calls the given actions.
    explicit LocalPairingView(LocalPairingActions actions, QWidget* parent = nullptr);
    ~LocalPairingView() override;

    void present(const LocalPairingFacts& facts);
    const LocalPairingContent& content() const { return content_; }

    // The parts of the current content, null where the case has none.
    QLabel* titleLabel() const { return title_; }
    lumo::LumoDesktopButton* cancelButton() const { return cancel_; }
    lumo::LumoDesktopButton* approveButton() const { return approve_; }
    // Gives the keyboard to the control a person most likely wants next: Approve, Same, Show
    // Pairing QR or Cancel, whichever the view shows first in that order (the view itself when it
    // shows none, so Return still reaches it).
    void takeKeyboard(Qt::FocusReason reason);
    lumo::LumoDesktopButton* declineButton() const { return decline_; }
    lumo::LumoDesktopButton* showCodeButton() const { return showCode_; }
    PairingCodeView* codeView() const { return code_; }
    SameDeviceQuestionView* questionView() const { return question_; }
    QLabel* bottomLabel() const { return bottom_; }
    // Every text shown, top to bottom (buttons excluded).
    QStringList texts() const;
    // What Return does: approves the device waiting for approval; false when none waits.
    bool approveIfWaiting();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild(const LocalPairingFacts& facts);
    QLabel* addNote(const QString& text);
    QLabel* addCaption(const QString& text);

    LocalPairingActions actions_;
    LocalPairingContent content_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QLabel* title_ = nullptr;
    lumo::LumoDesktopButton* cancel_ = nullptr;
    lumo::LumoDesktopButton* approve_ = nullptr;
    lumo::LumoDesktopButton* decline_ = nullptr;
    lumo::LumoDesktopButton* showCode_ = nullptr;
    PairingCodeView* code_ = nullptr;
    SameDeviceQuestionView* question_ = nullptr;
    QLabel* bottom_ = nullptr;
    std::vector<Connection> watches_;
};

}  // namespace tandril
