// Where the keyboard's focus shows and goes: a control tabbed to draws its ring and a clicked one
// does not, a multi-line field hands Tab on instead of typing it, a field's ring moves with the
// field into a layout's widget, and a text made in one appearance takes the next one's ink.
#include "ControlsFixture.h"

#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoFocusMark.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/navigation/LumoOverlayScrollers.h"
#include "support/widgets/ChildrenOfType.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <vector>

namespace tandril::lumo::test {
namespace {

class LumoFocus : public LumoControls {};

TEST_F(LumoFocus, TheRingShowsForTheKeyboardOnly) {
    // A window of its own that can hold the focus.
    QWidget window;
    window.resize(200, 80);
    auto* button = new LumoDesktopButton("Send", LumoDesktopButton::Kind::glass, LumoDesktopButton::Size::regular, {},
                                         LumoDesktopButton::Tint::ink2, &window);
    button->move(20, 20);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QColor ring = LumoEnvironment::of(button).theme.keyIndicator();
    const auto edge = [&](const QImage& image) { return at(image, button->x() + button->width() / 2.0, button->y() + 0.5); };
    const QImage rest = shot(window, "focus-rest");

    button->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(edge(shot(window, "focus-click")), edge(rest));

    button->clearFocus();
    button->setFocus(Qt::TabFocusReason);
    const QColor tabbed = edge(shot(window, "focus-tab"));
    EXPECT_NE(tabbed, edge(rest));
    EXPECT_LT(std::abs(tabbed.hue() - ring.hue()), 12) << tabbed.name().toStdString() << " vs " << ring.name().toStdString();
}

// A list row's ring runs a point inside the row's highlight, so as much of the wide pen shows on
// each side: as many inked lines at its top as at its bottom, as many columns left as right.
TEST_F(LumoFocus, AListRowsRingIsAsWideOnEachSide) {
    QWidget window;
    window.resize(320, 80);
    auto* row = new LumoListRow("Files", {.action = [] {}}, &window);
    row->setGeometry(0, 20, 320, row->sizeHint().height());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    row->clearFocus();  // the window's activation may have given it the focus already
    row->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(row->showsFocusRing());
    const QImage image = shot(*row, "list-row-focused");
    const QColor ring = LumoEnvironment::of(row).theme.keyIndicator();
    const auto inked = [&](int x, int y) {
        const QColor c = at(image, x, y);
        return std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) < 40;
    };
    const int w = row->width(), h = row->height();
    int top = 0, bottom = 0, left = 0, right = 0;
    for (int y = 0; y < h; ++y) (y < h / 2 ? top : bottom) += inked(w / 2, y);
    for (int x = 0; x < w; ++x) (x < w / 2 ? left : right) += inked(x, h / 2);
    EXPECT_GE(top, 2);
    EXPECT_EQ(top, bottom);
    EXPECT_GE(left, 2);
    EXPECT_EQ(left, right);
}

TEST_F(LumoFocus, AFieldWithAnOutsideFocusValueHearsWhereTheUserTakesTheKeyboard) {
    QWidget window;
    window.resize(320, 120);
    std::vector<bool> heard;
    LumoTextField::Options options;
    options.externalFocus = true;
    options.onFocusChange = [&](bool in) { heard.push_back(in); };
    auto* field = new LumoTextField("Name", "Device name", "Pixel", options, &window);
    field->setGeometry(10, 10, 200, 24);
    auto* search = new LumoSearchField("Search", "Search conversations", "", nullptr, &window);
    search->setGeometry(10, 60, 200, 24);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    field->editor()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(heard, std::vector<bool>{true});
    EXPECT_TRUE(field->focusValue());
    EXPECT_TRUE(field->ringVisible());
    search->setFocusValue(true);
    EXPECT_TRUE(search->editor()->hasFocus());
    EXPECT_TRUE(search->ringVisible());
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    EXPECT_FALSE(field->focusValue());
    EXPECT_FALSE(field->ringVisible());

    // Told to let go, the search field gives the keyboard up and its ring goes.
    search->setFocusValue(false);
    EXPECT_FALSE(search->editor()->hasFocus());
    EXPECT_FALSE(search->ringVisible());
}

TEST_F(LumoFocus, TabLeavesAMultiLineFieldAndTheRingFollowsItsField) {
    LumoTextField::Options options;
    options.lines = std::pair{2, 4};
    auto* field = new LumoTextField("Note", "What went wrong?", QString(), options, page.get());
    field->show();
    QApplication::processEvents();
    QPointer<QWidget> ring = field->ring();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->parentWidget(), page.get());
    // Laid out in another widget after it was made, as forms do.
    auto* column = new QWidget(page.get());
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(field);
    column->setGeometry(0, 0, 300, 150);
    column->show();
    QApplication::processEvents();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->parentWidget(), column);
    EXPECT_EQ(ring->geometry(), field->geometry().adjusted(-4, -4, 4, 4));

    auto* editor = field->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->tabChangesFocus());
}

// A part made afresh after a search field (which hands its focus to its editor, with a clear
// button of its own) is chained in right after the field's last stop: Tab goes from the field
// through the part and on to what reads after it, as a rebuilt section does.
TEST_F(LumoFocus, APartChainedInAfterASearchFieldFollowsTheFieldsLastStop) {
    QWidget window;
    window.resize(300, 160);
    auto* column = new QVBoxLayout(&window);
    auto* search = new LumoSearchField("Search", "Search", "typed", {}, &window);
    column->addWidget(search);
    auto* after = new LumoDesktopButton("After", LumoDesktopButton::Kind::glass, LumoDesktopButton::Size::regular, {},
                                        LumoDesktopButton::Tint::ink2, &window);
    column->addWidget(after);
    // Made last, placed between them.
    auto* part = new QWidget(&window);
    auto* inPart = new QVBoxLayout(part);
    auto* made = new LumoDesktopButton("Made", LumoDesktopButton::Kind::glass, LumoDesktopButton::Size::regular, {},
                                       LumoDesktopButton::Tint::ink2, part);
    inPart->addWidget(made);
    column->insertWidget(1, part);
    lumoChainInTreeOrder(nullptr);  // nothing to chain
    lumoChainInTreeOrder(part);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    search->editor()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(search->editor()->hasFocus());
    std::vector<QWidget*> reached;
    for (int i = 0; i < 4 && reached.size() < 2; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now && !search->isAncestorOf(now)) reached.push_back(now);
    }
    const std::vector<QWidget*> expected{made, after};
    EXPECT_EQ(reached, expected) << "Tab from the search field did not go through the part made afresh and on";
}

// A part made afresh inside a scrolling page (the page itself a Tab stop, as a scroll area is)
// takes the place in the Tab order that the same page made in one go gives it, whether the part
// is the page's first stop or follows others: after the page, among its stops, before what reads
// after the page.
TEST_F(LumoFocus, APartMadeAfreshInsideAScrollingPageKeepsItsPlaceInTheTabOrder) {
    const auto button = [](const char* text, QWidget* parent, QBoxLayout* layout) {
        auto* made = new LumoDesktopButton(text, LumoDesktopButton::Kind::glass, LumoDesktopButton::Size::regular, {},
                                           LumoDesktopButton::Tint::ink2, parent);
        layout->addWidget(made);
        return made;
    };
    for (const bool partFirst : {true, false}) {
        SCOPED_TRACE(partFirst ? "the part is the page's first stop" : "the part follows a stop on the page");
        QWidget window;
        window.resize(300, 400);
        auto* column = new QVBoxLayout(&window);
        button("Before", &window, column);
        auto* area = new LumoScrollArea(&window);
        area->setWidgetResizable(true);
        area->setObjectName("page");
        column->addWidget(area);
        auto* content = new QWidget;
        auto* inContent = new QVBoxLayout(content);
        if (!partFirst) button("Above", content, inContent);
        auto* part = new QWidget(content);
        auto* inPart = new QVBoxLayout(part);
        inContent->addWidget(part);
        std::vector<QPointer<QWidget>> made{button("One", part, inPart), button("Two", part, inPart)};
        button("Below", content, inContent);
        area->setWidget(content);
        button("After", &window, column);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The stops as Tab reaches them from the window's first, by name.
        const auto walk = [&] {
            std::vector<std::string> names;
            QWidget* first = tandril::test::all<LumoDesktopButton>(&window).front();
            first->setFocus(Qt::TabFocusReason);
            for (int i = 0; i < 8; ++i) {
                QWidget* now = QApplication::focusWidget();
                if (!now) break;
                const auto* control = qobject_cast<QAbstractButton*>(now);
                names.push_back(control ? control->text().toStdString() : now->objectName().toStdString());
                QTest::keyClick(now, Qt::Key_Tab);
                if (QApplication::focusWidget() == first) break;
            }
            return names;
        };
        const auto inOneGo = walk();
        ASSERT_GE(inOneGo.size(), 6u);
        // The part's controls made again, as a view does on each change.
        for (auto& w : made) delete w;
        made = {button("One", part, inPart), button("Two", part, inPart)};
        lumoChainInTreeOrder(part);
        QApplication::processEvents();  // the new controls show
        EXPECT_EQ(walk(), inOneGo) << "the part's new controls left the place the page made in one go gave them";
    }
}

// A part made afresh with no control like the one that had the keyboard (its buttons renamed)
// gives it to the stop at the same place among those a person can reach now, or to the last one
// when fewer are left.
TEST_F(LumoFocus, APartMadeAfreshWithoutTheFocusedControlGivesTheKeyboardToItsPlace) {
    struct Case {
        const char* what;
        std::vector<const char*> before;
        int focused;
        std::vector<const char*> after;
        int disabled;  // among `after`, -1 for none
        const char* expected;
    };
    const Case cases[] = {
        {"as many as before", {"One", "Two", "Three"}, 1, {"Uno", "Dos", "Tres"}, -1, "Dos"},
        {"fewer than its place", {"One", "Two", "Three"}, 2, {"Uno", "Dos"}, -1, "Dos"},
        {"one before it disabled", {"One", "Two", "Three"}, 1, {"Uno", "Dos", "Tres"}, 0, "Tres"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(300, 300);
        auto* column = new QVBoxLayout(&window);
        auto* part = new QWidget(&window);
        auto* inPart = new QVBoxLayout(part);
        column->addWidget(part);
        const auto make = [&](const std::vector<const char*>& names) {
            std::vector<QPointer<QWidget>> made;
            for (const char* name : names) {
                auto* b = new LumoDesktopButton(name, LumoDesktopButton::Kind::glass, LumoDesktopButton::Size::regular,
                                                {}, LumoDesktopButton::Tint::ink2, part);
                inPart->addWidget(b);
                made.emplace_back(b);
            }
            return made;
        };
        auto made = make(c.before);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        made[std::size_t(c.focused)]->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), made[std::size_t(c.focused)].data());

        const LumoFocusMark mark(part, nullptr, true);
        for (auto& w : made) delete w;
        made = make(c.after);
        if (c.disabled >= 0) made[std::size_t(c.disabled)]->setEnabled(false);
        mark.restore();
        const auto focusedText = [] {
            const auto* b = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            return b ? b->text() : QString();
        };
        // The mark waits out its turns for the new controls to show before it takes the place.
        const bool given = QTest::qWaitFor([&] { return !focusedText().isEmpty(); }, 5000);
        if (!given || focusedText() != c.expected) {
            EXPECT_EQ(focusedText().toStdString(), c.expected) << (given ? "" : "no control has the keyboard");
        }
    }
}

TEST_F(LumoFocus, TextInkFollowsTheAppearance) {
    auto* label = new QLabel("Devices", page.get());
    lumoFollowInk(*label, LumoInkRole::ink);
    label->show();
    const QColor light = label->palette().color(QPalette::WindowText);
    LumoEnvironment::setColorScheme(page.get(), LumoColorScheme::dark);
    shot(*label, "ink-dark");
    const QColor dark = label->palette().color(QPalette::WindowText);
    EXPECT_NE(light, dark);
    EXPECT_EQ(dark, LumoEnvironment::of(label).theme.ink());
}

// A glyph draws in its ink role of the theme where it sits, read at each paint, so it follows a
// change of appearance; a colour set on it stays.
TEST_F(LumoFocus, GlyphInkFollowsTheAppearance) {
    auto* plain = new LumoSymbolView(LumoSymbolName::navSearch, 32, 3, page.get());
    auto* quiet = new LumoSymbolView(LumoSymbolName::navSearch, 32, 3, page.get());
    quiet->setInk(LumoInkRole::ink3);
    auto* fixed = new LumoSymbolView(LumoSymbolName::navSearch, 32, 3, page.get());
    fixed->setColor(QColor(200, 0, 0));
    // The drawn colour: the pixel that stands out most from a mid-grey ground.
    const auto ink = [](QWidget& view) {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(128, 128, 128));
        {
            QPainter p(&image);
            view.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        QColor best(128, 128, 128);
        int far = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                const int d = std::abs(c.red() - 128) + std::abs(c.green() - 128) + std::abs(c.blue() - 128);
                if (d > far) far = d, best = c;
            }
        return best;
    };
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
    };
    for (const auto scheme : {LumoColorScheme::light, LumoColorScheme::dark}) {
        LumoEnvironment::setColorScheme(page.get(), scheme);
        SCOPED_TRACE(scheme == LumoColorScheme::dark ? "dark" : "light");
        const LumoGlassTheme theme = LumoEnvironment::of(plain).theme;
        EXPECT_TRUE(near(ink(*plain), theme.ink())) << ink(*plain).name().toStdString() << " for " << theme.ink().name().toStdString();
        EXPECT_TRUE(near(ink(*quiet), theme.ink3())) << ink(*quiet).name().toStdString() << " for " << theme.ink3().name().toStdString();
        EXPECT_TRUE(near(ink(*fixed), QColor(200, 0, 0))) << ink(*fixed).name().toStdString();
    }
}

}  // namespace
}  // namespace tandril::lumo::test
