#pragma once
// The state screens of the messages window's detail pane and transcript. GUI thread only.

#include "app/messages-window/MessagesLayout.h"

#include <QTimer>
#include <QWidget>

#include <functional>

namespace tandril {

namespace lumo {
class LumoConfirmInPlace;
class LumoDesktopButton;
}  // namespace lumo

// A state screen of the detail pane: glyph, optional title, the sentence, at most one button; the
// sentence is also the tooltip and accessibility label.
class MessagesStateScreen : public QWidget {
public:
    explicit MessagesStateScreen(QWidget* parent = nullptr);
    // Where the sentence is drawn; empty without one.
    QRect sentenceRect() const;
    void setState(const MessagesDetailState& state, std::function<void()> act);
    const MessagesDetailState& state() const { return state_; }
    QWidget* actionButton() const;
    lumo::LumoConfirmInPlace* failure() const { return failure_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void place();
    MessagesDetailState state_;
    std::function<void()> act_;
    lumo::LumoDesktopButton* button_ = nullptr;
    lumo::LumoConfirmInPlace* failure_ = nullptr;
    QTimer spin_;
    int angle_ = 0;
};

}  // namespace tandril
