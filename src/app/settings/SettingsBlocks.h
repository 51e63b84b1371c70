#pragma once
// The blocks every settings page is built from: the scrolling page column that reports its height
// to the window, the titled group, the row with glyph, title, detail and trailing control, the
// next-step card, the state chip, a device's sidebar row, the device picture and a glyph by symbol
// name. They keep no state and call only the closures they are given. Main thread only.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QScrollArea>
#include <QWidget>

#include "app/roster/AndroidModelCatalog.h"
#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/navigation/LumoSidebarRow.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "platform/observable/Published.h"

class QLabel;
class QTimer;
class QVBoxLayout;

namespace tandril {

namespace lumo {
class LumoDesktopButton;
}

// A wrapping plain-text label in the given style and ink (peer and user texts are never markup).
QLabel* settingsText(const QString& text, const lumo::LumoTextStyle& style, const QColor& ink,
                     std::optional<lumo::LumoFontWeight> weight = std::nullopt);
// The same with the ink named by its role, which the text keeps as the appearance changes.
QLabel* settingsText(const QString& text, const lumo::LumoTextStyle& style, lumo::LumoInkRole ink,
                     std::optional<lumo::LumoFontWeight> weight = std::nullopt);

// The settings pages' own glyphs for a few symbol names; they win over the app-wide table.
const std::unordered_map<std::string, lumo::LumoSymbolName>& settingsSymbols();
// The settings table first, then the app-wide one.
lumo::LumoSymbolName settingsGlyph(std::string_view name);
// The picture of a device kind: tablet, foldable, and the phone for every other kind.
lumo::LumoSymbolName deviceKindGlyph(AndroidDeviceKind kind);

// The height a page column needs, reported to the window. Several reports under one reader
// combine to the largest; no report reads as 0.
struct SettingsContentHeight {
    static constexpr double defaultValue = 0;
    static double reduce(double value, double next) { return std::max(value, next); }
    // Every page column inside root (root included), combined.
    static double read(const QWidget* root);
};

// A page: its groups stacked 20 points apart in a column padded 28 at the sides and bottom and
// 8 at the top, in a scroll view without indicators. The column's whole height is reported.
class SettingsScroll : public QScrollArea {
public:
    explicit SettingsScroll(QWidget* parent = nullptr);
    // The column takes the widget (and its ownership); shown in the order added.
    void addContent(QWidget* child);
    QWidget* column() const { return column_; }
    // The column's height for the width it has, padding included.
    double contentHeight() const;
    // On the next turn, once the column is laid out, puts the middle of the widget `target` finds
    // in the middle of the view (nothing when it finds none).
    void centreSoon(std::function<QWidget*()> target);
    // The first time the page is shown, centres what `target` then finds, as centreSoon does.
    void centreWhenFirstShown(std::function<QWidget*()> target);
    // Heard whenever the column's height may have changed, with the new value.
    Published<double> reportedHeight{SettingsContentHeight::defaultValue};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void report();

    std::function<QWidget*()> firstShown_;

    QWidget* column_;
    QVBoxLayout* layout_;
};

// A titled group of rows over the design system's grouped box; rows carry glyphs unless told.
class SettingsGroup : public lumo::LumoGroup {
public:
    SettingsGroup(std::optional<QString> title, std::optional<QString> footer, bool iconRows = true,
                  QWidget* parent = nullptr);
    bool iconRows() const { return iconRows_; }

private:
    bool iconRows_;
};

// A list row of a page: optional glyph by symbol name, title, optional detail and a trailing
// control. A row without glyph may be indented to line its title up with rows that have one; a
// highlighted row shows the row-selection fill behind it.
class SettingsRow : public QWidget, public lumo::LumoHighlightReporter {
public:
    struct Options {
        bool highlighted = false;
        bool indented = false;
    };
    static constexpr double indent = 32;  // the row well plus the space beside it

    SettingsRow(std::optional<std::string> icon, const QString& title, std::optional<QString> detail,
                Options options, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    SettingsRow(std::optional<std::string> icon, const QString& title, std::optional<QString> detail)
        : SettingsRow(std::move(icon), title, std::move(detail), Options{}) {}

    lumo::LumoListRow* listRow() const { return row_; }
    // A detail that follows what the row describes.
    void setDetail(std::optional<QString> detail);
    bool highlighted() const { return highlighted_; }
    double leadingInset() const { return leadingInset_; }
    // The selection fill's rectangle, none when the row is not highlighted.
    std::optional<QRectF> highlightRect() const;
    bool lumoReportsHighlight() const override { return highlighted_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    lumo::LumoListRow* row_;
    bool highlighted_;
    double leadingInset_;
};

// The card that proposes the one next thing to do: an information glyph, the title over its
// reason, and a prominent button, on a warning-tinted pane.
class NextStepCard : public QWidget {
public:
    NextStepCard(const QString& title, const QString& detail, const QString& action, bool enabled,
                 std::function<void()> perform, QWidget* parent = nullptr);
    NextStepCard(const QString& title, const QString& detail, const QString& action, std::function<void()> perform,
                 QWidget* parent = nullptr)
        : NextStepCard(title, detail, action, true, std::move(perform), parent) {}

    lumo::LumoSymbolView* glyph() const { return glyph_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    lumo::LumoDesktopButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    lumo::LumoSymbolView* glyph_;
    QLabel* title_;
    QLabel* detail_;
    lumo::LumoDesktopButton* button_;
};

// A short state beside a row: a success tag with a check, an attention tag, or plain caption text.
class StateChip : public QWidget {
public:
    enum class Kind { success, attention, neutral };
    StateChip(const QString& text, Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return kind_; }
    // The tag, or the caption label for a neutral chip.
    QWidget* content() const { return content_; }
    QSize sizeHint() const override;

private:
    Kind kind_;
    QWidget* content_;
};

// A device's row in the settings sidebar: its name, its kind's picture and its connection line.
class SidebarDeviceRow : public lumo::LumoSidebarRow {
public:
    SidebarDeviceRow(const QString& name, AndroidDeviceKind kind, const QString& status, bool selected,
                     std::function<void()> action, QWidget* parent = nullptr);
};

// A device's picture filling the frame it is given: its side is the smaller of width and height,
// drawn finer (1.5) from 28 points up and at the medium weight below. Hidden from accessibility.
class SettingsDeviceGlyph : public QWidget, public lumo::LumoAccessibleInfo {
public:
    struct Drawing {
        lumo::LumoSymbolName name;
        double size;
        double weight;
        bool operator==(const Drawing&) const = default;
    };
    static Drawing drawing(AndroidDeviceKind kind, QSizeF frame);

    explicit SettingsDeviceGlyph(AndroidDeviceKind kind, QWidget* parent = nullptr);
    AndroidDeviceKind kind() const { return kind_; }
    lumo::LumoSymbolView* symbol() const { return symbol_; }
    bool lumoHidden() const override { return true; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    AndroidDeviceKind kind_;
    lumo::LumoSymbolView* symbol_;
};

// A small spinning arc without a progress value; it turns only while shown. Hidden from
// accessibility.
class SettingsSpinner : public QWidget, public lumo::LumoAccessibleInfo {
public:
    explicit SettingsSpinner(QWidget* parent = nullptr);
    bool lumoHidden() const override { return true; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QTimer* timer_;
    int angle_ = 0;
};

// A glyph by symbol name for the settings pages, 16 points at the medium weight unless told.
class SettingsIcon : public lumo::LumoSymbolView {
public:
    explicit SettingsIcon(std::string_view name, double size = 16, double weight = 1.75, QWidget* parent = nullptr);
};

}  // namespace tandril
