#pragma once
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <string_view>

#include "mirror/input/MirrorInput.h"

class QKeyEvent;

namespace tandril::mirror {

// The window title: "Tandril" unless the session is managed and the device's label has something
// left once control and format characters are dropped, cut to 64 scalars and trimmed.
std::string mirrorWindowTitle(bool managed, const std::optional<std::string>& label);

// A device-supplied name fit for a title: control and format characters dropped, at most 64
// scalars, trimmed; empty when nothing is left.
std::string mirrorFilteredLabel(const std::string& label);

// The first frame for a stream of `source` pixels in the visible area (points, top-left origin): the
// picture at most 1100 by 800 points with its aspect ratio, plus the chrome height, centred in the
// area less its margins.
MirrorRectF mirrorInitialFrame(MirrorSizeF source, MirrorRectF visible, double chromeHeight);

// What closing a window means: the first close of a managed session's main window asks the app to
// stop the session, later ones wait for that stop; every other close is local.
struct MirrorWindowClosePolicy {
    enum class Decision { closeLocally, requestStop, waitForStop };
    bool requested = false;
    Decision request(bool managed, bool isPrimary);
};

// Where the window's status lines go (the helper's status-line writer); unset, nowhere.
void setMirrorWindowRecorder(std::function<void(std::string_view)> recorder);
void mirrorWindowRecord(std::string_view event);

// PELLION_QA_KEY_TRACE == "1", read once.
bool mirrorKeyTrace();
// The trace line of one key equivalent (without the status-line prefix).
std::string mirrorKeyTraceLine(bool windowIsKey, std::uint16_t keyCode, std::uint32_t macFlags);

// The layout-independent key of a shortcut, lower-cased: the event's keysym when it is ASCII,
// else the character its key gives at level 0 in the first ASCII-capable XKB group; without an X
// display the event's text. None when nothing names the key.
std::optional<std::string> mirrorShortcutKey(const QKeyEvent& event);

// Makes the XKB group named `name` the current one (the "--qa-input-source" test aid); false when
// there is no X display or no group of that name.
bool mirrorSelectInputSource(const std::string& name);
// The argument after the first "--qa-input-source", read once from the process arguments.
const std::optional<std::string>& mirrorQAInputSource();

}  // namespace tandril::mirror
