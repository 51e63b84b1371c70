#pragma once
// A full page shown in place of another that leads back to it: a floating bar (round back button,
// the caller's actions, a compact title) over a scrolling body that opens with a large title row. As
// the body scrolls up the large title fades and the bar's title switches on. Main thread only;
// onBack runs there.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

namespace tandril::lumo {

class LumoGlassIconButton;
class LumoScrollArea;

// Pairs an identifier with a namespace for a zoom transition's source; the page only keeps it.
struct LumoZoomSourceID {
    QVariant id;
    QString nameSpace;
    LumoZoomSourceID(QVariant id, QString in) : id(std::move(id)), nameSpace(std::move(in)) {}
};

class LumoPushedTitleRow;
class LumoPushedBarTitle;

class LumoPushedPage : public QWidget {
public:
    static constexpr double barHeight = 54;
    static constexpr double collapseDistance = 52;
    // offset ÷ 52, clamped to 0…1.
    static double progressFor(double offset);

    // The page takes ownership of actions and content (either may be null).
    LumoPushedPage(const QString& title, std::optional<LumoSymbolName> icon, const QString& backLabel,
                   std::function<void()> onBack, std::optional<LumoZoomSourceID> zoom, QWidget* actions,
                   QWidget* content, QWidget* parent = nullptr);

    // How far the large title row's top lies above the scroll view's top (−54 at rest).
    double offset() const { return offset_; }
    double progress() const { return progressFor(offset_); }
    const std::optional<LumoZoomSourceID>& zoom() const { return zoom_; }

    LumoScrollArea* scrollArea() const { return scroll_; }
    QWidget* titleRow() const;
    QWidget* bar() const { return bar_; }
    QWidget* barTitle() const;
    LumoGlassIconButton* backButton() const { return back_; }
    QWidget* actions() const { return actions_; }
    // The large title's drawn opacity and vertical shift, and whether the bar title shows.
    double titleOpacity() const { return 1 - progress(); }
    double titleShift() const;
    bool barTitleShown() const { return progress() >= 1; }

    QSize sizeHint() const override { return {480, 600}; }

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void placeBar();
    void track();

    QString title_;
    std::optional<LumoZoomSourceID> zoom_;
    std::function<void()> onBack_;
    double offset_ = 0;
    LumoScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    LumoPushedTitleRow* titleRow_ = nullptr;
    QWidget* bar_ = nullptr;
    LumoGlassIconButton* back_ = nullptr;
    LumoPushedBarTitle* barTitle_ = nullptr;
    QWidget* actions_ = nullptr;
};

}  // namespace tandril::lumo
