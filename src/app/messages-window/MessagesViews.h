#pragma once
// The views inside the messages window. Each is rebuilt from the model by `refresh`, called by the
// window's root view; none keeps a copy of model data beyond what it paints.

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

// The participant glyph: one person for none or one address, several people for two or more, on
// the control surface's circle. Names and addresses never change the drawing.
struct MessagesAvatar {
    static lumo::LumoSymbolName glyph(const std::vector<std::string>& addresses);
    static void paint(QPainter& p, const QRectF& rect, const std::vector<std::string>& addresses);
};

// One conversation of the list: avatar, title, date, snippet and the unread dot.
class MessagesThreadRow : public lumo::LumoControl {
public:
    explicit MessagesThreadRow(QWidget* parent = nullptr);
    void setThread(const SmsThreadSummary& thread, bool selected);
    const SmsThreadSummary& thread() const { return thread_; }
    bool selected() const { return selected_; }
    QSize sizeHint() const override { return {240, 56}; }
    QAccessible::Role lumoRole() const override { return QAccessible::ListItem; }
    bool lumoSelected() const override { return selected_; }
    QString lumoValue() const override;
    // What a screen reader reads for the row: its title, time and snippet.
    static QString spokenName(const SmsThreadSummary& thread);

protected:
    void paintControl(QPainter& p, const lumo::LumoEnvironment& env) override;

private:
    SmsThreadSummary thread_;
    QString title_;
    bool selected_ = false;
};

class MessagesSidebar : public QWidget {
public:
    MessagesSidebar(MessagesModel& model, QWidget* parent = nullptr);
    void refresh();

    MessagesListFilter& filter() { return filter_; }
    void setSearch(const QString& text);
    void setFilter(const QString& word);
    // The row widgets laid out now, in list order: only those near the viewport exist.
    std::vector<MessagesThreadRow*> rows() const;
    // How many conversations the list shows (filtered and searched), however many are laid out.
    std::size_t shownCount() const { return matched_.size(); }
    lumo::LumoDesktopPopUp* devicePopUp() const { return devices_; }
    lumo::LumoDesktopPopUp* filterPopUp() const { return filterPopUp_; }
    lumo::LumoSearchField* searchField() const { return search_; }
    QWidget* newMessageButton() const;
    QWidget* showMoreButton() const;
    QWidget* noMatches() const { return noMatches_; }
    MessagesScrollEdges* scrollEdges() const { return edges_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void place();
    void layoutRows();

    MessagesModel& model_;
    MessagesListFilter filter_;
    // Positions in the current device's threads, as of the last refresh (which follows every change).
    std::vector<std::size_t> matched_;
    const SmsThreadSummary* matchedThread(std::size_t i) const;
    std::optional<std::int64_t> selectedId_;
    std::size_t first_ = 0;
    QStringList groups_;
    QStringList devicesKey_;
    QStringList filterWords_;
    lumo::LumoDesktopPopUp* devices_;
    lumo::LumoDesktopRoundButton* newMessage_;
    lumo::LumoSearchField* search_;
    lumo::LumoDesktopPopUp* filterPopUp_;
    QScrollArea* scroll_;
    MessagesScrollEdges* edges_ = nullptr;
    QWidget* list_;
    std::vector<MessagesThreadRow*> rows_;
    std::size_t shown_ = 0;
    lumo::LumoDesktopButton* showMore_;
    QWidget* noMatches_;
};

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

// The transcript: the messages of the open conversation, oldest first, with the queued sends of
// this thread after them; painted as bubbles in a column at most 720 points wide, anchored to the
// bottom. A bubble's text can be selected with the pointer and copied.
class MessagesTranscript : public QScrollArea {
public:
    struct Row {
        enum class Kind { chip, message, pending };
        Kind kind = Kind::message;
        QString text;  // as the bubble shows it, without the ellipsis of a shortened message
        bool outgoing = false;
        bool failed = false;
        QString status;  // the failure sentence ("Not sent", "Not sent: …"), or "Sending"
        QString time;    // the time beside the bubble, at the end of a run or while queued
        bool queued = false;
        bool truncated = false;
        bool sending = false;  // the progress mark beside a send this view does not follow itself
        bool retry = false;    // "Try Again" is offered
        bool remove = false;   // "Remove" is offered
        std::int64_t messageId = 0;
        std::vector<SmsPart> parts;  // attachment tiles above the bubble
        // The thumbnail and full-file states of each part, as the model holds them now.
        std::vector<std::optional<AttachmentState>> previews, originals;
        // Per part: the folder this window last saved it into, and whether it can be shown there.
        std::vector<QString> savedFolders;
        bool canReveal = false;
        std::vector<std::string> placeholders;  // kinds of the "Update Tandril on …" cards
        std::vector<MessageLink> links;         // ranges in UTF-16 units of `text`
        std::optional<Uuid> outgoingId;         // a queued send of this view's thread
        bool operator==(const Row&) const = default;
    };
    enum class PartAction { preview, open, saveToDownloads, saveAs, showInFolder, copy, share, loadPreview, cancel, retryPreview };
    enum class RowAction { copyText, retry, remove };
    explicit MessagesTranscript(QWidget* parent = nullptr);
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }
    // Shows the end of the list now, and keeps following it.
    void scrollToEnd();
    // "Load Earlier" above the first message while an earlier page exists; working while it comes.
    void setEarlier(bool shown, bool loading);
    lumo::LumoConfirmInPlace* earlier() const { return earlier_; }
    QWidget* earlierButton() const;
    std::function<void()> onEarlier;
    // Whether `later` continues the run of `earlier`: the same side, under the run gap apart
    // (checked) and on the same calendar day.
    static bool sameRun(const SmsMessage& earlier, const SmsMessage& later,
                        const MessagesCalendar& calendar = MessagesCalendar::current());
    static bool endsRun(const SmsMessage& message, const SmsMessage* next,
                        const MessagesCalendar& calendar = MessagesCalendar::current());
    // Whether a link's address may leave the app: web, mail and the maps service only.
    static bool openableScheme(const std::string& url);

    // A tile's size for the thumbnail state it has, in points.
    static QSizeF tileSize(const std::optional<AttachmentState>& preview);
    // A video's length as minutes and seconds, rounded to the nearest second.
    static QString duration(std::int64_t milliseconds);
    // The file row's detail line, the tile's tooltip and its accessibility label.
    static QString fileDetail(const SmsPart& part, const std::optional<AttachmentState>& original, const QString& phone);
    static QString tileHelp(const SmsPart& part, const std::optional<AttachmentState>& original, const QString& phone);
    static QString tileLabel(const SmsPart& part, const std::optional<AttachmentState>& preview,
                             const std::optional<AttachmentState>& original, const QString& phone);

    // What a link's menu entry does; a separator has no title.
    enum class LinkAction { open, call, message, copy, share, separator };
    // The entries of a link's menu, in order: open (or call and message for a phone number), copy,
    // and share for everything but phone numbers.
    static std::vector<std::pair<QString, LinkAction>> linkMenu(const MessageLink& link, const QString& phone);
    // Whether a link's range lies within its text (UTF-16 units); one that does not is drawn plain.
    static bool linkFits(const MessageLink& link, const QString& text);
    // The link under the pointer, as (row, index into the row's links); none off every link.
    std::optional<std::pair<std::size_t, std::size_t>> hoveredLink() const;
    // The selected text of a bubble, as (row, start, end) in UTF-16 units of its text; none when
    // nothing is selected.
    std::optional<std::tuple<std::size_t, int, int>> selection() const;
    QString selectedText() const;

    // A click on a web, mail or address link opens it; on a phone number it shows the link's menu.
    std::function<void(const MessageLink&)> onLink;
    std::function<void(const MessageLink&, LinkAction action)> onLinkAction;
    QString phoneName;  // the phone that places calls, for "Call with …"
    std::function<void(std::int64_t messageId, const SmsPart& part, PartAction action)> onPart;
    // Whether an attachment has been saved through this window (its menu then offers the folder).
    std::function<bool(std::int64_t messageId, const SmsPart& part)> savedTo;
    // A tile's menu entries, in order; a separator has an empty title.
    static std::vector<std::pair<QString, PartAction>> partMenu(bool saved);
    std::function<void(const Row& row, RowAction action)> onRow;
    // Where "Copy Selection" and Ctrl+C write the selected text.
    std::function<void(const QString& text)> onCopy;
    // The drag data of a tile dragged out (owned by the drag).
    std::function<QMimeData*(std::int64_t messageId, const SmsPart& part)> makeDrag;
    // What a screen reader says of a row: "Sent: " or "Received: " and the text, then its time,
    // its failure and that it is sending; a day chip is its heading.
    static QString spoken(const Row& row);
    // The entries of a row's context menu, in order (Copy, then Try Again and Remove when offered).
    static std::vector<std::pair<QString, RowAction>> rowMenu(const Row& row);
    // Where a row's bubble, its tiles, its cards and its aside lie on the canvas (for tests and the pointer).
    QRect bubbleRect(std::size_t row) const;
    QRect tileRect(std::size_t row, std::size_t part) const;
    QRect cardRect(std::size_t row, std::size_t card) const;
    QRect asideRect(std::size_t row) const;
    // The "Saved to" note under a part and its "Show in Files" link; empty when not saved here.
    QRect savedRect(std::size_t row, std::size_t part) const;
    QRect revealRect(std::size_t row, std::size_t part) const;
    // The canvas point of the UTF-16 position `at` of a row's text.
    QPoint textPoint(std::size_t row, int at) const;

    MessagesScrollEdges* scrollEdges() const { return edges_; }
    // Whether the small marks of thumbnails still to come are turning, and their angle now.
    bool loadingMarksTurn() const;
    int loadingMarkAngle() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Lays the rows out for the viewport as it is now; `follow` keeps the foot in view.
    void relayout(bool follow);
    // Asks for the thumbnail of every tile that has come into view since the last look.
    void lookAtTiles();
    // Keeps "Load Earlier" above the first message as the canvas scrolls.
    void placeEarlier();
    std::vector<Row> rows_;
    MessagesScrollEdges* edges_ = nullptr;
    lumo::LumoConfirmInPlace* earlier_ = nullptr;
    lumo::LumoDesktopButton* earlierButton_ = nullptr;
    bool earlierShown_ = false;
    bool atBottom_ = true;
    QSize laidOutFor_;  // the viewport the canvas was last laid out for
    std::set<std::pair<std::int64_t, std::int64_t>> tilesInView_;
    bool lookPending_ = false;
};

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

// The bar of a ringing or active call: avatar, name, state and Answer/Decline (End for active).
class MessagesCallBar : public QWidget {
public:
    explicit MessagesCallBar(QWidget* parent = nullptr);
    void setCall(const MessagesModel::PhoneCall& call, const QString& deviceName, std::function<void(bool answer)> act);
    // The caller's name, else number, else "Unknown Caller"; and the state line with the phone's name.
    QString caller() const;
    QString line() const;
    QWidget* answerButton() const;
    QWidget* declineButton() const;
    QSize sizeHint() const override { return {400, 56}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void place();
    MessagesModel::PhoneCall call_;
    QString deviceName_;
    std::function<void(bool)> act_;
    lumo::LumoDesktopButton* answer_;
    lumo::LumoDesktopButton* decline_;
};

// The open conversation or a new message: header, call bar, transcript and composer. It owns the
// sending state: the composed text lives in the composer's field and the id of the last send here.
class MessagesConversationView : public QWidget {
public:
    MessagesConversationView(MessagesModel& model, QWidget* parent = nullptr);
    void refresh(const MessagesModel::Device& device);
    MessagesComposer* composer() const { return composer_; }
    MessagesTranscript* transcript() const { return transcript_; }
    // The transcript's own state screen (loading, failed, new message, empty), shown in its place.
    MessagesStateScreen* transcriptState() const { return transcriptState_; }
    // The subtitle's own element: it carries the group help text.
    QWidget* subtitleLabel() const { return subtitleLabel_; }
    MessagesCallBar* callBar() const { return callBar_; }
    lumo::LumoTextField* addressField() const { return address_; }
    QWidget* callButton() const;
    // The call's progress in words beside its control ("Calling on …"), empty while idle; and where
    // it is drawn.
    QString callNote() const;
    QRectF callNoteRect() const;
    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    bool canSend() const;
    void sendComposed();
    // Stages pictures as a drop does: loaded on a worker, at most the staging limit kept.
    bool drop(std::vector<MessagesPicture::Item> items);
    const std::vector<MessagesPicture::Staged>& staged() const { return staged_; }
    const std::optional<QString>& dropNote() const { return dropNote_; }
    // Runs once after the pictures of the last drop were staged (for tests).
    std::function<void()> onStaged;
    // Where Copy writes: the desktop clipboard unless a test sets another.
    std::shared_ptr<PasteboardStore> pasteboard;
    // Shows a saved attachment in the file manager; without it the menu offers no folder.
    std::function<void(const std::filesystem::path&)> reveal;
    // How long after the address field appears it takes the focus, in seconds.
    static constexpr double addressFocusDelay = 0.15;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void place();
    std::optional<SmsThreadSummary> thread() const;
    lumo::LumoConfirmState sendState() const;
    PasteboardStore* board_();
    void copyFile(const std::filesystem::path& file);

    MessagesModel& model_;
    std::optional<Uuid> sentID_;
    std::optional<std::int64_t> shownThread_;
    std::size_t pendingShown_ = 0;  // pending sends listed at the last refresh
    bool shownOnce_ = false;
    std::vector<MessagesPicture::Staged> staged_;
    std::optional<QString> dropNote_;
    // Where this window saved each attachment (message id, part id), for its folder entry.
    std::map<std::pair<std::int64_t, std::int64_t>, std::filesystem::path> savedTo_;
    bool addressShown_ = false;  // the address field was shown at the last refresh
    QString title_, subtitle_;
    lumo::LumoTextField* address_;
    lumo::LumoConfirmInPlace* call_;
    lumo::LumoDesktopRoundButton* callButton_;
    MessagesCallBar* callBar_;
    MessagesTranscript* transcript_;
    MessagesStateScreen* transcriptState_;
    QWidget* edgeGrip_;
    QWidget* subtitleLabel_;
    MessagesComposer* composer_;
};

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
