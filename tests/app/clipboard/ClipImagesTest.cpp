#include <gtest/gtest.h>

#include "app/clipboard/ClipImages.h"
#include "app/clipboard/ClipboardWire.h"
#include "ClipTestImages.h"

namespace tandril {
namespace clip_images_test {

using namespace clip_test;

TEST(ClipImages, ReencodesWhatDecodesAndRefusesTheRest) {
    const Bytes tiff = encoded(gradient(64, 48), "tiff");
    ASSERT_FALSE(tiff.empty());
    const auto png = ClipImages::png(tiff);
    ASSERT_TRUE(png);
    EXPECT_TRUE(ClipboardWire::matches(ClipKind::png, *png));
    EXPECT_EQ(QImage::fromData(png->data(), static_cast<int>(png->size())).size(), QSize(64, 48));

    const auto jpeg = ClipImages::jpeg(*png);
    ASSERT_TRUE(jpeg);
    EXPECT_TRUE(ClipboardWire::matches(ClipKind::jpeg, *jpeg));

    EXPECT_FALSE(ClipImages::png(asBytes("not a picture")));
    EXPECT_FALSE(ClipImages::jpeg(Bytes{}));
    // A header that claims a huge picture is refused before any pixel is allocated.
    EXPECT_FALSE(ClipImages::png(claimedPng(20000, 20000)));
    EXPECT_FALSE(ClipImages::jpeg(claimedPng(20000, 20000)));
}

TEST(ClipImages, JpegOfATransparentPictureIsFlattenedOverWhite) {
    QImage clear(8, 8, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const auto jpeg = ClipImages::jpeg(encoded(clear, "png"));
    ASSERT_TRUE(jpeg);
    const QImage back = QImage::fromData(jpeg->data(), static_cast<int>(jpeg->size()));
    EXPECT_GT(qRed(back.pixel(4, 4)), 240);
}

}  // namespace clip_images_test
}  // namespace tandril
