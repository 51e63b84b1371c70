#pragma once
// The messages window's right column: the conversation view or a state screen. GUI thread only.

#include "app/messages-window/MessagesConversationView.h"
#include "app/messages-window/MessagesStateScreen.h"

#include "app/messages-window/MessagesLayout.h"
#include "app/messages-window/MessagesPicture.h"
#include "app/messages/MessageLinks.h"
#include "app/messages/MessagesModel.h"
#include "platform/pasteboard/PasteboardStore.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoControl.h"

#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

class QLabel;
class QMimeData;

namespace tandril {

class MessagesScrollEdges;

namespace lumo {
class LumoDesktopPopUp;
class LumoSearchField;
class LumoTextField;
class LumoDesktopButton;
class LumoDesktopRoundButton;
class LumoGlyphTile;
}  // namespace lumo

class MessagesDetail : public QWidget {
public:
    MessagesDetail(MessagesModel& model, QWidget* parent = nullptr);
    void refresh();
    MessagesStateScreen* stateScreen() const { return state_; }
    MessagesConversationView* conversation() const { return conversation_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    MessagesModel& model_;
    MessagesStateScreen* state_;
    MessagesConversationView* conversation_;
};

}  // namespace tandril
