#include "app/messages-window/MessagesConversationView.h"

#include "app/messages-window/MessagesAttachmentDrag.h"
#include "app/messages-window/MessagesCallBar.h"
#include "app/messages-window/MessagesComposer.h"
#include "app/messages-window/MessagesLayout.h"
#include "app/messages-window/MessagesSave.h"
#include "app/messages-window/MessagesShare.h"
#include "app/messages-window/MessagesStateScreen.h"
#include "app/messages-window/MessagesThreadRow.h"
#include "app/messages-window/MessagesTranscript.h"
#include "app/messages-window/MessagesViewSupport.h"
#include "app/messages/MessagesWire.h"
#include "app/style/FilePreview.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "platform/pasteboard/PasteboardStore.h"
#include "platform/pasteboard/SystemPasteboard.h"
#include "platform/url-opener/UrlOpener.h"

#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace tandril {

using namespace lumo;
using namespace messagesview;

namespace {

// The note under a part saved here: its folder's name, or, when no file manager could show it,
// the folder it lies in (the home folder written as "~").
QString savedNote(const std::filesystem::path& file, bool unshown) {
    const std::filesystem::path folder = file.parent_path();
    if (!unshown) return QStringLiteral("Saved to ") + QString::fromStdString(folder.filename().string());
    QString where = QString::fromStdString(folder.string());
    const QString home = QDir::homePath();
    if (!home.isEmpty() && home != QStringLiteral("/") && (where == home || where.startsWith(home + QLatin1Char('/'))))
        where = QStringLiteral("~") + where.mid(home.size());
    return QStringLiteral("No file manager could show it. It is in ") + where + QStringLiteral(".");
}

}  // namespace

MessagesConversationView::MessagesConversationView(MessagesModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    LumoTextField::Options options;
    options.shape = LumoTextField::Shape::capsule;
    options.onTextChange = [this](const QString& text) {
        if (model_.draftAddress->has_value()) model_.draftAddress = std::optional<std::string>(text.toStdString());
    };
    address_ = new LumoTextField(QStringLiteral("Recipient phone number"), QStringLiteral("Phone Number"), QString(),
                                 std::move(options), this);
    address_->setAccessibleName(QStringLiteral("Recipient phone number"));
    callButton_ = new LumoDesktopRoundButton(LumoSymbolName::objectPhone, 16, 1.75, QStringLiteral("Call"),
                                             LumoDesktopRoundButton::Kind::glass);
    const auto dial = [this] {
        if (const auto t = thread(); t && t->addresses.size() == 1) model_.dial(t->addresses.front());
    };
    QObject::connect(callButton_, &QAbstractButton::clicked, this, dial);
    call_ = new LumoConfirmInPlace(callButton_, LumoConfirmState::idle(), dial,
                                   [this] { model_.callStatus = std::optional<std::string>(); });
    call_->setParent(this);
    callBar_ = new MessagesCallBar(this);
    callBar_->hide();
    transcript_ = new MessagesTranscript(this);
    // Links leave the app only for known schemes; phone numbers are called and written to through
    // the phone.
    const auto openLink = [](const MessageLink& link) {
        const auto url = link.url();
        if (url && MessagesTranscript::openableScheme(*url)) UrlOpener::shared().open(*url);
    };
    transcript_->onLink = openLink;
    transcript_->onLinkAction = [this, openLink](const MessageLink& link, MessagesTranscript::LinkAction action) {
        using A = MessagesTranscript::LinkAction;
        switch (action) {
        case A::open: openLink(link); break;
        case A::call: model_.dial(link.destination); break;
        case A::message:
            // A new message to the number, whatever conversation it may already have.
            model_.startNewMessage();
            model_.draftAddress = std::optional<std::string>(link.destination);
            break;
        case A::copy: {
            // A web address leaves the address and its text; the other kinds their text alone.
            std::vector<MessagesShare::Item> items;
            const auto url = link.url();
            if (link.kind == MessageLink::Kind::web && url) {
                auto entries = MessagesShare::entries({MessagesShare::Address{*url}});
                entries.back() = {std::string(PasteboardTypes::string), Bytes(link.destination.begin(), link.destination.end())};
                if (auto* board = board_()) board->write(entries);
            } else if (auto* board = board_()) {
                board->write(MessagesShare::entries({link.destination}));
            }
            break;
        }
        case A::share: {
            const auto url = link.url();
            MessagesShare::show(this, {url ? MessagesShare::Item(MessagesShare::Address{*url}) : MessagesShare::Item(link.destination)},
                                board_());
            break;
        }
        case A::separator: break;
        }
    };
    transcript_->savedTo = [this](std::int64_t messageId, const SmsPart& part) {
        return reveal && savedTo_.count({messageId, part.id}) > 0;
    };
    transcript_->onPart = [this](std::int64_t messageId, const SmsPart& part, MessagesTranscript::PartAction action) {
        if (!model_.currentRecord()) return;
        const std::string device = model_.currentRecord()->id;
        const AttachmentKey thumb{device, messageId, part.id, PartVariant::thumb};
        switch (action) {
        case MessagesTranscript::PartAction::loadPreview: model_.loadPreview(device, messageId, part); return;
        case MessagesTranscript::PartAction::cancel: model_.cancelOriginal(thumb.with(PartVariant::full)); return;
        case MessagesTranscript::PartAction::retryPreview: {
            // A thumbnail that came but does not decode is fetched anew; a failed one the model retries.
            const auto it = model_.attachments->find(thumb);
            if (it != model_.attachments->end() && std::holds_alternative<AttachmentState::Preview>(it->second.value)) {
                model_.attachments.modify([&](std::map<AttachmentKey, AttachmentState>& map) { map.erase(thumb); });
                model_.loadPreview(device, messageId, part);
            } else {
                model_.retryAttachment(thumb);
            }
            return;
        }
        default: break;
        }
        const std::pair<std::int64_t, std::int64_t> key{messageId, part.id};
        if (action == MessagesTranscript::PartAction::showInFolder) {
            // Shows the saved copy; nothing is fetched. When nothing could show it, its note says where it is.
            if (const auto it = savedTo_.find(key); it != savedTo_.end() && reveal) {
                QPointer<MessagesConversationView> self(this);
                reveal(it->second, [self, key](bool shown) {
                    if (!self) return;
                    if (shown) self->unshown_.erase(key);
                    else self->unshown_.insert(key);
                    if (self->model_.currentRecord()) self->refresh(*self->model_.currentRecord());
                });
            }
            return;
        }
        QPointer<MessagesConversationView> self(this);
        model_.loadOriginal(model_.currentRecord()->id, messageId, part, [self, action, key](const std::optional<std::filesystem::path>& file) {
            if (!file || !self) return;
            switch (action) {
            case MessagesTranscript::PartAction::preview: FilePreviewPanel::shared().toggle(*file); break;
            case MessagesTranscript::PartAction::open: filePreviewOpen(*file); break;
            case MessagesTranscript::PartAction::saveToDownloads:
                // A failed save forgets the earlier place.
                if (const auto saved = MessagesSave::toDownloads(*file)) self->savedTo_[key] = *saved;
                else self->savedTo_.erase(key);
                self->unshown_.erase(key);
                if (self->model_.currentRecord()) self->refresh(*self->model_.currentRecord());
                break;
            case MessagesTranscript::PartAction::saveAs:
                // A cancelled or failed Save As keeps the earlier place.
                if (const auto saved = MessagesSave::saveAs(*file, self)) {
                    self->savedTo_[key] = *saved;
                    self->unshown_.erase(key);
                }
                if (self->model_.currentRecord()) self->refresh(*self->model_.currentRecord());
                break;
            case MessagesTranscript::PartAction::copy: self->copyFile(*file); break;
            case MessagesTranscript::PartAction::share: MessagesShare::show(self, {*file}, self->board_()); break;
            case MessagesTranscript::PartAction::showInFolder:
            case MessagesTranscript::PartAction::loadPreview:
            case MessagesTranscript::PartAction::cancel:
            case MessagesTranscript::PartAction::retryPreview: break;
            }
        });
    };
    transcript_->onRow = [this](const MessagesTranscript::Row& row, MessagesTranscript::RowAction action) {
        switch (action) {
        case MessagesTranscript::RowAction::copyText: {
            const QByteArray utf8 = row.text.toUtf8();
            if (auto* board = board_()) board->write({{std::string(PasteboardTypes::string), Bytes(utf8.begin(), utf8.end())}});
            break;
        }
        case MessagesTranscript::RowAction::retry: {
            // A send of ours is retried from the queue; a message the phone keeps as failed is sent
            // again whole. The new entry is the one the send control then follows.
            bool sent = false;
            if (row.outgoingId) {
                sent = model_.retry(*row.outgoingId);
            } else if (row.retry && model_.conversation.get()) {
                for (const auto& m : model_.conversation.get()->messages)
                    if (m.id == row.messageId) {
                        sent = model_.send(m.body);
                        break;
                    }
            }
            if (sent) sentID_ = model_.outgoing->empty() ? std::nullopt : std::optional<Uuid>(model_.outgoing->back().id);
            if (sent && model_.currentRecord()) refresh(*model_.currentRecord());
            break;
        }
        case MessagesTranscript::RowAction::remove:
            if (row.outgoingId) model_.dismiss(*row.outgoingId);
            break;
        }
    };
    transcript_->makeDrag = [this](std::int64_t messageId, const SmsPart& part) -> QMimeData* {
        const auto* device = model_.currentRecord();
        if (!device) return nullptr;
        // Nothing is fetched while the drag only runs: the full file comes when a drop target asks
        // for it, so a drag let go nowhere costs the phone nothing.
        return new MessagesAttachmentDrag(model_, device->id, messageId, part, MessagesAttachmentDrag::eventLoopWait());
    };
    transcript_->onCopy = [this](const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        if (auto* board = board_()) board->write({{std::string(PasteboardTypes::string), Bytes(utf8.begin(), utf8.end())}});
    };
    transcript_->onEarlier = [this] { model_.loadEarlier(); };
    transcriptState_ = new MessagesStateScreen(this);
    transcriptState_->hide();
    edgeGrip_ = new QWidget(this);
    edgeGrip_->setAttribute(Qt::WA_NoSystemBackground);
    edgeGrip_->setFocusPolicy(Qt::NoFocus);
    subtitleLabel_ = new QWidget(this);
    subtitleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    composer_ = new MessagesComposer(this);
    composer_->onSend = [this] { sendComposed(); };
    composer_->onUnstage = [this](const Uuid& id) {
        std::erase_if(staged_, [&](const MessagesPicture::Staged& s) { return s.id == id; });
        composer_->setStaged(staged_, dropNote_);
        place();
    };
    setAcceptDrops(true);
    composer_->onHoldEnd = [this] {
        sentID_.reset();
        if (model_.currentRecord()) refresh(*model_.currentRecord());
    };
}

QWidget* MessagesConversationView::callButton() const { return callButton_; }

QString MessagesConversationView::callNote() const {
    if (!call_->isVisibleTo(this) || call_->state().kind == LumoConfirmState::Case::idle) return {};
    return call_->state().text;
}

QRectF MessagesConversationView::callNoteRect() const {
    const QString note = callNote();
    if (note.isEmpty()) return {};
    // At most half the header; a longer sentence is cut with an ellipsis, its whole on hover.
    const double width = std::min(std::ceil(LumoText::width(note, LumoType::caption())) + 2, this->width() / 2.0);
    const double header = LumoLayout::edgeTitleBarHeight;
    return QRectF(call_->x() - 8 - width, LumoLayout::windowPaneInset + (header - 18) / 2, width, 18);
}

std::optional<SmsThreadSummary> MessagesConversationView::thread() const {
    const auto& conversation = *model_.conversation;
    if (!model_.currentRecord() || !conversation || model_.draftAddress->has_value()) return std::nullopt;
    for (const auto& t : model_.currentRecord()->threads)
        if (t.id == conversation->threadId) return t;
    return std::nullopt;
}

bool MessagesConversationView::canSend() const {
    if (!model_.currentRecord() || !model_.currentRecord()->capabilities || !model_.currentRecord()->capabilities->send) return false;
    if (const auto& draft = *model_.draftAddress) {
        QString address = q(*draft);
        while (!address.isEmpty() && (address.front() == ' ' || address.front() == '\t')) address.remove(0, 1);
        while (!address.isEmpty() && (address.back() == ' ' || address.back() == '\t')) address.chop(1);
        return MessagesWire::addressValid(address.toStdString());
    }
    return model_.conversation->has_value();
}

LumoConfirmState MessagesConversationView::sendState() const {
    if (!sentID_) return LumoConfirmState::idle();
    for (const auto& entry : *model_.outgoing)
        if (entry.id == *sentID_)
            return entry.delivery.failed ? LumoConfirmState::idle() : LumoConfirmState::working(QStringLiteral("Sending"));
    return LumoConfirmState::done(QStringLiteral("Sent"));
}

void MessagesConversationView::sendComposed() {
    const QString text = composer_->text();
    if (!MessagesComposerRule::sendable(text, model_.currentRecord() ? model_.currentRecord()->capabilities : std::nullopt, canSend(), !staged_.empty()))
        return;
    if (staged_.empty()) {
        if (!model_.send(text.toStdString())) return;  // refused: the text stays
        if (!model_.outgoing->empty()) sentID_ = model_.outgoing->back().id;
        composer_->setText(QString());
    } else {
        // The text rides on the first picture accepted. Accepted pictures leave the staged list even
        // when others are refused, so a second Send never delivers them twice.
        bool textPending = true;
        std::vector<MessagesPicture::Staged> refused;
        for (const auto& picture : staged_) {
            const std::string caption = textPending ? text.toStdString() : std::string();
            if (model_.sendImage(picture.data, picture.mime, caption))
                textPending = false;
            else
                refused.push_back(picture);
        }
        if (!textPending) {
            if (!model_.outgoing->empty()) sentID_ = model_.outgoing->back().id;
            composer_->setText(QString());
        }
        staged_ = std::move(refused);
        composer_->setStaged(staged_, dropNote_);
    }
    if (model_.currentRecord()) refresh(*model_.currentRecord());
}

PasteboardStore* MessagesConversationView::board_() {
    if (!pasteboard && SystemPasteboard::available()) pasteboard = std::make_shared<SystemPasteboard>();
    return pasteboard.get();
}

void MessagesConversationView::copyFile(const std::filesystem::path& file) {
    auto* board = board_();
    if (!board) return;
    const QByteArray url = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded();
    std::vector<PasteboardEntry> entries{{std::string(PasteboardTypes::fileURL), Bytes(url.begin(), url.end())}};
    if (const auto image = MessagesPicture::read(file)) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image->save(&buffer, "PNG")) entries.push_back({std::string(PasteboardTypes::png), Bytes(png.begin(), png.end())});
    }
    board->write(entries);
}

bool MessagesConversationView::drop(std::vector<MessagesPicture::Item> items) {
    if (!canSend()) {
        dropNote_ = QStringLiteral("Sending is off until SMS send permission is allowed on Android");
        composer_->setStaged(staged_, dropNote_);
        place();
        return false;
    }
    MessagesPicture::load(std::move(items), this, [this](std::vector<MessagesPicture::Staged> pictures, int rejected, int tooLarge) {
        const std::size_t room =
            std::size_t(std::max<std::ptrdiff_t>(0, MessagesPicture::maximumStaged - std::ptrdiff_t(staged_.size())));
        for (std::size_t i = 0; i < pictures.size() && i < room; ++i) staged_.push_back(std::move(pictures[i]));
        // Items that are no pictures are said first; a drop of pictures alone that could not be made
        // small enough says that instead.
        if (rejected > tooLarge)
            dropNote_ = QString::fromUtf8(MessagesPicture::notAPicture);
        else if (tooLarge > 0)
            dropNote_ = QString::fromUtf8(MessagesPicture::tooLarge);
        else
            dropNote_.reset();
        composer_->setStaged(staged_, dropNote_);
        place();
        if (onStaged) onStaged();
    });
    return true;
}

void MessagesConversationView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasImage()) event->acceptProposedAction();
}

void MessagesConversationView::dropEvent(QDropEvent* event) {
    std::vector<MessagesPicture::Item> items;
    const QMimeData* data = event->mimeData();
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            items.emplace_back(std::filesystem::path(url.toLocalFile().toStdString()));
        else
            items.emplace_back(QImage());  // not a picture here: counted as refused
    }
    if (items.empty() && data->hasImage()) items.emplace_back(qvariant_cast<QImage>(data->imageData()));
    if (drop(std::move(items)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MessagesConversationView::refresh(const MessagesModel::Device& device) {
    const auto& conversation = *model_.conversation;
    const bool drafting = model_.draftAddress->has_value();
    const auto t = thread();

    // A failed send returns the control to idle.
    if (sentID_)
        for (const auto& entry : *model_.outgoing)
            if (entry.id == *sentID_ && entry.delivery.failed) sentID_.reset();

    if (drafting && !addressShown_) {
        // The caret lands in the new message's address field a moment after it appears.
        QTimer::singleShot(int(addressFocusDelay * 1000), address_, [field = QPointer<lumo::LumoTextField>(address_)] {
            if (field && field->isVisible()) field->setFocusValue(true);
        });
    }
    addressShown_ = drafting;
    address_->setVisible(drafting);
    transcript_->phoneName = q(device.name);
    if (drafting && address_->text() != q(**model_.draftAddress)) address_->setText(q(**model_.draftAddress));
    title_ = messagestexts::title(t);
    const QString name = q(device.name);
    if (!t)
        subtitle_ = QStringLiteral("SMS \u00b7 ") + name;
    else if (t->addresses.size() > 1)
        subtitle_ = QString::number(t->addresses.size()) + QStringLiteral(" people \u00b7 MMS");
    else if (t->known()) {
        std::vector<QString> labels;
        for (const auto& a : t->addresses) labels.push_back(q(a));
        subtitle_ = messagestexts::title(labels);
    } else
        subtitle_ = QStringLiteral("SMS \u00b7 ") + name;
    setAccessibleName(drafting ? QStringLiteral("New Message") : title_);
    // A group's replies go to every address: the subtitle says so when pointed at.
    const bool group = t && t->addresses.size() > 1;
    subtitleLabel_->setVisible(!drafting);
    subtitleLabel_->setAccessibleName(subtitle_);
    lumo::setPlainToolTip(*subtitleLabel_, group ? QStringLiteral("Replies go to everyone as one MMS") : QString());

    const bool callable = !drafting && t && t->addresses.size() == 1 && MessagesWire::addressValid(t->addresses.front());
    call_->setVisible(callable);
    if (callable) {
        lumo::setPlainToolTip(*callButton_, QStringLiteral("Call from ") + name + QStringLiteral("; you talk on the phone"));
        callButton_->setAccessibleName(QStringLiteral("Call on ") + name);
        LumoConfirmState state = LumoConfirmState::idle();
        if (const auto& status = *model_.callStatus) {
            const QString s = q(*status);
            if (s.startsWith(QStringLiteral("The phone couldn")))
                state = LumoConfirmState::failed(s);
            else if (s.contains(QStringLiteral("talk on your phone")))
                state = LumoConfirmState::done(s);
            else
                state = LumoConfirmState::working(s);
        }
        if (!(call_->state() == state)) call_->setState(state);
    }

    const auto found = model_.calls->find(device.id);
    callBar_->setVisible(found != model_.calls->end());
    if (found != model_.calls->end()) {
        const std::string id = device.id;
        callBar_->setCall(found->second, name, [this, id](bool answer) { model_.answerCall(id, answer); });
    }

    // The transcript: a day chip before each day's first message, then the thread's queued sends.
    std::vector<MessagesTranscript::Row> rows;
    const std::optional<std::int64_t> openThread =
        conversation && !drafting ? std::optional<std::int64_t>(conversation->threadId) : std::nullopt;
    // Another thread, or a pending send more or fewer, goes to the end of the list, even from
    // history; the first showing is already there.
    bool toEnd = false;
    if (openThread != shownThread_) {
        toEnd = shownOnce_;
        shownThread_ = openThread;
        // What was staged for one thread, and why something was refused there, stay with it.
        if (!staged_.empty() || dropNote_) {
            staged_.clear();
            dropNote_.reset();
            composer_->setStaged(staged_, dropNote_);
        }
    }
    composer_->onAttach = canSend() ? std::function<void()>([this] {
        const auto chosen = MessagesPicture::choose(this);
        // A refused picture says why where the dropped ones do, and the next one chosen clears it; a
        // cancelled choice changes nothing.
        if ((chosen.data || chosen.refusal) && dropNote_ != chosen.refusal) {
            dropNote_ = chosen.refusal;
            composer_->setStaged(staged_, dropNote_);
            place();
        }
        if (!chosen.data) return;
        if (!model_.sendImage(*chosen.data, "image/jpeg", composer_->text().toStdString())) return;
        if (!model_.outgoing->empty()) sentID_ = model_.outgoing->back().id;
        composer_->setText(QString());
        if (model_.currentRecord()) refresh(*model_.currentRecord());
    })
                                    : std::function<void()>();
    // The entries of the queue this view shows: this thread's, or a new message's sent to its address.
    std::vector<const MessagesModel::Outgoing*> pending;
    for (const auto& entry : *model_.outgoing) {
        if (entry.deviceID != device.id) continue;
        if (conversation && !drafting ? entry.threadId == std::optional<std::int64_t>(conversation->threadId)
                                      : drafting && !conversation && !entry.threadId && entry.address.has_value())
            pending.push_back(&entry);
    }
    const bool sending = canSend();
    const auto* open = conversation && !drafting ? &*conversation : nullptr;
    // What the transcript shows instead of its list, when it has nothing to list.
    std::optional<MessagesDetailState> screen;
    if (open && open->messages.empty() && open->load.kind == MessagesModel::Load::Kind::loading) {
        screen = MessagesDetailState{};
        screen->glyph = MessagesDetailState::Glyph::working;
        screen->detail = QStringLiteral("Getting this conversation from ") + name;
    } else if (open && open->messages.empty() && open->load.kind == MessagesModel::Load::Kind::failed) {
        screen = MessagesDetailState{};
        screen->glyph = MessagesDetailState::Glyph::failed;
        screen->detail = QStringLiteral("Couldn\u2019t load messages: ") + q(MessagesModel::reasonText(open->load.reason));
    } else if (!open && pending.empty()) {
        screen = MessagesDetailState{};
        screen->symbol = LumoSymbolName::actionEdit;
        screen->detail = QStringLiteral("Enter a phone number, then type your message. It is sent as SMS from ") + name + QStringLiteral(".");
    } else if (open && open->messages.empty() && pending.empty()) {
        screen = MessagesDetailState{};
        screen->symbol = LumoSymbolName::objectTopic;
        screen->detail = QStringLiteral("No messages in this conversation yet.");
    }
    transcriptState_->setVisible(screen.has_value());
    transcript_->setVisible(!screen);
    if (screen) transcriptState_->setState(*screen, [this] { model_.reloadConversation(); });
    transcript_->setEarlier(open && open->next.has_value(), open && open->loadingEarlier);

    if (open) {
        const bool placeholders = model_.features->count(device.id) == 0;
        const MessagesCalendar calendar = MessagesCalendar::current();
        const auto& messages = open->messages;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const SmsMessage& m = messages[i];
            const SmsMessage* next = i + 1 < messages.size() ? &messages[i + 1] : nullptr;
            // A day's first message has its day above it.
            if (i == 0 || !messagesdates::sameDay(MessagesModel::date(messages[i - 1].date), MessagesModel::date(m.date), calendar)) {
                MessagesTranscript::Row chip;
                chip.kind = MessagesTranscript::Row::Kind::chip;
                chip.text = q(MessagesModel::day(m.date));
                rows.push_back(std::move(chip));
            }
            MessagesTranscript::Row row;
            // A phone that never announced its parts writes placeholder lines for them instead.
            std::string text = m.body;
            if (placeholders) {
                auto split = AttachmentPlaceholders::split(m.body);
                text = std::move(split.text);
                row.placeholders = std::move(split.kinds);
            }
            row.text = q(text);
            row.messageId = m.id;
            row.parts = m.parts;
            for (const auto& part : m.parts) {
                const AttachmentKey key{device.id, m.id, part.id, PartVariant::thumb};
                const auto preview = model_.attachments->find(key);
                const auto original = model_.attachments->find(key.with(PartVariant::full));
                row.previews.push_back(preview == model_.attachments->end() ? std::nullopt : std::optional<AttachmentState>(preview->second));
                row.originals.push_back(original == model_.attachments->end() ? std::nullopt : std::optional<AttachmentState>(original->second));
                const auto saved = savedTo_.find({m.id, part.id});
                row.savedNotes.push_back(saved == savedTo_.end() ? QString()
                                                                 : savedNote(saved->second, unshown_.count(saved->first) > 0));
            }
            row.canReveal = bool(reveal);
            row.links = MessageLinks::cached(text);
            row.outgoing = m.box != SmsBox::inbox;
            row.queued = m.box == SmsBox::queued;
            row.truncated = m.truncated;
            if (MessagesTranscript::endsRun(m, next, calendar) || row.queued) row.time = q(MessagesModel::time(m.date));
            row.failed = m.box == SmsBox::failed;
            if (row.failed) row.status = QStringLiteral("Not sent");
            // Sent again whole: a shortened copy never goes out as if it were the message.
            row.retry = row.failed && sending && !m.truncated;
            rows.push_back(std::move(row));
        }
    }
    for (const auto* entry : pending) {
        MessagesTranscript::Row row;
        row.kind = MessagesTranscript::Row::Kind::pending;
        row.text = q(entry->text);
        row.outgoing = true;
        row.failed = entry->delivery.failed;
        // The send this view follows shows its progress in the send control, not beside the bubble.
        row.sending = !row.failed && entry->id != sentID_;
        row.status = row.failed ? QStringLiteral("Not sent: ") + q(MessagesModel::reasonText(entry->delivery.reason))
                                : row.sending ? QStringLiteral("Sending") : QString();
        row.retry = row.failed && !entry->isPicture;
        row.remove = row.failed;
        row.outgoingId = entry->id;
        rows.push_back(std::move(row));
    }
    if (shownOnce_ && pending.size() != pendingShown_) toEnd = true;
    pendingShown_ = pending.size();
    shownOnce_ = true;
    transcript_->setRows(std::move(rows));
    if (toEnd) transcript_->scrollToEnd();

    const bool editable = device.capabilities && device.capabilities->send;
    composer_->update(device.capabilities, editable, canSend(), sendState());
    place();
    update();
}

void MessagesConversationView::place() {
    const int top = int(LumoLayout::windowPaneInset);
    const int header = int(LumoLayout::edgeTitleBarHeight);
    if (address_->isVisibleTo(this)) {
        const int toWidth = int(LumoText::width(QStringLiteral("To"), LumoType::secondary())) + 2;
        const QSize s = address_->sizeHint();
        address_->setGeometry(12 + toWidth + 8, top + (header - s.height()) / 2,
                              std::min(int(LumoLayout::contentListMax), width() - 40 - toWidth), s.height());
    }
    const QSize c = call_->sizeHint();
    const int cw = std::max(32, c.width());
    call_->setGeometry(width() - 20 - cw, top + (header - 30) / 2, cw, 30);
    int y = top + header;
    if (callBar_->isVisibleTo(this)) {
        callBar_->setGeometry(0, y, width(), 56);
        y += 56;
    }
    const int ch = composer_->sizeHint().height();
    composer_->setGeometry(0, height() - ch, width(), ch);
    transcript_->setGeometry(0, y, width(), height() - ch - y);
    transcriptState_->setGeometry(0, y, width(), height() - ch - y);
    // The window's resize grip along its right edge: a strip over the transcript that takes no
    // press, which then reaches the window, where the transcript would take it for its own.
    const int grip = WindowChrome::edgeGrip;
    edgeGrip_->setGeometry(width() - grip, y, grip, height() - ch - y);
    edgeGrip_->raise();
    transcript_->setRows(transcript_->rows());
    {
        const double left = 12 + MessagesLayout::avatar + 8;
        const int subtitleWidth = int(std::ceil(LumoText::width(subtitle_, LumoType::caption()))) + 2;
        subtitleLabel_->setGeometry(int(left), top + 28, std::max(1, subtitleWidth), 18);
    }
}

void MessagesConversationView::resizeEvent(QResizeEvent*) { place(); }

bool MessagesConversationView::event(QEvent* event) {
    // The composer asks for another height as its field grows or shrinks by a line.
    if (event->type() == QEvent::LayoutRequest) place();
    return QWidget::event(event);
}

void MessagesConversationView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double top = LumoLayout::windowPaneInset;
    const double header = LumoLayout::edgeTitleBarHeight;
    if (model_.draftAddress->has_value()) {
        LumoText::draw(p, QRectF(12, top, 40, header), QStringLiteral("To"), LumoType::secondary(), token(LumoColor::ink3()));
        return;
    }
    const auto t = thread();
    const double a = MessagesLayout::avatar;
    MessagesAvatar::paint(p, QRectF(12, top + (header - a) / 2, a, a), t ? t->addresses : std::vector<std::string>{});
    const double left = 12 + a + 8;
    double right = call_->isVisibleTo(this) ? call_->x() - 8 : width() - 20;
    if (const QRectF note = callNoteRect(); !note.isNull()) {
        // The call's progress in words beside its mark: a mark alone does not say the phone dials.
        const bool failed = call_->state().kind == LumoConfirmState::Case::failed;
        LumoText::draw(p, note, callNote(), LumoType::caption(), failed ? token(LumoColor::warningText()) : token(LumoColor::ink2()),
                       Qt::AlignRight | Qt::AlignVCenter);
        right = note.left() - 8;
    }
    LumoText::draw(p, QRectF(left, top + 8, right - left, 20), title_, LumoType::strong(), token(LumoColor::ink()),
                   Qt::AlignLeft | Qt::AlignVCenter, 1, LumoFontWeight::bold);
    LumoText::draw(p, QRectF(left, top + 28, right - left, 18), subtitle_, LumoType::caption(), token(LumoColor::ink3()));
}

}  // namespace tandril
