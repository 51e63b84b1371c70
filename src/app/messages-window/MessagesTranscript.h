#pragma once
// The messages of the open conversation, painted on one canvas with its bubbles, day headings,
// attachment tiles and asides. GUI thread only.

#include "app/messages/Attachments.h"
#include "app/messages/MessageLinks.h"
#include "app/messages/MessagesDates.h"
#include "app/messages/MessagesRecords.h"
#include "platform/crypto/Uuid.h"

#include <QPoint>
#include <QRect>
#include <QScrollArea>
#include <QSize>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QMimeData;

namespace tandril {

class MessagesScrollEdges;

namespace lumo {
class LumoConfirmInPlace;
class LumoDesktopButton;
}  // namespace lumo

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
        // Per part: the note under it once this window saved it ("Saved to" its folder, or where it
        // lies when no file manager could show it), empty when not saved here; and whether it can
        // be shown in its folder.
        std::vector<QString> savedNotes;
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
    Qt::FocusPolicy earlierFocus_ = Qt::NoFocus;  // the button's own, while it is in sight
    bool earlierShown_ = false;
    bool atBottom_ = true;
    QSize laidOutFor_;  // the viewport the canvas was last laid out for
    std::set<std::pair<std::int64_t, std::int64_t>> tilesInView_;
    bool lookPending_ = false;
};

}  // namespace tandril
