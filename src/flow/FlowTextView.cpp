#include "flow/FlowTextView.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <algorithm>
#include <cmath>

#include "platform/input/KeyMapping.h"

namespace tandril::flow {

std::uint8_t flowTextModifiers(Qt::KeyboardModifiers modifiers, bool capsLock) {
    return modifierBits(macModifierFlags(modifiers, capsLock)) & 0x1F;
}

namespace {

std::u32string scalars(const QString& text) {
    const auto ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

}  // namespace

FlowTextView::FlowTextView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    caption_ = new QLabel("Sends to Android", this);
    composition_ = new QLabel("", this);
    QFont body = font();
    body.setPointSizeF(15);
    composition_->setFont(body);
    composition_->setWordWrap(true);
    composition_->setAccessibleName("Text to send to Android");
    QFont small = font();
    small.setPointSizeF(12);
    caption_->setFont(small);
    QPalette dimmed = caption_->palette();
    QColor ink = dimmed.color(QPalette::WindowText);
    ink.setAlphaF(0.7f);
    dimmed.setColor(QPalette::WindowText, ink);
    caption_->setPalette(dimmed);
    resizeContent();
}

bool FlowTextView::emitOperation(const FlowEditorOperation& operation) {
    if (ready && !discarding_ && submit && submit(operation)) return true;
    fail();
    return false;
}

bool FlowTextView::commitMarked() {
    if (marked_.text.isEmpty()) return true;
    const std::string text = marked_.text.toStdString();
    cancelComposition();
    return emitOperation(FlowEditorOperation::commit(text));
}

void FlowTextView::cancelComposition() {
    remotePreedit_ = false;
    discarding_ = true;
    marked_.clear();
    composition_->setText("");
    resizeContent();
    // Calls the input method makes while it drops its composition find `discarding_` set.
    if (usesNativeContext && hasFocus()) QGuiApplication::inputMethod()->reset();
    discarding_ = false;
}

bool FlowTextView::prepareForKey(std::uint16_t code, std::uint8_t modifiers,
                                 const std::optional<std::u32string>& characters, bool fn) {
    if (!ready || discarding_) return false;
    if (flowTypingIntentForKey(code, modifiers, characters, systemShortcuts, fn))
        return emitOperation(FlowEditorOperation::typingIntent());
    return true;
}

void FlowTextView::keyDown(std::uint16_t code, std::uint8_t modifiers, const QString& text,
                           const std::optional<std::string>& selector, bool fn) {
    if (!ready) return;
    if (isSystemShortcut(systemShortcuts, code, modifiers, fn)) return;
    if (performKeyEquivalent(code, modifiers, text, fn)) return;
    if (modifiers & ModifierBits::command) return;
    const std::optional<std::u32string> characters =
        text.isEmpty() ? std::nullopt : std::optional<std::u32string>(scalars(text));
    if (!prepareForKey(code, modifiers, characters, fn)) return;
    currentKeyModifiers_ = modifiers;
    // What the text system does with the press: its editing command, else its text, else nothing
    // it knows of.
    if (selector) {
        doCommand(*selector);
    } else {
        bool printable = false;
        for (char32_t c : characters.value_or(std::u32string{}))
            printable |= !(c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xF700 && c <= 0xF8FF));
        if (printable) insertText(text);
        else doCommand("noop:");
    }
    currentKeyModifiers_ = 0;
}

bool FlowTextView::performKeyEquivalent(std::uint16_t code, std::uint8_t m, const QString& text, bool fn) {
    if (!ready) return false;
    if (isSystemShortcut(systemShortcuts, code, m, fn)) return false;
    static constexpr std::uint16_t keys[] = {0, 6, 7, 8, 9, 51, 117, 123, 124, 125, 126};
    const bool command = (m & ModifierBits::command) && !(m & (ModifierBits::control | ModifierBits::option));
    if (!command || std::find(std::begin(keys), std::end(keys), code) == std::end(keys)) return false;
    const std::optional<std::u32string> characters =
        text.isEmpty() ? std::nullopt : std::optional<std::u32string>(scalars(text));
    if (prepareForKey(code, m, characters, fn) && commitMarked()) emitOperation(FlowEditorOperation::command(code, m));
    return true;
}

void FlowTextView::doCommand(const std::string& selector) {
    if (trace) trace(FlowInputDiagnostic::State::imeCommand);
    if (!ready || discarding_) return;
    if (selector == "cancelOperation:") {
        const bool mirrored = remotePreedit_;
        cancelComposition();
        if (mirrored) emitOperation(FlowEditorOperation::compose(""));
        return;
    }
    const auto operation = flowEditorCommand(selector, currentKeyModifiers_);
    if (!operation) return fail();
    if (commitMarked()) emitOperation(*operation);
}

void FlowTextView::insertText(const QString& text, FlowRange replacement) {
    if (trace) trace(FlowInputDiagnostic::State::imeInserted);
    if (!ready || discarding_) return;
    if (replacement.location != FlowRange::notFound && !FlowMarkedText::valid(replacement, marked_.text)) return fail();
    const bool mirrored = remotePreedit_;
    marked_.clear();
    composition_->setText("");
    remotePreedit_ = false;
    resizeContent();
    if (text.isEmpty()) {
        if (mirrored) emitOperation(FlowEditorOperation::compose(""));
    } else {
        emitOperation(FlowEditorOperation::commit(text.toStdString()));
    }
}

void FlowTextView::setMarkedText(const QString& text, FlowRange selection, FlowRange replacement) {
    if (trace) trace(FlowInputDiagnostic::State::imeMarked);
    if (!ready || discarding_) return;
    if (!marked_.replace(text, selection, replacement)) return fail();
    composition_->setText(marked_.text);
    resizeContent();
    if (usesNativeContext && hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    if (composes && (remotePreedit_ || !marked_.text.isEmpty())) {
        remotePreedit_ = !marked_.text.isEmpty();
        emitOperation(FlowEditorOperation::compose(marked_.text.toStdString()));
    }
}

void FlowTextView::unmarkText() {
    if (trace) trace(FlowInputDiagnostic::State::imeUnmarked);
    if (ready && !discarding_) commitMarked();
}

FlowRange FlowTextView::markedRange() const {
    if (marked_.text.isEmpty()) return {FlowRange::notFound, 0};
    return {0, static_cast<long>(marked_.text.size())};
}

void FlowTextView::resizeContent() {
    const double w = QFontMetrics(composition_->font()).horizontalAdvance(marked_.text);
    const int width = w <= 296 ? 320 : static_cast<int>(std::min(480.0, std::max(320.0, w + 24)));
    const int lines = std::clamp(static_cast<int>(std::ceil(w / (width - 24))), 1, 4);
    const int height = 48 + 20 * lines;
    // The caption on top, the composition below it (y grows downward here).
    caption_->setGeometry(12, 12, width - 24, 16);
    composition_->setGeometry(12, 32, width - 24, height - 44);
    preferred_ = {width, height};
    if (sizeChanged) sizeChanged(width, height);
}

namespace {

bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R: return true;
        default: return false;
    }
}

}  // namespace

void FlowTextView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    keyDown(*event);
}

void FlowTextView::keyDown(const QKeyEvent& event) {
    const MacKeyStroke stroke = macKeyStroke(event);
    const bool modifier = isModifierKey(event.key());
    if (keyFilter && keyFilter(true, stroke.keyCode, stroke.flags, modifier)) return;
    // A modifier alone changes the flags of the presses that follow; it types nothing.
    if (modifier) return;
    keyDown(stroke.keyCode, modifierBits(stroke.flags) & 0x1F, event.text(), stroke.selector);
}

void FlowTextView::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    if (event->isAutoRepeat()) return;
    const MacKeyStroke stroke = macKeyStroke(*event);
    if (keyFilter) keyFilter(false, stroke.keyCode, stroke.flags, isModifierKey(event->key()));
}

void FlowTextView::inputMethodEvent(QInputMethodEvent* event) {
    // One event may commit text and start the next preedit. Each replaces the whole preedit: the
    // view has no surrounding text for a replacement range to point into.
    if (!event->commitString().isEmpty()) insertText(event->commitString());
    const QString preedit = event->preeditString();
    if (!event->commitString().isEmpty() && preedit.isEmpty()) return event->accept();
    long cursor = preedit.size();
    for (const auto& attribute : event->attributes())
        if (attribute.type == QInputMethodEvent::Cursor) cursor = std::clamp<long>(attribute.start, 0, preedit.size());
    if (preedit != marked_.text) setMarkedText(preedit, {cursor, 0});
    event->accept();
}

QVariant FlowTextView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled: return ready;
        case Qt::ImCursorRectangle: return composition_->geometry();
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition: return 0;
        case Qt::ImSurroundingText: return QString();
        case Qt::ImHints: return static_cast<int>(Qt::ImhNoPredictiveText);
        default: return QWidget::inputMethodQuery(query);
    }
}

}  // namespace tandril::flow
