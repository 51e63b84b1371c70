#include "mirror/window/MirrorView.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "mirror/media/MirrorVideoView.h"
#include "mirror/window/MirrorWindow.h"
#include "mirror/window/MirrorWindowRules.h"
#include "platform/input/KeyMapping.h"
#include "platform/pasteboard/PasteboardStore.h"
#include "platform/pasteboard/SystemPasteboard.h"

namespace tandril::mirror {

namespace {

namespace F = MacModifierFlags;
namespace W = MirrorInputWire;

constexpr std::string_view modifySuffix = "AndModifySelection:";

std::string utf8(const QString& text) { return text.toStdString(); }

std::string baseSelector(std::string_view name) {
    std::string base(name);
    if (const auto at = base.find(modifySuffix); at != std::string::npos) {
        base.resize(at);
        base += ':';
        base += name.substr(at + modifySuffix.size());
    }
    return base;
}

std::optional<std::uint8_t> editCode(std::string_view base) {
    struct Row {
        std::string_view selector;
        std::uint8_t code;
    };
    static constexpr Row rows[] = {
        {"deleteBackward:", 1},       {"deleteForward:", 2},   {"moveLeft:", 3},
        {"moveRight:", 4},            {"moveUp:", 5},          {"moveDown:", 6},
        {"moveToBeginningOfLine:", 7}, {"moveToBeginningOfDocument:", 7},
        {"moveToEndOfLine:", 8},       {"moveToEndOfDocument:", 8},
        {"insertNewline:", 9},        {"insertLineBreak:", 9}, {"insertNewlineIgnoringFieldEditor:", 9},
        {"insertTab:", 10},           {"insertBacktab:", 10},  {"selectAll:", 11},
    };
    for (const Row& row : rows)
        if (row.selector == base) return row.code;
    return std::nullopt;
}

// Text a key press types, without the control characters a modifier or a special key produces.
bool printable(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar ch : text)
        if (ch.category() == QChar::Other_Control) return false;
    return true;
}

double seconds(const QInputEvent* event) { return static_cast<double>(event->timestamp()) / 1000.0; }

}  // namespace

MirrorKeyPress MirrorKeyPress::from(const QKeyEvent& event) {
    const MacKeyStroke stroke = macKeyStroke(event);
    MirrorKeyPress press;
    press.keyCode = stroke.keyCode;
    press.flags = stroke.flags;
    press.selector = stroke.selector;
    press.shortcutKey = mirrorShortcutKey(event);
    press.text = event.text();
    return press;
}

MirrorView::MirrorView(std::shared_ptr<MirrorVideoLayer> video, QWidget* parent)
    : QWidget(parent), video_(std::move(video)) {
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAccessibleName(QStringLiteral("Android screen. Click to control it from your Mac."));

    videoView_ = new MirrorVideoView(video_, this);
    videoView_->setAttribute(Qt::WA_TransparentForMouseEvents);

    composition_ = new QLabel(this);
    composition_->setTextFormat(Qt::PlainText);
    composition_->setAutoFillBackground(true);
    composition_->setFont(lumo::LumoText::font(lumo::LumoType::body()));
    composition_->setAccessibleName(QStringLiteral("Uncommitted Android input"));
    composition_->setAttribute(Qt::WA_TransparentForMouseEvents);
    composition_->hide();

    beep = [] { QApplication::beep(); };
    placeVideo();
}

MirrorView::~MirrorView() = default;

void MirrorView::dropVideo() {
    delete videoView_;
    videoView_ = nullptr;
    video_.reset();
}

void MirrorView::setCrop(MirrorRectF crop) {
    if (!(crop == crop_)) {
        resetInput(cropChanged);
        crop_ = crop;
    }
    placeVideo();
}

void MirrorView::setSourceSize(MirrorSizeF size) {
    if (size.width != sourceSize_.width || size.height != sourceSize_.height) {
        resetInput(sourceChanged);
        sourceSize_ = size;
    }
    placeVideo();
}

MirrorRectF MirrorView::bounds() const { return {0, 0, double(width()), double(height())}; }

MirrorRectF MirrorView::pictureFrame() const { return videoPixelFrame(bounds(), sourceSize_, crop_, devicePixelRatioF()); }

QRectF MirrorView::videoRect() const {
    const MirrorRectF frame = pictureFrame();
    return {frame.x, frame.y, frame.width, frame.height};
}

void MirrorView::placeVideo() {
    // The picture view covers this view and paints the picture at the frame points are mapped
    // through, to the device pixel; a cropped frame reaches past it and is clipped.
    if (videoView_) {
        videoView_->setGeometry(rect());
        videoView_->setPictureFrame(videoRect());
    }
    if (review_) review_->setGeometry(videoRect().toAlignedRect());
    composition_->setGeometry(8, height() - 8 - 24, std::max(1, width() - 16), 24);
}

void MirrorView::showReviewImage(const QImage& image) {
    if (!review_) {
        review_ = new QLabel(this);
        review_->setScaledContents(true);
        review_->setAttribute(Qt::WA_TransparentForMouseEvents);
        review_->stackUnder(composition_);
    }
    review_->setPixmap(QPixmap::fromImage(image));
    review_->show();
    placeVideo();
}

// MARK: input state

bool MirrorView::focused() const {
    if (focusOverride) return focusOverride();
    const QWidget* top = window();
    return top && top->isActiveWindow() && hasFocus();
}

bool MirrorView::sizesMatch() const {
    const auto& capability = inputState_.capability;
    return capability && sourceSize_.width == double(capability->width) &&
           sourceSize_.height == double(capability->height);
}

std::optional<std::uint32_t> MirrorView::inputEpoch() const {
    if (!focused() || !inputState_.ready || !sizesMatch()) return std::nullopt;
    return inputState_.capability->epoch;
}

bool MirrorView::send(ByteView command) { return onInput ? onInput(command, inputState_.session) : false; }

void MirrorView::resetInput(int cause) {
    (void)cause;
    // The held touch's release goes after the owner's drop of its queued commands, so the drop
    // cannot take it and leave the device holding a finger down.
    auto held = heldTouch_;
    heldTouch_.reset();
    dragStart_.reset();
    if (onResetInput) onResetInput();
    if (held) send(W::pointerUp(held->epoch, held->last));
    discardComposition();
}

void MirrorView::releaseHeldTouch() {
    if (!heldTouch_) return;
    const HeldTouch held = *heldTouch_;
    heldTouch_.reset();
    send(W::pointerUp(held.epoch, held.last));
}

void MirrorView::updateInput(const MirrorInputPresentation& presentation) {
    if (presentation == inputState_) return;
    const bool offersCompose = presentation.features && presentation.features->compose();
    const bool losesComposition = remoteComposing_ && !offersCompose;
    const bool sameTarget = inputState_.hasSameTarget(presentation);
    if (!sameTarget || losesComposition) resetInput(sameTarget ? compositionLost : targetChanged);
    const bool offeredCompose = inputState_.features && inputState_.features->compose();
    const bool compositionAppeared = !offeredCompose && offersCompose;
    inputState_ = presentation;
    if (compositionAppeared && hasMarkedText()) presentMarkedText();
}

void MirrorView::presentMarkedText() {
    const std::string text = utf8(marked_);
    if (features() && features()->compose()) {
        if (const auto epoch = inputEpoch()) {
            if (const auto command = W::compose(*epoch, text); command && send(*command)) {
                remoteComposing_ = !text.empty();
                composition_->setText(QString());
                composition_->hide();
                return;
            }
        }
    }
    composition_->setText(marked_);
    composition_->setVisible(!marked_.isEmpty());
}

void MirrorView::clearMarked() {
    marked_.clear();
    markedSelection_ = {0, 0};
    composition_->setText(QString());
    composition_->hide();
}

void MirrorView::discardComposition() {
    const bool wasComposing = remoteComposing_;
    remoteComposing_ = false;
    discardingMarked_ = true;
    if (hasFocus() && QGuiApplication::inputMethod()) QGuiApplication::inputMethod()->reset();
    clearMarked();
    discardingMarked_ = false;
    if (wasComposing && inputState_.ready && inputState_.capability)
        if (const auto command = W::compose(inputState_.capability->epoch, "")) send(*command);
}

void MirrorView::navigate(std::uint8_t action) {
    if (!inputState_.ready || !sizesMatch()) return;
    if (window()) setFocus(Qt::OtherFocusReason);
    send(W::navigation(inputState_.capability->epoch, action));
}

void MirrorView::warn() {
    if (beep) beep();
}

// MARK: events that reset input

bool MirrorView::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        QWidget* now = window();
        if (now != attachedWindow_) {
            attachedWindow_ = now;
            resetInput(movedWindow);
        }
    }
    if (event->type() == QEvent::WindowActivate && mirrorQAInputSource()) mirrorSelectInputSource(*mirrorQAInputSource());
    // On a screen of another pixel ratio the picture lands on another grid.
    if (event->type() == QEvent::ScreenChangeInternal) placeVideo();
    return QWidget::event(event);
}

void MirrorView::resizeEvent(QResizeEvent* event) {
    if (event->oldSize() != event->size() && event->oldSize().isValid()) resetInput(resized);
    placeVideo();
    QWidget::resizeEvent(event);
}

void MirrorView::focusOutEvent(QFocusEvent* event) {
    // A window that stops being active also takes the focus away; that is the window's reset.
    if (event->reason() != Qt::ActiveWindowFocusReason) resetInput(lostFocus);
    QWidget::focusOutEvent(event);
}

void MirrorView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && window() && !window()->isActiveWindow())
        resetInput(windowResignedKey);
    QWidget::changeEvent(event);
}

// MARK: pointer

// Widgets get the pointer's place rounded to whole logical pixels, a device pixel off at a ratio
// above 1; the place in the window's own coordinates is exact. An event made without one (its scene
// place not in this window) keeps its own.
QPointF MirrorView::exactPosition(const QSinglePointEvent& event) const {
    const QPointF exact = window() ? mapFrom(window(), event.scenePosition()) : event.position();
    const QPointF off = exact - event.position();
    return std::abs(off.x()) <= 0.5 && std::abs(off.y()) <= 0.5 ? exact : event.position();
}

std::optional<MirrorInputPoint> MirrorView::point(QPointF local) const {
    if (!(sourceSize_.width > 0 && sourceSize_.height > 0)) return std::nullopt;
    return mirrorInputPointInFrame(mirrorPixelCentre({local.x(), local.y()}, devicePixelRatioF()), bounds(), pictureFrame());
}

std::optional<MirrorInputPoint> MirrorView::clampedPoint(QPointF local) const {
    if (!(sourceSize_.width > 0 && sourceSize_.height > 0)) return std::nullopt;
    return mirrorInputPointClampedInFrame(mirrorPixelCentre({local.x(), local.y()}, devicePixelRatioF()), bounds(),
                                          pictureFrame());
}

void MirrorView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Mac Control (the Super key here) with the primary button is a secondary click.
        beginPointer(event, event->modifiers() & Qt::MetaModifier);
    } else if (event->button() == Qt::RightButton) {
        beginPointer(event, true);
    } else {
        QWidget::mousePressEvent(event);
    }
}

void MirrorView::beginPointer(QMouseEvent* event, bool secondary) {
    const auto at = point(exactPosition(*event));
    if (!at) return;
    if (QWidget* top = window(); top && !top->isActiveWindow()) {
        top->raise();
        top->activateWindow();
    }
    setFocus(Qt::MouseFocusReason);
    const auto epoch = inputEpoch();
    if (!epoch) return;
    dragStart_ = DragStart{*at, exactPosition(*event), seconds(event), *epoch, secondary};
    if (secondary) return;
    if (!features() || !features()->pointer() || MirrorPointerStream::startsAtSystemGestureEdge(*at)) return;
    if (send(W::pointerDown(*epoch, *at))) heldTouch_ = HeldTouch{*epoch, *at, seconds(event)};
}

void MirrorView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !heldTouch_) return;
    const auto epoch = inputEpoch();
    if (!epoch || *epoch != heldTouch_->epoch) return;
    const auto to = clampedPoint(exactPosition(*event));
    if (!to) return;
    double lastSent = heldTouch_->lastSent;
    if (MirrorPointerStream::shouldSendMove(lastSent, seconds(event))) {
        lastSent = seconds(event);
        send(W::pointerMove(*epoch, *to));
    }
    heldTouch_ = HeldTouch{*epoch, *to, lastSent};
}

void MirrorView::mouseReleaseEvent(QMouseEvent* event) {
    switch (event->button()) {
    case Qt::LeftButton:
    case Qt::RightButton: endPointer(event); return;
    default: break;
    }
    // Other buttons numbered as the window system counts them: 2 the middle, 3 and 4 the side ones.
    int number = -1;
    if (event->button() == Qt::MiddleButton) number = 2;
    if (event->button() == Qt::BackButton) number = 3;
    if (event->button() == Qt::ForwardButton) number = 4;
    const auto action = mirrorMouseNavigation(number);
    if (action && point(exactPosition(*event))) {
        navigate(*action);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MirrorView::endPointer(QMouseEvent* event) {
    if (heldTouch_) {
        const HeldTouch held = *heldTouch_;
        const MirrorInputPoint at = clampedPoint(exactPosition(*event)).value_or(held.last);
        heldTouch_.reset();
        send(W::pointerUp(held.epoch, at));
    } else if (dragStart_) {
        const DragStart start = *dragStart_;
        const auto epoch = inputEpoch();
        const auto at = point(exactPosition(*event));
        if (epoch && *epoch == start.epoch && at) {
            const QPointF delta = exactPosition(*event) - start.local;
            if (std::hypot(delta.x(), delta.y()) < 4) {
                send(W::tap(*epoch, *at, start.secondary));
            } else {
                send(W::drag(*epoch, start.point, *at, seconds(event) - start.time));
            }
        }
    }
    dragStart_.reset();
}

void MirrorView::wheelEvent(QWheelEvent* event) {
    const auto epoch = inputEpoch();
    const auto at = point(exactPosition(*event));
    if (!epoch || !at) return;
    const QRectF frame = videoRect();
    // Without pixel deltas the wheel reports eighths of a degree, 120 to a line.
    const bool precise = !event->pixelDelta().isNull();
    const double dx = precise ? event->pixelDelta().x() : event->angleDelta().x() / 120.0;
    const double dy = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    const auto [sx, sy] = mirrorInputScroll(dx, dy, precise, {frame.width(), frame.height()});
    if (sx != 0 || sy != 0) send(W::scroll(*epoch, *at, sx, sy));
}

// MARK: keyboard

void MirrorView::keyPressEvent(QKeyEvent* event) {
    const MirrorKeyPress press = MirrorKeyPress::from(*event);
    if (press.flags & F::command) {
        auto* mirrorWindow = dynamic_cast<MirrorWindow*>(window());
        const bool consumed = mirrorWindow ? mirrorWindow->performKeyEquivalent(press) : performKeyEquivalent(press);
        if (consumed) return;
    }
    keyDown(press);
    if (!inputEpoch()) QWidget::keyPressEvent(event);
}

std::optional<std::string> MirrorView::readPasteboard() const {
    if (pasteboardString) return pasteboardString();
    if (!SystemPasteboard::available()) return std::nullopt;
    static SystemPasteboard board;
    const auto data = board.data(PasteboardTypes::string);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

bool MirrorView::performKeyEquivalent(const MirrorKeyPress& press) {
    const auto epoch = inputEpoch();
    if (!epoch) return false;
    const std::uint32_t flags = press.flags & F::counted;
    const auto& key = press.shortcutKey;
    const bool commandOnly = flags == F::command;
    // Desktop shortcuts stay with the desktop. Command-Shift-H is no desktop shortcut here and goes
    // on to the device as Home.
    if ((flags & F::command) && key && mirrorMacOnlyShortcuts().count(*key) &&
        !(flags == (F::command | F::shift) && *key == "h"))
        return false;
    const bool keys = features() && features()->keys();
    if (features() && features()->clipboardOff() && commandOnly && key && (*key == "v" || *key == "c" || *key == "x")) {
        if (onNote)
            onNote(QString::fromUtf8(*key == "v" ? mirrorClipboardOffPaste.data() : mirrorClipboardOffCopy.data(),
                                     static_cast<qsizetype>(*key == "v" ? mirrorClipboardOffPaste.size()
                                                                        : mirrorClipboardOffCopy.size())));
        if (*key == "v") return true;
    } else if (commandOnly && key && *key == "v") {
        if (const auto text = readPasteboard(); text && !text->empty()) {
            discardComposition();
            commit(QString::fromStdString(*text));
            return true;
        }
    }
    if (keys) {
        const std::uint32_t shortcutFlags = modifierBits(flags);
        if (key) {
            if (const auto action = mirrorShortcutAction(shortcutFlags, *key)) {
                discardComposition();
                send(W::action(*epoch, *action));
                return true;
            }
        }
        if (const auto arrow = mirrorCommandArrow(shortcutFlags, press.keyCode)) {
            discardComposition();
            send(W::key(*epoch, arrow->code, arrow->modifiers));
            return true;
        }
    }
    if (flags == (F::command | F::shift) && key && (*key == "r" || *key == "h")) {
        send(W::navigation(*epoch, *key == "r" ? W::Navigation::recents : W::Navigation::home));
        return true;
    }
    if (commandOnly && key && *key == "a") {
        send(W::edit(*epoch, 11, false));
        return true;
    }
    if (commandOnly && key && *key == "v") {
        if (const auto text = readPasteboard()) {
            discardComposition();
            commit(QString::fromStdString(*text));
        }
        return true;
    }
    return false;
}

void MirrorView::keyDown(const MirrorKeyPress& press) {
    if (!inputEpoch() || (press.flags & F::command)) return;
    if (performSendShortcut(press.keyCode, press.flags)) return;
    currentKeyModifiers_ = press.flags;
    if (press.selector) {
        doCommand(*press.selector);
    } else if (printable(press.text)) {
        insertText(press.text);
    }
    currentKeyModifiers_ = 0;
}

bool MirrorView::performSendShortcut(std::uint16_t keyCode, std::uint32_t macFlags) {
    if (keyCode != MacKeyCode::returnKey && keyCode != MacKeyCode::keypadEnter) return false;
    const std::uint32_t mods = macFlags & F::counted;
    if (mods != 0 && mods != F::shift) return false;
    const bool phoneDecides = features() && features()->phoneDecidesReturn();
    const bool canSend = features() && features()->canSend();
    if (!phoneDecides && !(mods == 0 && canSend)) return false;
    const auto epoch = inputEpoch();
    if (!epoch) {
        warn();
        return true;
    }
    if (hasMarkedText()) {
        if (!commit(marked_)) return true;
        remoteComposing_ = false;
        discardComposition();
    }
    const std::uint8_t action =
        phoneDecides ? (mods == 0 ? W::Action::returnKey : W::Action::shiftReturn) : W::Action::send;
    if (!send(W::action(*epoch, action))) warn();
    return true;
}

bool MirrorView::commit(const QString& text) {
    const auto epoch = inputEpoch();
    if (!epoch) return false;
    const auto command = W::text(*epoch, utf8(text));
    if (!command || !send(*command)) {
        warn();
        return false;
    }
    return true;
}

void MirrorView::doCommand(const std::string& name) {
    const auto epoch = inputEpoch();
    if (!epoch) return;
    if (name == "cancelOperation:") {
        if (hasMarkedText()) {
            resetInput(cancelled);
        } else {
            send(W::navigation(*epoch, W::Navigation::back));
        }
        return;
    }
    const bool phoneDecides = features() && features()->phoneDecidesReturn();
    if (phoneDecides && (name == "insertLineBreak:" || name == "insertNewlineIgnoringFieldEditor:")) {
        send(W::action(*epoch, W::Action::shiftReturn));
        return;
    }
    if (features() && features()->keys()) {
        if (const auto key = mirrorKey(name, modifierBits(currentKeyModifiers_))) {
            send(W::key(*epoch, key->code, key->modifiers));
            return;
        }
    }
    const std::string base = baseSelector(name);
    const auto code = editCode(base);
    if (!code) {
        warn();
        return;
    }
    const bool shift = name.find(modifySuffix) != std::string::npos || name == "insertBacktab:" ||
                       name == "insertLineBreak:" || name == "insertNewlineIgnoringFieldEditor:" ||
                       (name == "insertNewline:" && (currentKeyModifiers_ & F::shift));
    send(W::edit(*epoch, *code, shift));
}

void MirrorView::insertText(const QString& text) {
    clearMarked();
    remoteComposing_ = false;
    if (!discardingMarked_) commit(text);
}

void MirrorView::setMarkedText(const QString& text, MirrorTextRange selection, MirrorTextRange replacement) {
    if (!inputEpoch()) return;
    if (discardingMarked_) {
        warn();
        return;
    }
    const auto result = mirrorMarkedReplacement(marked_.toStdU16String(), text.toStdU16String(), replacement, selection);
    if (!result) {
        warn();
        return;
    }
    marked_ = QString::fromStdU16String(result->text);
    markedSelection_ = result->selection;
    presentMarkedText();
    if (hasFocus() && QGuiApplication::inputMethod()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void MirrorView::unmarkText() {
    const QString text = marked_;
    clearMarked();
    remoteComposing_ = false;
    if (!discardingMarked_ && !text.isEmpty()) commit(text);
}

MirrorTextRange MirrorView::markedRange() const {
    if (!hasMarkedText()) return {MirrorTextRange::notFound, 0};
    return {0, static_cast<std::size_t>(marked_.size())};
}

std::optional<QString> MirrorView::attributedSubstring(MirrorTextRange range, MirrorTextRange* actual) const {
    const auto length = static_cast<std::size_t>(marked_.size());
    if (range.location == MirrorTextRange::notFound || range.location > length) return std::nullopt;
    const std::size_t end = range.length > length - range.location ? length : range.location + range.length;
    if (actual) *actual = {range.location, end - range.location};
    return marked_.mid(static_cast<qsizetype>(range.location), static_cast<qsizetype>(end - range.location));
}

QRect MirrorView::firstRect(MirrorTextRange, MirrorTextRange* actual) const {
    if (actual) *actual = markedRange();
    if (!window()) return {};
    return QRect(composition_->mapToGlobal(QPoint(0, 0)), composition_->size());
}

void MirrorView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) insertText(event->commitString());
    const QString preedit = event->preeditString();
    if (!preedit.isEmpty() || hasMarkedText()) {
        std::size_t cursor = static_cast<std::size_t>(preedit.size());
        for (const auto& attribute : event->attributes())
            if (attribute.type == QInputMethodEvent::Cursor && attribute.start >= 0 && attribute.start <= preedit.size())
                cursor = static_cast<std::size_t>(attribute.start);
        // The preedit always stands for the whole marked text.
        setMarkedText(preedit, {cursor, 0}, {MirrorTextRange::notFound, 0});
    }
    event->accept();
}

QVariant MirrorView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return inputEpoch().has_value();
    case Qt::ImCursorRectangle: return QRectF(composition_->geometry());
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition: return static_cast<int>(markedSelection_.location);
    case Qt::ImSurroundingText: return QString();
    case Qt::ImHints: return static_cast<int>(Qt::ImhNoPredictiveText);
    default: return QWidget::inputMethodQuery(query);
    }
}

}  // namespace tandril::mirror
