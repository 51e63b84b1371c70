#pragma once
#include <QImage>
#include <QWidget>
#include <functional>
#include <vector>
#include <map>
#include <memory>
#include <optional>

#include "app/alert-panel/AlertPanel.h"

class QLabel;
class QHBoxLayout;
class QTimer;
class QVBoxLayout;

namespace tandril {

namespace lumo {
class LumoTextField;
class LumoDesktopRoundButton;
class LumoConfirmInPlace;
class LumoDesktopCloseButton;
class LumoDesktopButton;
}  // namespace lumo

// The card's own measures, in points, beside the design tokens.
namespace AlertMetrics {
inline constexpr double width = 344;
inline constexpr double iconColumn = 32 + 8;
inline constexpr double topRow = 54;
inline constexpr double leading = 14 - 4;
inline constexpr double trailing = 14;
inline constexpr double badge = 16;
inline constexpr double pictureHeight = 160;
}  // namespace AlertMetrics

// Image bytes from the phone, decoded only when small enough to draw: a picture that claims more
// pixels than any card could show is dropped, not decoded.
std::optional<QImage> decodeAlertImage(const std::optional<Bytes>& bytes);

// A notification's picture, scaled to fit a box as wide as the card and at most 160 high, at the
// leading edge, clipped to rounded corners.
class AlertPicture : public QWidget {
public:
    explicit AlertPicture(QImage image, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Where the picture is drawn inside the box.
    QRectF drawnRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
};

// The reply field and send control of a card whose reply is open.
class ReplyRow : public QWidget {
public:
    ReplyRow(AlertPanel& panel, std::string id, QWidget* parent = nullptr);
    void setOutcome(const std::optional<AlertPanel::State>& outcome);
    // Sends the typed text, trimmed, once: nothing while it is blank or an outcome other than a
    // failure exists. After a failure the field is open again, so a card that offers no Try Again
    // can still be answered once more.
    void send();
    lumo::LumoTextField* field() const { return field_; }
    // Why the last send failed, in words under the field; hidden otherwise.
    QLabel* reason() const { return reason_; }
    lumo::LumoDesktopRoundButton* sendButton() const { return sendButton_; }
    lumo::LumoConfirmInPlace* confirm() const { return confirm_; }

protected:
    // The reason's ink follows the appearance the card is shown in.
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void makeConfirm();

    AlertPanel& panel_;
    std::string id_;
    std::optional<AlertPanel::State> outcome_;
    bool retryable_ = false;
    lumo::LumoTextField* field_ = nullptr;
    lumo::LumoDesktopRoundButton* sendButton_ = nullptr;
    lumo::LumoConfirmInPlace* confirm_ = nullptr;
    QHBoxLayout* line_ = nullptr;
    QLabel* reason_ = nullptr;
};

// One card: icon, texts, buttons and, while replying, the reply row.
class AlertCardView : public QWidget {
public:
    struct Inputs {
        AlertPanel::Alert alert;
        std::optional<AlertPanel::State> outcome;
        bool replying = false;
        std::optional<std::string> note;
        std::optional<AlertPanel::ActionOutcome> actionOutcome;
        bool operator==(const Inputs&) const = default;
    };

    AlertCardView(AlertPanel& panel, QWidget* parent = nullptr);
    void set(const Inputs& inputs);
    const Inputs& inputs() const { return inputs_; }

    bool bubble() const;
    bool hasButtons() const;
    double topRow() const;
    bool showsActions() const { return hovered_ || focused_ || bubble(); }
    void setHovered(bool hovered);

    QWidget* aside() const { return aside_; }
    QWidget* iconCell() const { return iconCell_; }
    ReplyRow* replyRow() const { return replyRow_; }
    QLabel* codeLine() const { return codeLine_; }
    QLabel* bodyLabel() const { return body_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    QWidget* makeIcon();
    void updateAside();

    AlertPanel& panel_;
    Inputs inputs_;
    bool built_ = false;
    bool hovered_ = false;
    bool focused_ = false;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* iconCell_ = nullptr;
    QWidget* aside_ = nullptr;
    QLabel* body_ = nullptr;
    QLabel* codeLine_ = nullptr;
    ReplyRow* replyRow_ = nullptr;
};

// The cards, newest at the top, 8 apart, aligned at their trailing edges.
class AlertStack : public QWidget {
public:
    explicit AlertStack(AlertPanel& panel, QWidget* parent = nullptr);
    // Brings the card views in line with the panel's cards; a card keeps its view by id.
    void sync();
    AlertCardView* card(const std::string& id) const;
    std::vector<AlertCardView*> cards() const;

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    AlertPanel& panel_;
    QVBoxLayout* layout_;
    std::map<std::string, AlertCardView*> views_;
};

// The floating panel: frameless, on top, shown without taking focus, 24 points in from the top
// right of the screen's available area, growing down. It accepts focus only while a reply is open.
class AlertPanelWindow : public QWidget, public AlertPanel::Window {
public:
    static constexpr double margin = 24;

    explicit AlertPanelWindow(AlertPanel& panel);
    ~AlertPanelWindow() override;
    static std::unique_ptr<AlertPanel::Window> make(AlertPanel& panel);

    // Where the cards stand: at the top right of `area`, `margin` in from both edges (while shown
    // and taller than the cards, as tall as it stands); then below the desktop's own notification
    // popups that would cover them, or beside them when there is no room below.
    static QRect placement(const QRect& area, const QSize& cards, const std::vector<QRect>& desktopPopups,
                           const std::optional<QRect>& shown);
    // The desktop notification server's popups on screen (window coordinates of this program); on
    // X11 read from the server, elsewhere none. Tests may replace it.
    std::function<std::vector<QRect>()> desktopPopups;
    // Another window of this app that the cards keep clear of while it shows, as of the desktop's
    // popups (the device menu at the same top right corner).
    static void keepClearOf(QWidget* window);

    void present() override;
    void orderOut() override;
    void makeKey() override;
    AlertStack* stack() const { return stack_; }
    bool acceptsFocus() const;
    // Without a compositor the window cannot be clear around its cards' rounded corners: its
    // shape is cut to the cards instead, queued for when they have settled.
    void reshape();
    bool seeThrough() const { return seeThrough_; }

private:
    void setAcceptsFocus(bool accepts);
    // A popup that has come over the shown cards moves them out from under it; one that went lets
    // them go back to where they stand without it.
    void avoidPopups();
    // The desktop's popups and this app's windows kept clear of, where they show now.
    std::vector<QRect> covering() const;

    AlertPanel& panel_;
    AlertStack* stack_;
    QTimer* popupWatch_ = nullptr;
    std::shared_ptr<void> x11_;  // the window list that reads the popups, opened on first use
    bool x11Tried_ = false;
    bool seeThrough_ = false;
    bool reshapeQueued_ = false;
    QRect placed_;  // where present() last put the panel (the window manager may shift it a little)
};

}  // namespace tandril
