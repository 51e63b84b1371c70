// The icon grid tells a screen reader where the keyboard is: the cell each key reaches is the grid's
// focus child, focused and selected, and the grid without the keyboard has none.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include "app/files-window/ManagedFilesGrid.h"
#include "support/TempHome.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

TEST(GridKeyboard, TheCellTheKeysReachIsTheFocusChild) {
    test::TempHome home;
    test::ensureOffscreenApp();
    QWidget window;
    window.resize(700, 700);
    auto* grid = new ManagedFilesGrid(&window);
    grid->setGeometry(window.rect());
    std::vector<ManagedFileItem> items;
    for (int i = 0; i < 30; ++i) {
        ManagedFileItem item;
        item.id = "h" + std::to_string(i);
        item.name = "f-" + std::to_string(i) + ".txt";
        items.push_back(item);
    }
    grid->setEntries(items, false, 0);
    window.show();
    QApplication::setActiveWindow(&window);
    grid->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->hasFocus(); }, 5000));
    QApplication::processEvents();

    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(grid);
    ASSERT_TRUE(reader);
    const int columns = grid->columns();
    ASSERT_GE(columns, 2);
    struct Step {
        Qt::Key key;
        int cell;
    };
    for (const Step& step : {Step{Qt::Key_Right, 0}, Step{Qt::Key_Right, 1}, Step{Qt::Key_End, 29}, Step{Qt::Key_Home, 0},
                             Step{Qt::Key_Down, columns}, Step{Qt::Key_PageUp, 0}}) {
        QTest::keyClick(grid, step.key);
        EXPECT_EQ(reader->focusChild(), reader->child(step.cell)) << "key " << step.key;
        EXPECT_TRUE(reader->child(step.cell)->state().focused);
        EXPECT_TRUE(reader->child(step.cell)->state().selected);
    }
    // Page Down moves by whole rows, in the same column.
    QTest::keyClick(grid, Qt::Key_PageDown);
    const int paged = reader->indexOfChild(reader->focusChild());
    EXPECT_GT(paged, columns - 1);
    EXPECT_EQ(paged % columns, 0);

    // The keyboard elsewhere: no cell is focused.
    QWidget other(&window);
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.hasFocus(); }, 5000));
    for (int i = 0; i < reader->childCount(); ++i) {
        EXPECT_NE(reader->focusChild(), reader->child(i)) << i;
        EXPECT_FALSE(reader->child(i)->state().focused) << i;
    }
    // Back on the grid: the cell it was on.
    grid->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->hasFocus(); }, 5000));
    EXPECT_EQ(reader->focusChild(), reader->child(paged));
}

}  // namespace
}  // namespace tandril
