#include "ControlsFixture.h"

#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QGraphicsOpacityEffect>

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>

#include <limits>

namespace tandril::lumo {
namespace {

using test::near;

class LumoViews : public test::LumoControls {};

using test::light;

TEST_F(LumoViews, GlyphTileAndTag) {
    LumoGlyphTile tile(28, LumoSymbolName::objectPhone, 16, 1.5, 10, page.get());
    EXPECT_EQ(tile.size(), QSize(28, 28));
    EXPECT_EQ(tile.radius(), 10);
    EXPECT_TRUE(accessibleState(&tile).invisible);
    LumoGlyphTile big(20, LumoSymbolName::objectPhone, 28, 1.5, 10, page.get());
    EXPECT_EQ(big.size(), QSize(28, 28));  // the glyph is framed, never clipped
    shot(tile, "glyph-tile");

    LumoTag plain("Ready", LumoTagMeaning::success, std::nullopt, page.get());
    LumoTag withGlyph("Ready", LumoTagMeaning::success, LumoSymbolName::statusCheck, page.get());
    EXPECT_EQ(plain.height(), 20);
    EXPECT_EQ(withGlyph.sizeHint().width() - plain.sizeHint().width(), 16);
    QImage tag = shot(plain, "tag-success");
    EXPECT_TRUE(near(at(tag, plain.width() / 2.0, 1), light(LumoColor::successFill()), 12));
    for (LumoTagMeaning m : LumoTagMeanings::allCases()) {
        const LumoTagColors c = LumoTagMeanings::colors(m, LumoColorScheme::light);
        EXPECT_EQ(c.ink, m == LumoTagMeaning::neutral ? light(LumoColor::ink2()) : light(LumoColor::onFill()));
    }
    LumoGlassTheme wallpaper;
    wallpaper.colors = std::map<std::string, std::string>{{"color-control", "#102030"}, {"color-ink-2", "rgba(1, 2, 3, 0.5)"}};
    EXPECT_EQ(LumoTagMeanings::colors(LumoTagMeaning::neutral, wallpaper).fill, QColor(0x10, 0x20, 0x30));
    EXPECT_NEAR(LumoTagMeanings::colors(LumoTagMeaning::neutral, wallpaper).ink.alphaF(), 0.5, 1e-3);
    EXPECT_EQ(LumoTagMeanings::colors(LumoTagMeaning::success, wallpaper).fill, light(LumoColor::successFill()));
    // The colour texts a theme may hold: hex of 3, 6 or 8 digits in either case, rgb() and rgba() in range.
    struct Css {
        const char* text;
        std::optional<QColor> color;
    };
    for (const Css& c : {Css{"#fff", QColor(Qt::white)}, Css{"#12", {}}, Css{"#A0b1C2", QColor(0xa0, 0xb1, 0xc2)},
                         Css{"#FFFFFF", QColor(Qt::white)}, Css{"#10203080", QColor(0x10, 0x20, 0x30, 0x80)},
                         Css{"#102030F0", QColor(0x10, 0x20, 0x30, 0xf0)}, Css{"#1020304", {}}, Css{"#10203g", {}},
                         Css{" rgb(255, 0, 128) ", QColor(255, 0, 128)}, Css{"rgb(256, 0, 0)", {}}, Css{"rgb(-1, 0, 0)", {}},
                         Css{"rgb(0, 0, 255.5)", {}}, Css{"rgba(0, 0, 0, 1)", QColor(0, 0, 0)}, Css{"rgba(0, 0, 0, 0)", QColor(0, 0, 0, 0)},
                         Css{"rgba(0, 0, 0, 1.01)", {}}, Css{"rgba(0, 0, 0, -0.1)", {}}, Css{"rgba(1,2,3)", {}},
                         Css{"rgb(1, 2, 3, 0.5)", {}}, Css{"rgb(a, 0, 0)", {}}, Css{"rgb(, 0, 0)", {}}, Css{"rgba(0, 0, 0, 50%)", QColor(0, 0, 0, 128)},
                         Css{"rgb(1, 2, 3, x)", {}}, Css{"rgb(1, 2, 3,)", {}}, Css{"rgba(1, 2, 3, 0.5, )", {}}}) {
        const auto got = lumoCSSColor(c.text);
        ASSERT_EQ(got.has_value(), c.color.has_value()) << c.text;
        if (c.color) { EXPECT_TRUE(test::near(*got, *c.color, 1)) << c.text << " " << got->name(QColor::HexArgb).toStdString(); }
    }
}

TEST_F(LumoViews, ProgressBarClampsAndReadsOut) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, -0.3}) EXPECT_EQ(LumoProgressBar::clamp(bad), 0);
    EXPECT_EQ(LumoProgressBar::clamp(1.7), 1);
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{0, "0%"}, Case{0.001, "0%"}, Case{0.125, "13%"}, Case{0.5, "50%"}, Case{1.7, "100%"}}) {
        LumoProgressBar bar(c.value, "Upload");
        EXPECT_EQ(bar.percentText(), c.text) << c.value;
    }
    LumoProgressBar bar(0.001, "Upload", page.get());
    bar.resize(200, 4);
    EXPECT_EQ(bar.height(), 4);
    EXPECT_EQ(bar.fillWidth(200), 4);
    EXPECT_EQ(LumoProgressBar(0, "x").fillWidth(200), 0);
    EXPECT_EQ(accessibleText(&bar, QAccessible::Name), "Upload");
    EXPECT_EQ(accessibleText(&bar, QAccessible::Value), "0%");
    bar.setValue(0.8);
    test::testClock().advance(0.05);
    EXPECT_GT(bar.fillWidth(200), 4);
    EXPECT_LT(bar.fillWidth(200), 160);
    settle();
    EXPECT_NEAR(bar.fillWidth(200), 160, 1e-9);
    QImage image = shot(bar, "progress-80");
    EXPECT_TRUE(near(at(image, 100, 2), light(LumoColor::keyIndicator()), 10));
    EXPECT_TRUE(near(at(image, 190, 2), onWhite(light(LumoColor::statePressed())), 10));
    LumoAccessibility::setReduceMotion(true);
    bar.setValue(0.2);
    EXPECT_NEAR(bar.fillWidth(200), 40, 1e-9);
}

TEST_F(LumoViews, StatusFooter) {
    LumoStatusFooter one("Connected", std::nullopt, LumoStatusDot::ok, page.get());
    one.resize(300, one.heightForWidth(300));
    EXPECT_EQ(one.height(), int(std::ceil(LumoText::height(LumoType::caption(), 1, LumoFontWeight::semibold) + 24)));
    LumoStatusFooter two("Syncing", QString("A long detail that needs more than one line to say what is going on here, "
                                            "and then some more words so that it would need a third line"),
                         LumoStatusDot::busy, page.get());
    two.resize(260, two.heightForWidth(260));
    EXPECT_EQ(two.height() - one.height(), 2 + int(LumoText::height(LumoType::caption(), 2)));
    shot(two, "status-footer-detail");
    const LumoEnvironment env = LumoEnvironment::of(&one);
    EXPECT_EQ(LumoStatusFooter::dotColor(LumoStatusDot::ok, env), light(LumoColor::successIndicator()));
    EXPECT_EQ(LumoStatusFooter::dotColor(LumoStatusDot::busy, env), light(LumoColor::keyIndicator()));
    EXPECT_EQ(LumoStatusFooter::dotColor(LumoStatusDot::off, env), light(LumoColor::ink3()));
    EXPECT_TRUE(accessibleText(&two, QAccessible::Name).startsWith("Syncing, A long detail"));
}

class LumoConfirm : public test::LumoControls {};

TEST_F(LumoConfirm, DoneDrawsTheCheckAndHoldsOnce) {
    int holds = 0;
    auto* button = new QLabel("Send");
    LumoConfirmInPlace c(button, LumoConfirmState::idle(), {}, [&] { ++holds; }, page.get());
    EXPECT_EQ(c.size(), button->sizeHint());
    EXPECT_TRUE(button->isVisibleTo(&c));
    c.setState(LumoConfirmState::working("Sending"));
    EXPECT_EQ(c.size(), QSize(24, 24));
    EXPECT_EQ(c.toolTip(), "Sending");
    shot(c, "confirm-working");
    c.setState(LumoConfirmState::done("Sent"));
    EXPECT_EQ(c.drawn(), 0);
    test::testClock().advance(0.18);
    EXPECT_GT(c.drawn(), 0);
    EXPECT_LT(c.drawn(), 1);
    test::testClock().advance(0.2);
    EXPECT_EQ(c.drawn(), 1);
    QImage done = shot(c, "confirm-done");
    EXPECT_FALSE(test::opaqueBounds(done, 0).isEmpty());
    EXPECT_EQ(accessibleText(&c, QAccessible::Name), "Sent");
    EXPECT_EQ(holds, 0);
    test::testClock().advance(1.2);
    EXPECT_EQ(holds, 1);
    test::testClock().advance(3);
    EXPECT_EQ(holds, 1);
}

// The working spinner's spokes fade around the circle up to the full ink at its head, wherever the
// turn has got to.
TEST_F(LumoConfirm, TheSpinnersHeadIsDrawnInTheFullInk) {
    LumoConfirmInPlace c(new QLabel("Send"), LumoConfirmState::idle(), {}, {}, page.get());
    c.setState(LumoConfirmState::working("Sending"));
    for (double step : {1.0, 0.3}) {
        test::testClock().advance(step);  // the cross-fade done, the spinner somewhere in its turn
        // Four times the size, so that the middle of a 1.6-point spoke covers whole pixels.
        QImage image(c.width() * 4, c.height() * 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.scale(4, 4);
            c.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        int head = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) head = std::max(head, qAlpha(image.pixel(x, y)));
        }
        EXPECT_GE(head, 250) << "after " << step;
    }
}

TEST_F(LumoConfirm, TheWrapperFollowsItsContentsSize) {
    auto* button = new QLabel;
    button->setFixedSize(32, 32);
    LumoConfirmInPlace c(button, LumoConfirmState::idle(), {}, {}, page.get());
    c.show();
    EXPECT_EQ(c.size(), QSize(32, 32));
    button->setFixedSize(140, 32);  // given its title later
    EXPECT_EQ(c.size(), QSize(140, 32));
}

TEST_F(LumoConfirm, HoldRestartsOnNewTextAndStopsWhenLeavingDone) {
    int holds = 0;
    LumoConfirmInPlace c(new QLabel("Send"), LumoConfirmState::done("Sent"), {}, [&] { ++holds; }, page.get());
    test::testClock().advance(1.0);
    c.setState(LumoConfirmState::done("Sent again"));
    test::testClock().advance(1.0);
    EXPECT_EQ(holds, 0);
    test::testClock().advance(0.6);
    EXPECT_EQ(holds, 1);
    c.setState(LumoConfirmState::idle());
    c.setState(LumoConfirmState::done("Once more"));
    test::testClock().advance(1.0);
    c.setState(LumoConfirmState::failed("Could not send"));
    test::testClock().advance(2.0);
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(c.size(), QSize(18, 18));  // no retry: the glyph alone, no gap
    EXPECT_EQ(c.retryButton(), nullptr);
}

TEST_F(LumoConfirm, FailedWithRetry) {
    int retries = 0;
    LumoConfirmInPlace c(new QLabel("Send"), LumoConfirmState::failed("Could not send"), [&] { ++retries; }, {},
                         page.get());
    ASSERT_TRUE(c.retryButton());
    EXPECT_TRUE(c.retryButton()->isVisibleTo(&c));
    EXPECT_EQ(c.retryButton()->x(), 18 + 8);
    EXPECT_EQ(accessibleText(c.retryButton(), QAccessible::Name), "Try Again");
    EXPECT_EQ(c.retryButton()->toolTip(), "Try Again");
    c.retryButton()->click();
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(c.state(), LumoConfirmState::failed("Could not send"));
    shot(c, "confirm-failed-retry");
    LumoAccessibility::setReduceMotion(true);
    c.setState(LumoConfirmState::done("Sent"));
    test::testClock().advance(0.121);
    EXPECT_EQ(c.drawn(), 1);
    EXPECT_NE(LumoConfirmState::done("a"), LumoConfirmState::done("b"));
    EXPECT_EQ(LumoConfirmState::idle(), LumoConfirmState::idle());
}

// A stand-in editor for the Return decision.
struct FakeEditor : LumoTextEditor {
    bool marked = false;
    int newlines = 0;
    bool hasMarkedText() const override { return marked; }
    void insertNewline() override { ++newlines; }
};

TEST_F(LumoViews, ReturnKeyDecision) {
    using Outcome = LumoReturnKey::Outcome;
    struct Case {
        bool shift, editor, marked;
        Outcome outcome;
        int sends, newlines;
    };
    const Case cases[] = {
        {false, true, true, Outcome::passToInputMethod, 0, 0}, {false, true, false, Outcome::send, 1, 0},
        {false, false, false, Outcome::send, 1, 0},           {true, true, true, Outcome::passToInputMethod, 0, 0},
        {true, true, false, Outcome::newLine, 0, 1},           {true, false, false, Outcome::newLine, 0, 0},
    };
    for (const Case& c : cases) {
        FakeEditor editor;
        editor.marked = c.marked;
        int sends = 0;
        EXPECT_EQ(LumoReturnKey::handle(c.shift, c.editor ? &editor : nullptr, [&] { ++sends; }), c.outcome);
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(editor.newlines, c.newlines);
    }
}

TEST_F(LumoViews, TextFieldReturnRule) {
    int submits = 0;
    QString text;
    LumoTextField::Options options;
    options.onSubmit = [&] { ++submits; };
    options.onTextChange = [&](const QString& t) { text = t; };
    LumoTextField field("Reply", "Message", "", options, page.get());
    field.resize(200, 24);
    field.show();
    auto* editor = qobject_cast<QLineEdit*>(field.editor());
    ASSERT_TRUE(editor);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(submits, 1);  // even with an empty text
    QTest::keyClicks(editor, "hi");
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(submits, 2);
    EXPECT_EQ(text, "hi");  // submitting leaves the text
    // Shift- and Alt-Return insert a line break, even in a one-line field, and do not submit.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(editor, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(submits, 2);
    EXPECT_EQ(editor->text(), "hi\n\n");
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString("\r"), true);
    QCoreApplication::sendEvent(editor, &repeat);
    EXPECT_EQ(submits, 2);
    EXPECT_TRUE(repeat.isAccepted());  // held: neither the editor nor the window sees it again
    EXPECT_EQ(editor->text(), "hi\n\n");

    // While the input method composes, Return belongs to it.
    QInputMethodEvent compose(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(editor, &compose);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(submits, 2);
    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(QStringLiteral("你"));
    QCoreApplication::sendEvent(editor, &commit);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(submits, 3);

    int multiSubmits = 0;
    LumoTextField::Options multi;
    multi.lines = std::make_pair(1, 4);
    multi.onSubmit = [&] { ++multiSubmits; };
    LumoTextField note("Note", "", "a", multi, page.get());
    note.show();
    auto* box = qobject_cast<QPlainTextEdit*>(note.editor());
    ASSERT_TRUE(box);
    box->setFocus();
    box->moveCursor(QTextCursor::End);
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(multiSubmits, 0);
    EXPECT_EQ(note.text(), "a\n");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(multiSubmits, 1);

    // Without onSubmit the field keeps the platform's own Return.
    LumoTextField plain("Plain", "", "x", {}, page.get());
    plain.show();
    bool returned = false;
    QObject::connect(qobject_cast<QLineEdit*>(plain.editor()), &QLineEdit::returnPressed, [&] { returned = true; });
    QTest::keyClick(plain.editor(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(returned);
}

// The placeholder leans while it shows, in a one-line field and a growing one alike; typed words,
// or a field with no placeholder, stand upright.
TEST_F(LumoViews, APlaceholderLeansOnlyWhileItShows) {
    for (const bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "growing" : "one line");
        LumoTextField::Options options;
        if (multi) options.lines = std::make_pair(1, 3);
        LumoTextField field("Note", "Write a note", "", options, page.get());
        EXPECT_TRUE(field.editor()->font().italic());
        field.setText("Picked up at six");
        EXPECT_FALSE(field.editor()->font().italic());
        field.setText("");
        EXPECT_TRUE(field.editor()->font().italic());
        LumoTextField bare("Note", "", "", options, page.get());
        EXPECT_FALSE(bare.editor()->font().italic());
    }
}

TEST_F(LumoViews, TextFieldShapeRingAndGrowth) {
    LumoTextField::Options options;
    options.externalFocus = true;
    std::vector<bool> focus;
    options.onFocusChange = [&](bool f) { focus.push_back(f); };
    LumoTextField field("Name", "Device name", "Pixel", options, page.get());
    field.setGeometry(20, 20, 200, 24);
    field.show();
    EXPECT_EQ(field.height(), 24);
    EXPECT_EQ(field.editor()->x(), 8);
    ASSERT_TRUE(field.ring());
    EXPECT_EQ(field.ring()->geometry(), QRect(16, 16, 208, 32));
    EXPECT_FALSE(field.ringVisible());
    page->activateWindow();
    field.setFocusValue(true);
    EXPECT_TRUE(field.ringVisible());
    test::testClock().advance(0.3);
    EXPECT_EQ(field.ring()->ringOpacity(), 1);
    QImage ring(page->size(), QImage::Format_ARGB32_Premultiplied);
    ring.fill(Qt::white);
    page->render(&ring);
    test::render(*page, "text-field-focused", 0, Qt::white);
    // The ring's band lies 2 to 4 points outside the field's edge.
    EXPECT_TRUE(near(ring.pixelColor(20 + 100, 17), light(LumoColor::keyIndicator()), 40)) << ring.pixelColor(120, 17).name().toStdString();
    EXPECT_TRUE(near(ring.pixelColor(20 + 100, 19), ring.pixelColor(20 + 100, 8), 10));  // the page shows there
    field.setFocusValue(false);
    test::testClock().advance(0.3);
    EXPECT_FALSE(field.ringVisible());
    EXPECT_EQ(field.ring()->ringOpacity(), 0);

    LumoTextField::Options grow;
    grow.lines = std::make_pair(1, 3);
    grow.shape = LumoTextField::Shape::capsule;
    LumoTextField growing("Note", "Write a note", "", grow, page.get());
    growing.show();
    EXPECT_GE(growing.height(), 24);
    const int one = growing.height();
    growing.setText("one\ntwo");
    EXPECT_EQ(growing.height(), int(std::ceil(LumoText::height(LumoType::secondary(), 2) + 8)));
    EXPECT_GT(growing.height(), one);
    growing.setText("1\n2\n3\n4\n5");
    EXPECT_EQ(growing.height(), int(std::ceil(LumoText::height(LumoType::secondary(), 3) + 8)));
    EXPECT_EQ(LumoTextField::cornerRadius(LumoTextField::Shape::capsule), 12);
    EXPECT_EQ(LumoTextField::sideInset(LumoTextField::Shape::capsule), 12);
    // Disabled, the words are not faded with the fill: they take the quieter ink that keeps 4.5:1.
    growing.setEnabled(false);
    EXPECT_FALSE(growing.graphicsEffect());
    EXPECT_EQ(growing.focusProxy()->palette().color(QPalette::Disabled, QPalette::Text),
              LumoTextField::placeholderInk(LumoEnvironment::of(&growing)));
}

TEST_F(LumoViews, FieldsTakeTheirRingsWithThem) {
    auto field = std::make_unique<LumoTextField>("Name", "", "", LumoTextField::Options{}, page.get());
    auto search = std::make_unique<LumoSearchField>("Search", "", "", nullptr, page.get());
    field->show();
    search->show();
    ASSERT_TRUE(field->ring());
    const int before = page->children().size();
    field.reset();
    search.reset();
    EXPECT_EQ(page->children().size(), before - 4);
    page->repaint();  // nothing left that points at the fields
}

TEST_F(LumoViews, SearchField) {
    QString text;
    LumoSearchField search("Search", "Search conversations", "", [&](const QString& t) { text = t; }, page.get());
    search.setGeometry(10, 10, 240, 24);
    search.show();
    EXPECT_EQ(search.height(), 24);
    EXPECT_EQ(search.editor()->x(), LumoSearchField::textInset);
    EXPECT_FALSE(search.clearButton()->isVisibleTo(&search));
    EXPECT_EQ(search.editor()->geometry().right() + 1, 240 - 4);
    search.setText("anna");
    EXPECT_TRUE(search.clearButton()->isVisibleTo(&search));
    EXPECT_EQ(search.clearButton()->size(), QSize(16, 16));
    EXPECT_EQ(search.editor()->x(), LumoSearchField::textInset);
    EXPECT_EQ(accessibleText(search.clearButton(), QAccessible::Name), "Clear");
    shot(search, "search-field-text");
    search.setFocusValue(true);
    const bool focused = search.editor()->hasFocus();
    search.clearButton()->click();
    EXPECT_EQ(text, "");
    EXPECT_FALSE(search.clearButton()->isVisibleTo(&search));
    EXPECT_EQ(search.editor()->hasFocus(), focused);
    search.editor()->setFocus();
    QTest::keyClick(search.editor(), Qt::Key_Return);
    EXPECT_EQ(search.text(), "");

    // Disabled, the whole field fades to the disabled opacity; enabled again, it is whole.
    search.setEnabled(false);
    auto* faded = qobject_cast<QGraphicsOpacityEffect*>(search.graphicsEffect());
    ASSERT_TRUE(faded);
    EXPECT_DOUBLE_EQ(faded->opacity(), LumoNumber::stateDisabledOpacity);
    search.setEnabled(true);
    EXPECT_FALSE(search.graphicsEffect());
}

}  // namespace
}  // namespace tandril::lumo
