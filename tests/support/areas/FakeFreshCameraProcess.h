#pragma once
// What a fresh process sees of the virtual camera, as a test sets it: not listed and no viewer
// count unless set (or what `look` finds, when set), each presence question counted, a hook that runs while the viewers are asked,
// and a relaunch that fails unless set (each one counted). Header only.
#include <functional>

#include "app/camera/area/FreshCameraProcess.h"

namespace tandril::test {

struct FakeFreshCameraProcess final : FreshCameraProcess {
    bool listed = false;
    std::function<bool()> look;
    int presenceAsked = 0;
    std::optional<int> viewerCount;
    std::function<void()> whileViewersAsked;
    bool relaunches = false;
    int relaunched = 0;

    bool present() override {
        ++presenceAsked;
        return look ? look() : listed;
    }
    std::optional<int> viewers() override {
        if (whileViewersAsked) whileViewersAsked();
        return viewerCount;
    }
    bool relaunch() override {
        ++relaunched;
        return relaunches;
    }
};

}  // namespace tandril::test
