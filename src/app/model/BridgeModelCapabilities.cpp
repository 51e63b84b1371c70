// Capability announcements the dispatcher records and answers in place: identity links, the files
// browser and file transfer.
#include "app/model/BridgeModel.h"

#include "app/files/FileWire.h"
#include "app/files/FilesControlPolicy.h"

namespace tandril {

namespace {

using Json = nlohmann::json;

// "the number N": any number equal to N that is not a boolean.
bool versionIs(const Json& value, double n) {
    const auto found = value.find("version");
    return found != value.end() && found->is_number() && found->get<double>() == n;
}

}  // namespace

void BridgeModel::receiveIdentityLinkCapabilities(const ChannelPtr& channel, const Json& value) {
    if (value.size() != 2 || !versionIs(value, 2)) return;
    channels_.identityLinkCapable.insert(channel->id());
    requestMissingIdentityLinks();
}

void BridgeModel::receiveFileManagerCapabilities(const ChannelPtr& channel, const Json& value) {
    if (value.size() != 2 || !versionIs(value, 1)) return;
    update(channel->fingerprint(), [](DeviceRow& row) { row.fileManagerSupported = true; });
    // No files browser session exists in this build, so there is nothing to reconnect.
}

void BridgeModel::receiveFilesCapabilities(const ChannelPtr& channel, const Json& value) {
    if (channels_.cableLinks.count(channel->id())) return;
    try {
        if (!std::holds_alternative<files_control::Capabilities>(FilesControlPolicy::decode(value))) return;
    } catch (const std::exception&) {
        return;
    }
    update(channel->fingerprint(), [](DeviceRow& row) { row.filesSupported = true; });
    channel->send({{"type", "files-capabilities"}, {"version", 1}, {"maxFileBytes", FileWire::maxFile}});
}

}  // namespace tandril
