#pragma once
// The pairing window: the local pairing view in a 420-point glass panel, or a short explanation
// while the app has no pairing controller. One window at a time; asking again fronts it. Closing
// it withdraws whatever pairing was under way. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "platform/observable/Published.h"

class QLabel;
class QVBoxLayout;

namespace tandril {

class GlassPanelWindow;
class LocalPairingController;
class LocalPairingView;

// Where the window reads the pairing controller and its error: the central model's local route.
// Both must outlive every window made from them.
struct PairingSource {
    Published<std::shared_ptr<LocalPairingController>>* pairing = nullptr;
    Published<std::optional<std::string>>* pairingError = nullptr;
    LocalPairingController* controller() const { return pairing ? pairing->get().get() : nullptr; }
};

// The window's content: the pairing view while a controller exists, else the title over the
// model's pairing error or the fallback sentence. Follows the source as it changes.
class PairingSettingsContent : public QWidget {
public:
    static constexpr const char* unavailable = "Local pairing is unavailable. Reopen Tandril and try again.";
    explicit PairingSettingsContent(PairingSource source, QWidget* parent = nullptr);
    LocalPairingView* pairingView() const { return view_; }
    QLabel* messageLabel() const { return message_; }
    // The keyboard to the pairing view's next control (the content itself without a view).
    void takeKeyboard(Qt::FocusReason reason);

private:
    void rebuild();

    PairingSource source_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    LocalPairingView* view_ = nullptr;
    QLabel* message_ = nullptr;
    LocalPairingController* shown_ = nullptr;
    bool built_ = false;
    Connection pairingWatch_, errorWatch_;
};

struct PairingWindows {
    static constexpr double width = 420;
    // Opens or fronts the pairing window, first starting an invitation when asked and none is
    // showing nor waiting for approval.
    static void showPairing(PairingSource source, bool beginInvitation = true);
    static GlassPanelWindow* makePairingWindow(PairingSource source);
    // The open window, none while closed.
    static GlassPanelWindow* pairingWindow();
};

}  // namespace tandril
