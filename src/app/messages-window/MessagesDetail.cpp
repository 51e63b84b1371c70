#include "app/messages-window/MessagesDetail.h"

#include "app/messages-window/MessagesViewSupport.h"

#include "app/messages-window/MessagesAttachmentDrag.h"
#include "app/messages-window/MessagesMenu.h"
#include "app/messages-window/MessagesSave.h"
#include "app/messages-window/MessagesScrollEdges.h"
#include "app/messages-window/MessagesShare.h"
#include "app/messages/MessagesWire.h"
#include "app/style/FilePreview.h"
#include "app/style/GlassWindows.h"
#include "platform/pasteboard/SystemPasteboard.h"
#include "platform/url-opener/UrlOpener.h"
#include "app/style/PellionStyle.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "lumo-kit/controls/LumoCanvasAccessibility.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/views/LumoResourceChip.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QApplication>
#include <QBuffer>
#include <QDrag>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <QHelpEvent>

#include <limits>

namespace tandril {

using namespace lumo;
using namespace messagesview;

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
