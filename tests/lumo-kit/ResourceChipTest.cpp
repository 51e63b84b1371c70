#include "ControlsFixture.h"

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/views/LumoResourceChip.h"

namespace tandril::lumo {
namespace {

using test::near;

class LumoResourceChipTest : public test::LumoControls {};

using test::light;

TEST(LumoResourceKindsTest, FileNames) {
    using K = LumoResourceKind;
    struct Case {
        const char* name;
        K kind;
        const char* word;
    };
    for (const Case& c : {Case{"notes.MD", K::document, "Markdown"}, Case{"index.Htm", K::page, "Web page"}, Case{"site.html", K::page, "Web page"},
                          Case{"clip.MOV", K::video, "MOV"}, Case{"conf.yml", K::data, "YML"}, Case{"main.rs", K::code, "RS"},
                          Case{"Pictures", K::folder, "Folder"}, Case{"", K::folder, "Folder"},
                          Case{"backup.tar.gz", K::document, "GZ"}, Case{"sheet.xlsx", K::data, "XLSX"},
                          Case{"/home/u/v1.2/report", K::folder, "Folder"}, Case{"/home/u/my.folder/", K::document, "FOLDER"},
                          Case{"photo.JPeG", K::image, "JPEG"}, Case{"scan.pdf", K::pdf, "PDF"}}) {
        EXPECT_EQ(LumoResourceKinds::forFile(c.name), c.kind) << c.name;
        EXPECT_EQ(LumoResourceKinds::typeWord(c.name), c.word) << c.name;
    }
    EXPECT_EQ(LumoResourceKinds::allCases().size(), 11u);
    for (K k : LumoResourceKinds::allCases()) EXPECT_EQ(LumoResourceKinds::fromRaw(LumoResourceKinds::rawValue(k)), k);
    EXPECT_FALSE(LumoResourceKinds::fromRaw("Web"));
    EXPECT_FALSE(LumoResourceKinds::isFile(K::web));
    EXPECT_TRUE(LumoResourceKinds::isFile(K::folder));

    LumoGlassTheme theme;
    EXPECT_EQ(LumoResourceKinds::inlineAttributes(K::item, true, LumoType::secondary(), theme).font().weight(), QFont::DemiBold);
    const QTextCharFormat pdf = LumoResourceKinds::inlineAttributes(K::pdf, true, LumoType::secondary(), theme);
    EXPECT_EQ(pdf.underlineStyle(), QTextCharFormat::DotLine);
    EXPECT_EQ(pdf.font().weight(), QFont::Medium);
    const QTextCharFormat lost = LumoResourceKinds::inlineAttributes(K::pdf, false, LumoType::secondary(), theme);
    EXPECT_EQ(lost.foreground().color(), light(LumoColor::ink2()));
    EXPECT_EQ(lost.underlineStyle(), QTextCharFormat::NoUnderline);
}

TEST_F(LumoResourceChipTest, ChipLooksAndWords) {
    int runs = 0;
    LumoResourceChip chip("Report.pdf", LumoResourceKind::pdf, {.detail = "PDF · 2 MB"}, [&] { ++runs; }, page.get());
    chip.show();
    EXPECT_EQ(chip.height(), 24);
    EXPECT_EQ(accessibleText(&chip, QAccessible::Name), QString::fromUtf8("Report.pdf, PDF · 2 MB"));
    EXPECT_EQ(accessibleText(&chip, QAccessible::Description), "Opens Report.pdf");
    EXPECT_EQ(chip.toolTip(), "Report.pdf");
    const LumoEnvironment env = LumoEnvironment::of(&chip);
    EXPECT_FALSE(chip.stateOverlay(env));
    chip.setPointerInside(true);
    EXPECT_EQ(chip.stateOverlay(env), light(LumoColor::stateHover()));
    EXPECT_TRUE(chip.showsHoverRing());
    settle();
    const QImage hovered = shot(chip, "resource-chip-hover");
    EXPECT_TRUE(near(at(hovered, chip.width() / 2.0, 0.5), test::over(light(LumoColor::keyIndicator()), Qt::white), 60));
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(chip.width() / 2, 12));
    EXPECT_EQ(runs, 1);

    // Squeezed: the detail gives way first, then the title.
    chip.resize(chip.sizeHint().width() - 30, 24);
    EXPECT_NEAR(chip.titleRect().width(), LumoText::width("Report.pdf", [] {
        LumoTextStyle s = LumoType::secondary();
        s.weight = LumoFontWeight::medium;
        return s;
    }()), 0.01);
    EXPECT_LT(chip.detailRect().width(), LumoText::width(QString::fromUtf8("PDF · 2 MB"), LumoType::caption()));

    LumoResourceChip missing("Gone.txt", LumoResourceKind::document, {.detail = "TXT", .missing = true, .help = "Was here"},
                             [&] { ++runs; }, page.get());
    missing.show();
    EXPECT_EQ(missing.shownDetail(), "Not found");
    EXPECT_FALSE(missing.isEnabled());
    EXPECT_EQ(missing.toolTip(), "Was here");
    EXPECT_EQ(accessibleText(&missing, QAccessible::Name), "Gone.txt, Not found");
    EXPECT_FALSE(accessibleText(&missing, QAccessible::Description).startsWith("Opens"));  // no hint (Qt shows the tooltip)
    QTest::mouseClick(&missing, Qt::LeftButton, {}, QPoint(missing.width() / 2, 12));
    EXPECT_EQ(runs, 1);
    EXPECT_NE(missing.cursor().shape(), Qt::PointingHandCursor);
    shot(missing, "resource-chip-missing");

    LumoResourceChip inlineChip("a.png", LumoResourceKind::image, {.detail = "PNG", .inlineSize = true}, {}, page.get());
    EXPECT_EQ(inlineChip.height(), 20);
    EXPECT_FALSE(inlineChip.shownDetail());
    EXPECT_EQ(accessibleText(&inlineChip, QAccessible::Name), "a.png");
    LumoResourceChip inlineMissing("a.png", LumoResourceKind::image, {.missing = true, .inlineSize = true}, {}, page.get());
    EXPECT_FALSE(inlineMissing.shownDetail());
    EXPECT_EQ(accessibleText(&inlineMissing, QAccessible::Name), "a.png, Not found");
}

TEST_F(LumoResourceChipTest, FlowRows) {
    EXPECT_TRUE(LumoFlowLayout::rows({}, 100, 4).empty());
    const auto rows = LumoFlowLayout::rows({{40, 20}, {56, 24}, {30, 10}, {500, 8}}, 100, 4);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].indices, (std::vector<int>{0, 1}));  // 40 + 4 + 56 = 100 fits exactly
    EXPECT_EQ(rows[0].width, 100);
    EXPECT_EQ(rows[0].height, 24);
    EXPECT_EQ(rows[2].width, 100);  // clamped to the layout

    LumoResourceChips chips(page.get());
    EXPECT_EQ(chips.flow()->heightForWidth(300), 0);
    EXPECT_EQ(chips.flow()->sizeHint(), QSize(0, 0));
    EXPECT_EQ(chips.flow()->minimumSize(), QSize(0, 0));
    for (int i = 0; i < 6; ++i) {
        chips.addChip(new LumoResourceChip(QString("file-%1.txt").arg(i), LumoResourceKind::document, {}, {}));
    }
    const int oneRow = chips.flow()->heightForWidth(2000);
    EXPECT_EQ(oneRow, 24);
    const int wrapped = chips.flow()->heightForWidth(200);
    EXPECT_GT(wrapped, oneRow);
    EXPECT_EQ((wrapped + 4) % 28, 0);  // whole rows of 24, 4 apart
    chips.resize(200, wrapped);
    chips.show();
    chips.flow()->setGeometry(QRect(0, 0, 200, wrapped));
    EXPECT_EQ(chips.flow()->itemAt(0)->geometry().topLeft(), QPoint(0, 0));
    shot(chips, "resource-chips");

    // Unbounded, the chips ask for one row, 4 apart; none is squeezed below its least size.
    LumoFlowLayout* flow = chips.flow();
    int widths = 0;
    QSize least(0, 0);
    for (int i = 0; i < flow->count(); ++i) {
        widths += flow->itemAt(i)->sizeHint().width();
        least = least.expandedTo(flow->itemAt(i)->minimumSize());
    }
    EXPECT_EQ(flow->sizeHint(), QSize(widths + 4 * (flow->count() - 1), 24));
    auto* wide = new QWidget;
    wide->setMinimumSize(least.width() + 30, 30);
    flow->addWidget(wide);
    wide->show();
    EXPECT_EQ(flow->minimumSize(), QSize(least.width() + 30, std::max(least.height(), 30)));
    // Taking out: a place past either end gives nothing; a real one gives its item and closes up.
    EXPECT_EQ(flow->takeAt(-1), nullptr);
    EXPECT_EQ(flow->takeAt(flow->count()), nullptr);
    EXPECT_EQ(flow->count(), 7);
    QLayoutItem* first = flow->itemAt(0);
    EXPECT_EQ(flow->takeAt(0), first);
    EXPECT_EQ(flow->count(), 6);
    EXPECT_EQ(flow->itemAt(5)->widget(), wide);
    delete first->widget();
    delete first;
}

}  // namespace
}  // namespace tandril::lumo
