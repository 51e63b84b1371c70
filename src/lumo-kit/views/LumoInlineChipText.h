#pragma once
// A paragraph that mixes words and chips: the text runs are cut into words (each keeping the spaces
// and tabs after it), and words and chips wrap together like the words of a sentence, 2 points
// between lines, each centred on its line's middle. `LumoInlineFlow` is the layout behind it: ideal
// sizes side by side, no added space, a new line when the next child would pass the right edge.
// Main thread only; the chip callback runs there while the paragraph is built or given new runs.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

#include <QLayout>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <variant>
#include <vector>

namespace tandril::lumo {

// Wrapping lines: children at their ideal sizes, centred vertically in their line, `lineGap`
// between lines. The first child of a line always stays on it, however wide. Measures its children
// afresh in every pass.
class LumoInlineFlow : public QLayout {
public:
    struct Line {
        int begin = 0, end = 0;  // the half-open range of child positions on the line
        double width = 0, height = 0;
        bool operator==(const Line&) const = default;
    };
    explicit LumoInlineFlow(double lineGap, QWidget* parent = nullptr);
    ~LumoInlineFlow() override;
    double lineGap() const { return lineGap_; }

    // The lines for the given ideal sizes in an available width.
    static std::vector<Line> lines(const std::vector<QSizeF>& sizes, double width);
    // Height of the lines with the gap between them (0 with none).
    static double height(const std::vector<Line>& lines, double lineGap);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override { return {0, 0}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;
    // Where each child goes in a rectangle (the same placing setGeometry does).
    std::vector<QRectF> place(const QRectF& rect) const;

private:
    std::vector<QSizeF> measure() const;
    double lineGap_;
    std::vector<QLayoutItem*> items_;
};

// One token's text: the word as given (a line feed inside it starts a new line of the same word),
// in a text style and ink role. Hidden from assistive technologies: the paragraph speaks for it.
class LumoInlineWord : public QWidget, public LumoAccessibleInfo {
public:
    LumoInlineWord(QString text, LumoTextStyle style, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QAccessible::Role lumoRole() const override { return QAccessible::StaticText; }
    bool lumoHidden() const override { return true; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    LumoTextStyle style_;
};

template <typename Chip>
struct LumoInlineRun {
    std::variant<QString, Chip> value;
    static LumoInlineRun text(QString s) { return {std::variant<QString, Chip>(std::in_place_index<0>, std::move(s))}; }
    static LumoInlineRun chip(Chip c) { return {std::variant<QString, Chip>(std::in_place_index<1>, std::move(c))}; }
    bool operator==(const LumoInlineRun&) const = default;
};

template <typename Chip>
struct LumoInlineToken {
    std::variant<QString, Chip> value;  // a word (with its trailing separators) or a chip
    bool isWord() const { return value.index() == 0; }
    bool operator==(const LumoInlineToken&) const = default;
};

// The words of one text run: each word keeps the spaces and tabs that follow it, and separators at
// the start of the run form a token of their own. Only U+0020 and U+0009 separate, compared a whole
// user-perceived character at a time (a space carrying a combining mark is not a separator).
std::vector<QString> lumoInlineWords(const QString& text);

// The non-template half of the paragraph: the flow, its children and the spoken text.
class LumoInlineChipTextBase : public QWidget, public LumoAccessibleInfo {
public:
    static constexpr double lineGap = 2;
    LumoInlineFlow* flow() const { return flow_; }
    QAccessible::Role lumoRole() const override { return QAccessible::StaticText; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return flow_->heightForWidth(width); }
    QSize sizeHint() const override { return flow_->sizeHint(); }

protected:
    LumoInlineChipTextBase(LumoTextStyle style, QWidget* parent);
    struct Child {
        bool isChip = false;
        QString word;
        QWidget* chip = nullptr;  // the caller's view (owned from here on); null places nothing
    };
    // Replaces the children: one word view per word, the caller's view per chip.
    void rebuild(const std::vector<Child>& children);

private:
    LumoTextStyle style_;
    LumoInlineFlow* flow_;
};

template <typename Chip>
class LumoInlineChipText : public LumoInlineChipTextBase {
public:
    using Run = LumoInlineRun<Chip>;
    using Token = LumoInlineToken<Chip>;
    // Makes the view of one chip; the paragraph takes ownership of it.
    using ChipView = std::function<QWidget*(const Chip&)>;

    LumoInlineChipText(std::vector<Run> runs, LumoTextStyle style, ChipView chip, QWidget* parent = nullptr)
        : LumoInlineChipTextBase(style, parent), runs_(std::move(runs)), chip_(std::move(chip)) {
        build();
    }

    const std::vector<Run>& runs() const { return runs_; }
    // New runs: the children are made again only when the runs differ.
    void setRuns(std::vector<Run> runs) {
        if (runs == runs_) return;
        runs_ = std::move(runs);
        build();
    }

    static std::vector<Token> tokens(const std::vector<Run>& runs) {
        std::vector<Token> out;
        for (const Run& run : runs) {
            if (run.value.index() == 1) {
                out.push_back(Token{std::variant<QString, Chip>(std::in_place_index<1>, std::get<1>(run.value))});
                continue;
            }
            for (QString& word : lumoInlineWords(std::get<0>(run.value))) {
                out.push_back(Token{std::variant<QString, Chip>(std::in_place_index<0>, std::move(word))});
            }
        }
        return out;
    }
    std::vector<Token> tokens() const { return tokens(runs_); }

private:
    void build() {
        std::vector<Child> children;
        for (const Token& t : tokens()) {
            if (t.isWord()) children.push_back({false, std::get<0>(t.value), nullptr});
            else children.push_back({true, QString(), chip_ ? chip_(std::get<1>(t.value)) : nullptr});
        }
        rebuild(children);
    }
    std::vector<Run> runs_;
    ChipView chip_;
};

}  // namespace tandril::lumo
