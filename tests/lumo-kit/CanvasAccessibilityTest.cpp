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

}  // namespace tandril::lumo::test
