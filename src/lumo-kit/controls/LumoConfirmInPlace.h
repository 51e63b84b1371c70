#pragma once
// Feedback in the spot where an action started: the caller's content while idle, a small spinner
// while working, a check mark that draws itself when done (held 1.5 s, then onHoldEnd), a warning
// glyph with an optional retry button when failed. The caller owns the state.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/controls/LumoDesktopButton.h"

#include <variant>

namespace tandril::lumo {

struct LumoConfirmState {
    enum class Case { idle, working, done, failed };
    Case kind = Case::idle;
    QString text;  // the tooltip and accessibility label of the feedback view

    static LumoConfirmState idle() { return {}; }
    static LumoConfirmState working(QString t) { return {Case::working, std::move(t)}; }
    static LumoConfirmState done(QString t) { return {Case::done, std::move(t)}; }
    static LumoConfirmState failed(QString t) { return {Case::failed, std::move(t)}; }
    bool operator==(const LumoConfirmState& o) const {
        return kind == o.kind && (kind == Case::idle || text == o.text);
    }
};

class LumoConfirmInPlace : public QWidget, public LumoAccessibleInfo {
public:
    static constexpr double mark = 24;

    LumoConfirmInPlace(QWidget* content, LumoConfirmState state, std::function<void()> retry = {},
                       std::function<void()> onHoldEnd = {}, QWidget* parent = nullptr);

    ~LumoConfirmInPlace() override { cancelHold(); }
    void setState(const LumoConfirmState& state);
    const LumoConfirmState& state() const { return state_; }
    // The drawn fraction of the check mark (0 to 1) and the opacity of the view shown.
    double drawn() const { return drawn_.value(); }
    double shownOpacity() const { return fade_.value(); }
    LumoDesktopRoundButton* retryButton() const { return retryButton_; }
    QWidget* content() const { return content_; }

    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::Grouping; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyState(bool animate);
    void startHold();
    void cancelHold();

    QWidget* content_;
    LumoConfirmState state_;
    std::function<void()> retry_;
    std::function<void()> onHoldEnd_;
    LumoDesktopRoundButton* retryButton_ = nullptr;
    LumoAnimatedValue drawn_;
    LumoAnimatedValue fade_;
    LumoAnimatedValue spin_;
    std::size_t hold_ = 0;
};

}  // namespace tandril::lumo
