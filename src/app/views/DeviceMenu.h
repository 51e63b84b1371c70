#pragma once
#include <QWidget>

#include <memory>

#include "platform/observable/Signal.h"

class QLabel;
class QVBoxLayout;

namespace tandril {

class BridgeModel;

// The device panel's content in its least form: the app's name, one line per known device with its
// status sentence, the local pairing error when there is one, and Quit. It follows the model's
// device rows as they change.
class DeviceMenu final : public QWidget {
public:
    static constexpr int width = 320;
    static constexpr QRgb background = 0xFFF4F4F6;

    explicit DeviceMenu(std::shared_ptr<BridgeModel> model, QWidget* parent = nullptr);
    ~DeviceMenu() override;

    void refresh();

private:
    std::shared_ptr<BridgeModel> model_;
    QVBoxLayout* rows_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* error_ = nullptr;
    Connection devicesWatch_;
    Connection errorWatch_;
};

}  // namespace tandril
