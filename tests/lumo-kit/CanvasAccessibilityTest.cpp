#include "ControlsFixture.h"

#include "lumo-kit/controls/LumoCanvasAccessibility.h"

#include <QAccessible>

#include <vector>

namespace tandril::lumo::test {
namespace {

// A widget that paints a caption and a switch, its items as the test sets them, told as a whole
// list or one item at a time.
struct PaintedSwitch {
    QWidget widget;
    std::vector<LumoCanvasItem> items;
    std::vector<std::pair<QVariant, QString>> acted;

    PaintedSwitch(QWidget* page, bool oneAtATime) : widget(page) {
        widget.resize(200, 60);
        LumoCanvasItem caption;
        caption.name = QStringLiteral("Caption");
        caption.rect = {0, 0, 200, 20};
        LumoCanvasItem toggle;
        toggle.role = QAccessible::CheckBox;
        toggle.name = QStringLiteral("Allow");
        toggle.rect = {0, 20, 200, 40};
        toggle.checkable = true;
        toggle.checked = true;
        toggle.focusable = true;
        toggle.focused = true;
        toggle.offscreen = true;
        toggle.actions = {QAccessibleActionInterface::toggleAction()};
        toggle.key = 7;
        items = {caption, toggle};
        auto act = [this](const LumoCanvasItem& item, const QString& action) { acted.emplace_back(item.key, action); };
        if (oneAtATime)
            lumoCanvasAccessibility(
                &widget, QAccessible::List, QStringLiteral("Switches"), [this] { return int(items.size()); },
                [this](int index) { return items[std::size_t(index)]; }, act);
        else
            lumoCanvasAccessibility(&widget, QAccessible::List, QStringLiteral("Switches"), [this] { return items; }, act);
        widget.show();
    }
    QAccessibleInterface* element() { return QAccessible::queryAccessibleInterface(&widget); }
};

}  // namespace

// A checkable item reads as a check box a person may flip, the focused one is the canvas's focus
// child, and items that ask for none of it read as before: read-only, neither checkable nor focused.
TEST_F(LumoControls, CanvasItemsCarryCheckedAndFocusedStates) {
    for (const bool oneAtATime : {false, true}) {
        SCOPED_TRACE(oneAtATime ? "one at a time" : "whole list");
        PaintedSwitch canvas(page.get(), oneAtATime);
        auto* list = canvas.element();
        ASSERT_EQ(list->childCount(), 2);

        const QAccessible::State caption = list->child(0)->state();
        EXPECT_TRUE(caption.readOnly);
        EXPECT_FALSE(caption.checkable || caption.checked || caption.focusable || caption.focused || caption.offscreen);

        const QAccessible::State toggle = list->child(1)->state();
        EXPECT_FALSE(toggle.readOnly);
        EXPECT_TRUE(toggle.checkable && toggle.checked && toggle.focusable && toggle.focused && toggle.offscreen);
        EXPECT_EQ(list->child(1)->role(), QAccessible::CheckBox);
        EXPECT_EQ(list->focusChild(), list->child(1));
        // An item lies in the canvas's window, where a reader places it on the screen.
        ASSERT_TRUE(page->windowHandle());
        EXPECT_EQ(list->child(1)->window(), page->windowHandle());

        // The action reaches the widget with the item as it is now.
        canvas.items[1].checked = false;
        EXPECT_FALSE(list->child(1)->state().checked);
        list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        ASSERT_EQ(canvas.acted.size(), 1u);
        EXPECT_EQ(canvas.acted[0].first.toInt(), 7);

        // With no item focused the canvas answers as any widget does: never one of its items.
        canvas.items[1].focused = false;
        EXPECT_FALSE(list->child(1)->state().focused);
        EXPECT_NE(list->focusChild(), list->child(0));
        EXPECT_NE(list->focusChild(), list->child(1));
        canvas.items.pop_back();
        EXPECT_EQ(list->childCount(), 1);
    }
}

// A canvas read one item at a time that says which item the keyboard is on: its focus child is
// that item (the first one too), none when it names none or a place past the end, and each item
// reads nothing of the others. Each element tells its own place among the canvas's, and none once
// its item is gone or for another canvas; a canvas out of sight offers nothing to read.
TEST_F(LumoControls, ACanvasThatSaysWhichItemHasTheKeyboardIsReadOneItemAtATime) {
    const auto make = [](QWidget* page, int& count, std::optional<int>& focused, int& reads) {
        auto* widget = new QWidget(page);
        widget->resize(200, 90);
        lumoCanvasAccessibility(
            widget, QAccessible::List, QStringLiteral("Rows"), [&count] { return count; },
            [&reads](int index) {
                ++reads;
                LumoCanvasItem item;
                item.name = QStringLiteral("Row %1").arg(index);
                item.rect = {0, index * 30, 200, 30};
                item.focusable = true;
                return item;
            },
            {}, [&focused] { return focused; });
        widget->show();
        return widget;
    };
    int count = 3, reads = 0;
    std::optional<int> focused;
    QWidget* canvas = make(page.get(), count, focused, reads);
    auto* list = QAccessible::queryAccessibleInterface(canvas);
    ASSERT_EQ(list->childCount(), 3);

    struct Case {
        std::optional<int> focused;
        int child;  // -1: none of the items
    };
    for (const Case& c : {Case{0, 0}, Case{2, 2}, Case{std::nullopt, -1}, Case{3, -1}, Case{-1, -1}}) {
        focused = c.focused;
        reads = 0;
        QAccessibleInterface* child = list->focusChild();
        if (c.child >= 0) {
            EXPECT_EQ(child, list->child(c.child)) << "focused " << *c.focused;
        } else {
            for (int i = 0; i < count; ++i) EXPECT_NE(child, list->child(i)) << "focused " << c.focused.value_or(-99);
        }
        if (c.child < 0) {
            EXPECT_EQ(reads, 0) << "the focus child was looked for by reading the items";
        }
    }

    for (int i = 0; i < 3; ++i) EXPECT_EQ(list->indexOfChild(list->child(i)), i);
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), "Row 1");
    // An element of another canvas is none of this one's.
    int otherCount = 3, otherReads = 0;
    std::optional<int> otherFocused;
    auto* other = QAccessible::queryAccessibleInterface(make(page.get(), otherCount, otherFocused, otherReads));
    EXPECT_EQ(list->indexOfChild(other->child(1)), -1);
    EXPECT_EQ(list->indexOfChild(list), -1);
    // Two items fewer: the last element made has no place any more.
    QAccessibleInterface* last = list->child(2);
    QAccessibleInterface* middle = list->child(1);
    count = 1;
    EXPECT_EQ(list->indexOfChild(last), -1);
    EXPECT_EQ(list->indexOfChild(middle), -1);
    EXPECT_EQ(list->indexOfChild(list->child(0)), 0);

    canvas->hide();
    EXPECT_EQ(list->childCount(), 0) << "a hidden canvas offers its items";
    EXPECT_FALSE(list->child(0));

    // An element kept past its item reads as nothing.
    EXPECT_FALSE(last->isValid());
    EXPECT_EQ(last->state(), QAccessible::State());
    EXPECT_TRUE(last->text(QAccessible::Name).isEmpty());
}

// A plain widget told to show only its shown children to the reader: a hidden child is neither
// counted nor found, each shown one knows its place, and a hidden widget offers none.
TEST_F(LumoControls, AWidgetOfShownChildrenLeavesItsHiddenOnesOutOfTheReadersTree) {
    auto* holder = new QWidget(page.get());
    holder->resize(200, 90);
    std::vector<QWidget*> kids;
    for (int i = 0; i < 3; ++i) {
        kids.push_back(new QWidget(holder));
        kids.back()->setAccessibleName(QStringLiteral("Child %1").arg(i));
        kids.back()->setGeometry(0, i * 30, 200, 30);
    }
    kids[1]->hide();
    lumoShownChildrenOnly(holder);
    holder->show();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(holder);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->childCount(), 2);
    EXPECT_EQ(a->child(0)->text(QAccessible::Name), "Child 0");
    EXPECT_EQ(a->child(1)->text(QAccessible::Name), "Child 2");
    EXPECT_FALSE(a->child(2));
    EXPECT_EQ(a->indexOfChild(QAccessible::queryAccessibleInterface(kids[0])), 0);
    EXPECT_EQ(a->indexOfChild(QAccessible::queryAccessibleInterface(kids[2])), 1);
    EXPECT_EQ(a->indexOfChild(QAccessible::queryAccessibleInterface(kids[1])), -1);
    EXPECT_EQ(a->indexOfChild(QAccessible::queryAccessibleInterface(page.get())), -1);
    EXPECT_EQ(a->indexOfChild(nullptr), -1);
    kids[1]->show();
    EXPECT_EQ(a->childCount(), 3);
    EXPECT_EQ(a->indexOfChild(QAccessible::queryAccessibleInterface(kids[2])), 2);
    holder->hide();
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_EQ(a->indexOfChild(QAccessible::queryAccessibleInterface(kids[0])), -1);
}

}  // namespace tandril::lumo::test
