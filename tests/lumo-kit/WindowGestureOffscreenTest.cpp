// A window's drag where no X server holds the windows: only Qt is asked, and nothing is sent.
#include "ControlsFixture.h"

#include "lumo-kit/controls/LumoWindowGesture.h"

namespace tandril::lumo::test {

TEST_F(LumoControls, AWindowDragWithoutAnXServerAsksOnlyQt) {
    ASSERT_TRUE(page->windowHandle());
    const QPoint press = page->mapToGlobal(QPoint(20, 20));
    // This platform moves and sizes no window of its own: the gesture says it did not start.
    EXPECT_FALSE(lumoStartWindowGesture(*page, press, {}));
    EXPECT_FALSE(lumoStartWindowGesture(*page, press, Qt::RightEdge | Qt::BottomEdge));
}

}  // namespace tandril::lumo::test
