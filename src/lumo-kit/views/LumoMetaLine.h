#pragma once
// One line of small metadata in caption type: an optional time, typed items (a place, a duration, a
// count, free text), an optional status tag and an optional detail. On one line the detail gives
// way first, then the items; or the pieces flow onto further lines. One accessibility element with a
// spoken summary. Main thread only.

#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace tandril::lumo {

struct LumoMetaItem {
    enum class Kind { place, duration, count, text };
    Kind kind = Kind::text;
    QString label;
    std::optional<LumoSymbolName> countSymbol = {};
    std::optional<LumoSymbolName> symbol() const;
    // "n noun": the singular for exactly 1, else the plural, else the singular with "s".
    static LumoMetaItem count(long long n, const QString& singular, const std::optional<QString>& plural, LumoSymbolName symbol);
    bool operator==(const LumoMetaItem&) const = default;
};

// Where each piece of a wrapping line goes: ideal sizes in, top-left corners out.
struct LumoMetaFlow {
    double spacing = 6, lineSpacing = 4;
    std::vector<QPointF> place(const std::vector<QSizeF>& sizes, double width) const;
    QSizeF size(const std::vector<QSizeF>& sizes, std::optional<double> width) const;
};

class LumoMetaLine : public QWidget, public LumoAccessibleInfo {
public:
    struct Options {
        std::optional<QString> time = {};
        std::vector<LumoMetaItem> items = {};
        std::optional<QString> status = {};
        std::optional<QString> detail = {};
        bool wraps = false;
        LumoTagMeaning statusMeaning = LumoTagMeaning::neutral;
    };
    explicit LumoMetaLine(Options options, QWidget* parent = nullptr);
    // Time, item labels, status and detail, absent and empty ones left out, joined with ", ".
    static QString spokenText(const Options& options);
    // The pieces' rectangles for the current width (time, items…, status, detail; absent ones left out).
    std::vector<QRectF> pieceRects() const;

    bool hasHeightForWidth() const override { return options_.wraps; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::StaticText; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    struct Piece {
        enum class Kind { time, item, status, detail } kind;
        int item = -1;
        QSizeF ideal;
    };
    std::vector<Piece> pieces() const;
    std::vector<QRectF> layoutFor(double width) const;
    Options options_;
    LumoTag* tag_ = nullptr;
};

}  // namespace tandril::lumo
