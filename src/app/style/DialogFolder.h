#pragma once
// Where the app's file dialogs open: the folder a person last chose a file in during this run, else
// their home folder, never the app's working folder, which means nothing to them. GUI thread only.

#include <QString>

namespace tandril {

QString dialogFolder();
// Remembers the folder that holds `chosen`, a file picked in a dialog, for the next dialog.
void rememberDialogFolder(const QString& chosen);

// The toolkit's own file dialogs write their sidebar, history and view to the toolkit's settings
// file as they close, on the GUI thread, after taking that file's lock, which any other Qt program
// of the user may hold, and through a write the disk must confirm. This keeps the toolkit's
// settings of this process in its private temporary folder (a memory file system where the
// desktop has one) that no other program locks: a dialog then closes at once. Call once, before
// the first dialog; false when there is no private folder (the toolkit's own place stays).
bool keepToolkitSettingsPrivate();

}  // namespace tandril
