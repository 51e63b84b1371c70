#include "ControlsFixture.h"

#include "lumo-kit/views/LumoChatBubble.h"

#include <QLabel>

namespace tandril::lumo {
namespace {

class LumoChat : public test::LumoControls {};

TEST_F(LumoChat, UserAndAssistantShapes) {
    LumoChatBubble shortUser(LumoChatRole::user, QString("Hi"), page.get());
    shortUser.resize(400, shortUser.heightForWidth(400));
    shortUser.show();
    const QSize text = shortUser.content()->sizeHint();
    const QRectF b = shortUser.bubbleRect();
    EXPECT_EQ(b.width(), text.width() + 32);
    EXPECT_EQ(b.height(), text.height() + 16);
    EXPECT_EQ(b.right(), 400);
    EXPECT_EQ(shortUser.content()->geometry(), b.adjusted(16, 8, -16, -8).toAlignedRect());
    const QImage image = shot(shortUser, "chat-user");
    EXPECT_TRUE(test::near(at(image, 399 - 3, b.height() / 2), LumoColor::selected().resolve(LumoColorScheme::light), 12));
    auto* label = static_cast<QLabel*>(shortUser.content());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);

    LumoChatBubble longUser(LumoChatRole::user, QString("a long message that wraps ").repeated(12), page.get());
    longUser.resize(400, longUser.heightForWidth(400));
    EXPECT_LE(longUser.bubbleRect().width(), 300);
    EXPECT_GT(longUser.bubbleRect().height(), text.height() * 2);

    LumoChatBubble markup(LumoChatRole::user, QString("<b>not bold</b>"), page.get());
    EXPECT_EQ(static_cast<QLabel*>(markup.content())->text(), "<b>not bold</b>");

    LumoChatBubble assistant(LumoChatRole::assistant, QString("Sure."), page.get());
    assistant.resize(400, assistant.heightForWidth(400));
    assistant.show();
    EXPECT_EQ(assistant.bubbleRect().width(), 400);
    EXPECT_EQ(assistant.content()->x(), 16);
    EXPECT_EQ(LumoEnvironment::of(assistant.content()).surface, LumoSurface::pane);
    shot(assistant, "chat-assistant");

    // Each asks for the size that holds its text on one line inside its padding.
    EXPECT_EQ(shortUser.sizeHint(), QSize(text.width() + 32, text.height() + 16));
    const QSize said = assistant.content()->sizeHint();
    EXPECT_EQ(assistant.sizeHint(), QSize(said.width() + 32, said.height() + 32));
}

TEST_F(LumoChat, AUserBubbleTakesTheInkOfTheThemeItIsMovedInto) {
    QWidget themed(page.get());
    LumoGlassTheme theme;
    theme.colors = std::map<std::string, std::string>{{"color-on-selected", "#123456"}};
    LumoEnvironment::setTheme(&themed, theme);
    auto* bubble = new LumoChatBubble(LumoChatRole::user, QString("Hi"));
    auto* label = static_cast<QLabel*>(bubble->content());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), LumoEnvironment::of(bubble).theme.onSelected());
    bubble->setParent(&themed);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0x12, 0x34, 0x56));
}

}  // namespace
}  // namespace tandril::lumo
