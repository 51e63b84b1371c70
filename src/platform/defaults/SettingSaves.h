#pragma once
#include <functional>
#include <string>

#include "platform/defaults/UserDefaults.h"

// A change a person made to a setting that a window shows. When it did not reach the store, the
// window shows what is stored and the person is told the change was not saved; the reason is in
// the app's log. Every window goes through here, so all of them tell it alike.
namespace tandril::SettingSaves {

// What the person is told.
inline constexpr const char* notSavedSentence =
    "This change could not be saved, so the setting shows what is stored. Check that the disk has room, then try again.";

// Shows `sentence` to the person; called on the thread that met the failure. Empty: none.
using Teller = std::function<void(const std::string& sentence)>;
void setTeller(Teller teller);

// Whether the change to `setting` (a short name for the log) was stored; when not, the log is told
// that the window shows what is stored, and the person is told through the teller.
bool stored(bool saved, const std::string& setting);
inline bool stored(const SaveResult& result, const std::string& setting) { return stored(result.ok(), setting); }

}  // namespace tandril::SettingSaves
