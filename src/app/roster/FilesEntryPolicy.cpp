#include "app/roster/FilesEntryPolicy.h"

#include <utility>

namespace tandril {

namespace {

std::pair<const char*, const char*> texts(FilesEntryAction::Kind kind) {
    switch (kind) {
        case FilesEntryAction::Kind::openUSB: return {"Open Files…", "Browse and organize files over this cable."};
        case FilesEntryAction::Kind::openNetwork: return {"Open Files…", "Browse and organize files over Wi‑Fi."};
        case FilesEntryAction::Kind::setupUSB: return {"How to Open Files…", "Start a mode on this cable to browse its files."};
        case FilesEntryAction::Kind::pair: return {"Pair on Wi‑Fi…", "Pair this device on Wi‑Fi to browse its files."};
        case FilesEntryAction::Kind::reconnect: return {"Reconnect…", "Open Tandril on Android on the same Wi‑Fi."};
        case FilesEntryAction::Kind::updateAndroid: return {"Check Files Support…", "Files support hasn’t been confirmed for this connection."};
    }
    return {"", ""};
}

}  // namespace

std::string FilesEntryAction::title() const { return texts(kind).first; }

std::string FilesEntryAction::detail() const { return texts(kind).second; }

std::string FilesEntryAction::detail(const std::optional<std::string>& device) const {
    if (kind == Kind::setupUSB && device && !device->empty()) return "Start a mode on " + *device + " to browse its files.";
    return detail();
}

namespace FilesEntryPolicy {

std::optional<std::string> networkID(const std::optional<std::string>& selectedNetworkID,
                                     const std::optional<std::string>& selectedUSBID,
                                     const std::optional<std::string>& provenUSBNetworkID) {
    return selectedUSBID ? provenUSBNetworkID : selectedNetworkID;
}

FilesEntryAction action(const std::optional<USB>& usb, const std::optional<Network>& network) {
    using Kind = FilesEntryAction::Kind;
    if (usb) {
        if (usb->authenticated && !usb->stopping && usb->supportsFiles) return FilesEntryAction::openUSB(usb->id);
        if (usb->linkFilesID && usb->present && !usb->stopping) return FilesEntryAction::openNetwork(*usb->linkFilesID);
        if (usb->present && !usb->stopping && usb->needsPairing) return FilesEntryAction::of(Kind::pair);
        if (usb->present) return FilesEntryAction::of(Kind::setupUSB);
        if (usb->authenticated && !usb->stopping) return FilesEntryAction::of(Kind::updateAndroid);
        return FilesEntryAction::of(Kind::pair);
    }
    if (!network) return FilesEntryAction::of(Kind::pair);
    if (network->available && network->authenticated) {
        return network->supportsFiles ? FilesEntryAction::openNetwork(network->id) : FilesEntryAction::of(Kind::updateAndroid);
    }
    return FilesEntryAction::of(Kind::reconnect);
}

}  // namespace FilesEntryPolicy
}  // namespace tandril
