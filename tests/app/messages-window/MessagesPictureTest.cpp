#include "app/messages-window/MessagesPicture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include <fstream>

#include "support/TempHome.h"
#include "support/widgets/OffscreenApp.h"

#include <gtest/gtest.h>

namespace tandril {
namespace messages_picture_test {

TEST(MessagesPicture, SizesTried) {
    struct Case {
        QSize image;
        std::vector<QSize> sizes;
    };
    const Case cases[] = {
        {{4000, 3000}, {{1600, 1200}, {1200, 900}, {900, 675}, {675, 506}, {506, 380}, {380, 285}}},
        {{3200, 1999}, {{1600, 1000}, {1200, 750}, {900, 562}, {675, 422}, {506, 316}, {380, 237}}},
        {{1000, 2}, {{1000, 2}, {750, 2}, {563, 1}, {422, 1}}},
        {{320, 100}, {{320, 100}}},
        // Below the smallest side: its own size, once.
        {{300, 200}, {{300, 200}}},
        {{120, 80}, {{120, 80}}},
        {{0, 0}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(MessagesPicture::sizes(c.image), c.sizes) << c.image.width() << "x" << c.image.height();
}

QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, random->generate() | 0xff000000u);
    return image;
}

QImage decoded(const Bytes& data) { return QImage::fromData(data.data(), int(data.size()), "JPEG"); }

TEST(MessagesPicture, FitShrinksUntilItFits) {
    QImage smooth(4000, 3000, QImage::Format_RGB32);
    smooth.fill(QColor(40, 120, 200));
    const auto first = MessagesPicture::fit(smooth);
    ASSERT_TRUE(first);
    EXPECT_LE(first->size(), 280000u);
    EXPECT_EQ(decoded(*first).size(), QSize(1600, 1200));

    // Noise does not fit at full size: a smaller size is taken, still within the budget.
    const auto shrunk = MessagesPicture::fit(noise(1200, 900), 1600, 60000);
    ASSERT_TRUE(shrunk);
    EXPECT_LE(shrunk->size(), 60000u);
    EXPECT_LT(decoded(*shrunk).width(), 1200);
    EXPECT_FALSE(MessagesPicture::fit(noise(400, 400), 1600, 2000));
    const auto small = MessagesPicture::fit(QImage(200, 150, QImage::Format_RGB32));
    ASSERT_TRUE(small);
    EXPECT_EQ(decoded(*small).size(), QSize(200, 150));
    EXPECT_FALSE(MessagesPicture::fit(QImage()));

    QImage clear(400, 400, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const auto white = MessagesPicture::fit(clear);
    ASSERT_TRUE(white);
    EXPECT_GE(qRed(decoded(*white).pixel(10, 10)), 250);
    EXPECT_GE(qBlue(decoded(*white).pixel(10, 10)), 250);
}

void write(const std::filesystem::path& path, const QByteArray& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

TEST(MessagesPicture, LoadKeepsTheDropOrderAndCountsRefusals) {
    test::ensureOffscreenApp();
    test::TempFolder folder("picture-load");
    QImage red(640, 480, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(500, 500, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    write(folder / "red.png", encoded(red, "PNG"));
    write(folder / "notes.txt", "not a picture");
    write(folder / "tiny.png", encoded(QImage(100, 100, QImage::Format_RGB32), "PNG"));  // sent as it is
    QObject context;
    std::optional<std::tuple<std::vector<MessagesPicture::Staged>, int, int>> result;
    QEventLoop loop;
    MessagesPicture::load({folder / "red.png", folder / "notes.txt", blue, folder / "tiny.png", folder / "missing.png"},
                          &context, [&](std::vector<MessagesPicture::Staged> staged, int rejected, int tooLarge) {
                              result.emplace(std::move(staged), rejected, tooLarge);
                              loop.quit();
                          });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(result);
    const auto& [staged, rejected, tooLarge] = *result;
    EXPECT_EQ(rejected, 2);
    EXPECT_EQ(tooLarge, 0);
    ASSERT_EQ(staged.size(), 3u);
    EXPECT_EQ(decoded(staged[2].data).size(), QSize(100, 100));
    EXPECT_EQ(decoded(staged[0].data).size(), QSize(640, 480));
    EXPECT_GT(qRed(decoded(staged[0].data).pixel(5, 5)), 200);
    EXPECT_GT(qBlue(decoded(staged[1].data).pixel(5, 5)), 200);
    EXPECT_EQ(staged[0].mime, "image/jpeg");
    EXPECT_NE(staged[0].id, staged[1].id);
    EXPECT_FALSE(staged[0].thumbnail.isNull());
}

TEST(MessagesPicture, ReadRefusesBombsAndNonPictures) {
    test::TempFolder folder("picture-read");
    QByteArray png = encoded(QImage(8, 8, QImage::Format_RGB32), "PNG");
    // The header claims 60000 × 60000; the data stays tiny.
    QByteArray bomb = png;
    const auto put = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) bomb[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    put(16, 60000);
    put(20, 60000);
    quint32 crc = 0xffffffffu;
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(bomb[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    write(folder / "bomb.png", bomb);
    write(folder / "ok.png", png);
    write(folder / "text.png", "hello");
    EXPECT_FALSE(MessagesPicture::read(folder / "bomb.png"));
    // A chosen file that is no picture says so; one that is gives its picture and no note.
    EXPECT_EQ(MessagesPicture::chosen(folder / "text.png").refusal, QString::fromUtf8(MessagesPicture::notAPicture));
    EXPECT_FALSE(MessagesPicture::chosen(folder / "text.png").data);
    EXPECT_TRUE(MessagesPicture::chosen(folder / "ok.png").data);
    EXPECT_FALSE(MessagesPicture::chosen(folder / "ok.png").refusal);
    EXPECT_FALSE(MessagesPicture::read(folder / "text.png"));
    ASSERT_TRUE(MessagesPicture::read(folder / "ok.png"));
}

}  // namespace messages_picture_test
}  // namespace tandril
