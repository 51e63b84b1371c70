#pragma once
// Where the app's file dialogs open: the folder a person last chose a file in during this run, else
// their home folder, never the app's working folder, which means nothing to them. GUI thread only.

#include <QString>

namespace tandril {

QString dialogFolder();
// Remembers the folder that holds `chosen`, a file picked in a dialog, for the next dialog.
void rememberDialogFolder(const QString& chosen);

}  // namespace tandril
