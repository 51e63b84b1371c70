// The panel's window and cards on the offscreen platform: layout by the card's measures, the
// texts and names a screen reader hears, what each button raises, and where the window stands.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "app/alert-panel/AlertPanelWindow.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "support/PngChunks.h"
#include "support/Wait.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/PlainTextWalk.h"

namespace tandril {
namespace {

Bytes png(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

// A real picture header that claims 100,000 pixels on each side: a decode would need 40 GB.
Bytes pngClaiming(std::uint32_t side) {
    Bytes data = png(1, 1);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) data[at + i] = std::uint8_t(v >> (24 - 8 * i));
    };
    put(16, side);
    put(20, side);
    put(29, test::pngCrc(data.data() + 12, 17));  // over the chunk's type and data
    return data;
}

struct Window : ::testing::Test {
    ManualClock clock{1000};
    MainQueue main{clock};
    std::shared_ptr<AlertPanel> panel;
    std::vector<std::pair<std::string, bool>> calls;
    std::vector<std::string> replies;

    void SetUp() override {
        test::ensureOffscreenApp();
        panel = std::make_shared<AlertPanel>(main, &AlertPanelWindow::make);
        panel->onCall = [this](const std::string& id, bool answer) { calls.emplace_back(id, answer); };
        panel->onReply = [this](const std::string&, const std::optional<std::string>& text) { replies.push_back(text.value_or("")); };
    }
    void TearDown() override {
        panel.reset();
        QApplication::processEvents();
    }
    AlertPanelWindow& window() const { return *static_cast<AlertPanelWindow*>(panel->window()); }
    AlertCardView& view(const std::string& id) const { return *window().stack()->card(id); }
    void settle() {
        main.drain();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static AlertCard notification(const std::string& id) {
        AlertCard c;
        c.id = id;
        c.title = "Ann";
        c.subtitle = "Chat \u00b7 Pixel";
        c.body = "See you at 8";
        return c;
    }
    // The widgets of one class inside `in` (our widgets carry no meta-object of their own).
    template <typename T>
    static std::vector<T*> find(QWidget& in) {
        std::vector<T*> out;
        for (auto* w : in.findChildren<QWidget*>()) {
            if (auto* t = dynamic_cast<T*>(w); t && w->isVisibleTo(&in)) out.push_back(t);
        }
        return out;
    }
    static QAbstractButton* button(QWidget& in, const QString& name) {
        if (name.isEmpty()) return nullptr;
        for (auto* b : in.findChildren<QAbstractButton*>()) {
            if (b->accessibleName() == name || b->text() == name) return b;
        }
        return nullptr;
    }
};

TEST_F(Window, CardLayoutByKind) {
    struct Case {
        const char* name;
        std::function<void(AlertCard&)> change;
        int iconHeight;
        bool codeLine;
        bool body;
        QString copyName;
    };
    const std::vector<Case> cases = {
        {"plain", [](AlertCard&) {}, 54, false, true, {}},
        {"code in the body", [](AlertCard& c) { c.body = "Your code 482 913"; c.code = "482913"; }, 32, false, true,
         "Copy code 4 8 2 9 1 3"},
        {"code not in the body", [](AlertCard& c) { c.code = "5K0913"; }, 32, true, true, "Copy code 5 K 0 9 1 3"},
        {"code and no body", [](AlertCard& c) { c.body.clear(); c.code = "77A1B9"; }, 32, true, false, "Copy code 7 7 A 1 B 9"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto alert = notification("d|" + std::to_string(++n));
        c.change(alert);
        panel->show(alert);
        settle();
        auto& card = view(alert.id);
        EXPECT_EQ(card.width(), 344);
        EXPECT_EQ(card.iconCell()->size(), QSize(40, c.iconHeight));
        // Inside insets of 12 at the top and 10 at the leading side.
        const QPoint iconAt = card.iconCell()->mapTo(&card, QPoint(0, 0));
        EXPECT_EQ(iconAt, QPoint(10, 12)) << "the icon at " << iconAt.x() << "," << iconAt.y();
        EXPECT_EQ(card.codeLine() != nullptr, c.codeLine);
        if (card.codeLine()) {
            EXPECT_EQ(card.codeLine()->accessibleName(), "Code " + c.copyName.mid(10));
        }
        EXPECT_EQ(card.bodyLabel() != nullptr, c.body);
        if (c.body && alert.code && !c.codeLine) {
            EXPECT_TRUE(card.bodyLabel()->text().contains("<b>482 913</b>"));
        }
        EXPECT_EQ(button(card, c.copyName) != nullptr, !c.copyName.isEmpty());
        EXPECT_EQ(card.accessibleName(), "Notification");
        // A card's texts are plain: markup from the phone is shown, not obeyed.
        panel->close(alert.id);
    }
    // Actions stand in a row 8 below the texts, in their order, from the texts' leading edge.
    {
        auto acting = notification("d|a");
        acting.actions = {{"open", "Open", AlertCard::ButtonKind::primary}, {"later", "Later", AlertCard::ButtonKind::glass}};
        panel->show(acting);
        settle();
        auto& card = view(acting.id);
        auto* open = button(card, "Open");
        auto* later = button(card, "Later");
        ASSERT_TRUE(open && later && card.bodyLabel());
        const QWidget* texts = card.bodyLabel()->parentWidget();
        const QRect textsInCard(texts->mapTo(&card, QPoint(0, 0)), texts->size());
        const QPoint openAt = open->mapTo(&card, QPoint(0, 0));
        const QPoint laterAt = later->mapTo(&card, QPoint(0, 0));
        EXPECT_EQ(textsInCard.x(), 10 + 40 + 8) << "the texts stand 8 after the icon's column";
        EXPECT_EQ(openAt.y(), textsInCard.bottom() + 1 + 8);
        EXPECT_EQ(openAt.x(), textsInCard.x());
        EXPECT_EQ(laterAt, QPoint(openAt.x() + open->width() + 8, openAt.y()));
        panel->close(acting.id);
    }
    auto marked = notification("d|m");
    marked.title = "<b>Ann</b>";
    marked.body = "<img src=x> & <a href=y>z</a>";
    panel->show(marked);
    settle();
    for (auto* label : view("d|m").findChildren<QLabel*>()) {
        if (label->textFormat() == Qt::RichText) {
            EXPECT_FALSE(label->text().contains("<img")) << label->text().toStdString();
        }
    }
}

// Every text a phone fills (a sender, a chat's name, the message, its action buttons, a caller) shows
// as written in the card's labels, tooltips and spoken names, however it looks like markup. Each is
// as long as the notification wire lets it be.
TEST_F(Window, PhoneTextsShowAsWritten) {
    const auto upTo = test::upToBytes;
    for (const auto& hostile : test::hostileTexts()) {
        SCOPED_TRACE(hostile.name);
        auto alert = notification("hostile|" + std::string(hostile.name));
        alert.title = upTo(hostile.text, 512);
        alert.subtitle = upTo(hostile.text, 240);
        alert.body = upTo(hostile.text, 4096);
        alert.canReply = true;
        alert.canDismiss = true;
        alert.actions = {{"open", upTo(hostile.text, 240), AlertCard::ButtonKind::glass}};
        AlertCard call;
        call.id = "call|" + std::string(hostile.name);
        call.kind = AlertCard::Kind::call;
        call.title = upTo(hostile.text, 512);
        call.subtitle = upTo(hostile.text, 240);
        panel->show(alert);
        panel->show(call);
        settle();
        view(alert.id).setHovered(true);
        std::vector<test::HostileText> fed;
        for (const std::size_t bytes : {240, 512, 4096}) fed.push_back({hostile.name, QString::fromStdString(upTo(hostile.text, bytes)), false});
        const auto findings = test::markupFindings(fed);
        EXPECT_TRUE(findings.empty()) << findings.size() << " places, the first: " << findings.front();
        panel->close(alert.id);
        panel->close(call.id);
        settle();
    }
}

TEST_F(Window, CallCardsAnswerOrDecline) {
    AlertCard call;
    call.id = "call|d";
    call.kind = AlertCard::Kind::call;
    call.title = "Bob";
    call.subtitle = "Incoming call";
    panel->show(call);
    settle();
    auto& card = view("call|d");
    EXPECT_EQ(card.accessibleName(), "Incoming call");
    EXPECT_EQ(card.aside(), nullptr);
    EXPECT_EQ(find<lumo::LumoGlyphTile>(card).size(), 1u);
    ASSERT_NE(button(card, "Answer on Phone"), nullptr);
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(60, 20));  // a tap on a call does nothing
    settle();
    ASSERT_EQ(panel->alerts().size(), 1u);
    button(card, "Decline")->click();
    settle();
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{{"call|d", false}}));
    EXPECT_TRUE(panel->alerts().empty());
    EXPECT_FALSE(window().isVisible());
}

TEST_F(Window, CloseButtonAndReplyRow) {
    auto alert = notification("text|d|+1");
    alert.canReply = true;
    alert.canDismiss = true;
    alert.avatar = png(64, 64);
    alert.icon = png(8, 8);
    panel->show(alert);
    settle();
    auto& card = view(alert.id);
    ASSERT_NE(card.aside(), nullptr);
    EXPECT_FALSE(card.aside()->isVisible());  // shown only while the pointer is over the card
    {
        // ... or while the keyboard holds one of its buttons.
        auto* clear = button(card, "Clear");
        ASSERT_NE(clear, nullptr);
        QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
        QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(clear, &focusIn);
        EXPECT_TRUE(card.aside()->isVisible());
        QCoreApplication::sendEvent(clear, &focusOut);
        EXPECT_FALSE(card.aside()->isVisible());
    }
    card.setHovered(true);
    EXPECT_TRUE(card.aside()->isVisible());
    auto* clear = button(card, "Clear");
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->toolTip(), "Clear on Mac and phone");
    ASSERT_NE(button(card, "Reply to Ann"), nullptr);
    EXPECT_FALSE(window().acceptsFocus());
    // "Reply" fits inside the card, and the body takes the text column's whole width.
    auto* reply = button(card, "Reply to Ann");
    const QRect replyInCard(reply->mapTo(&card, QPoint(0, 0)), reply->size());
    EXPECT_TRUE(card.rect().contains(replyInCard)) << replyInCard.x() << "+" << replyInCard.width() << " in " << card.width();
    EXPECT_GE(reply->width(), reply->sizeHint().width());
    ASSERT_NE(card.bodyLabel(), nullptr);
    EXPECT_EQ(card.bodyLabel()->width(), card.bodyLabel()->parentWidget()->width());

    button(card, "Reply to Ann")->click();
    settle();
    EXPECT_TRUE(window().acceptsFocus());
    ReplyRow* row = card.replyRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(button(card, "Reply to Ann"), nullptr);
    card.setHovered(false);
    EXPECT_TRUE(card.aside()->isVisible());  // replying keeps the column
    // The field's focus ring, drawn just outside the field, is whole: nothing around it cuts it.
    {
        auto* ring = row->field()->ring();
        ASSERT_NE(ring, nullptr);
        for (QWidget* holder = ring->parentWidget(); holder && holder != &card; holder = holder->parentWidget()) {
            const QRect inHolder(ring->mapTo(holder, QPoint(0, 0)), ring->size());
            EXPECT_TRUE(holder->rect().contains(inHolder)) << "the ring " << inHolder.x() << "," << inHolder.y() << " "
                                                           << inHolder.width() << "x" << inHolder.height() << " is cut by a "
                                                           << holder->width() << "x" << holder->height() << " holder";
        }
        const QRect inCard(ring->mapTo(&card, QPoint(0, 0)), ring->size());
        EXPECT_TRUE(card.rect().contains(inCard)) << "the card cuts the ring";
    }

    // Blank text never sends; the typed text is sent trimmed, once.
    row->field()->setText(" \t\n ");
    EXPECT_FALSE(row->sendButton()->isEnabled());
    row->send();
    EXPECT_TRUE(replies.empty());
    row->field()->setText("  on my way ");
    EXPECT_TRUE(row->sendButton()->isEnabled());
    row->send();
    settle();
    EXPECT_EQ(replies, std::vector<std::string>{"on my way"});
    ASSERT_EQ(card.replyRow(), row);  // the row, and what was typed, survive the card's rebuild
    EXPECT_EQ(row->field()->text(), "  on my way ");
    EXPECT_FALSE(row->field()->isEnabled());
    row->send();
    EXPECT_EQ(replies.size(), 1u);
    panel->finished(alert.id, "No phone");
    settle();
    ASSERT_NE(row->confirm()->retryButton(), nullptr);  // a text card offers Try Again
    row->confirm()->retryButton()->click();
    EXPECT_EQ(replies.size(), 2u);
}

// A reply to a notification that gets no answer says why in words under the field, and the field
// opens again with what was typed, so the person can send it once more.
TEST_F(Window, AReplyThatFailedSaysWhyAndCanBeSentAgain) {
    auto alert = notification("d|key-1");
    alert.canReply = true;
    panel->show(alert);
    settle();
    auto& card = view(alert.id);
    button(card, "Reply to Ann")->click();
    settle();
    ReplyRow* row = card.replyRow();
    ASSERT_NE(row, nullptr);
    row->field()->setText("on my way");
    row->send();
    settle();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(row->reason()->isVisibleTo(&card));
    panel->finished(alert.id, "No action result received; it will not be retried");
    settle();
    EXPECT_EQ(row->confirm()->retryButton(), nullptr);  // no Try Again for a notification card
    EXPECT_TRUE(row->reason()->isVisibleTo(&card)) << "the failure is only a glyph and a tooltip";
    EXPECT_EQ(row->reason()->text(), "No action result received; it will not be retried");
    EXPECT_TRUE(row->field()->isEnabled());
    EXPECT_EQ(row->field()->text(), "on my way");
    row->send();
    settle();
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_FALSE(row->reason()->isVisibleTo(&card));

    // A reason longer than a line wraps inside the card and shows whole.
    const std::string longReason = "The phone took the reply but sent no result back before the time for one ran out, "
                                   "so it was not sent again";
    panel->finished(alert.id, longReason);
    settle();
    QLabel* reason = row->reason();
    ASSERT_TRUE(reason->isVisibleTo(&card));
    EXPECT_EQ(reason->text().toStdString(), longReason);
    const QRect reasonInCard(reason->mapTo(&card, QPoint(0, 0)), reason->size());
    EXPECT_TRUE(card.rect().contains(reasonInCard)) << reasonInCard.x() << "+" << reasonInCard.width() << " in " << card.width();
    EXPECT_GE(reason->width(), reason->minimumSizeHint().width());
    EXPECT_GE(reason->height(), reason->heightForWidth(reason->width()));
}

TEST_F(Window, StandsTopRightAndGrowsDown) {
    panel->show(notification("d|1"));
    settle();
    auto& w = window();
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(w.testAttribute(Qt::WA_ShowWithoutActivating));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect first = w.geometry();
    EXPECT_EQ(first.right() + 1, area.right() + 1 - 24);
    EXPECT_EQ(first.top(), area.top() + 24);
    EXPECT_EQ(first.width(), 344);

    panel->show(notification("d|2"));
    settle();
    const QRect second = w.geometry();
    EXPECT_EQ(second.top(), first.top());
    EXPECT_GE(second.height(), first.height() * 2);
    // The newest card is at the top.
    EXPECT_LT(view("d|2").y(), view("d|1").y());

    panel->close("d|2");
    settle();
    EXPECT_EQ(w.geometry(), second);  // on screen it does not shrink
    panel->close("d|1");
    settle();
    EXPECT_FALSE(w.isVisible());
    panel->show(notification("d|3"));
    settle();
    EXPECT_EQ(w.geometry().height(), first.height());
}

// A note the model leaves on a card is read under its texts. An action that reports its progress
// stands in its place with that progress while the card's other actions wait, and once it is done
// and its hold has passed the card closes.
TEST_F(Window, ANoteAndAnActionsProgressShowOnTheCard) {
    auto c = notification("d|1");
    c.actions = {{"copy-code", "Copy Code", AlertCard::ButtonKind::primary}, {"mark-read", "Mark as Read"}};
    panel->note("d|1", "Open it on the phone", c);
    settle();
    QLabel* note = nullptr;
    for (auto* label : view("d|1").findChildren<QLabel*>())
        if (label->accessibleName() == "Open it on the phone" && label->isVisibleTo(&view("d|1"))) note = label;
    ASSERT_TRUE(note) << "the note is not shown";
    EXPECT_EQ(note->text(), "Open it on the phone");
    QLabel* body = view("d|1").bodyLabel();
    ASSERT_TRUE(body);
    EXPECT_GE(note->mapTo(&view("d|1"), QPoint(0, 0)).y(), body->mapTo(&view("d|1"), QPoint(0, body->height())).y())
        << "the note does not stand under the card's texts";

    std::vector<std::string> acted;
    panel->onAction = [&](const std::string& id, const std::string& action) -> std::optional<lumo::LumoConfirmState> {
        acted.push_back(id + " " + action);
        return lumo::LumoConfirmState::working("");
    };
    auto* copy = button(view("d|1"), "Copy Code");
    ASSERT_TRUE(copy);
    copy->click();
    settle();
    EXPECT_EQ(acted, std::vector<std::string>{"d|1 copy-code"});
    const auto confirms = find<lumo::LumoConfirmInPlace>(view("d|1"));
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0]->state(), lumo::LumoConfirmState::working(""));
    ASSERT_TRUE(button(view("d|1"), "Mark as Read"));
    EXPECT_FALSE(button(view("d|1"), "Mark as Read")->isEnabled()) << "a second action while the first runs";

    panel->actionFinished("d|1", "copy-code", lumo::LumoConfirmState::done("Copied"));
    settle();
    ASSERT_TRUE(window().stack()->card("d|1"));
    EXPECT_TRUE(test::waitUntil([&] {
        settle();
        return !panel->window() || !window().stack()->card("d|1");
    }, 10)) << "the card stayed after its action was done";
}

// The cards' place beside the desktop's own popups: below those that would cover them, however
// many are stacked; beside them at the top when there is no room below; where they were when
// neither has room.
TEST(AlertPanelPlacement, BelowThePopupsElseBesideThemElseAtTheCorner) {
    const int m = int(AlertPanelWindow::margin);
    const QRect area(0, 0, 1600, 1000);
    const QSize cards(344, 200);
    const QRect corner(area.right() + 1 - cards.width() - m, m, cards.width(), cards.height());
    const QRect popup(1200, 0, 400, 100), under(1250, 110, 350, 150);
    struct Case {
        const char* what;
        std::vector<QRect> popups;
        std::optional<QRect> shown;
        QRect expected;
    };
    const std::vector<Case> cases{
        {"no popup", {}, std::nullopt, corner},
        {"a popup elsewhere", {QRect(0, 0, 300, 300)}, std::nullopt, corner},
        {"one popup over the corner", {popup}, std::nullopt, corner.translated(0, popup.bottom() + 1 + m - corner.top())},
        {"a second popup met by the first move", {popup, under}, std::nullopt,
         corner.translated(0, under.bottom() + 1 + m - corner.top())},
        {"a popup down to the bottom", {QRect(1200, 0, 400, 1000)}, std::nullopt, corner.translated(1200 - m - 1 - corner.right(), 0)},
        {"popups as wide as the screen", {QRect(0, 0, 1600, 1000)}, std::nullopt, corner},
        {"shown taller than the cards", {}, QRect(corner.left(), corner.top(), cards.width(), 500),
         QRect(corner.left(), corner.top(), cards.width(), 500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AlertPanelWindow::placement(area, cards, c.popups, c.shown), c.expected);
    }
    // The room below is counted to the margin above the bottom: the last pixel that fits, and one past.
    const int fits = area.bottom() - m - cards.height() + 1 - m;  // a popup's bottom that leaves just room
    EXPECT_EQ(AlertPanelWindow::placement(area, cards, {QRect(1200, 0, 400, fits)}, std::nullopt).top(), fits + m);
    EXPECT_EQ(AlertPanelWindow::placement(area, cards, {QRect(1200, 0, 400, fits + 1)}, std::nullopt).top(), corner.top());
}

TEST_F(Window, PicturesFitTheBox) {
    struct Case {
        int width, height;
    };
    for (const auto& c : {Case{1200, 100}, Case{100, 1200}}) {
        SCOPED_TRACE(c.width);
        auto alert = notification("d|p");
        panel->show(alert);
        panel->setPicture("d|p", png(c.width, c.height));
        settle();
        const auto pictures = find<AlertPicture>(view("d|p"));
        ASSERT_EQ(pictures.size(), 1u);
        auto* picture = pictures[0];
        ASSERT_NE(picture, nullptr);
        const QRectF drawn = picture->drawnRect();
        EXPECT_LE(drawn.height(), 160.5);
        EXPECT_LE(drawn.width(), picture->width() + 0.5);
        EXPECT_NEAR(drawn.width() / drawn.height(), double(c.width) / c.height, 0.05 * c.width / c.height);
        EXPECT_EQ(drawn.left(), 0);
        panel->close("d|p");
    }
    // Bytes that do not decode, or claim far too many pixels, give no picture at all.
    EXPECT_FALSE(decodeAlertImage(Bytes{1, 2, 3}));
    EXPECT_TRUE(decodeAlertImage(pngClaiming(1)));
    EXPECT_FALSE(decodeAlertImage(pngClaiming(100000)));
}

}  // namespace
}  // namespace tandril
