#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tandril {

// The one Files entry of a device row or device page: open the browser over the cable or the
// network, or the step the user has to take first.
struct FilesEntryAction {
    enum class Kind { openUSB, openNetwork, setupUSB, pair, reconnect, updateAndroid };

    Kind kind = Kind::pair;
    std::string id;  // the USB id of openUSB, the network id of openNetwork; empty otherwise

    static FilesEntryAction openUSB(std::string usbID) { return {Kind::openUSB, std::move(usbID)}; }
    static FilesEntryAction openNetwork(std::string networkID) { return {Kind::openNetwork, std::move(networkID)}; }
    static FilesEntryAction of(Kind kind) { return {kind, {}}; }

    std::string title() const;
    std::string detail() const;
    // For setupUSB with a device name: "Start a mode on <name> to browse its files."
    std::string detail(const std::optional<std::string>& device) const;

    bool operator==(const FilesEntryAction&) const = default;
};

// The route a files browser session runs over.
struct ManagedFilesRoute {
    enum class Kind { accessoryUSB, wifi };
    Kind kind = Kind::wifi;
    std::string usbID;  // accessoryUSB only

    static ManagedFilesRoute accessoryUSB(std::string id) { return {Kind::accessoryUSB, std::move(id)}; }
    static ManagedFilesRoute wifi() { return {Kind::wifi, {}}; }
    bool operator==(const ManagedFilesRoute&) const = default;
};

namespace FilesEntryPolicy {

// The facts of the device's cable route.
struct USB {
    std::string id;
    bool authenticated = false;
    bool supportsFiles = false;
    bool stopping = false;
    bool present = false;
    std::optional<std::string> linkFilesID;  // the network identity proven to own this cable
    bool needsPairing = false;

    USB(std::string id, bool authenticated, bool supportsFiles, bool stopping, bool present = false,
        std::optional<std::string> linkFilesID = std::nullopt, bool needsPairing = false)
        : id(std::move(id)), authenticated(authenticated), supportsFiles(supportsFiles), stopping(stopping),
          present(present), linkFilesID(std::move(linkFilesID)), needsPairing(needsPairing) {}
};

// The facts of the device's network route.
struct Network {
    std::string id;
    bool available = false;
    bool authenticated = false;
    bool supportsFiles = false;
};

// With a selected cable, the proven owner's network id of that cable (present or not); otherwise
// the selected network id.
std::optional<std::string> networkID(const std::optional<std::string>& selectedNetworkID,
                                     const std::optional<std::string>& selectedUSBID,
                                     const std::optional<std::string>& provenUSBNetworkID);
// The entry: the cable's facts decide when there are any, else the network's.
FilesEntryAction action(const std::optional<USB>& usb, const std::optional<Network>& network);

}  // namespace FilesEntryPolicy
}  // namespace tandril
