#include "platform/defaults/SettingSaves.h"

#include <mutex>

namespace tandril::SettingSaves {
namespace {

std::mutex tellerMutex;
Teller installed;

}  // namespace

void setTeller(Teller teller) {
    std::lock_guard guard(tellerMutex);
    installed = std::move(teller);
}

bool stored(bool saved, const std::string& setting) {
    if (saved) return true;
    UserDefaults::reportFailure("a change to " + setting + " was not saved; the window shows what is stored");
    Teller tell;
    {
        std::lock_guard guard(tellerMutex);
        tell = installed;
    }
    if (tell) tell(notSavedSentence);
    return false;
}

}  // namespace tandril::SettingSaves
