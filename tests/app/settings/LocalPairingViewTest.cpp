#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>

#include "app/settings/LocalPairingView.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

using Case = LocalPairingContent::Case;

const std::string candidate = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string mac = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

LocalPairingFacts facts() {
    LocalPairingFacts f;
    f.macFingerprint = mac;
    return f;
}

TEST(LocalPairingContentTest, FirstFactThatHoldsChoosesTheCase) {
    const LocalPairingController::SameDeviceQuestion question{"new", "old", "Pixel"};
    struct Row {
        const char* what;
        LocalPairingFacts facts;
        Case expected;
        const char* title;
        bool cancel;
    };
    auto with = [](auto change) {
        auto f = facts();
        change(f);
        return f;
    };
    const std::vector<Row> rows = {
        {"nothing", facts(), Case::start, "Pair Android", false},
        {"question over a candidate and a code", with([&](auto& f) {
             f.sameDeviceQuestion = question;
             f.candidateFingerprint = candidate;
             f.qrPayload = "p";
         }),
         Case::question, "Pair Android", true},
        {"candidate", with([&](auto& f) { f.candidateFingerprint = candidate; }), Case::approval, "Pair Android", true},
        {"cable with an open code", with([&](auto& f) {
             f.usbDeviceName = "Tab";
             f.qrPayload = "p";
         }),
         Case::cableWait, "Pair Android over USB", true},
        {"cable alone", with([&](auto& f) { f.usbDeviceName = "Tab"; }), Case::cableWait, "Pair Android over USB", false},
        {"code", with([&](auto& f) { f.qrPayload = "p"; }), Case::invitation, "Pair Android", true},
    };
    for (const auto& row : rows) {
        const auto content = LocalPairingContent::of(row.facts);
        EXPECT_EQ(content.contentCase, row.expected) << row.what;
        EXPECT_EQ(content.title, row.title) << row.what;
        EXPECT_EQ(content.showsCancel, row.cancel) << row.what;
    }
}

TEST(LocalPairingContentTest, ApprovalTextsAndTheBottomLine) {
    auto f = facts();
    f.candidateFingerprint = candidate;
    auto scanned = LocalPairingContent::of(f);
    EXPECT_EQ(scanned.heading, "Approve the Android that just scanned?");
    EXPECT_EQ(scanned.notes.size(), 1u);
    EXPECT_EQ(scanned.fingerprint, "0123 4567 89ab cdef");

    f.usbDeviceName = "Tab S9";
    f.usbReplacing = "Old Tab";
    auto cable = LocalPairingContent::of(f);
    EXPECT_EQ(cable.heading, "Approve Tab S9?");
    ASSERT_EQ(cable.notes.size(), 2u);
    EXPECT_EQ(cable.notes[1], "This replaces the earlier pairing of Old Tab on this cable.");

    struct Row {
        std::optional<std::string> error, status;
        std::optional<LocalPairingContent::BottomLine> bottom;
    };
    for (const auto& row : std::vector<Row>{{std::nullopt, std::nullopt, std::nullopt},
                                            {std::nullopt, "Pairing cancelled.", {{"Pairing cancelled.", false}}},
                                            {"Expired.", "Pairing cancelled.", {{"Expired.", true}}}}) {
        auto g = facts();
        g.error = row.error;
        g.status = row.status;
        EXPECT_EQ(LocalPairingContent::of(g).bottom, row.bottom);
    }
}

// Whether a finder pattern (7 × 7: dark ring, light ring, dark 3 × 3) starts at (x, y).
bool finderAt(const QImage& image, int x, int y) {
    for (int dy = 0; dy < 7; ++dy)
        for (int dx = 0; dx < 7; ++dx) {
            const bool ring = dx == 0 || dy == 0 || dx == 6 || dy == 6;
            const bool centre = dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4;
            const bool dark = qGray(image.pixel(x + dx, y + dy)) < 128;
            if (dark != (ring || centre)) return false;
        }
    return true;
}

TEST(LocalPairingContentTest, CodeIsOnePixelPerModuleAtLevelM) {
    // 14 bytes fit the smallest code at level M; 15 need the next size (at level L they would still fit).
    for (auto [length, width] : std::vector<std::pair<int, int>>{{14, 21}, {15, 25}, {200, 57}}) {
        const QImage image = localPairingQRImage(std::string(size_t(length), 'a'));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(width, width)) << length;
        EXPECT_TRUE(finderAt(image, 0, 0) && finderAt(image, width - 7, 0) && finderAt(image, 0, width - 7)) << length;
    }
    EXPECT_TRUE(localPairingQRImage("").isNull());
    EXPECT_TRUE(localPairingQRImage(std::string(4000, 'a')).isNull());
}

class LocalPairingViewTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureOffscreenApp(); }

    std::vector<std::string> calls;
    LocalPairingActions actions() {
        return {[this] { calls.push_back("begin"); }, [this] { calls.push_back("cancel"); },
                [this] { calls.push_back("approve"); }, [this] { calls.push_back("deny"); },
                [this](bool same) { calls.push_back(same ? "same" : "different"); }};
    }
    static void press(QWidget& target, Qt::Key key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&target, &down);
    }
};

TEST_F(LocalPairingViewTest, EachCaseOffersItsButtonsAndReturnOnlyApproves) {
    LocalPairingView view(actions());
    ASSERT_TRUE(view.showCodeButton());
    EXPECT_FALSE(view.cancelButton());
    EXPECT_FALSE(view.bottomLabel());
    press(view, Qt::Key_Return);
    EXPECT_TRUE(calls.empty());
    view.showCodeButton()->click();

    auto f = facts();
    f.candidateFingerprint = candidate;
    view.present(f);
    ASSERT_TRUE(view.approveButton() && view.declineButton() && view.cancelButton());
    EXPECT_TRUE(view.texts().contains("0123 4567 89ab cdef"));
    // The short fingerprint stands in monospaced type, so its groups line up with the phone's.
    const auto labels = view.findChildren<QLabel*>();
    const auto print =
        std::find_if(labels.begin(), labels.end(), [](const QLabel* l) { return l->text() == "0123 4567 89ab cdef"; });
    ASSERT_NE(print, labels.end());
    EXPECT_EQ((*print)->font().styleHint(), QFont::Monospace);
    press(view, Qt::Key_Return);
    view.declineButton()->click();
    view.cancelButton()->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "approve", "deny", "cancel"}));
}

TEST_F(LocalPairingViewTest, InvitationDrawsTheCodeOrSaysItCannot) {
    LocalPairingView view(actions());
    auto f = facts();
    f.qrPayload = "tandril-pair:abc";
    view.present(f);
    ASSERT_TRUE(view.codeView());
    EXPECT_EQ(view.codeView()->sizeHint(), QSize(196, 196));
    EXPECT_EQ(view.codeView()->code(), localPairingQRImage("tandril-pair:abc"));
    EXPECT_TRUE(view.texts().contains("fedc ba98 7654 3210"));

    // A code that cannot be made: the failure caption in its place, the rest unchanged.
    const auto shown = view.texts();
    f.qrPayload = std::string(4000, 'a');
    view.present(f);
    EXPECT_FALSE(view.codeView());
    ASSERT_TRUE(view.cancelButton());
    EXPECT_TRUE(view.texts().contains("The pairing code could not be displayed. Cancel and try again."));
    EXPECT_EQ(view.texts().size(), shown.size() + 1);

    f.error = "The invitation expired.";
    view.present(f);
    EXPECT_TRUE(view.texts().contains("The invitation expired."));
    ASSERT_TRUE(view.bottomLabel());
    EXPECT_EQ(view.bottomLabel()->accessibleName(), "Pairing error: The invitation expired.");
}

// The code stands clear of the texts above and below it by more than the column's spacing.
TEST_F(LocalPairingViewTest, TheCodeHasRoomAroundIt) {
    LocalPairingView invitation(actions());
    auto f = facts();
    f.qrPayload = "tandril-pair:abc";
    invitation.present(f);
    invitation.resize(460, invitation.hasHeightForWidth() ? invitation.heightForWidth(460) : invitation.sizeHint().height());
    invitation.show();
    QApplication::processEvents();
    auto* code = invitation.codeView();
    ASSERT_TRUE(code);
    // Its neighbours in the column: the scan's instructions above, the fingerprint's line below.
    QLayout* column = code->parentWidget()->layout();
    ASSERT_TRUE(column);
    int at = -1;
    for (int i = 0; i < column->count(); ++i)
        if (QLayout* inner = column->itemAt(i)->layout(); inner && inner->indexOf(code) >= 0) at = i;
    ASSERT_GT(at, 0);
    ASSERT_LT(at + 1, column->count());
    const QRect above = column->itemAt(at - 1)->geometry(), below = column->itemAt(at + 1)->geometry();
    EXPECT_EQ(code->y() - above.bottom() - 1, 20);
    EXPECT_EQ(below.top() - code->geometry().bottom() - 1, 20);
}

TEST_F(LocalPairingViewTest, SameDeviceQuestionWinsAndNamesTheDeviceAsGiven) {
    LocalPairingView view(actions());
    auto f = facts();
    f.sameDeviceQuestion = LocalPairingController::SameDeviceQuestion{"n", "o", "Pixel <b>8</b>"};
    f.candidateFingerprint = candidate;
    view.present(f);
    auto* question = view.questionView();
    ASSERT_TRUE(question && question->questionLabel());
    EXPECT_FALSE(view.approveButton());
    EXPECT_EQ(question->questionLabel()->text(), "Is this the same Pixel <b>8</b> as before?");
    EXPECT_EQ(question->questionLabel()->textFormat(), Qt::PlainText);
    press(view, Qt::Key_Return);
    question->sameButton()->click();
    EXPECT_EQ(calls, std::vector<std::string>{"same"});

    SameDeviceQuestionView empty([](bool) {});
    EXPECT_TRUE(empty.isHidden());
    EXPECT_FALSE(empty.sameButton());
}

// The keyboard goes to the case's own first answer: the approval, the question's "same", the code's
// start, else the way out.
TEST_F(LocalPairingViewTest, TheKeyboardGoesToTheFirstAnswerOfTheCase) {
    const auto with = [](auto change) {
        auto f = facts();
        change(f);
        return f;
    };
    struct Row {
        const char* what;
        LocalPairingFacts facts;
        std::function<QWidget*(LocalPairingView&)> home;
    };
    const std::vector<Row> rows = {
        {"start", facts(), [](LocalPairingView& v) -> QWidget* { return v.showCodeButton(); }},
        {"approval", with([](auto& f) { f.candidateFingerprint = candidate; }),
         [](LocalPairingView& v) -> QWidget* { return v.approveButton(); }},
        {"question", with([](auto& f) {
             f.sameDeviceQuestion = LocalPairingController::SameDeviceQuestion{"n", "o", "Pixel"};
             f.candidateFingerprint = candidate;
         }),
         [](LocalPairingView& v) -> QWidget* { return v.questionView() ? v.questionView()->sameButton() : nullptr; }},
        {"code", with([](auto& f) { f.qrPayload = "p"; }), [](LocalPairingView& v) -> QWidget* { return v.cancelButton(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        LocalPairingView view(actions());
        view.present(row.facts);
        QWidget* home = row.home(view);
        ASSERT_TRUE(home);
        view.takeKeyboard(Qt::OtherFocusReason);
        EXPECT_EQ(view.focusWidget(), home);
    }
}

}  // namespace
}  // namespace tandril
