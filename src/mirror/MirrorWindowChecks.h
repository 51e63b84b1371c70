#pragma once

// The built-in checks of the mirror window: each prints its one success line; the first failed
// check ends the process after "Precondition failed" on standard error.
namespace tandril::mirror {

void mirrorTitleSelfTest();
void mirrorGeometrySelfTest();
// Needs a QApplication.
void mirrorWindowLifetimeSelfTest();
// The mirror view's keyboard and input-method road against a real input buffer. Needs a
// QApplication.
void mirrorViewKeyboardSelfTest();
// Needs a QApplication; restores the typing tip setting it clears.
void mirrorChromeSelfTest();

}  // namespace tandril::mirror
