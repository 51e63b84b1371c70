#pragma once
// The conversation pane: its header (the "To" field or the thread's title and Call), the call
// bar, the transcript and the composer. GUI thread only.

#include "app/messages-window/MessagesPicture.h"
#include "app/messages/MessagesModel.h"

#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tandril {

class MessagesCallBar;
class MessagesComposer;
class MessagesStateScreen;
class MessagesTranscript;
class PasteboardStore;

namespace lumo {
class LumoConfirmInPlace;
struct LumoConfirmState;
class LumoDesktopRoundButton;
class LumoTextField;
}  // namespace lumo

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
    // Shows a saved attachment in the file manager and says afterwards whether anything showed it;
    // without it the menu offers no folder.
    std::function<void(const std::filesystem::path&, std::function<void(bool shown)>)> reveal;
    // How long after the address field appears it takes the focus, in seconds.
    static constexpr double addressFocusDelay = 0.15;

protected:
    bool event(QEvent* event) override;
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
    // Saved parts that the last Show in Files could not show: their note says where they lie.
    std::set<std::pair<std::int64_t, std::int64_t>> unshown_;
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

}  // namespace tandril
