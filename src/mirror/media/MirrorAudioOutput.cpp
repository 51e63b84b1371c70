#include "mirror/media/MirrorAudioOutput.h"

#include <algorithm>
#include <cctype>

#include "platform/common/Identifiers.h"

namespace tandril::mirror {

const Logger& audioLog() {
    static const Logger logger(identifiers::developer(".corvane"), "mirror");
    return logger;
}

namespace MirrorAudioEarphonePolicy {

namespace {
bool namesPersonalListening(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"headphone", "earphone", "airpods", "buds", "headset", "earbud"}) {
        if (name.find(word) != std::string::npos) return true;
    }
    return false;
}
}  // namespace

MirrorAudioOutputRoute classify(std::uint32_t deviceID, std::uint32_t transport, const std::uint32_t* dataSource,
                                bool jackConnected, const std::string& name) {
    if (deviceID == 0) return MirrorAudioOutputRoute::unknownRoute();
    const bool named = namesPersonalListening(name);
    bool personal;
    if (transport == bluetoothTransport || transport == bluetoothLETransport || transport == usbTransport) {
        personal = true;
    } else if (transport == builtInTransport) {
        personal = (dataSource && *dataSource == headphonesDataSource) || jackConnected || named;
    } else {
        personal = named;
    }
    return {deviceID, personal ? MirrorAudioOutputKind::personal : MirrorAudioOutputKind::speaker};
}

bool shouldPause(const MirrorAudioOutputRoute& from, const MirrorAudioOutputRoute& to) {
    return from.kind == MirrorAudioOutputKind::personal && to.kind != MirrorAudioOutputKind::personal;
}

}  // namespace MirrorAudioEarphonePolicy
}  // namespace tandril::mirror
