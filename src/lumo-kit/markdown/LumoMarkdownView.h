#pragma once
// The view of a short markdown text: headings, paragraphs, quote boxes, lists and tables in the Lumo
// type scale and the current glass theme's colours, all text selectable, at most 560 points wide.
// The document is built run by run from plain text (never from HTML or Qt's own markdown), so a text
// shows exactly what it says. Clicked links go to onCitation (time citations), else onLink, else —
// for web and mail links only — the desktop's default handler (UrlOpener::shared()). Main thread only.

#include "lumo-kit/markdown/LumoMarkdown.h"

#include <QTextBrowser>

#include <functional>
#include <optional>

namespace tandril::lumo {

class LumoMarkdownView : public QTextBrowser {
public:
    using LinkAction = std::function<void(const QString& url)>;
    using CitationAction = std::function<void(double seconds, long long index)>;
    static constexpr double maxWidth = 560;

    LumoMarkdownView(const QString& markdown, LinkAction onLink = {}, CitationAction onCitation = {},
                     QWidget* parent = nullptr);
    void setMarkdownText(const QString& markdown);
    const std::vector<LumoMarkdownBlock>& blocks() const { return blocks_; }

    // What a click on href does (the same path a real click takes).
    void open(const QString& href);

    QSize sizeHint() const override;

private:
    void rebuild();
    QString markdown_;
    LinkAction onLink_;
    CitationAction onCitation_;
    std::vector<LumoMarkdownBlock> blocks_;
};

}  // namespace tandril::lumo
