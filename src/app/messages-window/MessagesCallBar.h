#pragma once
// The bar of the phone's call above the transcript. GUI thread only.

#include "app/messages/MessagesModel.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace tandril {

namespace lumo {
class LumoDesktopButton;
}  // namespace lumo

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

}  // namespace tandril
