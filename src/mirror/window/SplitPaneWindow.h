#pragma once
#include <functional>
#include <memory>

#include "mirror/input/MirrorSplitLayout.h"
#include "mirror/media/MirrorVideoLayer.h"

namespace tandril {
class UserDefaults;
}

namespace tandril::mirror {

class MirrorChromeView;
class MirrorView;
class MirrorWindow;

// One pane of the device's split screen in a window of its own: a mirror view showing the pane's
// part of the picture (its crop) and taking input for it, and a pane chrome whose split button
// returns to one display. The owner places, feeds, hides, reuses and closes it. Main thread only.
class SplitPaneWindow {
public:
    SplitPaneWindow(QRect frame, MirrorSizeF sourceSize, std::shared_ptr<MirrorVideoLayer> layer,
                    std::shared_ptr<UserDefaults> defaults, std::function<void()> showAsOne);
    ~SplitPaneWindow();
    SplitPaneWindow(const SplitPaneWindow&) = delete;
    SplitPaneWindow& operator=(const SplitPaneWindow&) = delete;

    MirrorWindow& window() const { return *window_; }
    MirrorView& mirror() const { return *mirror_; }
    MirrorChromeView& chrome() const { return *chrome_; }
    // The user closed the window (not the owner).
    std::function<void()> onClose;

    void show(const MirrorSplitPane& pane, int number);
    void updateInput(const MirrorInputPresentation& presentation);
    void closeProgrammatically();
    bool closed() const { return closed_; }

private:
    MirrorWindow* window_;
    MirrorView* mirror_;
    MirrorChromeView* chrome_;
    bool closingProgrammatically_ = false;
    bool closed_ = false;
};

}  // namespace tandril::mirror
