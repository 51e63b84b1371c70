// Capability announcements the dispatcher records and answers in place: identity links. The files
// browser's and file transfer's announcements belong to the files area (BridgeModelFiles.cpp).
#include "app/model/BridgeModel.h"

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

}  // namespace tandril
