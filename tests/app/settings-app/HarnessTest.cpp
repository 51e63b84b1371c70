// The app harness itself: what it reads of the real app on a private X server, and the QR reader.
#include <gtest/gtest.h>

#include <QPainter>

#include "app/settings/LocalPairingContent.h"
#include "support/app/AppOnDisplay.h"
#include "support/app/QrReader.h"

namespace tandril {
namespace harness_test {

using Node = test::AppOnDisplay::Node;

// The code as the pairing view draws it: scaled without smoothing, on white, with a margin.
QImage onWhite(const QImage& code, int side, int margin) {
    QImage out(side + 2 * margin, side + 2 * margin, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(QRect(margin, margin, side, side), code);
    return out;
}

TEST(QrReader, ReadsThePairingCodeBackAndNothingFromABlankImage) {
    for (const std::string& payload : {std::string("tandril-pair:v1?k=abc&n=42"), std::string(300, 'z')}) {
        const QImage code = localPairingQRImage(payload);
        ASSERT_FALSE(code.isNull());
        EXPECT_EQ(test::readQrCodes(onWhite(code, 180, 8)), std::vector<std::string>{payload});
    }
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(test::readQrCodes(blank).empty());
    EXPECT_TRUE(test::readQrCodes(QImage()).empty());
}

// The device panel of the real app, as a screen reader and the pointer reach it.
TEST(AppHarness, ReadsThePanelsButtonsAndPressesThemWithThePointer) {
    test::AppOnDisplay desk;
    ASSERT_TRUE(desk.launch());
    const auto pair = test::openMenuAndWaitFor(*desk.tray, desk.xdo, desk.a11y, desk.app().pid(), [](const Node& n) {
        return n.name == "Show Pairing QR" && n.role == "push button";
    });
    ASSERT_TRUE(pair) << "no pairing button among the panel's objects";
    // Its extents lie on the screen, inside the panel under the bar.
    EXPECT_GT(pair->extents.width(), 0);
    EXPECT_GE(pair->extents.top(), desk.tray->iconRect(0).bottom());
    EXPECT_LE(pair->extents.right(), desk.display.width());
    EXPECT_TRUE(pair->enabled);

    // A key reaches the focused panel: Escape closes it.
    ASSERT_TRUE(desk.xdo.key("Escape"));
    EXPECT_TRUE(test::AppProcess::waitForLog("[status-panel] closed"));
    EXPECT_TRUE(desk.app().terminate());
}

}  // namespace harness_test
}  // namespace tandril

