#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QInputMethodEvent>

#include "flow/FlowTextView.h"
#include "support/widgets/OffscreenApp.h"

using namespace tandril::flow;
using Op = FlowEditorOperation;

namespace {

// A ready view whose owner records what it was handed and may refuse it.
struct Typing {
    struct App {
        App() { tandril::test::ensureOffscreenApp(); }
    } app;  // before the view
    Typing() {
        view.usesNativeContext = false;
        view.ready = true;
        view.submit = [this](const Op& op) {
            submitted.push_back(op);
            return accept;
        };
        view.failure = [this] { ++failures; };
        view.trace = [this](FlowInputDiagnostic::State state) { traces.push_back(state); };
    }
    FlowTextView view;
    std::vector<Op> submitted;
    int failures = 0;
    bool accept = true;
    std::vector<FlowInputDiagnostic::State> traces;
};

constexpr FlowRange whole{FlowRange::notFound, 0};

}  // namespace

TEST(FlowTextView, TypedLettersAndInputMethodTextBecomeOperations) {
    Typing t;
    t.view.keyDown(0, 0, "a", std::nullopt);
    EXPECT_EQ(t.submitted, (std::vector<Op>{Op::typingIntent(), Op::commit("a")}));

    // A composition mirrored from its first state on, then committed without an empty compose.
    for (bool composes : {true, false}) {
        Typing ime;
        ime.view.composes = composes;
        ime.view.setMarkedText("k", {1, 0});
        ime.view.setMarkedText("\u304B\u3093", {2, 0});
        ime.view.insertText("\u611F");
        const std::vector<Op> expected = composes ? std::vector<Op>{Op::compose("k"), Op::compose("\u304B\u3093"),
                                                                    Op::commit("\u611F")}
                                                  : std::vector<Op>{Op::commit("\u611F")};
        EXPECT_EQ(ime.submitted, expected) << "composes " << composes;
        EXPECT_FALSE(ime.view.hasMarkedText());
    }
}

// The desktop's input method speaks through Qt's events: a commit, a preedit with its cursor, or a
// commit that starts the next preedit in the same event.
TEST(FlowTextView, AnInputMethodsEventsBecomeOperations) {
    Typing t;
    t.view.composes = true;
    const auto send = [&](const QString& commit, const QString& preedit, int cursor = -1) {
        if (cursor < 0) cursor = static_cast<int>(preedit.size());
        QInputMethodEvent event(preedit, {{QInputMethodEvent::Cursor, cursor, 1, {}}});
        event.setCommitString(commit);
        QCoreApplication::sendEvent(&t.view, &event);
    };
    send("", "k");
    send("", "\u304B\u3093");
    send("\u611F", "");
    send("a", "b");
    EXPECT_EQ(t.submitted, (std::vector<Op>{Op::compose("k"), Op::compose("\u304B\u3093"), Op::commit("\u611F"),
                                            Op::commit("a"), Op::compose("b")}));
    EXPECT_EQ(t.view.marked().text, "b");
    // The preedit's cursor is where the input method puts it, within the preedit.
    send("", "xyz", 1);
    EXPECT_EQ(t.view.selectedRange(), (FlowRange{1, 0}));
    send("", "xy", 9);
    EXPECT_EQ(t.view.selectedRange(), (FlowRange{2, 0}));
}

TEST(FlowTextView, NotReadyTakesNothingAndCallsNoFailure) {
    Typing t;
    t.view.ready = false;
    t.view.keyDown(0, 0, "a", std::nullopt);
    t.view.insertText("a");
    EXPECT_TRUE(t.submitted.empty());
    EXPECT_EQ(t.failures, 0);
    EXPECT_EQ(t.traces, (std::vector{FlowInputDiagnostic::State::imeInserted}));
}

TEST(FlowTextView, CancellingDropsTheDevicesPreeditOnlyWhenItWasMirrored) {
    Typing mirrored;
    mirrored.view.composes = true;
    mirrored.view.setMarkedText("ka", {2, 0});
    mirrored.submitted.clear();
    mirrored.view.doCommand("cancelOperation:");
    EXPECT_EQ(mirrored.submitted, (std::vector{Op::compose("")}));
    EXPECT_FALSE(mirrored.view.hasMarkedText());

    Typing local;
    local.view.setMarkedText("ka", {2, 0});
    local.view.doCommand("cancelOperation:");
    EXPECT_TRUE(local.submitted.empty());
    EXPECT_FALSE(local.view.hasMarkedText());
}

TEST(FlowTextView, CommandsCommitThePreeditFirstAndStopAtARefusal) {
    Typing t;
    t.view.setMarkedText("ab", {2, 0});
    t.view.doCommand("moveLeft:");
    EXPECT_EQ(t.submitted, (std::vector{Op::commit("ab"), Op::command(123, 0)}));

    Typing refused;
    refused.accept = false;
    refused.view.setMarkedText("ab", {2, 0});
    refused.view.doCommand("moveLeft:");
    EXPECT_EQ(refused.submitted, (std::vector{Op::commit("ab")}));
    EXPECT_EQ(refused.failures, 1);

    Typing unbound;
    unbound.view.doCommand("moveToBeginningOfParagraph:");
    EXPECT_TRUE(unbound.submitted.empty());
    EXPECT_EQ(unbound.failures, 1);
}

TEST(FlowTextView, CommandShortcutsGoWholeToTheDevice) {
    Typing t;
    EXPECT_TRUE(t.view.performKeyEquivalent(6, 0x09, "z"));
    EXPECT_EQ(t.submitted, (std::vector{Op::typingIntent(), Op::command(6, 0x09)}));

    Typing refused;
    refused.accept = false;
    EXPECT_TRUE(refused.view.performKeyEquivalent(6, 0x09, "z"));

    Typing other;
    EXPECT_FALSE(other.view.performKeyEquivalent(11, 0x08, "b"));
    other.view.keyDown(11, 0x08, "b", std::nullopt);
    EXPECT_TRUE(other.submitted.empty());
    EXPECT_EQ(other.failures, 0);
}

TEST(FlowTextView, RefusedPreeditChangesLeaveTheOldOne) {
    Typing t;
    t.view.composes = true;
    t.view.setMarkedText("ab", {2, 0});
    t.view.setMarkedText(QString(1025, 'x'), {0, 0});
    t.view.setMarkedText("x", {0, 0}, {3, 1});
    EXPECT_EQ(t.failures, 2);
    EXPECT_EQ(t.view.marked().text, "ab");
    t.view.insertText("y", {5, 0});
    EXPECT_EQ(t.failures, 3);
    EXPECT_EQ(t.view.marked().text, "ab") << "an insert with a bad range is refused whole";
}

TEST(FlowTextView, GrowsWithThePreedit) {
    Typing t;
    std::pair<int, int> reported;
    t.view.sizeChanged = [&](int w, int h) { reported = {w, h}; };
    t.view.setMarkedText("", {0, 0});
    EXPECT_EQ(t.view.preferredSize(), QSize(320, 68));
    t.view.setMarkedText(QString(60, 'W'), {0, 0});
    EXPECT_GT(t.view.preferredSize().width(), 320);
    EXPECT_LE(t.view.preferredSize().width(), 480);
    t.view.setMarkedText(QString(400, 'W'), {0, 0});
    EXPECT_EQ(t.view.preferredSize(), QSize(480, 128));
    EXPECT_EQ(reported, std::make_pair(480, 128));
}
