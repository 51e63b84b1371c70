#pragma once
// One message of a conversation: the user's as a compact filled bubble against the row's right
// edge (at most three quarters of the row), the assistant's as a glass pane across the row.
// Main thread only.

#include "lumo-kit/theme/LumoEnvironment.h"

#include <QWidget>

class QLabel;

namespace tandril::lumo {

enum class LumoChatRole { user, assistant };

class LumoChatBubble : public QWidget {
public:
    static constexpr double userMaxShare = 0.75;
    // The bubble takes ownership of content.
    LumoChatBubble(LumoChatRole role, QWidget* content, QWidget* parent = nullptr);
    // A text message: shown verbatim (plain text, never markup); selectable in a user bubble.
    LumoChatBubble(LumoChatRole role, const QString& text, QWidget* parent = nullptr);

    LumoChatRole role() const { return role_; }
    QWidget* content() const { return content_; }
    // The bubble's rectangle (the filled shape or the pane) for the current width.
    QRectF bubbleRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QSizeF contentSize(double width) const;
    void place();
    void recolour();
    LumoChatRole role_;
    QWidget* content_;
    QLabel* label_ = nullptr;
};

}  // namespace tandril::lumo
