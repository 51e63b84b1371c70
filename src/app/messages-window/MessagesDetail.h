#pragma once
// The messages window's right column: the conversation view or a state screen. GUI thread only.

#include <QWidget>

namespace tandril {

class MessagesConversationView;
class MessagesModel;
class MessagesStateScreen;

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
