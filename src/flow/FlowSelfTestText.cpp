// The text input checks: the local preedit, the editor's capability, operations and queue, the
// system shortcuts, typing intent, key routes and editing commands.
#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "flow/FlowClipboard.h"
#include "flow/FlowEditor.h"
#include "flow/FlowKeyRouting.h"
#include "flow/FlowMarkedText.h"
#include "flow/FlowSelfTest.h"
#include "flow/FlowTextInput.h"
#include "flow/FlowTextView.h"

namespace tandril::flow {

namespace {

Bytes word(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The typing panel's checks need a toolkit application; without one, one runs offscreen for the
// group's length.
std::unique_ptr<QApplication> ensureApplication() {
    if (QCoreApplication::instance()) return nullptr;
    static int argc = 1;
    static char name[] = "glide-agent";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
}

}  // namespace

CheckResults flowTextInputChecks() {
    const auto application = ensureApplication();  // outlives every view below
    CheckResults r;
    const FlowEditorStamp stamp{3, 0, 9};
    const FlowEditorStamp otherStamp{3, 1, 10};
    const Bytes capabilityBytes = cat({Bytes{0x85, 0x02}, stamp.bytes(), Bytes{0x01, 0x07}});
    const std::vector<FlowSystemShortcut> routeShortcuts{{123, 0, true}, {123, 2, true}};
    auto ack = [](const FlowEditorStamp& s, std::uint32_t sequence, std::uint8_t status = 1) {
        return cat({Bytes{0x86}, s.bytes(), word(sequence), Bytes{status}});
    };
    struct Flags {
        bool fn = false, down = true, marked = false, editor = true, copy = true, scrolls = false;
    };
    auto route = [&](std::uint16_t code, std::uint8_t modifiers, Flags f) {
        return flowKeyRoute(f.down, code, modifiers, f.fn, routeShortcuts, f.marked, f.editor, f.copy, f.scrolls);
    };
    constexpr FlowRange none{FlowRange::notFound, 0};

    // The local preedit, one Korean syllable composed in three stages.
    FlowMarkedText marked;
    for (const char* stage : {"\u314E", "\uD558", "\uD55C"}) {
        r.push_back(marked.replace(QString::fromUtf8(stage), {1, 0}, none));
        r.push_back(marked.text == QString::fromUtf8(stage));
    }
    r.push_back(!marked.replace("x", {8, 0}, none) && marked.text == QString::fromUtf8("\uD55C"));
    r.push_back(!marked.replace("x", {1, 0}, {9, 1}));
    r.push_back(!FlowMarkedText::valid({1, 1}, QString::fromUtf8("\U0001F600")));
    marked.clear();
    r.push_back(marked.text.isEmpty() && marked.selection == FlowRange{0, 0});

    // Nothing is held back when typing ends.
    r.push_back(!FlowRecoveryNote::status(std::nullopt) && !FlowRecoveryNote::status(std::string()));
    r.push_back(!FlowRecoveryNote::status(std::string("secret")));
    {
        FlowTextInput input;
        std::vector<FlowEditorOperation> recorded;
        input.view().usesNativeContext = false;
        input.view().submit = [&](const FlowEditorOperation& op) {
            recorded.push_back(op);
            return true;
        };
        input.note("youtube-key");
        input.end(false, std::string("Uncommitted:\nyoutube"));
        r.push_back(!input.heldText() && !input.heldStatus() && !input.ownsFocus() && recorded.empty());
    }

    // The editor's capability.
    {
        const auto c = FlowEditorCapability::parse(capabilityBytes);
        r.push_back(c && c->stamp == stamp && c->ready);
        r.push_back(c && !c->sensitive);
        const auto s = FlowEditorCapability::parse(cat({Bytes{0x85, 0x02}, stamp.bytes(), Bytes{0x02, 0x07}}));
        r.push_back(s && s->ready && s->sensitive);
        r.push_back(!FlowEditorCapability::parse(cat({Bytes{0x85, 0x02}, stamp.bytes(), Bytes{0x03, 0x07}})));
        // Built from a range rather than by pop_back(): GCC 12 at -O2 reports a false -Warray-bounds
        // inside vector::pop_back on a copy whose size it cannot see.
        const Bytes shorter(capabilityBytes.begin(), capabilityBytes.end() - (capabilityBytes.empty() ? 0 : 1));
        Bytes longer = capabilityBytes;
        longer.push_back(0);
        for (const Bytes& bytes : {Bytes{}, shorter, longer, cat({Bytes{0x85, 0x01}, stamp.bytes(), Bytes{0x01, 0x03}}),
                                   cat({Bytes{0x85, 0x02}, stamp.bytes(), Bytes{0x01, 0x00}}),
                                   cat({Bytes{0x85, 0x02}, FlowEditorStamp{3, 0, 0}.bytes(), Bytes{0x01, 0x07}})})
            r.push_back(!FlowEditorCapability::parse(bytes));
    }

    // Operation packets.
    const std::string hangul = "\uD55C\uAE00";
    r.push_back(FlowEditorOperation::commit(hangul).packet(stamp, 1) ==
                cat({Bytes{0x0C}, stamp.bytes(), word(1), Bytes{0, 6, 0xED, 0x95, 0x9C, 0xEA, 0xB8, 0x80}}));
    {
        const auto full = FlowEditorOperation::commit(std::string(1024, 'a')).packet(stamp, 1);
        r.push_back(full && full->size() == 1043);
    }
    for (const std::string& text : {std::string(), std::string(1, '\0'), std::string(1025, 'a')})
        r.push_back(!FlowEditorOperation::commit(text).packet(stamp, 1));
    r.push_back(FlowEditorOperation::command(8, 8).packet(stamp, 1) ==
                cat({Bytes{0x0D}, stamp.bytes(), word(1), Bytes{0, 8, 8}}));

    // The queue, one object through every step.
    {
        FlowEditorQueue queue;
        const auto commit = FlowEditorOperation::commit(hangul);
        const auto enter = FlowEditorOperation::command(36, 0);
        r.push_back(!queue.enqueue(commit));
        queue.configure(stamp);
        r.push_back(queue.enqueue(commit) && queue.enqueue(enter));
        r.push_back(queue.take(10) == commit.packet(stamp, 1));
        r.push_back(!queue.take(10.1) && queue.pending().size() == 1);
        r.push_back(!queue.acknowledge(ack(otherStamp, 1)) && queue.inFlight() && queue.inFlight()->sequence == 1);
        r.push_back(!queue.expired(11.99) && queue.expired(12));
        r.push_back(queue.acknowledge(ack(stamp, 1)) == std::optional<bool>(true));
        r.push_back(!queue.acknowledge(ack(stamp, 1)));
        r.push_back(queue.take(12) == enter.packet(stamp, 2));
        r.push_back(queue.acknowledge(ack(stamp, 2, 0)) == std::optional<bool>(false));
        queue.configure(otherStamp);
        r.push_back(queue.pending().empty() && !queue.inFlight() && queue.nextSequence() == 1);
        r.push_back(!queue.acknowledge(ack(stamp, 2)));
        r.push_back(queue.enqueue(FlowEditorOperation::commit("new")));
        queue.configure(otherStamp);
        r.push_back(queue.pending().size() == 1);
        queue.configure(std::nullopt);
        r.push_back(!queue.take(20) && queue.pending().empty());
        queue.configure(stamp);
        for (int i = 0; i < 32; ++i) queue.enqueue(FlowEditorOperation::commit("a"));
        r.push_back(!queue.enqueue(FlowEditorOperation::commit("overflow")));
    }

    // System shortcuts and typing intent.
    {
        const FlowSystemShortcut q{12, 6};
        r.push_back(q.matches(12, 6));
        r.push_back(q.matches(12, 22));
        r.push_back(!q.matches(49, 2));
        const FlowSystemShortcut fnS{1, 0, true};
        r.push_back(!fnS.matches(1, 0));
        r.push_back(fnS.matches(1, 0, true));
        r.push_back(flowTypingIntentForKey(1, 0, U"s", {fnS}));
        r.push_back(!flowTypingIntentForKey(1, 0, U"s", {fnS}, true));
        r.push_back(!(FlowSystemShortcut{123, 0, true}).matches(123, 0, true));
        r.push_back((FlowSystemShortcut{123, 2, true}).matches(123, 2, true));
        r.push_back(!(FlowSystemShortcut{123, 4, true}).matches(123, 4, true));
    }

    // Key routes.
    using K = FlowKeyRoute;
    for (std::uint16_t code : {123, 124, 125, 126, 115, 119}) {
        r.push_back(route(code, 0, {.fn = true, .editor = false, .scrolls = true}) == K::scroll);
        r.push_back(route(code, 16, {.fn = true, .editor = false, .scrolls = true}) == K::scroll);
        r.push_back(route(code, 0, {.fn = true, .editor = false}) == K::blockedNoEditor);
        r.push_back(route(code, 0, {.fn = true, .scrolls = true}) == K::appkit);
        r.push_back(route(code, 0, {.fn = true, .down = false, .editor = false, .scrolls = true}) == K::blockedNoEditor);
    }
    r.push_back(route(123, 2, {.fn = true, .editor = false, .scrolls = true}) == K::system);
    for (std::uint8_t m : {1, 4, 8})
        r.push_back(route(125, m, {.fn = true, .editor = false, .scrolls = true}) == K::blockedNoEditor);
    r.push_back(route(116, 0, {.fn = true, .editor = false, .scrolls = true}) == K::blockedNoEditor);
    r.push_back(route(49, 0, {.editor = false, .scrolls = true}) == K::blockedNoEditor);
    r.push_back(route(53, 0, {.editor = false, .scrolls = true}) == K::androidBack &&
                route(8, 8, {.editor = false, .scrolls = true}) == K::copySelection);
    r.push_back(!passes(K::scroll));
    r.push_back(route(123, 0, {.fn = true}) == K::appkit);
    r.push_back(route(123, 2, {.fn = true}) == K::system);
    r.push_back(route(123, 2, {.fn = true, .down = false}) == K::appkit);
    r.push_back(route(53, 0, {}) == K::androidBack && route(53, 0, {.editor = false}) == K::androidBack);
    r.push_back(route(53, 0, {.marked = true}) == K::appkit && route(53, 1, {}) == K::appkit);
    r.push_back(route(15, 0, {.editor = false}) == K::blockedNoEditor &&
                route(15, 0, {.down = false, .editor = false}) == K::blockedNoEditor);
    r.push_back(route(8, 8, {.editor = false}) == K::copySelection &&
                route(8, 8, {.editor = false, .copy = false}) == K::blockedNoEditor);
    r.push_back(route(8, 8, {}) == K::appkit && route(8, 8, {.down = false, .editor = false}) == K::blockedNoEditor);
    r.push_back(passes(K::system) && passes(K::appkit) && !passes(K::androidBack) && !passes(K::blockedNoEditor));

    // Editing commands.
    using Op = FlowEditorOperation;
    r.push_back(flowEditorCommand("copy:") == Op::command(8, 8));
    r.push_back(flowEditorCommand("undo:") == Op::command(6, 8));
    r.push_back(flowEditorCommand("redo:") == Op::command(6, 9));
    r.push_back(flowEditorCommand("moveWordLeftAndModifySelection:") == Op::command(123, 5));
    r.push_back(flowEditorCommand("deleteToBeginningOfLine:") == Op::command(51, 8));
    r.push_back(flowEditorCommand("insertNewline:") == Op::command(36, 0));
    r.push_back(flowEditorCommand("insertNewline:", 1) == Op::command(36, 1));
    r.push_back(flowEditorCommand("insertLineBreak:", 2) == Op::command(36, 1));
    r.push_back(flowEditorCommand("insertNewlineIgnoringFieldEditor:", 4) == Op::command(36, 4));
    r.push_back(!flowEditorCommand("unknown:"));

    // The text view driven as the input method and the keyboard drive it.
    std::vector<Op> submitted;
    int failures = 0;
    FlowTextView textView;
    textView.usesNativeContext = false;
    textView.ready = true;
    textView.submit = [&](const Op& op) {
        submitted.push_back(op);
        return true;
    };
    textView.failure = [&] { ++failures; };
    auto q = [](const char* utf8) { return QString::fromUtf8(utf8); };
    auto last = [&](std::size_t n) {
        return submitted.size() >= n ? std::vector<Op>(submitted.end() - static_cast<long>(n), submitted.end())
                                     : std::vector<Op>{};
    };
    for (const char* stage : {"\u314E", "\uD558", "\uD55C"}) textView.setMarkedText(q(stage), {1, 0});
    r.push_back(submitted.empty() && textView.hasMarkedText() && textView.marked().text == q("\uD55C"));
    textView.insertText(q("\uD55C"));
    textView.unmarkText();
    r.push_back(submitted == std::vector<Op>{Op::commit("\uD55C")} && !textView.hasMarkedText());
    textView.insertText(" English");
    r.push_back(last(1) == std::vector<Op>{Op::commit(" English")});
    textView.setMarkedText(q("\uAE00"), {1, 0});
    textView.doCommand("insertNewline:");
    r.push_back(last(2) == (std::vector<Op>{Op::commit("\uAE00"), Op::command(36, 0)}));

    // Return with each modifier, through this desktop's key bindings (Ctrl is Command, Super is
    // Control, Alt is Option).
    auto returnKey = [&](Qt::KeyboardModifiers modifiers) {
        const QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, modifiers, "\r");
        textView.keyDown(event);
    };
    submitted.clear();
    returnKey(Qt::NoModifier);
    r.push_back(submitted == (std::vector<Op>{Op::typingIntent(), Op::command(36, 0)}));
    submitted.clear();
    textView.setMarkedText(q("\uAE00"), {1, 0});
    returnKey(Qt::ShiftModifier);
    r.push_back(submitted == (std::vector<Op>{Op::typingIntent(), Op::commit("\uAE00"), Op::command(36, 1)}) &&
                !textView.hasMarkedText());
    submitted.clear();
    returnKey(Qt::AltModifier);
    r.push_back(submitted == (std::vector<Op>{Op::typingIntent(), Op::command(36, 4)}));
    submitted.clear();
    returnKey(Qt::MetaModifier);
    r.push_back(submitted == (std::vector<Op>{Op::typingIntent(), Op::command(36, 1)}));

    // Readiness and bad ranges.
    const auto before = submitted;
    textView.setMarkedText(q("\uAC00"), {1, 0});
    textView.ready = false;
    textView.cancelComposition();
    textView.unmarkText();
    textView.insertText("stale");
    r.push_back(!textView.hasMarkedText() && submitted == before);
    textView.ready = true;
    textView.insertText("new");
    r.push_back(last(1) == std::vector<Op>{Op::commit("new")});
    textView.insertText("invalid", {99, 1});
    r.push_back(failures == 1 && last(1) == std::vector<Op>{Op::commit("new")});

    const auto intentPacket = Op::typingIntent().packet(stamp, 1);
    r.push_back(intentPacket == cat({Bytes{0x0E}, stamp.bytes(), word(1)}));
    r.push_back(intentPacket && intentPacket->size() == 17);

    // A view whose operations go through a queue.
    FlowEditorQueue queue;
    queue.configure(stamp);
    std::vector<Bytes> packets;
    FlowTextView queuedView;
    queuedView.usesNativeContext = false;
    queuedView.ready = true;
    queuedView.submit = [&](const Op& op) {
        if (!queue.enqueue(op)) return false;
        if (auto packet = queue.take(30)) packets.push_back(*packet);
        return true;
    };
    r.push_back(queuedView.prepareForKey(15, 0, U"r"));
    queuedView.setMarkedText(q("\u314E"), {1, 0});
    r.push_back(intentPacket && packets == std::vector<Bytes>{*intentPacket} && queuedView.hasMarkedText());
    r.push_back(queuedView.prepareForKey(0, 0, U"a"));
    r.push_back(packets.size() == 1 && queue.pending().empty());
    queuedView.insertText(q("\uD55C"));
    r.push_back(packets.size() == 1 && queue.pending().size() == 1 && queue.pending()[0] == Op::commit("\uD55C"));

    // The same queue on: confirmation, rebinding and a queue without an editor.
    r.push_back(queue.acknowledge(ack(stamp, 1)) == std::optional<bool>(true));
    r.push_back(queue.take(30.1) == cat({Bytes{0x0C}, stamp.bytes(), word(2), Bytes{0, 3, 0xED, 0x95, 0x9C}}));
    r.push_back(queue.recoveryText().find("Typing") == std::string::npos);
    queue.configure(stamp);
    r.push_back(queue.typingIntentQueued());
    queue.configure(otherStamp);
    r.push_back(!queue.typingIntentQueued());
    r.push_back(queue.enqueue(Op::typingIntent()) &&
                queue.take(31) == cat({Bytes{0x0E}, otherStamp.bytes(), word(1)}));
    r.push_back(!queue.acknowledge(ack(stamp, 1)));
    queue.configure(std::nullopt);
    r.push_back(!queue.enqueue(Op::typingIntent()));

    // The lifetime of operations: refused, abandoned, expired.
    {
        FlowEditorQueue lifetime;
        lifetime.configure(stamp);
        r.push_back(lifetime.enqueue(Op::commit("a")) && lifetime.enqueue(Op::commit("b")));
        r.push_back(lifetime.take(40) == cat({Bytes{0x0C}, stamp.bytes(), word(1), Bytes{0, 1, 'a'}}));
        r.push_back(!lifetime.refusesInFlight(ack(stamp, 1, 1)) && !lifetime.refusesInFlight(ack(stamp, 2, 0)) &&
                    !lifetime.refusesInFlight(ack(otherStamp, 1, 0)) && lifetime.refusesInFlight(ack(stamp, 1, 0)));
        r.push_back(lifetime.abandonInFlight() == std::optional<std::string>("a") && lifetime.stamp() == stamp);
        r.push_back(!lifetime.acknowledge(ack(stamp, 1)));
        r.push_back(lifetime.take(40.1) == cat({Bytes{0x0C}, stamp.bytes(), word(2), Bytes{0, 1, 'b'}}));
        r.push_back(!lifetime.expired(41.9) && lifetime.expired(42.1));
        const auto first = lifetime.abandonInFlight();
        const auto second = lifetime.abandonInFlight();
        r.push_back(first == std::optional<std::string>("b") && !second && !lifetime.expired(50));
        r.push_back(lifetime.enqueue(Op::command(51, 0)) &&
                    lifetime.take(50) == cat({Bytes{0x0D}, stamp.bytes(), word(3), Bytes{0, 0x33, 0}}));
        r.push_back(!lifetime.abandonInFlight());
    }

    // Typing suspension.
    {
        using Decision = FlowTypingSuspend::Decision;
        FlowTypingSuspend suspend;
        r.push_back(suspend.tick(10, std::nullopt, true) == Decision::none);
        r.push_back(suspend.tick(11.9, 10, true) == Decision::none && !suspend.suspended());
        r.push_back(suspend.tick(12, 10, true) == Decision::suspend && suspend.suspended());
        r.push_back(suspend.tick(300, 10, true) == Decision::none);
        r.push_back(suspend.tick(301, std::nullopt, true) == Decision::resume && !suspend.suspended());
        r.push_back(suspend.tick(302, std::nullopt, true) == Decision::none);
        FlowTypingSuspend onMac;
        r.push_back(onMac.tick(12, 10, false) == Decision::reclaim && !onMac.suspended());
        FlowTypingSuspend away;
        r.push_back(away.tick(12, 10, true) == Decision::suspend);
        r.push_back(away.tick(12 + FlowTypingSuspend::maxSuspend, 10, true) == Decision::reclaim);
        away.clear();
        r.push_back(!away.suspended());
    }

    // Which presses count as typing.
    {
        const std::vector<FlowSystemShortcut> optionR{{15, 4}};
        struct Press {
            std::uint16_t code;
            std::uint8_t modifiers;
            std::u32string characters;
            bool intent;
        };
        const Press presses[] = {
            {8, 8, U"c", false},   {0, 8, U"a", false}, {49, 2, U" ", false}, {123, 0, U"\uF702", false},
            {124, 1, U"\uF703", false}, {53, 0, U"\x1B", false}, {15, 4, U"r", false}, {9, 8, U"v", true},
            {7, 8, U"x", true},    {6, 8, U"z", true},  {6, 9, U"z", true},   {15, 0, U"r", true},
            {51, 0, U"", true},    {36, 0, U"\n", true}, {14, 4, U"", true},
        };
        for (const auto& p : presses)
            r.push_back(flowTypingIntentForKey(p.code, p.modifiers, p.characters, optionR) == p.intent);
    }

    // Compose packets.
    r.push_back(Op::compose("\uD55C").packet(stamp, 1) ==
                cat({Bytes{0x0F}, stamp.bytes(), word(1), Bytes{0, 3, 0xED, 0x95, 0x9C}}));
    r.push_back(Op::compose("").packet(stamp, 1) == cat({Bytes{0x0F}, stamp.bytes(), word(1), Bytes{0, 0}}));
    r.push_back(!Op::compose(std::string(1, '\0')).packet(stamp, 1));

    // Hangul composition in a queue: a compose replaces the compose at the end, not one behind a commit.
    {
        FlowEditorQueue hangulQueue;
        hangulQueue.configure(stamp);
        r.push_back(hangulQueue.enqueue(Op::compose("\u314E")) && hangulQueue.take(40));
        const bool both = hangulQueue.enqueue(Op::compose("\uD558")) && hangulQueue.enqueue(Op::compose("\uD55C"));
        r.push_back(both && std::vector<Op>(hangulQueue.pending().begin(), hangulQueue.pending().end()) ==
                                std::vector<Op>{Op::compose("\uD55C")});
        const bool more = hangulQueue.enqueue(Op::commit("\uD55C")) && hangulQueue.enqueue(Op::compose("\u3131"));
        r.push_back(more && std::vector<Op>(hangulQueue.pending().begin(), hangulQueue.pending().end()) ==
                                (std::vector<Op>{Op::compose("\uD55C"), Op::commit("\uD55C"), Op::compose("\u3131")}));
    }

    // Hangul composition in a view that mirrors its preedit.
    {
        std::vector<Op> composed;
        FlowTextView composingView;
        composingView.usesNativeContext = false;
        composingView.ready = true;
        composingView.composes = true;
        composingView.submit = [&](const Op& op) {
            composed.push_back(op);
            return true;
        };
        auto tail = [&](std::size_t n) {
            return composed.size() >= n ? std::vector<Op>(composed.end() - static_cast<long>(n), composed.end())
                                        : std::vector<Op>{};
        };
        for (const char* stage : {"\u314E", "\uD558", "\uD55C"}) composingView.setMarkedText(q(stage), {1, 0});
        composingView.insertText(q("\uD55C"));
        r.push_back(composed == (std::vector<Op>{Op::compose("\u314E"), Op::compose("\uD558"), Op::compose("\uD55C"),
                                                 Op::commit("\uD55C")}));
        composingView.setMarkedText(q("\u3131"), {1, 0});
        composingView.doCommand("cancelOperation:");
        r.push_back(tail(2) == (std::vector<Op>{Op::compose("\u3131"), Op::compose("")}) &&
                    !composingView.hasMarkedText());
        composingView.setMarkedText(q("\u3131"), {1, 0});
        composingView.setMarkedText("", {0, 0});
        composingView.insertText("");
        r.push_back(tail(2) == (std::vector<Op>{Op::compose("\u3131"), Op::compose("")}));
        composingView.setMarkedText(q("\uAE00"), {1, 0});
        composingView.doCommand("insertNewline:");
        r.push_back(tail(3) == (std::vector<Op>{Op::compose("\uAE00"), Op::commit("\uAE00"), Op::command(36, 0)}));
        r.push_back(std::none_of(submitted.begin(), submitted.end(), [](const Op& op) { return op.isCompose(); }));
    }

    // Clipboard chunks.
    {
        auto roundTrip = [](const std::string& text) {
            const auto chunks = FlowClipboard::chunks(FlowClipboard::toMac, text);
            if (!chunks) return false;
            FlowClipboard::Assembler assembler;
            FlowClipboard::Assembler::Result answer;
            for (const auto& chunk : *chunks) answer = assembler.accept(chunk, FlowClipboard::toMac);
            return answer.outcome == FlowClipboard::Assembler::Outcome::complete && answer.text == text;
        };
        r.push_back(roundTrip("\uD55C\uAE00 clipboard \U0001F600"));
        std::string many;
        for (int i = 0; i < 5000; ++i) many += "\uAC00";
        r.push_back(roundTrip(many));
        r.push_back(!FlowClipboard::chunks(FlowClipboard::toAndroid, "") &&
                    !FlowClipboard::chunks(FlowClipboard::toAndroid, std::string(64001, 'a')));
        const auto full = FlowClipboard::chunks(FlowClipboard::toAndroid, std::string(64000, 'a'));
        r.push_back(full && full->size() == 64);

        using Outcome = FlowClipboard::Assembler::Outcome;
        FlowClipboard::Assembler assembler;
        const auto parts = FlowClipboard::chunks(FlowClipboard::toMac, std::string(2500, 'x'));
        bool dropped = false;
        if (parts && parts->size() == 3) {
            const auto a = assembler.accept((*parts)[0], FlowClipboard::toMac);
            const auto c = assembler.accept((*parts)[2], FlowClipboard::toMac);
            dropped = a.outcome == Outcome::accepted && c.outcome == Outcome::accepted;
        }
        r.push_back(dropped);
        r.push_back(assembler.accept(Bytes{0x87, 0, 1, 0, 1, 0x41}, FlowClipboard::toMac).outcome == Outcome::refused);
        r.push_back(assembler.accept(Bytes{0x10, 0, 0, 0, 1, 0x41}, FlowClipboard::toMac).outcome == Outcome::refused);
    }

    queuedView.ready = false;
    r.push_back(!queuedView.prepareForKey(15, 0, U"r") && !queue.stamp());

    const auto passed = std::count(r.begin(), r.end(), true);
    std::printf("Duzu native text/stamp/queue/IME callback checks: %ld/%zu\n", static_cast<long>(passed), r.size());
    for (std::size_t i = 0; i < r.size(); ++i)
        if (!r[i]) std::printf("Duzu text check failed: %zu\n", i + 1);
    std::fflush(stdout);
    return r;
}

}  // namespace tandril::flow
