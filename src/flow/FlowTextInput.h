#pragma once
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "flow/FlowInputDiagnostic.h"
#include "flow/FlowTextView.h"

class QWidget;

// The small floating panel titled "Android Input" that holds the typing view while the device's
// editor takes the typing: opened beside the edge behind which the device sits, given the keyboard
// (a keyboard grab, so the desktop's input method still composes into it), and closed again with
// the focus handed back to the window that was in front before. It never keeps uncommitted text.
namespace tandril::flow {

// What a closed panel says about text it kept: nothing, as no text is kept.
struct FlowRecoveryNote {
    static std::optional<std::string> status(const std::optional<std::string>&) { return std::nullopt; }
};

class FlowTextInput {
public:
    FlowTextInput();
    ~FlowTextInput();
    FlowTextInput(const FlowTextInput&) = delete;
    FlowTextInput& operator=(const FlowTextInput&) = delete;

    FlowTextView& view() { return *view_; }
    // Called when the panel is about to close by other means than end().
    std::function<void()> cancelled;
    // The window in front and the process that owns it, and a way to bring a window to the front
    // again; set by the owner, who knows the desktop.
    std::function<std::optional<std::pair<std::uint64_t, int>>()> frontWindow;
    std::function<void(std::uint64_t window, int pid)> activate;
    std::optional<std::string> initialInputSource;

    // Opens typing near `at` (global coordinates) on the screen that shows `display` (else the
    // primary one), beside `edge` ("left", "right", "top", "bottom"). Always true.
    bool begin(std::optional<QPointF> at, std::optional<QRect> display, const std::string& edge);
    void refocus();
    // Takes the keyboard again when the last attempt was refused.
    void maintain();
    void end(bool restorePrevious, const std::optional<std::string>& preserveText = std::nullopt);
    void note(const std::string&) {}

    bool ownsFocus() const { return ownsFocus_; }
    bool isFocused() const;
    FlowInputDiagnostic focusDiagnostic() const;
    std::optional<std::string> heldText() const { return std::nullopt; }
    std::optional<std::string> heldStatus() const { return std::nullopt; }
    QWidget* panel() const;
    std::optional<QRect> usableFrame() const { return usableFrame_; }

private:
    class Panel;
    void clamp();
    void takeKeyboard();

    FlowTextView* view_;
    bool keyboardHeld_ = false;
    std::unique_ptr<Panel> reusablePanel_;
    std::unique_ptr<Panel> current_;
    std::optional<std::pair<std::uint64_t, int>> previous_;
    bool ownsFocus_ = false;
    std::optional<QRect> usableFrame_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tandril::flow
