// The session host's side of the device editor: its announcements and answers, the queue of
// operations, the typing panel and its focus, key routing while the keyboard is leased.
#include <cstdio>

#include <QApplication>

#include "flow/FlowHost.h"
#include "flow/FlowStatusWords.h"
#include "flow/FlowTextInput.h"
#include "platform/common/BigEndian.h"
#include "platform/display/DisplaySystem.h"
#include "platform/input/InputTap.h"
#include "platform/input/KeyMapping.h"

namespace tandril::flow {

namespace {

void editorStatus(std::string_view rest) {
    const std::string text = std::string(status::tag) + " " + std::string(rest) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

FlowTextInput& FlowHost::textInput() {
    if (textInput_) return *textInput_;
    textInput_ = std::make_unique<FlowTextInput>();
    FlowTextView& view = textInput_->view();
    view.composes = config_.composition;
    textInput_->initialInputSource = config_.qaInputSource;
    std::weak_ptr<bool> alive = alive_;
    view.trace = [this, alive](FlowInputDiagnostic::State state) {
        if (alive.lock()) diagnose(FlowInputDiagnostic::state(state));
    };
    view.submit = [this, alive](const FlowEditorOperation& operation) {
        return alive.lock() && submitEditor(operation);
    };
    view.failure = [this, alive] {
        if (alive.lock()) reclaim("native editor operation unavailable", false, true, true);
    };
    view.keyFilter = [this, alive](bool down, std::uint16_t code, std::uint32_t flags, bool modifierKey) {
        return alive.lock() && filterPanelKey(down, code, flags, modifierKey);
    };
    textInput_->cancelled = [this, alive] {
        if (alive.lock()) reclaim("input panel closed");
    };
    textInput_->frontWindow = [this]() -> std::optional<std::pair<std::uint64_t, int>> {
        return tap_ ? tap_->frontWindow() : std::nullopt;
    };
    textInput_->activate = [this](std::uint64_t window, int pid) {
        // The application that was in front before the panel comes back: not a new one.
        restoringPid_ = pid;
        if (tap_) tap_->activateWindow(window);
    };
    return *textInput_;
}

void FlowHost::receiveEditorCapability(ByteView packet, const Connection& connection) {
    using State = FlowInputDiagnostic::State;
    const auto capability = FlowEditorCapability::parse(packet);
    if (!capability) {
        diagnose(FlowInputDiagnostic::state(State::capabilityInvalid));
        return refuse(connection, "native editor capability requires typing-intent update");
    }
    if (capability->stamp.epoch != keyboard_.epoch) return diagnose(FlowInputDiagnostic::state(State::capabilityStaleEpoch));
    if (!capability->ready) {
        diagnose(FlowInputDiagnostic::state(State::capabilityUnavailable));
        clearEditor(true, true);
        editorStatus("editor-unavailable reason=native-editor-not-ready");
        return;
    }
    const std::optional<std::uint32_t> owner = handedOff() ? std::optional<std::uint32_t>(0) : keyboard_.generation;
    if (!owner || capability->stamp.owner != *owner)
        return diagnose(FlowInputDiagnostic::state(State::capabilityStaleOwner));
    if (editorQueue_.stamp() != capability->stamp) {
        if (editorQueue_.stamp()) clearEditor(true, true);
        editorQueue_.configure(capability->stamp);
        textInput().view().cancelComposition();
    }
    editorWaitStarted_.reset();
    reportedEditorUnavailable_ = false;

    std::optional<QPointF> at;
    if (cursor_.anchor) at = QPointF(cursor_.anchor->x, cursor_.anchor->y);
    else if (lastPoint_) at = QPointF(lastPoint_->x, lastPoint_->y);
    const std::uint32_t displayID = placement_ ? placement_->displayID : config_.displayID;
    std::optional<QRect> display;
    if (displays_ && displays_->active(displayID)) {
        const auto b = displays_->bounds(displayID);
        display = QRect(static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.width),
                        static_cast<int>(b.height));
    }
    const std::string edge = handoffEdge_ ? std::string(edgeName(*handoffEdge_)) : std::string();
    // The panel takes the keyboard itself, so the desktop's input method composes into it.
    shareKeyboard(true);
    textInput().begin(at, display, edge);

    setSensitive(capability->sensitive);
    diagnose(FlowInputDiagnostic::state(State::capabilityReady));
    diagnose(textInput().focusDiagnostic());
    editorStatus(std::string("editor-ready version=2 typing-intent=1 composition=") + (config_.composition ? "1" : "0"));
}

void FlowHost::receiveEditorAck(ByteView packet) {
    using State = FlowInputDiagnostic::State;
    if (config_.typingContinues && editorQueue_.refusesInFlight(packet)) {
        diagnose(FlowInputDiagnostic::state(State::ackRejected));
        return keepTyping("refused");
    }
    const auto result = editorQueue_.acknowledge(packet);
    if (!result) return diagnose(FlowInputDiagnostic::state(State::ackStaleContext));
    if (*result) {
        diagnose(FlowInputDiagnostic::state(State::ackSubmitted));
        return flushEditor();
    }
    diagnose(FlowInputDiagnostic::state(State::ackRejected));
    reclaim("Android native editor rejected operation", false, true, true);
}

bool FlowHost::submitEditor(const FlowEditorOperation& operation) {
    using State = FlowInputDiagnostic::State;
    if (!editorQueue_.enqueue(operation)) return false;
    State state = State::commandQueued;
    if (operation.isCommit()) state = State::commitQueued;
    else if (operation.isCompose()) state = State::composeQueued;
    else if (operation.isTypingIntent()) state = State::intentQueued;
    diagnose(FlowInputDiagnostic::state(state));
    flushEditor();
    return true;
}

void FlowHost::flushEditor() {
    if (auto packet = editorQueue_.take(uptimeNow())) send(*packet);
}

void FlowHost::clearEditor(bool restoreFocus, bool /*preserveText: no text is held for recovery*/) {
    if (textInput_) textInput_->end(restoreFocus, std::nullopt);
    shareKeyboard(false);
    setSensitive(false);
    editorQueue_.configure(std::nullopt);
    editorWaitStarted_.reset();
    typingSuspend_.clear();
}

void FlowHost::setSensitive(bool on) {
    if (on == sensitiveEditor_) return;
    sensitiveEditor_ = on;
    if (on) secureInput_.enable();
    else secureInput_.disable();
}

void FlowHost::keepTyping(const std::string& reason) {
    editorQueue_.abandonInFlight();
    editorStatus("editor-key-returned reason=" + reason + " typing-continues=1");
    flushEditor();
}

void FlowHost::diagnose(const FlowInputDiagnostic& diagnostic) {
    if (auto text = inputDiagnosticBudget_.take(diagnostic)) inputLogger_.notice(*text);
}

void FlowHost::shareKeyboard(bool shared) {
    keyboardShared_ = shared;
    if (tap_) tap_->shareKeyboard(shared);
}

// The editor's part of the periodic tick: the focus report, the answer's time-out, the wait for
// the panel's focus and the typing suspension.
void FlowHost::tickEditor(Seconds now) {
    using State = FlowInputDiagnostic::State;
    using Decision = FlowTypingSuspend::Decision;
    if (editorQueue_.stamp()) diagnose(textInput().focusDiagnostic());
    if (editorQueue_.expired(now)) {
        diagnose(FlowInputDiagnostic::state(State::ackTimedOut));
        if (config_.typingContinues) keepTyping("timed-out");
        else reclaim("Android native editor submission timed out; not replayed", false, true, true);
    }
    const bool waiting = editorQueue_.stamp() && textInput_ && textInput_->ownsFocus() && !textInput_->isFocused();
    if (!waiting) editorWaitStarted_.reset();
    else if (!editorWaitStarted_) editorWaitStarted_ = now;
    // A keyboard grab can be refused while another client still holds the keyboard or the panel's
    // window is not shown yet: each side tries again until it has it.
    if (textInput_ && textInput_->ownsFocus()) textInput_->maintain();
    else if (keyboardShared_) shareKeyboard(false);
    if (!keyboardShared_ && tap_) tap_->shareKeyboard(false);

    switch (typingSuspend_.tick(now, editorWaitStarted_, handedOff())) {
        case Decision::suspend:
            textInput().view().cancelComposition();
            editorStatus("typing-suspended reason=mac-focus-taken");
            break;
        case Decision::resume:
            editorStatus("typing-resumed");
            flushEditor();
            break;
        case Decision::reclaim: {
            diagnose(FlowInputDiagnostic::state(State::focusTimedOut));
            const std::string reason =
                typingSuspend_.suspended() ? "Mac focus elsewhere for 10 minutes" : "Mac input method focus unavailable";
            reclaim(reason, false, true, true);
            break;
        }
        case Decision::none: break;
    }
}

std::optional<FlowKeyRoute> FlowHost::routeKey(input::TapEventType type, std::uint16_t code, std::uint32_t flags) {
    using input::TapEventType;
    using State = FlowInputDiagnostic::State;
    const bool leased = keyboard_.generation.has_value();
    const bool down = type == TapEventType::keyDown;
    if (typingSuspend_.suspended() && leased) {
        if (down) systemKeyUps_.insert(code);
        return FlowKeyRoute::system;
    }
    if (type == TapEventType::keyUp) {
        if (systemKeyUps_.erase(code)) return FlowKeyRoute::system;
        if (remoteKeyUps_.erase(code))
            return textInput_ && textInput_->isFocused() ? FlowKeyRoute::appkit : FlowKeyRoute::blockedNoEditor;
    }
    if (!leased) return std::nullopt;
    if (type == TapEventType::modifiersChanged) return FlowKeyRoute::system;
    const bool focused = textInput_ && textInput_->isFocused();
    const FlowKeyRoute route = flowKeyRoute(
        down, code, modifierMask(flags), flags & MacModifierFlags::function,
        down ? FlowSystemShortcut::current(code) : std::vector<FlowSystemShortcut>{},
        textInput_ && textInput_->view().hasMarkedText(), editorQueue_.stamp().has_value() && focused,
        config_.copySelection, !editorQueue_.stamp().has_value());
    if (down) (route == FlowKeyRoute::system ? systemKeyUps_ : remoteKeyUps_).insert(code);

    const std::uint32_t epoch = keyboard_.epoch;
    const std::uint32_t generation = keyboard_.generation.value_or(0);
    auto keyPacket = [&](std::uint16_t key) {
        std::uint8_t packet[13]{0x0B};
        storeBigEndian(packet + 1, epoch);
        storeBigEndian(packet + 5, generation);
        packet[9] = static_cast<std::uint8_t>(key >> 8);
        packet[10] = static_cast<std::uint8_t>(key);
        packet[11] = 1;
        packet[12] = 0;
        send(ByteView(packet, sizeof packet));
    };
    switch (route) {
        case FlowKeyRoute::androidBack:
            keyPacket(MacKeyCode::escape);
            diagnose(FlowInputDiagnostic::state(State::escapeBack));
            break;
        case FlowKeyRoute::copySelection: {
            std::uint8_t packet[9]{0x11};
            storeBigEndian(packet + 1, epoch);
            storeBigEndian(packet + 5, generation);
            send(ByteView(packet, sizeof packet));
            editorStatus("copy-selection requested");
            break;
        }
        case FlowKeyRoute::scroll:
            keyPacket(code);
            diagnose(FlowInputDiagnostic::state(State::keyScroll));
            break;
        case FlowKeyRoute::blockedNoEditor:
            if (down && !reportedEditorUnavailable_) {
                diagnose(FlowInputDiagnostic::state(editorQueue_.stamp() ? State::keyBlockedNoFocus
                                                                          : State::keyBlockedNoEditor));
                editorStatus("editor-unavailable reason=native-editor-not-ready no-raw-key-fallback=1");
                reportedEditorUnavailable_ = true;
            }
            break;
        case FlowKeyRoute::system:
        case FlowKeyRoute::appkit: break;
    }
    return route;
}

bool FlowHost::filterPanelKey(bool down, std::uint16_t code, std::uint32_t flags, bool modifierKey) {
    using input::TapEventType;
    // The reclaim shortcut and the switcher act on the tap's own reading of the key.
    const std::uint32_t reclaimKeys = MacModifierFlags::control | MacModifierFlags::option | MacModifierFlags::command;
    if (code == MacKeyCode::escape && (flags & reclaimKeys) == reclaimKeys) return true;
    if (code == MacKeyCode::tab && (flags & (MacModifierFlags::command | MacModifierFlags::option))) return true;
    const TapEventType type = modifierKey ? TapEventType::modifiersChanged
                              : down      ? TapEventType::keyDown
                                          : TapEventType::keyUp;
    const auto route = routeKey(type, code, flags);
    return route && !passes(*route);
}

}  // namespace tandril::flow
