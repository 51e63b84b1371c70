#include "ControlsFixture.h"

#include "lumo-kit/markdown/LumoMarkdownView.h"
#include "platform/url-opener/UrlOpener.h"
#include "lumo-kit/resources/LumoText.h"

#include <QTextBlock>
#include <QTextDocument>

#include <map>

namespace tandril::lumo {
namespace {

class LumoMarkdownViewTest : public test::LumoControls {
protected:
    void TearDown() override {
        UrlOpener::setShared(nullptr);
        test::LumoControls::TearDown();
    }
    // Every anchor of the document, in order.
    static std::vector<QString> anchors(const LumoMarkdownView& v) {
        std::vector<QString> out;
        for (QTextBlock b = v.document()->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (f.charFormat().isAnchor()) out.push_back(f.charFormat().anchorHref());
            }
        }
        return out;
    }
};

TEST_F(LumoMarkdownViewTest, CitationsRunThroughTheDocument) {
    std::vector<std::pair<double, long long>> cited;
    std::vector<QString> linked;
    LumoMarkdownView view("# Notes\nAt [0:05] and [1:23].\n\n- then [1:02:03]\n\n> quoted\n\n| a | b |\n|---|---|\n| 1 |",
                          [&](const QString& u) { linked.push_back(u); },
                          [&](double s, long long i) { cited.emplace_back(s, i); }, page.get());
    EXPECT_EQ(anchors(view), (std::vector<QString>{"lumo-cite:5?i=0", "lumo-cite:83?i=1", "lumo-cite:3723?i=2"}));
    view.open("lumo-cite:3723?i=2");
    ASSERT_EQ(cited.size(), 1u);
    EXPECT_EQ(cited[0], (std::pair<double, long long>{3723, 2}));
    view.open("https://example.org");
    EXPECT_EQ(linked, std::vector<QString>{"https://example.org"});
    EXPECT_EQ(view.blocks().size(), 5u);
    // Headings of one or two signs are 19 points.
    EXPECT_EQ(view.document()->begin().charFormat().font().pixelSize(), LumoText::font(LumoType::section()).pixelSize());
    view.resize(view.sizeHint().width(), view.sizeHint().height());
    view.show();
    shot(view, "markdown-view");
    EXPECT_LE(view.sizeHint().width(), 560);

    // Below a paragraph, a heading of one or two signs stands 16 points off in the section type;
    // one of three or more 12 points off in the strong type.
    struct Heading {
        const char* text;
        const LumoTextStyle& style;
        double above;
    };
    for (const Heading& h : {Heading{"Intro\n\n# Big", LumoType::section(), 16}, Heading{"Intro\n\n## Big", LumoType::section(), 16},
                             Heading{"Intro\n\n### Small", LumoType::strong(), 12}}) {
        LumoMarkdownView headed(h.text, {}, {}, page.get());
        const QTextBlock heading = headed.document()->begin().next();
        ASSERT_TRUE(heading.isValid()) << h.text;
        EXPECT_EQ(heading.blockFormat().topMargin(), h.above) << h.text;
        EXPECT_EQ(heading.charFormat().font().pixelSize(), LumoText::font(h.style).pixelSize()) << h.text;
    }
    ASSERT_NE(LumoText::font(LumoType::strong()).pixelSize(), LumoText::font(LumoType::section()).pixelSize());
}

// Told the text it already shows, the view keeps its document, and with it what the reader has
// selected; a new text is built afresh.
TEST_F(LumoMarkdownViewTest, TheSameTextAgainKeepsTheReadersSelection) {
    const QString reply = "Notes from the phone\n\n- one\n- two";
    LumoMarkdownView view(reply, {}, {}, page.get());
    QTextCursor selection(view.document());
    selection.setPosition(0);
    selection.setPosition(5, QTextCursor::KeepAnchor);
    view.setTextCursor(selection);
    ASSERT_EQ(view.textCursor().selectedText(), "Notes");
    const QTextDocument* shown = view.document();
    view.setMarkdownText(reply);
    EXPECT_EQ(view.document(), shown);
    EXPECT_EQ(view.textCursor().selectedText(), "Notes");
    view.setMarkdownText("Other words");
    EXPECT_TRUE(view.textCursor().selectedText().isEmpty());
    EXPECT_EQ(view.document()->toPlainText(), "Other words");
}

TEST_F(LumoMarkdownViewTest, InlineStylesReachTheText) {
    LumoMarkdownView view("plain *leaning* **heavy** ~~struck~~ `typed`", {}, {}, page.get());
    std::map<QString, QTextCharFormat> formats;
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) formats[it.fragment().text().trimmed()] = it.fragment().charFormat();
    }
    ASSERT_TRUE(formats.count("leaning") && formats.count("heavy") && formats.count("struck") && formats.count("typed"));
    EXPECT_TRUE(formats["leaning"].fontItalic());
    EXPECT_FALSE(formats["leaning"].fontWeight() > QFont::Normal);
    EXPECT_EQ(formats["heavy"].fontWeight(), QFont::Bold);
    EXPECT_FALSE(formats["heavy"].fontItalic());
    EXPECT_TRUE(formats["struck"].fontStrikeOut());
    EXPECT_FALSE(formats["struck"].fontItalic());
    EXPECT_NE(formats["typed"].background().style(), Qt::NoBrush);
    EXPECT_FALSE(formats["typed"].fontItalic());
}

TEST_F(LumoMarkdownViewTest, TextStaysText) {
    const QString hostile = "<b>bold?</b> <a href=\"file:///etc/passwd\">x</a> &amp; ![img](file:///tmp/x.png)";
    LumoMarkdownView view(hostile, {}, {}, page.get());
    const QString shown = view.document()->toPlainText();
    EXPECT_TRUE(shown.contains("<b>bold?</b>"));
    EXPECT_TRUE(shown.contains("&amp;"));
    EXPECT_TRUE(shown.contains("<a href="));
    // The only link is the one written in link syntax.
    EXPECT_EQ(anchors(view), std::vector<QString>{"file:///tmp/x.png"});

    MemoryUrlOpener opener;
    UrlOpener::setShared(&opener);
    const auto& opened = opener.opened;
    view.open("file:///tmp/x.png");   // not a web link: never handed to the desktop
    view.open("lumo-cite:83?i=0");   // no handlers: nothing happens
    view.open("https://example.org/page");
    view.open("mailto:someone@example.org");
    view.open("x-custom:run");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "https://example.org/page");

    LumoMarkdownView empty("", {}, {}, page.get());
    EXPECT_TRUE(empty.blocks().empty());
    EXPECT_TRUE(empty.document()->toPlainText().isEmpty());
    std::vector<QString> linked;
    LumoMarkdownView onlyLink("see [1:23]", [&](const QString& u) { linked.push_back(u); }, {}, page.get());
    onlyLink.open("lumo-cite:83?i=0");
    EXPECT_EQ(linked, std::vector<QString>{"lumo-cite:83?i=0"});  // citations go to onLink without onCitation
}

}  // namespace
}  // namespace tandril::lumo
