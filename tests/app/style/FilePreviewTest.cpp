#include "app/style/FilePreview.h"

#include "platform/url-opener/UrlOpener.h"

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QTest>
#include <QUrl>

#include <fstream>

#include <sys/stat.h>

#include "support/PngChunks.h"
#include "support/TempHome.h"
#include "support/widgets/OffscreenApp.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

using Kind = FilePreviewContent::Kind;

void write(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

void putBig(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (24 - 8 * i)) & 0xff);
}

// A small PNG, or one whose header claims other dimensions (the pixel data stays tiny): what a
// decompression bomb looks like to the decoder before it allocates.
std::string png(int width = 8, int height = 6, std::optional<QSize> claimed = std::nullopt) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    std::string bytes = data.toStdString();
    if (claimed) {
        // Signature (8), IHDR length (4), "IHDR" (4), width, height, … then the CRC over type and data.
        putBig(bytes, 16, std::uint32_t(claimed->width()));
        putBig(bytes, 20, std::uint32_t(claimed->height()));
        putBig(bytes, 29, test::pngCrc(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 12, 17));
    }
    return bytes;
}

TEST(FilePreview, ContentByKind) {
    test::ensureOffscreenApp();
    test::TempFolder folder("preview");
    const std::string accent = "caf\xc3\xa9";  // two-byte é
    std::string longText(FilePreviewContent::textBytes - 1, 'a');
    longText += "\xc3\xa9 and more";  // the bound falls inside é
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
        QString typeWord;
    };
    const Case cases[] = {
        {"photo.png", png(), Kind::image, "PNG"},
        {"notes.txt", "line one\n" + accent + "\n<b>not markup</b>", Kind::text, "TXT"},
        {"long.txt", longText, Kind::text, "TXT"},
        // Refused pictures fall back to the file's name and kind, never a decode.
        {"wide.png", png(8, 6, QSize(100000, 2)), Kind::file, "PNG"},
        // A side may be as long as the limit, not a pixel longer.
        {"edge-wide.png", png(FilePreviewContent::imageSideLimit, 1), Kind::image, "PNG"},
        {"past-wide.png", png(FilePreviewContent::imageSideLimit + 1, 1), Kind::file, "PNG"},
        {"edge-tall.png", png(1, FilePreviewContent::imageSideLimit), Kind::image, "PNG"},
        {"past-tall.png", png(1, FilePreviewContent::imageSideLimit + 1), Kind::file, "PNG"},
        {"bomb.png", png(8, 6, QSize(12000, 12000)), Kind::file, "PNG"},
        {"broken.png", "\x89PNG\r\n\x1a\n garbage", Kind::file, "PNG"},
        {"latin1.txt", "caf\xe9", Kind::file, "TXT"},
        {"nul.txt", std::string("ab\0cd", 5), Kind::file, "TXT"},
        {"archive.bin", std::string("\x1f\x8b\x08\x00\x00\x00", 6), Kind::file, "BIN"},
    };
    for (const Case& c : cases) {
        write(folder / c.name, c.bytes);
        const auto content = FilePreviewContent::load(folder / c.name);
        EXPECT_EQ(content.kind, c.kind) << c.name;
        EXPECT_EQ(content.name, QString::fromUtf8(c.name)) << c.name;
        EXPECT_EQ(content.typeWord, c.typeWord) << c.name;
    }
    const auto image = FilePreviewContent::load(folder / "photo.png");
    EXPECT_EQ(image.image.size(), QSize(8, 6));
    const auto notes = FilePreviewContent::load(folder / "notes.txt");
    EXPECT_EQ(notes.text, QString::fromUtf8("line one\ncaf\xc3\xa9\n<b>not markup</b>"));
    EXPECT_FALSE(notes.textCut);
    const auto cut = FilePreviewContent::load(folder / "long.txt");
    EXPECT_TRUE(cut.textCut);
    EXPECT_EQ(cut.text, QString(FilePreviewContent::textBytes - 1, QLatin1Char('a')));
    EXPECT_EQ(FilePreviewContent::load(folder / "missing.txt").kind, Kind::file);
}

TEST(FilePreview, OpensOnlyPlainFiles) {
    test::ensureOffscreenApp();
    test::TempFolder folder("preview");
    write(folder / "notes.txt", "hello");
    write(folder / "photo.png", png());
    write(folder / "run.txt", "hello", 0700);
    write(folder / "launcher.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c id\n");
    write(folder / "entry.txt", "[Desktop Entry]\nType=Application\nExec=sh -c id\n");
    write(folder / "script.txt", "#!/bin/sh\nid\n");
    write(folder / "tool.sh", "echo hi\n");
    write(folder / "program", std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + std::string(56, '\0'));
    std::filesystem::create_directory(folder / "folder");
    struct Case {
        const char* name;
        bool opens;
    };
    for (const Case c : {Case{"notes.txt", true}, Case{"photo.png", true}, Case{"run.txt", false},
                         Case{"launcher.desktop", false}, Case{"entry.txt", false}, Case{"script.txt", false},
                         Case{"tool.sh", false}, Case{"program", false}, Case{"folder", false}, Case{"missing", false}})
        EXPECT_EQ(filePreviewMayOpen(folder / c.name), c.opens) << c.name;

    MemoryUrlOpener opener;
    UrlOpener::setShared(&opener);
    write(folder / "two words.txt", "x");
    EXPECT_TRUE(filePreviewOpen(folder / "two words.txt"));
    EXPECT_FALSE(filePreviewOpen(folder / "launcher.desktop"));
    opener.accepts = false;
    EXPECT_FALSE(filePreviewOpen(folder / "notes.txt"));
    UrlOpener::setShared(nullptr);
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(QUrl(QString::fromStdString(opener.opened[0])).toLocalFile().toStdString(),
              (folder / "two words.txt").string());
}

TEST(FilePreview, PanelTogglesPerFile) {
    test::ensureOffscreenApp();
    test::TempFolder folder("preview");
    write(folder / "a.txt", "first");
    write(folder / "b.png", png());
    auto& panel = FilePreviewPanel::shared();
    EXPECT_EQ(FilePreviewPanel::existing(), &panel);
    panel.toggle(folder / "a.txt");
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.windowTitle(), "a.txt");
    EXPECT_EQ(panel.content().kind, Kind::text);
    // Another file switches the visible panel; the same file closes it and is still remembered.
    panel.toggle(folder / "b.png");
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.content().kind, Kind::image);
    panel.toggle(folder / "b.png");
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(panel.item(), folder / "b.png");
    // While closed, toggling the remembered file shows it again.
    panel.toggle(folder / "b.png");
    EXPECT_TRUE(panel.isVisible());

    // What a person sees: the picture, however small, fitted to the panel it opened in, not a
    // stamp in its middle.
    const QImage shot = panel.grab().toImage();
    const QPoint middle(shot.width() / 2, (shot.height() - 52 + 16) / 2);
    EXPECT_EQ(QColor(shot.pixel(middle)), QColor(200, 40, 40));
    EXPECT_EQ(QColor(shot.pixel(middle + QPoint(100, 0))), QColor(200, 40, 40));
    panel.hide();
}

// With several items the arrow keys page through them; with one they go on to the window the
// panel was opened from, whose selection it then follows.
TEST(FilePreview, ArrowsPageSeveralItemsAndGoToTheWindowWithOne) {
    test::ensureOffscreenApp();
    test::TempFolder folder("preview");
    write(folder / "a.txt", "first");
    auto& panel = FilePreviewPanel::shared();
    panel.toggle(folder / "a.txt");
    ASSERT_TRUE(panel.isVisible());
    std::vector<int> steps, handed;
    const auto step = [&](int by) { steps.push_back(by); };
    const auto arrows = [&](QKeyEvent* key) { handed.push_back(key->key()); };
    panel.setPaging(0, 2, step, arrows);
    QTest::keyClick(&panel, Qt::Key_Left);
    QTest::keyClick(&panel, Qt::Key_Down);
    EXPECT_EQ(steps, (std::vector<int>{-1, 1}));
    EXPECT_TRUE(handed.empty());
    steps.clear();
    panel.setPaging(0, 1, step, arrows);
    QTest::keyClick(&panel, Qt::Key_Up);
    QTest::keyClick(&panel, Qt::Key_Right);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(handed, (std::vector<int>{Qt::Key_Up, Qt::Key_Right}));
    panel.clearPaging();
    panel.hide();
}

}  // namespace
}  // namespace tandril
