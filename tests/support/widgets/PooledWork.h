#pragma once

namespace tandril::test {

// For a test program whose QApplication is never destroyed: once the last test has run, and before
// the program's exit destroys Qt's statics, waits for the work the code under test handed to Qt's
// global thread pool (a picture still being decoded there would otherwise read freed image-format
// tables at exit), as destroying the application does. Any number of calls register it once.
void finishPooledWorkAfterTheTests();

}  // namespace tandril::test
