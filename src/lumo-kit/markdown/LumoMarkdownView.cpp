#include "lumo-kit/markdown/LumoMarkdownView.h"

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "platform/url-opener/UrlOpener.h"

#include <QAbstractTextDocumentLayout>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>

#include <cmath>

namespace tandril::lumo {
namespace {

QTextCharFormat base(const LumoTextStyle& style, const QColor& ink) {
    QTextCharFormat f;
    f.setFont(LumoText::font(style));
    f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    f.setFontLetterSpacing(style.tracking);
    f.setForeground(ink);
    return f;
}

LumoTextStyle mono(LumoTextStyle s) {
    s.design = LumoFontDesign::monospaced;
    return s;
}

void insertRuns(QTextCursor& c, const std::vector<LumoInlineRun>& runs, const QTextCharFormat& plain,
                const LumoGlassTheme& theme, const LumoEnvironment& env) {
    for (const LumoInlineRun& r : runs) {
        QTextCharFormat f = plain;
        if (r.code) {
            f.setFont(LumoText::font(mono(LumoType::macBody())));
            f.setBackground(env.color(LumoColor::stateHover()));
        }
        if (r.emphasis) f.setFontItalic(true);
        if (r.strong) f.setFontWeight(QFont::Bold);
        if (r.strikethrough) f.setFontStrikeOut(true);
        if (r.link) {
            f.setAnchor(true);
            f.setAnchorHref(*r.link);
            f.setForeground(theme.keyInk());
            if (r.citation) {
                LumoTextStyle label = LumoType::label();
                label.tabular = true;
                if (!r.code) f.setFont(LumoText::font(label));
                f.setBackground(theme.keyTint());
            } else {
                f.setFontUnderline(true);
            }
        }
        c.insertText(r.text, f);
    }
}

}  // namespace

LumoMarkdownView::LumoMarkdownView(const QString& markdown, LinkAction onLink, CitationAction onCitation, QWidget* parent)
    : QTextBrowser(parent), markdown_(markdown), onLink_(std::move(onLink)), onCitation_(std::move(onCitation)) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setMaximumWidth(int(maxWidth));
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { open(url.toString(QUrl::FullyEncoded)); });
    rebuild();
}

void LumoMarkdownView::setMarkdownText(const QString& markdown) {
    if (markdown == markdown_) return;
    markdown_ = markdown;
    rebuild();
}

void LumoMarkdownView::open(const QString& href) {
    if (auto c = lumoCitation(href); c && onCitation_) {
        onCitation_(c->seconds, c->index);
        return;
    }
    if (onLink_) {
        onLink_(href);
        return;
    }
    const QUrl url(href, QUrl::StrictMode);
    if (url.scheme() == QStringLiteral("lumo-cite")) return;
    // A text's link reaches the desktop only when it is a web or mail address: a file, a custom
    // handler or a command scheme written in someone's text is not opened.
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto")) {
        UrlOpener::shared().open(url.toString(QUrl::FullyEncoded).toStdString());
    }
}

QSize LumoMarkdownView::sizeHint() const {
    QTextDocument* doc = document();
    doc->setTextWidth(maxWidth);
    return {int(std::ceil(std::min(maxWidth, doc->idealWidth()))), int(std::ceil(doc->size().height()))};
}

void LumoMarkdownView::rebuild() {
    blocks_ = LumoMarkdownBlock::parse(markdown_);
    const LumoEnvironment env = LumoEnvironment::of(this);
    const LumoGlassTheme& theme = env.theme;
    auto* doc = new QTextDocument(this);
    doc->setDocumentMargin(0);
    QTextCursor c(doc);
    long long counter = 0;
    const QTextCharFormat body = base(LumoType::macBody(), theme.ink());
    bool first = true;
    auto nextBlock = [&](double spaceAbove, double indent = 0) {
        QTextBlockFormat bf;
        bf.setTopMargin(first ? 0 : spaceAbove);
        bf.setLeftMargin(indent);
        if (first) {
            c.setBlockFormat(bf);
        } else {
            c.insertBlock(bf);
        }
        first = false;
    };
    for (const LumoMarkdownBlock& b : blocks_) {
        switch (b.kind) {
        case LumoMarkdownBlock::Kind::heading: {
            const bool big = b.level == 2;
            nextBlock(8 + (big ? 8 : 4));
            const QTextCharFormat f = base(big ? LumoType::section() : LumoType::strong(), theme.ink());
            c.setBlockCharFormat(f);
            insertRuns(c, lumoInlineMarkdown(b.text, counter), f, theme, env);
            break;
        }
        case LumoMarkdownBlock::Kind::paragraph:
            nextBlock(8);
            c.setBlockCharFormat(body);
            insertRuns(c, lumoInlineMarkdown(b.text, counter), body, theme, env);
            break;
        case LumoMarkdownBlock::Kind::quote: {
            nextBlock(8);
            QTextFrameFormat ff;
            ff.setBackground(theme.keyTint());
            ff.setLeftMargin(0);
            ff.setPadding(8);
            ff.setBorder(0);
            QTextFrame* frame = c.insertFrame(ff);
            QTextCursor q = frame->firstCursorPosition();
            bool firstLine = true;
            for (const QString& line : b.lines) {
                QTextBlockFormat bf;
                bf.setLeftMargin(4);  // 8 of padding + 4: the 12-point inset
                bf.setRightMargin(4);
                bf.setTopMargin(firstLine ? 0 : 4);
                if (firstLine) q.setBlockFormat(bf);
                else q.insertBlock(bf);
                firstLine = false;
                insertRuns(q, lumoInlineMarkdown(line, counter), body, theme, env);
            }
            c = QTextCursor(doc);
            c.movePosition(QTextCursor::End);
            break;
        }
        case LumoMarkdownBlock::Kind::list: {
            bool firstItem = true;
            for (const LumoMarkdownItem& item : b.items) {
                nextBlock(firstItem ? 8 : 4, 20.0 * item.depth);
                QTextBlockFormat bf = c.blockFormat();
                bf.setTabPositions({QTextOption::Tab(20.0 * item.depth + 20, QTextOption::LeftTab)});
                c.setBlockFormat(bf);
                LumoTextStyle markerStyle = LumoType::macBody();
                markerStyle.tabular = true;
                c.insertText(item.marker + '\t', base(markerStyle, b.ordered ? theme.ink2() : theme.ink3()));
                insertRuns(c, lumoInlineMarkdown(item.text, counter), body, theme, env);
                firstItem = false;
            }
            break;
        }
        case LumoMarkdownBlock::Kind::table: {
            nextBlock(8);
            int columns = 1;
            for (const auto& row : b.rows) columns = std::max(columns, int(row.size()));
            QTextTableFormat tf;
            tf.setBorder(0);
            tf.setCellSpacing(0);
            tf.setCellPadding(0);
            tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            QTextTable* table = c.insertTable(int(b.rows.size()), columns, tf);
            for (int r = 0; r < int(b.rows.size()); ++r) {
                const QTextCharFormat cellText = base(r == 0 ? LumoType::strong() : LumoType::macBody(), theme.ink());
                for (int col = 0; col < int(b.rows[size_t(r)].size()); ++col) {
                    QTextTableCell cell = table->cellAt(r, col);
                    QTextTableCellFormat cf = cell.format().toTableCellFormat();
                    cf.setTopPadding(8);
                    cf.setBottomPadding(8);
                    cf.setRightPadding(12);
                    if (r > 0) {
                        cf.setTopBorder(1);
                        cf.setTopBorderBrush(theme.separator());
                        cf.setTopBorderStyle(QTextFrameFormat::BorderStyle_Solid);
                    }
                    cell.setFormat(cf);
                    QTextCursor cc = cell.firstCursorPosition();
                    insertRuns(cc, lumoInlineMarkdown(b.rows[size_t(r)][size_t(col)], counter), cellText, theme, env);
                }
            }
            c = QTextCursor(doc);
            c.movePosition(QTextCursor::End);
            break;
        }
        }
    }
    // The text control deletes its own first document; a document made here is deleted here.
    QPointer<QTextDocument> old = document();
    setDocument(doc);
    if (old && old->parent() == this) old->deleteLater();
    updateGeometry();
}

}  // namespace tandril::lumo
