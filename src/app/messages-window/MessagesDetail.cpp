#include "app/messages-window/MessagesDetail.h"

#include "app/messages-window/MessagesConversationView.h"
#include "app/messages-window/MessagesLayout.h"
#include "app/messages-window/MessagesStateScreen.h"
#include "app/messages/MessagesModel.h"

namespace tandril {

MessagesDetail::MessagesDetail(MessagesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    state_ = new MessagesStateScreen(this);
    conversation_ = new MessagesConversationView(model, this);
    conversation_->hide();
}

void MessagesDetail::refresh() {
    const MessagesModel::Device* device = model_.currentRecord();
    const auto state = MessagesDetailState::decide(device, model_.draftAddress->has_value(),
                                                   model_.conversation->has_value(), bool(model_.openPermission));
    if (state.show == MessagesDetailState::Show::conversation) {
        state_->hide();
        conversation_->show();
        conversation_->refresh(*device);
        return;
    }
    conversation_->hide();
    state_->show();
    const std::string id = device ? device->id : std::string();
    std::function<void()> act;
    switch (state.action) {
    case MessagesDetailState::Action::openPermission:
        act = [this, id] {
            if (model_.openPermission) model_.openPermission(id);
        };
        break;
    case MessagesDetailState::Action::newMessage: act = [this] { model_.startNewMessage(); }; break;
    case MessagesDetailState::Action::retryLoad: act = [this, id] { model_.listThreads(id, false); }; break;
    case MessagesDetailState::Action::none: break;
    }
    state_->setState(state, std::move(act));
}

void MessagesDetail::resizeEvent(QResizeEvent*) {
    state_->setGeometry(rect());
    conversation_->setGeometry(rect());
}

}  // namespace tandril
