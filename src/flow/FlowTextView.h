#pragma once
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flow/FlowEditor.h"
#include "flow/FlowInputDiagnostic.h"
#include "flow/FlowKeyRouting.h"
#include "flow/FlowMarkedText.h"

class QLabel;

// The typing panel's surface: takes the keyboard and the input method's composition and turns
// every typed key, committed text, preedit change and editing command into a device editor
// operation handed to its owner. It keeps no text beyond the current preedit.
namespace tandril::flow {

std::uint8_t flowTextModifiers(Qt::KeyboardModifiers modifiers, bool capsLock = false);

class FlowTextView : public QWidget {
public:
    explicit FlowTextView(QWidget* parent = nullptr);

    std::function<bool(const FlowEditorOperation&)> submit;
    std::function<void()> failure;
    std::function<void(FlowInputDiagnostic::State)> trace;
    std::function<void(int width, int height)> sizeChanged;
    // Sees every key press and release first (Mac key code and flags); true keeps it from the view.
    std::function<bool(bool down, std::uint16_t code, std::uint32_t macFlags, bool modifierKey)> keyFilter;
    bool ready = false;
    bool composes = false;
    // False drives the view without an input context (the built-in checks).
    bool usesNativeContext = true;
    std::vector<FlowSystemShortcut> systemShortcuts;

    void cancelComposition();
    bool hasMarkedText() const { return !marked_.text.isEmpty(); }
    const FlowMarkedText& marked() const { return marked_; }
    // The typing-intent step of a key press; true when the press may go on.
    bool prepareForKey(std::uint16_t code, std::uint8_t modifiers, const std::optional<std::u32string>& characters,
                       bool fn = false);

    // The input method's side and the key press, in the terms of the platform's text system: a
    // press comes here with its Mac key code, modifier byte, characters and editing selector.
    void keyDown(std::uint16_t code, std::uint8_t modifiers, const QString& text,
                 const std::optional<std::string>& selector, bool fn = false);
    // A key press as the toolkit delivers it, through the key filter.
    void keyDown(const QKeyEvent& event);
    bool performKeyEquivalent(std::uint16_t code, std::uint8_t modifiers, const QString& text, bool fn = false);
    void doCommand(const std::string& selector);
    void insertText(const QString& text, FlowRange replacement = {FlowRange::notFound, 0});
    void setMarkedText(const QString& text, FlowRange selection, FlowRange replacement = {FlowRange::notFound, 0});
    void unmarkText();
    FlowRange markedRange() const;
    FlowRange selectedRange() const { return marked_.selection; }
    QSize preferredSize() const { return preferred_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    bool emitOperation(const FlowEditorOperation& operation);
    bool commitMarked();
    void resizeContent();
    void fail() {
        if (failure) failure();
    }

    bool remotePreedit_ = false;
    std::uint8_t currentKeyModifiers_ = 0;
    bool discarding_ = false;
    FlowMarkedText marked_;
    QLabel* composition_;
    QLabel* caption_;
    QSize preferred_{320, 68};
};

}  // namespace tandril::flow
