#pragma once
// Resources (files, folders, web pages, apps, plain items): their kinds, glyphs and type words, the
// pill-shaped chip that names one (regular or inline size, with a missing look in which it cannot be
// clicked), the wrapping flow layout, and the chip row built on it. Main thread only (the kind
// functions are pure and safe anywhere); a chip's action runs on the main thread.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <QLayout>
#include <QTextCharFormat>

#include <functional>
#include <optional>
#include <vector>

namespace tandril::lumo {

enum class LumoResourceKind { web, app, document, page, pdf, image, video, data, code, folder, item };

struct LumoResourceKinds {
    static const std::vector<LumoResourceKind>& allCases();
    static QString rawValue(LumoResourceKind kind);
    static std::optional<LumoResourceKind> fromRaw(const QString& raw);
    static LumoSymbolName symbol(LumoResourceKind kind);
    static bool isFile(LumoResourceKind kind);
    // The text after the last period of the last path component, lower-cased; empty without one.
    static QString extension(const QString& fileName);
    static LumoResourceKind forFile(const QString& fileName);
    // "Markdown", "Web page", "Folder", or the extension in upper case.
    static QString typeWord(const QString& fileName);
    // Text attributes for naming a resource inside running text.
    static QTextCharFormat inlineAttributes(LumoResourceKind kind, bool found, const LumoTextStyle& style,
                                            const LumoGlassTheme& theme);
};

class LumoResourceChip : public LumoControl {
public:
    static constexpr double inlineHeight = 20;
    struct Options {
        std::optional<QString> detail = {};
        bool missing = false;
        std::optional<QString> help = {};
        bool inlineSize = false;
    };
    LumoResourceChip(const QString& title, LumoResourceKind kind, Options options, std::function<void()> action,
                     QWidget* parent = nullptr);

    // The detail as shown: "Not found" on a missing regular chip; never on an inline chip.
    std::optional<QString> shownDetail() const;
    bool missing() const { return options_.missing; }
    // The overlay and ring for the current state (none at rest, none when missing).
    std::optional<QColor> stateOverlay(const LumoEnvironment& env) const;
    bool showsHoverRing() const { return !options_.missing && hoveredLook(); }
    // Where the parts sit for the current width.
    QRectF glyphRect() const;
    QRectF titleRect() const;
    QRectF detailRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override;
    double pressedScale() const override { return 1; }

private:
    struct Parts {
        QRectF glyph, title, detail;
    };
    Parts layoutFor(double width) const;
    QString title_;
    LumoResourceKind kind_;
    Options options_;
};

// Wrapping rows: one spacing between neighbours and between rows; children top-aligned, no wider
// than the layout. Measures its children afresh in every pass.
class LumoFlowLayout : public QLayout {
public:
    struct Row {
        std::vector<int> indices;
        double width = 0, height = 0;
    };
    explicit LumoFlowLayout(double spacing, QWidget* parent = nullptr);
    ~LumoFlowLayout() override;
    // The rows for the given child sizes in an available width.
    static std::vector<Row> rows(const std::vector<QSizeF>& sizes, double width, double spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> measure(double width) const;
    double spacing_;
    std::vector<QLayoutItem*> items_;
};

// A wrapping row of chips (or any widgets), 4 points apart.
class LumoResourceChips : public QWidget {
public:
    explicit LumoResourceChips(QWidget* parent = nullptr);
    void addChip(QWidget* chip);  // takes ownership
    LumoFlowLayout* flow() const { return flow_; }

private:
    LumoFlowLayout* flow_;
};

}  // namespace tandril::lumo
