// The build's glyph converter run on small icon sets and glyph maps of the test's own: what it
// writes into the glyph table, and how it refuses a map or an outline it cannot take.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace tandril::lumo {
namespace {

struct Outcome {
    int exit = -1;
    QString out, err;
};

Outcome convert(const QStringList& arguments) {
    QProcess p;
    p.start(QString::fromUtf8(LUMO_GLYPH_CONVERTER), arguments);
    Outcome r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// An icon of the set: the invisible 24 x 24 frame first, as the set draws it, then the given paths.
QString icon(const QStringList& paths) {
    QString svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
                  "<!-- drawn for the test -->\n<path stroke=\"none\" d=\"M0 0h24v24H0z\" fill=\"none\"/>\n";
    for (const QString& d : paths) svg += "<path d=\"" + d + "\" />\n";
    return svg + "</svg>\n";
}

struct Part {
    std::vector<double> points;
    bool closed, fill, ink, knockout;
    double knockoutWidth;
};
struct Glyph {
    int first, count;
};

// The table the converter wrote, read back: each part's numbers and flags, and each glyph's place.
struct Table {
    std::vector<Part> parts;
    std::map<std::string, Glyph> glyphs;
    int glyphCount = -1, partCount = -1;
    std::vector<Part> of(const std::string& name) const {
        const Glyph g = glyphs.at(name);
        return {parts.begin() + g.first, parts.begin() + g.first + g.count};
    }
};

Table read(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString text = QString::fromUtf8(f.readAll());
    Table t;
    std::vector<std::vector<double>> numbers;
    static const QRegularExpression array(R"(constexpr double p(\d+)\[\] = \{([^}]*)\};)");
    for (auto m = array.globalMatch(text); m.hasNext();) {
        const auto one = m.next();
        EXPECT_EQ(one.captured(1).toInt(), int(numbers.size()));
        std::vector<double> v;
        for (const QString& n : one.captured(2).split(", ")) v.push_back(n.toDouble());
        numbers.push_back(v);
    }
    static const QRegularExpression record(R"(\{p(\d+), (\d+), (true|false), (true|false), (true|false), (true|false), ([-0-9.]+)\},)");
    for (auto m = record.globalMatch(text); m.hasNext();) {
        const auto r = m.next();
        Part p{numbers.at(std::size_t(r.captured(1).toInt())), r.captured(3) == "true", r.captured(4) == "true",
               r.captured(5) == "true", r.captured(6) == "true", r.captured(7).toDouble()};
        EXPECT_EQ(r.captured(2).toInt(), int(p.points.size()));
        t.parts.push_back(p);
    }
    static const QRegularExpression glyph(R"re(\{"([a-z.]+)", (\d+), (\d+)\},)re");
    for (auto m = glyph.globalMatch(text); m.hasNext();) {
        const auto g = m.next();
        t.glyphs[g.captured(1).toStdString()] = {g.captured(2).toInt(), g.captured(3).toInt()};
    }
    static const QRegularExpression counts(R"(glyphCount = (\d+);\nconst int partCount = (\d+);)");
    const auto c = counts.match(text);
    if (c.hasMatch()) {
        t.glyphCount = c.captured(1).toInt();
        t.partCount = c.captured(2).toInt();
    }
    return t;
}

class GlyphConverter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("icons"));
    }
    void write(const QString& name, const QString& text) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    Outcome convertMap(const QString& map) {
        write("glyph-map.txt", map);
        return convert({dir.filePath("glyph-map.txt"), dir.filePath("icons"), dir.filePath("table.cpp")});
    }
    QTemporaryDir dir;
};

std::vector<double> pts(std::initializer_list<double> v) { return v; }

TEST_F(GlyphConverter, EveryOutlineBecomesCubicSegmentsInTheTable) {
    write("icons/box.svg", icon({"M4 4h4v4h-4z"}));
    // Implicit lines after a move, absolute and relative; a lone move; an outline back at its start.
    // A line drawn on after a close starts a new part where the closed one began.
    write("icons/marks.svg", icon({"M1 1 2 2 3 1", "m10 10 1 1", "M5 5", "M0 0L4 0L4 4L0 0", "M6 6h2v2zh3"}));
    // A smooth cubic mirrors the last control; a smooth quadratic the last quadratic control.
    write("icons/curves.svg", icon({"M0 0C1 0 2 1 3 3s4 2 5 0", "M0 10q2 -2 4 0t4 0", "M0 20S1 1 2 20"}));
    // A half circle in two quarters; a radius too small grows to fit; a zero radius is a line; an
    // arc to where it stands draws nothing.
    // A quarter turn about (0, 5) and, with the large flag, three quarters about (5, 0).
    write("icons/arcs.svg", icon({"M2 12a10 10 0 0 1 20 0", "M0 0A1 1 0 0 1 10 0", "M0 0a0 4 0 0 1 3 0a2 2 0 0 1 0 0",
                                  "M0 0a5 5 0 0 1 5 5", "M0 0a5 5 0 1 1 5 5", "M0 0a5 5 0 0 0 5 5",
                                  "M0 0a5 5 0 1 0 5 5"}));
    write("icons/pair.svg", icon({"M1 1h2", "M3 3h2", "M5 5h2", "M7 7h2"}));
    const Outcome r = convertMap(
        "# our name = the set's icon [roles]\n"
        "\n"
        "shapeBox = box\n"
        "markSet = marks   # trailing words after a hash are a comment\n"
        "curveSet = curves\n"
        "arcSet = arcs\n"
        "pairFill = pair D I K1.5 F\n"
        "pairCut = pair K D D D\n"
        "handDot = drawn\n"
        "  closed fill ink : 0 0 1 1 2 2 3 3\n"
        "  open knockout=1.25 : 1 1 2 2 3 3 4 4 5 5 6 6 7 7\n"
        "end\n");
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    const Table t = read(dir.filePath("table.cpp"));
    EXPECT_EQ(t.glyphCount, 7);
    EXPECT_EQ(t.partCount, int(t.parts.size()));

    // Lines have their controls at thirds, and the frame drawn with no stroke is left out.
    const auto box = t.of("shape.box");
    ASSERT_EQ(box.size(), 1u);
    EXPECT_TRUE(box[0].closed);
    EXPECT_TRUE(box[0].ink);
    EXPECT_FALSE(box[0].fill || box[0].knockout);
    ASSERT_EQ(box[0].points.size(), 2u + 4 * 6);
    EXPECT_EQ(std::vector<double>(box[0].points.begin(), box[0].points.begin() + 8), pts({4, 4, 5.3333, 4, 6.6667, 4, 8, 4}));
    EXPECT_EQ(std::vector<double>(box[0].points.end() - 2, box[0].points.end()), pts({4, 4}));

    const auto marks = t.of("mark.set");
    ASSERT_EQ(marks.size(), 6u);
    EXPECT_EQ(marks[0].points.size(), 2u + 2 * 6);
    EXPECT_EQ(std::vector<double>(marks[0].points.end() - 8, marks[0].points.end()), pts({2, 2, 2.3333, 1.6667, 2.6667, 1.3333, 3, 1}));
    EXPECT_FALSE(marks[0].closed);
    EXPECT_EQ(marks[1].points, pts({10, 10, 10.3333, 10.3333, 10.6667, 10.6667, 11, 11}));  // a relative move, then lines
    EXPECT_EQ(marks[2].points, pts({5, 5, 5, 5, 5, 5, 5, 5}));  // a dot of zero length
    EXPECT_TRUE(marks[3].closed);
    EXPECT_EQ(marks[3].points.size(), 2u + 3 * 6);
    EXPECT_TRUE(marks[4].closed);
    EXPECT_EQ(marks[4].points.size(), 2u + 3 * 6);
    EXPECT_FALSE(marks[5].closed);
    EXPECT_EQ(marks[5].points, pts({6, 6, 7, 6, 8, 6, 9, 6}));

    const auto curves = t.of("curve.set");
    ASSERT_EQ(curves.size(), 3u);
    EXPECT_EQ(curves[0].points, pts({0, 0, 1, 0, 2, 1, 3, 3, 4, 5, 7, 5, 8, 3}));
    EXPECT_EQ(curves[1].points, pts({0, 10, 1.3333, 8.6667, 2.6667, 8.6667, 4, 10, 5.3333, 11.3333, 6.6667, 11.3333, 8, 10}));
    EXPECT_EQ(curves[2].points, pts({0, 20, 0, 20, 1, 1, 2, 20}));  // nothing to mirror: the first control is the start

    const auto arcs = t.of("arc.set");
    ASSERT_EQ(arcs.size(), 7u);
    ASSERT_EQ(arcs[0].points.size(), 2u + 2 * 6);
    const auto& half = arcs[0].points;
    EXPECT_EQ(pts({half[2], half[6], half[7], half[9], half[12], half[13]}), pts({2, 12, 2, 2, 22, 12}));
    EXPECT_NEAR(half[3], 12 - 10 * 4.0 / 3 * std::tan(M_PI / 8), 1e-4);
    ASSERT_EQ(arcs[1].points.size(), 2u + 2 * 6);
    EXPECT_EQ(pts({arcs[1].points[6], arcs[1].points[7], arcs[1].points[12], arcs[1].points[13]}), pts({5, -5, 10, 0}));
    EXPECT_EQ(arcs[2].points, pts({0, 0, 1, 0, 2, 0, 3, 0}));
    const double reach = 5 * 4.0 / 3 * std::tan(M_PI / 8);  // a quarter arc's control length on radius 5
    ASSERT_EQ(arcs[3].points.size(), 8u);
    EXPECT_NEAR(arcs[3].points[2], reach, 1e-4);
    EXPECT_EQ(pts({arcs[3].points[3], arcs[3].points[4], arcs[3].points[6], arcs[3].points[7]}), pts({0, 5, 5, 5}));
    EXPECT_NEAR(arcs[3].points[5], 5 - reach, 1e-4);
    const auto& large = arcs[4].points;
    ASSERT_EQ(large.size(), 2u + 3 * 6);
    EXPECT_EQ(pts({large[6], large[7], large[12], large[13], large[18], large[19]}), pts({5, -5, 10, 0, 5, 5}));
    // With its direction flag clear the quarter turns the other way, about (5, 0).
    ASSERT_EQ(arcs[5].points.size(), 8u);
    EXPECT_EQ(pts({arcs[5].points[2], arcs[5].points[5], arcs[5].points[6], arcs[5].points[7]}), pts({0, 5, 5, 5}));
    EXPECT_NEAR(arcs[5].points[3], reach, 1e-4);
    EXPECT_NEAR(arcs[5].points[4], 5 - reach, 1e-4);
    const auto& back = arcs[6].points;  // and the long way round about (0, 5)
    ASSERT_EQ(back.size(), 2u + 3 * 6);
    EXPECT_EQ(pts({back[6], back[7], back[12], back[13], back[18], back[19]}), pts({-5, 5, 0, 10, 5, 5}));

    // Roles: filled parts first, then cuts (2 wide unless told), then inked ones; dropped parts go.
    const auto filled = t.of("pair.fill");
    ASSERT_EQ(filled.size(), 3u);
    EXPECT_EQ(filled[0].points.front(), 7);
    EXPECT_TRUE(filled[0].fill && filled[0].ink && !filled[0].knockout);
    EXPECT_EQ(filled[1].points.front(), 5);
    EXPECT_TRUE(filled[1].knockout && !filled[1].fill && !filled[1].ink);
    EXPECT_EQ(filled[1].knockoutWidth, 1.5);
    EXPECT_EQ(filled[2].points.front(), 3);
    EXPECT_TRUE(filled[2].ink && !filled[2].fill && !filled[2].knockout);
    const auto cut = t.of("pair.cut");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].knockoutWidth, 2);

    const auto hand = t.of("hand.dot");
    ASSERT_EQ(hand.size(), 2u);
    EXPECT_TRUE(hand[0].closed && hand[0].fill && hand[0].ink && !hand[0].knockout);
    EXPECT_EQ(hand[0].points, pts({0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_TRUE(!hand[1].closed && !hand[1].fill && !hand[1].ink && hand[1].knockout);
    EXPECT_EQ(hand[1].knockoutWidth, 1.25);
    EXPECT_EQ(hand[1].points.size(), 14u);

    // The listing an author writes a map from.
    const Outcome dump = convert({"--dump", dir.filePath("icons"), "marks"});
    ASSERT_EQ(dump.exit, 0) << dump.err.toStdString();
    EXPECT_EQ(dump.out, "0: open, 2 segments from (1, 1)\n1: open, 1 segments from (10, 10)\n"
                        "2: open, 1 segments from (5, 5)\n3: closed, 3 segments from (0, 0)\n"
                        "4: closed, 3 segments from (6, 6)\n5: open, 1 segments from (6, 6)\n");
}

TEST_F(GlyphConverter, AMapOrOutlineItCannotTakeIsRefusedWithItsPlaceAndNoTable) {
    write("icons/one.svg", icon({"M4 4h4"}));
    write("icons/blank.svg", icon({}));
    write("icons/circle.svg", "<svg><circle cx=\"12\" cy=\"12\" r=\"4\"/></svg>");
    struct Case {
        QString svg;  // the outline of "bad", if the case draws one
        QString map;
        QString error;
    };
    const Case cases[] = {
        {"4 4h4", "x = bad", "glyph-map.txt:1: path data starts without a command"},
        {"M4 x", "x = bad", "glyph-map.txt:1: number expected in path data at 3"},
        {"M0 0a1 1 0 2 1 4 4", "x = bad", "glyph-map.txt:1: arc flag expected"},
        {"M0 0B1 1", "x = bad", "glyph-map.txt:1: unsupported path command B"},
        {{}, "\n# two\nx = circle", "glyph-map.txt:3: circle: unsupported element <circle cx=\"12\" cy"},
        {{}, "x = blank", "glyph-map.txt:1: blank: no visible path"},
        {{}, "x = missing", "cannot read " + dir.filePath("icons") + "/missing.svg"},
        {{}, "x = one F I", "glyph-map.txt:1: x: 2 roles for 1 parts"},
        {{}, "x = one X", "glyph-map.txt:1: x: unknown role X"},
        {{}, "x one", "glyph-map.txt:1: expected: name = icon [roles...] or name = drawn"},
        {{}, "x = drawn\nend", "glyph-map.txt:2: x: drawn glyph without parts"},
        {{}, "x = drawn\nopen : 0 0 1 1", "glyph-map.txt:2: part needs a start and whole segments"},
        {{}, "x = drawn\nopen : 0 0 1 1 2 2 3 3 4", "glyph-map.txt:2: part needs a start and whole segments"},
        {{}, "x = drawn\nshut : 0 0 1 1 2 2 3 3", "glyph-map.txt:2: unknown part word shut"},
        {{}, "x = drawn\nopen : 0 0 1 1 2 2 3 3", "glyph_converter: x: drawn glyph not ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map.toStdString());
        if (!c.svg.isEmpty()) write("icons/bad.svg", icon({c.svg}));
        QFile::remove(dir.filePath("table.cpp"));
        const Outcome r = convertMap(c.map + "\n");
        EXPECT_EQ(r.exit, 1);
        EXPECT_TRUE(r.err.startsWith("glyph_converter: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.error)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath("table.cpp")));
    }

    const Outcome noMap = convert({dir.filePath("none.txt"), dir.filePath("icons"), dir.filePath("table.cpp")});
    EXPECT_EQ(noMap.exit, 1);
    EXPECT_EQ(noMap.err, "glyph_converter: cannot read " + dir.filePath("none.txt") + "\n");
    write("glyph-map.txt", "x = one\n");
    const QString nowhere = dir.filePath("no-such-folder/table.cpp");
    const Outcome noOut = convert({dir.filePath("glyph-map.txt"), dir.filePath("icons"), nowhere});
    EXPECT_EQ(noOut.exit, 1);
    EXPECT_EQ(noOut.err, "glyph_converter: cannot write " + nowhere + "\n");
    const Outcome usage = convert({dir.filePath("glyph-map.txt")});
    EXPECT_EQ(usage.exit, 2);
    EXPECT_TRUE(usage.err.startsWith("usage: glyph_converter <mapping> <icon folder> <output.cpp>"));
}

}  // namespace
}  // namespace tandril::lumo
