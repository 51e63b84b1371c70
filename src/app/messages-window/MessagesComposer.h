#pragma once
// The composer under the transcript: Attach, the message field, the byte counter and Send, with
// the pictures staged for the next send. GUI thread only.

#include "app/messages-window/MessagesPicture.h"
#include "app/messages/MessagesRecords.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace tandril {

namespace lumo {
class LumoConfirmInPlace;
struct LumoConfirmState;
class LumoDesktopRoundButton;
class LumoTextField;
}  // namespace lumo

class MessagesComposer : public QWidget {
public:
    explicit MessagesComposer(QWidget* parent = nullptr);
    void update(const std::optional<MessagesCapabilities>& capabilities, bool editable, bool enabled,
                const lumo::LumoConfirmState& state);
    // The pictures staged for the next send and the note about the last drop.
    void setStaged(const std::vector<MessagesPicture::Staged>& staged, const std::optional<QString>& dropNote);
    const std::vector<QWidget*>& stagedTiles() const { return tiles_; }
    QLabel* dropNote() const { return note_; }
    QWidget* attachButton() const;
    std::function<void()> onAttach;  // none: no attach button
    std::function<void(const Uuid&)> onUnstage;
    lumo::LumoTextField* field() const { return field_; }
    QString text() const;
    void setText(const QString& text);
    QLabel* counter() const { return counter_; }
    lumo::LumoDesktopRoundButton* sendButton() const { return send_; }
    lumo::LumoConfirmInPlace* sendControl() const { return control_; }
    std::function<void()> onSend;
    std::function<void()> onHoldEnd;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void applyRule();
    void place();
    std::optional<MessagesCapabilities> capabilities_;
    bool enabled_ = false;
    bool staged_ = false;
    std::vector<QWidget*> tiles_;
    QLabel* note_;
    lumo::LumoDesktopRoundButton* attach_;
    lumo::LumoTextField* field_;
    QLabel* counter_;
    lumo::LumoDesktopRoundButton* send_;
    lumo::LumoConfirmInPlace* control_;
};

}  // namespace tandril
