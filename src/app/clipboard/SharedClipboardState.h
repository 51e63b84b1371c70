#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/observable/Signal.h"

namespace tandril {

class ClipboardLink;
class PasteboardStore;

// The shared clipboard: one link for the life of the app, made on first use over `pasteboard`
// (the desktop clipboard unless a test placed its own before).
struct SharedClipboardState {
    std::shared_ptr<PasteboardStore> pasteboard;
    std::shared_ptr<ClipboardLink> link;
    std::map<std::string, std::set<std::string>> channels;  // fingerprint -> channel ids the link knows
    Connection republish;
    Signal<> changed;  // every change of the link's devices
};

}  // namespace tandril
