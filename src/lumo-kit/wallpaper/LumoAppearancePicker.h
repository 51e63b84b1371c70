#pragma once
// The appearance choice in the views: the three-way picker that changes the model's appearance, and
// the hook that makes a window's content follow it (its colour scheme, the application and every
// open window). Main thread only.

#include "lumo-kit/controls/LumoSegmented.h"
#include "lumo-kit/wallpaper/WallpaperModel.h"

namespace tandril::lumo {

class LumoAppearancePicker : public LumoSegmented {
public:
    // One option per choice, in order, titled "Automatic", "Light", "Dark"; values are the raw texts.
    static std::vector<LumoSegmentOption> options();
    explicit LumoAppearancePicker(WallpaperModel& model, QWidget* parent = nullptr);
};

// Makes content follow model.appearance(): content's colour scheme is the choice's (none for
// automatic), and the choice is applied to the running application now and whenever it changes.
void lumoAppearance(QWidget* content, WallpaperModel& model);

}  // namespace tandril::lumo
