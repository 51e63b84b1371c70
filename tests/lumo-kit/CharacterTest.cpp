#include "ControlsFixture.h"

#include "lumo-kit/views/LumoCharacterApng.h"
#include "lumo-kit/views/LumoCharacterArt.h"
#include "lumo-kit/views/LumoCharacterView.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace tandril::lumo {
namespace {

using Art = LumoCharacterArt;
using Frame = LumoCharacterFrame;
using Play = LumoCharacterPlay;
using test::near;

// Frame i of a test GIF is filled with palette colour i % 4.
const QColor palette[4] = {QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200), QColor(220, 220, 20)};

// A small GIF89a: `frames` frames of w × h pixels, each one flat colour, every frame carrying the
// given delay in hundredths of a second. LZW codes stay 3 bits wide: a clear code before every two
// pixels keeps the table from growing.
// A negative delay writes no graphic control block at all.
QByteArray gif(int frames, int delay, int w = 4, int h = 4) {
    QByteArray out("GIF89a");
    auto u16 = [&](int v) { out.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    u16(w);
    u16(h);
    out.append(char(0x91)).append('\0').append('\0');
    for (const QColor& c : palette) out.append(char(c.red())).append(char(c.green())).append(char(c.blue()));
    for (int f = 0; f < frames; ++f) {
        if (delay >= 0) {
            out.append("\x21\xF9\x04\x00", 4);
            u16(delay);
            out.append('\0').append('\0');
        }
        out.append(char(0x2C));
        u16(0), u16(0), u16(w), u16(h);
        out.append('\0').append(char(2));
        QByteArray data;
        quint32 acc = 0;
        int bits = 0;
        auto code = [&](int c) {
            acc |= quint32(c) << bits;
            bits += 3;
            while (bits >= 8) {
                data.append(char(acc & 0xff));
                acc >>= 8;
                bits -= 8;
            }
        };
        for (int p = 0; p < w * h; ++p) {
            if (p % 2 == 0) code(4);
            code(f % 4);
        }
        code(5);
        if (bits > 0) data.append(char(acc & 0xff));
        for (int i = 0; i < data.size(); i += 255) {
            const QByteArray block = data.mid(i, 255);
            out.append(char(block.size())).append(block);
        }
        out.append('\0');
    }
    out.append(char(0x3B));
    return out;
}

QImage flat(int width, const QColor& c, int height = -1) {
    QImage image(width, height < 0 ? width : height, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

// An animated PNG made from Qt-written PNGs: each frame's image data moved into fdAT chunks (the
// first frame's into IDAT unless a separate default image comes first).
struct ApngFrame {
    QImage image;
    QPoint at = {};
    int dispose = 0, blend = 0;
};

struct Chunks {
    QByteArray header, data;  // IHDR body and the joined IDAT bodies
};

Chunks pngChunks(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    Chunks c;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const int length = int(uchar(png[at]) << 24 | uchar(png[at + 1]) << 16 | uchar(png[at + 2]) << 8 | uchar(png[at + 3]));
        const QByteArray type = png.mid(at + 4, 4);
        if (type == "IHDR") c.header = png.mid(at + 8, length);
        if (type == "IDAT") c.data += png.mid(at + 8, length);
        at += 12 + length;
    }
    return c;
}

void be32(QByteArray& out, quint32 v) { out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v)); }

void chunk(QByteArray& out, const char* type, const QByteArray& body) {
    be32(out, quint32(body.size()));
    const QByteArray typed = QByteArray(type, 4) + body;
    out += typed;
    be32(out, lumoCrc32(typed.constData(), std::size_t(typed.size())));
}

QByteArray apng(QSize canvas, const std::vector<ApngFrame>& frames, int num, int den, std::optional<QImage> defaultImage = {},
                std::optional<int> declared = {}) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header = pngChunks(frames.front().image).header;
    header.replace(0, 8, QByteArray());
    QByteArray size;
    be32(size, quint32(canvas.width()));
    be32(size, quint32(canvas.height()));
    chunk(out, "IHDR", size + header);
    QByteArray control;
    be32(control, quint32(declared.value_or(int(frames.size()))));
    be32(control, 0);
    chunk(out, "acTL", control);
    if (defaultImage) chunk(out, "IDAT", pngChunks(*defaultImage).data);
    quint32 sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const ApngFrame& f = frames[i];
        QByteArray fc;
        be32(fc, sequence++);
        be32(fc, quint32(f.image.width()));
        be32(fc, quint32(f.image.height()));
        be32(fc, quint32(f.at.x()));
        be32(fc, quint32(f.at.y()));
        fc.append(char(num >> 8)).append(char(num)).append(char(den >> 8)).append(char(den));
        fc.append(char(f.dispose)).append(char(f.blend));
        chunk(out, "fcTL", fc);
        const QByteArray data = pngChunks(f.image).data;
        if (i == 0 && !defaultImage) {
            chunk(out, "IDAT", data);
        } else {
            QByteArray fd;
            be32(fd, sequence++);
            chunk(out, "fdAT", fd + data);
        }
    }
    chunk(out, "IEND", {});
    return out;
}

class LumoCharacterFiles : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApp();
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("sub");
        QDir(dir.path()).mkpath("inner");
        for (int w : {64, 128, 256}) flat(w, Qt::white).save(path(QString("still%1.png").arg(w)));
        write("walk.gif", gif(10, 2));        // ten frames, 0.02 s each
        write("sub/blink.gif", gif(3, 0));    // delays written as 0, played at 0.1 s
        write("plain.gif", gif(2, -1));       // no delay written at all
        write("wave.png", apng({8, 8}, {{flat(8, Qt::red)}, {flat(8, Qt::green)}, {flat(8, Qt::blue)}}, 3, 100));
        write("still.apng", apng({8, 8}, {{flat(8, Qt::red)}, {flat(8, Qt::green)}}, 0, 0));
        // A comment block before the first image's own control block.
        QByteArray commented = gif(2, 7);
        commented.insert(6 + 7 + 12, QByteArray("\x21\xFE\x03" "abc" "\x00", 7));
        write("commented.gif", commented);
        flat(16, Qt::black).save(path("pose.png"));
        write("broken.png", "not a picture");
        // A second frame cut short: the file names two images but only one decodes.
        QByteArray cut = gif(2, 5);
        write("cut.gif", cut.left(cut.size() - 14));
    }
    QString path(const QString& name) const { return dir.path() + '/' + name; }
    void write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    std::optional<Art> manifest(const QByteArray& json, const QString& name = "inner/char.json") {
        write(name, json);
        return Art::load(path(name));
    }
    QTemporaryDir dir;
};

TEST_F(LumoCharacterFiles, ManifestsThatLoadAndThoseThatDoNot) {
    struct Case {
        const char* json;
        bool loads;
        QStringList motions;
    };
    const std::vector<Case> cases = {
        {R"({"name":"Pip","stills":["../still64.png"]})", false, {}},  // no way out of the folder
        {R"({"name":"Pip","stills":["still.png"]})", false, {}},
        {R"({"name":"Pip","stills":[]})", false, {}},
        {R"({"name":"Pip"})", false, {}},
        {R"({"name":7,"stills":["a.png"]})", false, {}},
        {R"(["name"])", false, {}},
        {R"({"name":"Pip",)", false, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(manifest(c.json).has_value(), c.loads) << c.json;

    // The manifest's own folder: stills and motions below it, "motions" optional or null.
    for (const char* json : {R"({"name":"Pip","stills":["s.png"]})", R"({"name":"Pip","stills":["s.png"],"motions":null})"}) {
        flat(8, Qt::red).save(path("inner/s.png"));
        const auto art = manifest(json);
        ASSERT_TRUE(art) << json;
        EXPECT_EQ(art->name(), "Pip");
        EXPECT_TRUE(art->motions().empty());
        EXPECT_EQ(Frame::at(Play::loop("walk"), *art, 1, false, false), Frame::still());
    }
    // An absolute name is still taken below the folder.
    write("inner/abs.json", QString(R"({"name":"Pip","stills":["%1"]})").arg(path("still64.png")).toUtf8());
    EXPECT_FALSE(Art::load(path("inner/abs.json")));

    // One still that does not decode fails the whole art, even beside good ones.
    EXPECT_FALSE(manifest(R"({"name":"Pip","stills":["still64.png","broken.png"]})", "m.json"));
    // A motion that does not load is left out; one without "file" or of a wrong type fails the art.
    const auto art = manifest(R"({"name":"Pip","stills":["still64.png"],"motions":{
        "walk":{"file":"walk.gif"}, "gone":{"file":"nothing.gif"}, "cut":{"file":"cut.gif"},
        "bad":{"file":"broken.png"}, "out":{"file":"../walk.gif"}, "blink":{"file":"sub/blink.gif","hold":99}}})",
                              "m.json");
    ASSERT_TRUE(art);
    QStringList names;
    for (const auto& entry : art->motions()) names << entry.first;
    EXPECT_EQ(names, QStringList({"blink", "walk"}));
    EXPECT_EQ(art->motion("blink")->hold(), 2);
    for (const char* json : {R"({"name":"Pip","stills":["still64.png"],"motions":{"walk":{"hold":1}}})",
                             R"({"name":"Pip","stills":["still64.png"],"motions":{"walk":{"file":"walk.gif","hold":1.5}}})",
                             R"({"name":"Pip","stills":["still64.png"],"motions":{"walk":{"file":"walk.gif","frameDuration":"1"}}})",
                             R"({"name":"Pip","stills":["still64.png"],"motions":{"walk":{"file":"walk.gif","hold":1e20}}})",
                             R"({"name":"Pip","stills":["still64.png"],"motions":["walk"]})"}) {
        EXPECT_FALSE(manifest(json, "m.json")) << json;
    }
    // Null optional keys count as absent.
    EXPECT_TRUE(manifest(R"({"name":"Pip","stills":["still64.png"],"motions":{"walk":{"file":"walk.gif","hold":null,"frameDuration":null}}})",
                         "m.json"));

    // Two loads are two arts; a copy is the same art.
    const auto again = Art::load(path("m.json"));
    ASSERT_TRUE(again);
    const Art copy = *again;
    EXPECT_FALSE(*again == *art);
    EXPECT_TRUE(copy == *again);
}

TEST_F(LumoCharacterFiles, FrameDurationsAndHolds) {
    struct Case {
        const char* file;
        std::optional<double> duration;
        std::optional<std::int64_t> hold;
        std::size_t frames;
        double frameDuration;
        std::optional<std::int64_t> heldFrame;
    };
    const double floor = 1.0 / 60;
    for (const Case& c : {Case{"walk.gif", std::nullopt, std::nullopt, 10, 0.02, std::nullopt},
                          Case{"sub/blink.gif", std::nullopt, 1, 3, 0.1, 1},
                          Case{"plain.gif", std::nullopt, std::nullopt, 2, 0.04, std::nullopt},
                          Case{"wave.png", std::nullopt, 7, 3, 0.03, 2},
                          Case{"still.apng", std::nullopt, std::nullopt, 2, 0.1, std::nullopt},
                          Case{"wave.png", 0.25, std::nullopt, 3, 0.25, std::nullopt},
                          Case{"commented.gif", std::nullopt, std::nullopt, 2, 0.07, std::nullopt},
                          Case{"pose.png", std::nullopt, 5, 1, 0.04, 0},
                          Case{"walk.gif", 0.1, -3, 10, 0.1, 0},
                          Case{"walk.gif", 0.0, 99, 10, floor, 9},
                          Case{"walk.gif", -1.0, std::nullopt, 10, floor, std::nullopt},
                          Case{"walk.gif", 0.01, std::nullopt, 10, floor, std::nullopt}}) {
        const auto m = Art::Motion::load(path(c.file), c.duration, c.hold);
        ASSERT_TRUE(m) << c.file;
        EXPECT_EQ(m->frames().size(), c.frames) << c.file;
        EXPECT_DOUBLE_EQ(m->frameDuration(), c.frameDuration) << c.file << " " << c.duration.value_or(-9);
        EXPECT_EQ(m->hold(), c.heldFrame) << c.file;
    }
    // Every frame decodes in file order.
    const auto walk = Art::Motion::load(path("walk.gif"), std::nullopt, std::nullopt);
    ASSERT_TRUE(walk);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(test::near(walk->frames()[size_t(i)].pixelColor(1, 1), palette[i])) << i;
    EXPECT_DOUBLE_EQ(walk->duration(), 0.2);
    EXPECT_FALSE(Art::Motion::load(path("cut.gif"), std::nullopt, std::nullopt));
    EXPECT_FALSE(Art::Motion::load(path("nothing.gif"), 0.1, std::nullopt));
    EXPECT_FALSE(Art::Motion::load(dir.path(), 0.1, std::nullopt));
    // Made in memory: an empty motion is accepted and its hold clamps to 0.
    EXPECT_EQ(Art::Motion({}, 0.5, 4).hold(), 0);
}

TEST(LumoCharacterApngTest, FramesAreCompositedByTheirBlendAndDisposeRules) {
    EXPECT_EQ(lumoCrc32("123456789", 9), 0xCBF43926u);
    const QSize canvas(4, 4);
    const QColor half(0, 0, 255, 128);
    const auto anim = LumoApng::decode(apng(canvas,
                                            {{flat(4, Qt::red)},
                                             {flat(2, half), {1, 1}, 2, 1},          // over the red, then restored
                                             {flat(1, Qt::green), {0, 0}, 1, 0},     // replaces, then cleared
                                             {flat(1, Qt::transparent), {3, 3}, 0, 0}},
                                            1, 20),
                                       std::size_t(1) << 20);
    ASSERT_EQ(anim.status, LumoApng::Status::decoded);
    ASSERT_EQ(anim.frames.size(), 4u);
    EXPECT_DOUBLE_EQ(anim.writtenDelay, 0.05);
    const auto px = [&](size_t f, int x, int y) { return anim.frames[f].pixelColor(x, y); };
    EXPECT_EQ(px(0, 2, 2), QColor(Qt::red));
    EXPECT_TRUE(near(px(1, 2, 2), QColor(127, 0, 128), 3));
    EXPECT_EQ(px(1, 0, 0), QColor(Qt::red));
    EXPECT_EQ(px(2, 2, 2), QColor(Qt::red));    // the previous canvas came back
    EXPECT_EQ(px(2, 0, 0), QColor(Qt::green));
    EXPECT_EQ(px(3, 0, 0).alpha(), 0);          // the background came back
    EXPECT_EQ(px(3, 3, 3).alpha(), 0);          // a source blend writes its transparency

    // A default image before the first frame control is not a frame; a zero delay plays at 0.1 s.
    const auto skipped = LumoApng::decode(apng(canvas, {{flat(4, Qt::red)}, {flat(4, Qt::blue)}}, 0, 0, flat(4, Qt::yellow)),
                                          std::size_t(1) << 20);
    ASSERT_EQ(skipped.frames.size(), 2u);
    EXPECT_EQ(skipped.frames[0].pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(skipped.writtenDelay, 0);
    EXPECT_DOUBLE_EQ(skipped.playedDelay, 0.1);

    // Broken animations fail; a plain PNG is not animated.
    QByteArray corrupt = apng(canvas, {{flat(4, Qt::red)}, {flat(4, Qt::blue)}}, 1, 10);
    corrupt[corrupt.indexOf("fdAT") + 12] = char(corrupt[corrupt.indexOf("fdAT") + 12] ^ 0x55);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    flat(4, Qt::red).save(&buffer, "PNG");
    struct Case {
        const char* what;
        QByteArray bytes;
        LumoApng::Status status;
    };
    for (const Case& c : {Case{"more frames declared", apng(canvas, {{flat(4, Qt::red)}, {flat(4, Qt::blue)}}, 1, 10, {}, 3),
                               LumoApng::Status::failed},
                          Case{"a frame past the canvas", apng(canvas, {{flat(4, Qt::red)}, {flat(2, Qt::blue), {3, 0}}}, 1, 10),
                               LumoApng::Status::failed},
                          Case{"a damaged chunk", corrupt, LumoApng::Status::failed},
                          Case{"cut short", apng(canvas, {{flat(4, Qt::red)}, {flat(4, Qt::blue)}}, 1, 10).chopped(30),
                               LumoApng::Status::failed},
                          Case{"over the memory limit", apng(canvas, {{flat(4, Qt::red)}, {flat(4, Qt::blue)}}, 1, 10),
                               LumoApng::Status::failed},
                          Case{"a still PNG", png, LumoApng::Status::notAnimated},
                          Case{"not a PNG", "GIF89a", LumoApng::Status::notAnimated}}) {
        const std::size_t limit = QByteArray(c.what) == "over the memory limit" ? 100 : std::size_t(1) << 20;
        EXPECT_EQ(LumoApng::decode(c.bytes, limit).status, c.status) << c.what;
    }
}

TEST(LumoCharacterArtTest, StillForAPixelLength) {
    // Given out of order: the art orders them by width, equal widths in the order given.
    const Art art("Pip", {flat(256, Qt::blue), flat(64, Qt::red), flat(128, Qt::green), flat(64, Qt::black)}, {});
    ASSERT_EQ(art.stills().size(), 4u);
    EXPECT_EQ(art.stills()[1].pixelColor(0, 0), QColor(Qt::black));
    for (const auto& [length, width] : std::vector<std::pair<double, int>>{{10, 64}, {64, 64}, {100, 128}, {128.9, 128},
                                                                           {300, 256}, {std::nan(""), 256}}) {
        ASSERT_TRUE(art.still(length));
        EXPECT_EQ(art.still(length)->width(), width) << length;
    }
    EXPECT_EQ(art.still(10)->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(Art("Nobody", {}, {}).still(64));
}

TEST(LumoCharacterArtTest, FrameAtAnElapsedTime) {
    std::vector<QImage> eight(8, flat(4, Qt::red));
    std::map<QString, Art::Motion> motions;
    motions.emplace("walk", Art::Motion(eight, 0.125, std::nullopt));
    motions.emplace("wave", Art::Motion(eight, 0.125, 3));
    motions.emplace("empty", Art::Motion({}, 0.125, std::nullopt));
    motions.emplace("odd", Art::Motion(eight, std::nan(""), std::nullopt));
    const Art art("Pip", {flat(64, Qt::white)}, motions);
    const double huge = 1e300, inf = std::numeric_limits<double>::infinity();
    struct Case {
        Play play;
        double elapsed;
        bool reduce, paused;
        Frame frame;
    };
    for (const Case& c : {Case{Play::loop("walk"), 1.3, false, false, Frame::of("walk", 2)},
                          Case{Play::loop("walk"), -5, false, false, Frame::of("walk", 0)},
                          Case{Play::loop("walk"), std::nan(""), false, false, Frame::of("walk", 0)},
                          Case{Play::loop("walk"), huge, false, false, Frame::of("walk", std::numeric_limits<std::int64_t>::max() % 8)},
                          Case{Play::loop("walk"), inf, false, false, Frame::of("walk", std::numeric_limits<std::int64_t>::max() % 8)},
                          // Exactly 2^63 frames: the first count past the signed range.
                          Case{Play::loop("walk"), 0x1p60, false, false, Frame::of("walk", std::numeric_limits<std::int64_t>::max() % 8)},
                          Case{Play::once("walk"), 0x1p60, false, false, Frame::still()},
                          Case{Play::once("walk"), 0.99, false, false, Frame::of("walk", 7)},
                          Case{Play::once("walk"), 1.0, false, false, Frame::still()},
                          Case{Play::once("walk"), huge, false, false, Frame::still()},
                          Case{Play::once("walk"), 0.5, true, false, Frame::still()},
                          Case{Play::once("wave"), 0.5, false, true, Frame::still()},
                          Case{Play::loop("wave"), 0.5, false, true, Frame::of("wave", 3)},
                          Case{Play::loop("wave"), 0.5, true, false, Frame::of("wave", 3)},
                          Case{Play::loop("walk"), 0.5, false, true, Frame::still()},
                          Case{Play::loop("missing"), 0.5, false, false, Frame::still()},
                          Case{Play::loop("empty"), 0.5, false, false, Frame::still()},
                          Case{Play::loop("odd"), 0.5, false, false, Frame::of("odd", 0)},
                          Case{Play::still(), 0.5, false, false, Frame::still()}}) {
        EXPECT_EQ(Frame::at(c.play, art, c.elapsed, c.reduce, c.paused), c.frame)
            << c.play.motion.toStdString() << " at " << c.elapsed << " index " << Frame::at(c.play, art, c.elapsed, c.reduce, c.paused).index;
    }
}

class LumoCharacterViewTest : public test::LumoControls {
protected:
    // Stills of 64, 128 and 256 pixels in three greys; "walk" has 4 frames at 0.25 s, "wave" 8 at
    // 0.125 s with hold 1.
    static Art art(bool withStills = true) {
        std::vector<QImage> four, eight;
        for (int i = 0; i < 4; ++i) four.push_back(flat(64, palette[i]));
        for (int i = 0; i < 8; ++i) eight.push_back(flat(64, palette[i % 4]));
        std::map<QString, Art::Motion> motions;
        motions.emplace("walk", Art::Motion(four, 0.25, std::nullopt));
        motions.emplace("wave", Art::Motion(eight, 0.125, 1));
        std::vector<QImage> stills;
        if (withStills) stills = {flat(64, QColor(60, 60, 60)), flat(128, QColor(120, 120, 120)), flat(256, QColor(180, 180, 180))};
        return Art("Pip", stills, motions);
    }
    std::unique_ptr<LumoCharacterView> view(const Play& play, double side = 64, const std::optional<Art>& a = {}) {
        auto v = std::make_unique<LumoCharacterView>(a ? *a : art(), play, side, page.get(), &test::testClock());
        v->show();
        return v;
    }
    static void advance(double s) { test::testClock().advance(s); }
};

TEST_F(LumoCharacterViewTest, LoopFollowsTheClockAndPausesWhileTheAppIsHidden) {
    auto v = view(Play::loop("walk"));
    EXPECT_TRUE(v->ticking());
    advance(2.6);
    EXPECT_EQ(v->currentFrame(), Frame::of("walk", 2));
    const QImage image = shot(*v, "character-loop");
    EXPECT_TRUE(near(at(image, 32, 32), palette[2]));

    // Hidden application: the still (no hold), no timeline; back, the loop resumes where time says.
    v->setApplicationVisible(false);
    EXPECT_FALSE(v->ticking());
    EXPECT_EQ(v->currentFrame(), Frame::still());
    advance(0.25);
    v->setApplicationVisible(true);
    EXPECT_EQ(v->currentFrame(), Frame::of("walk", 3));

    // Off screen and back starts over at frame 0; a play naming a missing motion never ticks.
    v->hide();
    EXPECT_FALSE(v->ticking());
    advance(0.3);
    v->show();
    EXPECT_EQ(v->currentFrame(), Frame::of("walk", 0));
    v->setPlay(Play::loop("missing"));
    EXPECT_FALSE(v->ticking());
    EXPECT_EQ(v->currentFrame(), Frame::still());

    auto held = view(Play::loop("wave"));
    held->setApplicationVisible(false);
    EXPECT_EQ(held->currentFrame(), Frame::of("wave", 1));

    // The application's state as the platform tells it: shown while active or merely inactive,
    // hidden or suspended shows nothing.
    v->setPlay(Play::loop("walk"));
    ASSERT_TRUE(v->ticking());
    struct State {
        Qt::ApplicationState state;
        bool ticks;
    };
    for (const State& c : {State{Qt::ApplicationHidden, false}, State{Qt::ApplicationInactive, true},
                           State{Qt::ApplicationSuspended, false}, State{Qt::ApplicationActive, true}}) {
        Q_EMIT qApp->applicationStateChanged(c.state);
        EXPECT_EQ(v->ticking(), c.ticks) << c.state;
        if (!c.ticks) { EXPECT_EQ(v->currentFrame(), Frame::still()) << c.state; }
    }
}

TEST_F(LumoCharacterViewTest, OncePlaysOnceAndAChangedPlayStartsOver) {
    auto v = view(Play::once("wave"));
    EXPECT_TRUE(v->timerPending());
    advance(0.99);
    EXPECT_EQ(v->currentFrame(), Frame::of("wave", 7));
    EXPECT_FALSE(v->finishedOnce());
    advance(0.01);
    EXPECT_TRUE(v->finishedOnce());
    EXPECT_FALSE(v->timerPending());
    EXPECT_FALSE(v->ticking());
    EXPECT_EQ(v->currentFrame(), Frame::still());
    v->hide();
    v->show();  // shown again: no replay
    EXPECT_FALSE(v->timerPending());
    EXPECT_EQ(v->currentFrame(), Frame::still());

    // An equal play changes nothing; another play clears the mark and restarts at frame 0.
    v->setPlay(Play::once("wave"));
    EXPECT_TRUE(v->finishedOnce());
    v->setPlay(Play::loop("wave"));
    EXPECT_FALSE(v->finishedOnce());
    EXPECT_EQ(v->currentFrame(), Frame::of("wave", 0));
    advance(0.3);
    v->setPlay(Play::loop("wave"));
    EXPECT_EQ(v->currentFrame(), Frame::of("wave", 2));

    // Leaving the screen before the end cancels the timer; the next showing plays from frame 0.
    auto w = view(Play::once("wave"));
    advance(0.5);
    w->hide();
    EXPECT_FALSE(w->timerPending());
    advance(2);
    EXPECT_FALSE(w->finishedOnce());
    w->show();
    EXPECT_EQ(w->currentFrame(), Frame::of("wave", 0));

    // Hidden application during the play: the timer keeps running and marks it finished.
    w->setApplicationVisible(false);
    EXPECT_EQ(w->currentFrame(), Frame::still());
    advance(0.5);
    w->setApplicationVisible(true);
    EXPECT_EQ(w->currentFrame(), Frame::of("wave", 4));
    advance(0.5);
    EXPECT_TRUE(w->finishedOnce());
}

TEST_F(LumoCharacterViewTest, ReduceMotionShowsTheHoldAndRunsNoTimeline) {
    LumoAccessibility::setReduceMotion(true);
    auto v = view(Play::loop("wave"));
    EXPECT_FALSE(v->ticking());
    advance(0.6);
    EXPECT_EQ(v->currentFrame(), Frame::of("wave", 1));
    auto once = view(Play::once("wave"));
    EXPECT_EQ(once->currentFrame(), Frame::still());
    advance(1);
    EXPECT_TRUE(once->finishedOnce());  // its timer still runs
    LumoAccessibility::setReduceMotion(false);
    v->refresh();
    EXPECT_TRUE(v->ticking());
}

TEST_F(LumoCharacterViewTest, StillsBySizeAndScaleShadowAndAccessibility) {
    auto v = view(Play::still());
    const auto width = [&](double scale) { return v->picture(v->currentFrame(), scale)->width(); };
    EXPECT_EQ(width(2), 128);
    EXPECT_EQ(width(1), 64);
    v->setSide(200);
    EXPECT_EQ(width(2), 256);
    EXPECT_EQ(v->size(), QSize(200, 200));
    // A side is taken up to whole points; one that is no length at all takes none.
    for (const auto& [side, taken] : std::vector<std::pair<double, int>>{{0.5, 1}, {63.2, 64}, {0, 0}, {-3, 0}, {std::nan(""), 0}}) {
        v->setSide(side);
        EXPECT_EQ(v->sizeHint(), QSize(taken, taken)) << side;
    }
    EXPECT_EQ(accessibleText(v.get(), QAccessible::Name), "Pip");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(v.get())->role(), QAccessible::Graphic);
    v->setSide(64);
    const QImage image = shot(*v, "character-still");
    EXPECT_TRUE(near(at(image, 32, 32), QColor(60, 60, 60)));  // the 64-pixel still at scale 1
    // The faint shadow just below a figure in light appearance (it stays inside the square); none in dark.
    QImage figure(64, 64, QImage::Format_ARGB32);
    figure.fill(Qt::transparent);
    QPainter(&figure).fillRect(16, 16, 32, 32, Qt::black);
    LumoCharacterView pose(Art("Pip", {figure}, {}), Play::still(), 64, page.get(), &test::testClock());
    pose.show();
    const QColor below = at(shot(pose, "character-shadow"), 32, 48);
    EXPECT_LT(below.red(), 250);
    EXPECT_GT(below.red(), 200);
    EXPECT_TRUE(near(at(shot(pose, "character-shadow"), 32, 52), Qt::white, 1));
    LumoEnvironment::setColorScheme(page.get(), LumoColorScheme::dark);
    EXPECT_TRUE(near(at(shot(pose, "character-shadow-dark"), 32, 48), Qt::white, 1));

    // No stills: nothing drawn, the square kept, the name still spoken.
    auto empty = view(Play::loop("missing"), 64, art(false));
    EXPECT_EQ(empty->sizeHint(), QSize(64, 64));
    EXPECT_FALSE(empty->picture(empty->currentFrame(), 1));
    const QImage blank = shot(*empty, "character-empty");
    EXPECT_TRUE(near(at(blank, 32, 32), Qt::white));
    EXPECT_EQ(accessibleText(empty.get(), QAccessible::Name), "Pip");
}

TEST_F(LumoCharacterViewTest, OnceTimersOfUnusualLengths) {
    std::map<QString, Art::Motion> motions;
    motions.emplace("ages", Art::Motion({flat(8, Qt::red)}, 1e300, std::nullopt));
    motions.emplace("never", Art::Motion({flat(8, Qt::red)}, std::nan(""), std::nullopt));
    const Art a("Pip", {flat(8, Qt::white)}, motions);
    // On the real clock: an enormous wait is armed a day at a time; one that is not a number never runs out.
    LumoCharacterView ages(a, Play::once("ages"), 8, page.get());
    ages.show();
    EXPECT_TRUE(ages.timerPending());
    EXPECT_EQ(ages.currentFrame(), Frame::of("ages", 0));
    LumoCharacterView never(a, Play::once("never"), 8, page.get());
    never.show();
    EXPECT_FALSE(never.timerPending());
    EXPECT_EQ(never.currentFrame(), Frame::of("never", 0));
}

TEST_F(LumoCharacterViewTest, RealTimersFinishAOncePlay) {
    std::map<QString, Art::Motion> motions;
    motions.emplace("blink", Art::Motion({flat(8, Qt::red), flat(8, Qt::blue)}, 1.0 / 60, std::nullopt));
    LumoCharacterView v(Art("Pip", {flat(8, Qt::white)}, motions), Play::once("blink"), 8, page.get());
    v.show();
    EXPECT_TRUE(v.ticking());
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.finishedOnce(); }, 20000));
    EXPECT_FALSE(v.ticking());
    EXPECT_EQ(v.currentFrame(), Frame::still());
}

}  // namespace
}  // namespace tandril::lumo
