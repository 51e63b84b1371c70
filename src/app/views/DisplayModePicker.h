#pragma once
// The resolution and refresh-rate picker of one device's External Display: the mode group (two
// pop-ups, the current-mode row, the apply control) or the one line that stands in for it. It
// changes nothing itself; choices and applies go out through the caller's two actions.

#include "app/display/DisplayModePickerModel.h"

#include <QWidget>

#include <functional>

namespace tandril {

class DisplayModePicker : public QWidget {
public:
    DisplayModePicker(DisplayModePickerModel model, DisplayModePickerFeedback& feedback,
                      std::function<void(const DisplayModeChoice&)> choose, std::function<void()> apply,
                      QWidget* parent = nullptr);
};

}  // namespace tandril
