#pragma once
#include <QImage>
#include <QSize>
#include <string>

// The mirror window drawn into picture files for a person to review: the UI review's window states
// and the chrome export's session states and window boards, light and dark. Need a QApplication.
namespace tandril::mirror {

// Writes "mirror-<window>-<scheme>.png" for the six review windows in both schemes into `folder`
// (made when missing), printing "captured <file>" or "capture failed <window>: <why>" for each.
void mirrorUIReview(const std::string& folder);
// The fake device screens: a phone's lock screen, or a tablet with two apps side by side.
QImage mirrorAndroidScreen(QSize pixels, bool split);
// Writes the five session states and three window boards in both schemes, prints each board's
// window-button rectangles and the folder; the exit status (1 when a picture cannot be made).
int mirrorChromeExport(const std::string& folder);

}  // namespace tandril::mirror
