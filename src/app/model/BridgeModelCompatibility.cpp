// Peer compatibility in the model: the manifests accepted on the devices' control channels, the
// Mac's own manifest and its pinned replies, the kept manifests and the verified Duzu features.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>

#include "app/compatibility/AppCompatibilityPolicy.h"
#include "app/compatibility/CableFlowFeatures.h"
#include "app/compatibility/CompatibilityNoticeLedger.h"
#include "app/compatibility/FlowChatCompatLog.h"
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/model/BridgeModel.h"
#include "platform/log/Log.h"
#include "app/notifications/NativeNotifications.h"
#include "app/roster/AndroidModelCatalog.h"
#include "app/sessions/DeviceSession.h"
#include "pairing/LocalPairingController.h"
#include "platform/crypto/Crypto.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

namespace {

using AppCompatibility::Feature;
using AppCompatibility::Manifest;
using Json = nlohmann::json;

constexpr std::size_t maximumVerifiedDevices = 256;
constexpr const char* macFallbackName = "This Mac";

std::string verifiedKey(Feature feature) { return std::string(AppCompatibility::rawValue(feature)) + "-verified"; }

// The build's settings beside the running program: <tree>/Contents/MacOS/<program> reads
// <tree>/Contents/Info.json.
Json installedBundleInfo() {
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return Json::object();
    path[length] = 0;
    auto info = std::filesystem::path(path).parent_path().parent_path() / "Info.json";
    std::ifstream in(info);
    if (!in) return Json::object();
    auto parsed = Json::parse(in, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

std::optional<std::string> systemHostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) return std::nullopt;
    return std::string(host);
}

std::vector<std::string> sorted(const std::set<std::string>& set) { return {set.begin(), set.end()}; }

}  // namespace

Manifest BridgeModel::appCompatibility() const {
    auto host = compatibility_.hostName ? compatibility_.hostName() : systemHostName();
    auto name = AppCompatibility::safeDeviceName(host.value_or(macFallbackName), macFallbackName);
    Json info = compatibility_.bundleInfo ? compatibility_.bundleInfo() : installedBundleInfo();
    std::string version = "dev";
    if (auto v = info.find("CFBundleShortVersionString"); v != info.end() && v->is_string()) version = v->get<std::string>();
    std::int64_t build = 1;
    if (auto b = info.find("CFBundleVersion"); b != info.end() && b->is_string()) {
        const auto& text = b->get_ref<const std::string&>();
        std::int64_t parsed = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error == std::errc() && end == text.data() + text.size() && !text.empty()) build = parsed;
    }
    Manifest manifest{{AppCompatibility::Platform::mac, name, version}, build, *AppCompatibility::RevisionRange::make(1, 1), {}};
    for (auto feature : AppCompatibility::allFeatures())
        manifest.features.emplace(std::string(AppCompatibility::rawValue(feature)), AppCompatibility::macRevisions(feature));
    return manifest;
}

std::optional<Manifest> BridgeModel::liveManifest(const std::string& fingerprint) const {
    // A network manifest counts while the channel it came on is the device's current one.
    auto live = compatibility_.peerCompatibility->find(fingerprint);
    if (live != compatibility_.peerCompatibility->end()) {
        auto channel = channels_.current.find(fingerprint);
        auto accepted = compatibility_.peerChannels.find(fingerprint);
        if (channel != channels_.current.end() && accepted != compatibility_.peerChannels.end() &&
            channel->second->id() == accepted->second)
            return live->second;
    }
    auto cable = compatibility_.usbPeerCompatibility.find(fingerprint);
    if (cable != compatibility_.usbPeerCompatibility.end()) return cable->second;
    return std::nullopt;
}

std::string BridgeModel::keptManifestKey(const std::string& fingerprint) { return "peer-manifest." + fingerprint; }

std::optional<Manifest> BridgeModel::keptManifest(const std::string& fingerprint) {
    auto cached = compatibility_.keptManifests.find(fingerprint);
    if (cached != compatibility_.keptManifests.end()) return cached->second;
    auto data = defaults().data(keptManifestKey(fingerprint));
    if (!data) return std::nullopt;
    auto object = Json::parse(data->begin(), data->end(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    auto manifest = AppCompatibility::decode(object);
    if (!manifest) return std::nullopt;  // read and refused again on the next lookup
    compatibility_.keptManifests.insert_or_assign(fingerprint, *manifest);
    return manifest;
}

std::optional<Manifest> BridgeModel::knownManifest(const std::string& fingerprint) {
    if (auto live = liveManifest(fingerprint)) return live;
    return keptManifest(fingerprint);
}

void BridgeModel::keepManifest(const Manifest& manifest, const std::string& fingerprint) {
    auto cached = compatibility_.keptManifests.find(fingerprint);
    if (cached != compatibility_.keptManifests.end() && cached->second == manifest) return;
    compatibility_.keptManifests.insert_or_assign(fingerprint, manifest);
    auto encoded = AppCompatibility::encode(manifest);
    if (!encoded) return;  // kept in memory only
    std::string text;
    try {
        text = encoded->dump();
    } catch (const Json::exception&) {
        return;
    }
    defaults().setData(keptManifestKey(fingerprint), ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

const std::map<Feature, std::set<std::string>>& BridgeModel::verifiedFlowFeatures() {
    if (!compatibility_.verifiedLoaded) {
        compatibility_.verifiedLoaded = true;
        for (auto feature : AppCompatibility::flowFeatures()) {
            std::set<std::string> devices;
            auto stored = defaults().object(verifiedKey(feature));
            if (stored && stored->is_array() &&
                std::all_of(stored->begin(), stored->end(), [](const Json& v) { return v.is_string(); }))
                for (const auto& v : *stored) devices.insert(v.get<std::string>());
            compatibility_.verifiedFlowFeatures[feature] = std::move(devices);
        }
    }
    return compatibility_.verifiedFlowFeatures;
}

bool BridgeModel::hasCompatibilityEvidence(const std::string& fingerprint) {
    if (knownManifest(fingerprint)) return true;
    for (const auto& [feature, devices] : verifiedFlowFeatures())
        if (devices.contains(fingerprint)) return true;
    return false;
}

bool BridgeModel::flowFeature(Feature feature, const Manifest& manifest) const {
    auto resolution = AppCompatibilityPolicy::resolve(feature, appCompatibility(),
                                                      AppCompatibilityPolicy::Peer::advertised(manifest),
                                                      AppCompatibilityPolicy::Connection::authenticated);
    return resolution.kind == AppCompatibilityPolicy::Resolution::Kind::compatible;
}

bool BridgeModel::flowFeatureSupported(Feature feature, const std::optional<std::string>& peerID) {
    if (!peerID) return false;
    if (auto manifest = knownManifest(*peerID)) return flowFeature(feature, *manifest);
    const auto& verified = verifiedFlowFeatures();
    auto devices = verified.find(feature);
    return devices != verified.end() && devices->second.contains(*peerID);
}

std::int64_t BridgeModel::cameraRevision(const std::optional<std::string>& peerID) {
    if (!peerID) return 1;
    auto manifest = knownManifest(*peerID);
    if (!manifest) return 1;
    return AppCompatibility::cameraRevision(appCompatibility(), *manifest).value_or(1);
}

std::optional<std::string> BridgeModel::usbModelCode(const std::string& usbID, const std::optional<std::string>& model) {
    const std::string key = "usb-model." + usbID;
    if (model) {
        if (defaults().string(key) != model) defaults().set(key, *model);
        return model;
    }
    return defaults().string(key);
}

void BridgeModel::compatibilityConnected(const std::string& fingerprint, const std::string& channelID) {
    compatibility_.peerCompatibility.modify([&](auto& map) { map.erase(fingerprint); });
    compatibility_.peerChannels.erase(fingerprint);
    compatibility_.checks.modify([&](auto& map) { map.erase(fingerprint); });
    compatibility_.exchange.connected(fingerprint, channelID);
    compatibility_.peerChannels[fingerprint] = channelID;
}

void BridgeModel::compatibilityRemoved(const std::string& fingerprint, const std::string& channelID) {
    compatibility_.peerCompatibility.modify([&](auto& map) { map.erase(fingerprint); });
    compatibility_.checkDeadlines.erase(fingerprint);
    compatibility_.checks.modify([&](auto& map) { map.erase(fingerprint); });
    compatibility_.exchange.disconnected(fingerprint, channelID);
    compatibility_.localSnapshots.erase(channelID);
    auto accepted = compatibility_.peerChannels.find(fingerprint);
    if (accepted != compatibility_.peerChannels.end() && accepted->second == channelID)
        compatibility_.peerChannels.erase(accepted);
}

void BridgeModel::receiveCompatibility(const ChannelPtr& channel, const Json& value) {
    const std::string fingerprint = channel->fingerprint();
    const std::string& channelID = channel->id();
    // The dispatcher hands over messages of the device's current channel only; a channel not yet
    // announced to the exchange is its newest one.
    auto announced = compatibility_.peerChannels.find(fingerprint);
    if (announced == compatibility_.peerChannels.end() || announced->second != channelID)
        compatibilityConnected(fingerprint, channelID);
    auto manifest = compatibility_.exchange.receive(value, fingerprint, channelID, main().clock().now());
    if (!manifest) {
        if (compatibility_.exchange.isConflicted(fingerprint, channelID)) {
            compatibility_.checkDeadlines.erase(fingerprint);
            compatibility_.checks.modify([&](auto& map) { map[fingerprint] = Compatibility::Check::reconnectRequired; });
        }
        return;
    }
    compatibility_.peerCompatibility.modify([&](auto& map) { map.insert_or_assign(fingerprint, *manifest); });
    compatibility_.peerChannels[fingerprint] = channelID;
    if (presentation_.notifications) notifications().featuresChanged(fingerprint);
    recordFlowComposition(*manifest, fingerprint);
    compatibility_.checkDeadlines.erase(fingerprint);
    compatibility_.checks.modify([&](auto& map) { map[fingerprint] = Compatibility::Check::checked; });
    auto pinned = compatibility_.localSnapshots.find(channelID);
    if (pinned == compatibility_.localSnapshots.end())
        pinned = compatibility_.localSnapshots.emplace(channelID, appCompatibility()).first;
    if (auto reply = AppCompatibility::encode(pinned->second)) channel->send(*reply);
    // A new manifest may offer the display zoom hint: it is sent again, once.
    deviceState_.sentMacPointsPerInch.erase(fingerprint);
    sendMacDisplay(channel);
}

void BridgeModel::usbCompatibilityConnected(const std::string& fingerprint, const std::string& channelID) {
    compatibility_.usbExchange.connected(fingerprint, channelID);
}

void BridgeModel::usbCompatibilityDisconnected(const std::string& fingerprint, const std::string& channelID) {
    compatibility_.usbExchange.disconnected(fingerprint, channelID);
    compatibility_.usbPeerCompatibility.erase(fingerprint);
    compatibility_.localSnapshots.erase(channelID);
}

void BridgeModel::receiveUSBCompatibility(const ChannelPtr& channel, const Json& value) {
    const std::string fingerprint = channel->fingerprint();
    auto manifest = compatibility_.usbExchange.receive(value, fingerprint, channel->id(), main().clock().now());
    if (!manifest) return;
    compatibility_.usbPeerCompatibility.insert_or_assign(fingerprint, *manifest);
    recordFlowComposition(*manifest, fingerprint);
    auto pinned = compatibility_.localSnapshots.find(channel->id());
    if (pinned == compatibility_.localSnapshots.end())
        pinned = compatibility_.localSnapshots.emplace(channel->id(), appCompatibility()).first;
    if (auto reply = AppCompatibility::encode(pinned->second)) channel->send(*reply);
}

void BridgeModel::recordFlowComposition(const Manifest& manifest, const std::string& fingerprint) {
    keepManifest(manifest, fingerprint);
    verifiedFlowFeatures();
    for (auto feature : AppCompatibility::flowFeatures()) {
        auto devices = compatibility_.verifiedFlowFeatures[feature];
        if (flowFeature(feature, manifest))
            devices.insert(fingerprint);
        else
            devices.erase(fingerprint);
        // A set that would grow past 256 devices is left as it was.
        if (devices == compatibility_.verifiedFlowFeatures[feature] || devices.size() > maximumVerifiedDevices) continue;
        defaults().setObject(verifiedKey(feature), Json(sorted(devices)));
        compatibility_.verifiedFlowFeatures[feature] = std::move(devices);
    }
    rememberCableFlowFeatures(fingerprint, true);
}

void BridgeModel::forgetKeptCompatibility(const std::string& fingerprint) {
    compatibility_.keptManifests.erase(fingerprint);
    defaults().remove(keptManifestKey(fingerprint));
    verifiedFlowFeatures();
    for (auto& [feature, devices] : compatibility_.verifiedFlowFeatures)
        if (devices.erase(fingerprint) > 0) defaults().setObject(verifiedKey(feature), Json(sorted(devices)));
}

std::set<std::string> BridgeModel::cableSupportedFeatures(const std::optional<std::string>& owner) {
    std::set<std::string> features;
    if (!owner) return features;
    std::vector<Feature> considered(AppCompatibility::flowFeatures().begin(), AppCompatibility::flowFeatures().end());
    considered.push_back(Feature::micLane);
    for (auto feature : considered)
        if (flowFeatureSupported(feature, owner)) features.insert(std::string(AppCompatibility::rawValue(feature)));
    if (cameraRevision(owner) >= AppCompatibility::cameraLaneRevision)
        features.insert(std::string(CableFlowFeatures::cameraLane));
    return features;
}

void BridgeModel::rememberCableFlowFeatures(const std::optional<std::string>& owner, bool confirmed) {
    if (identities_.remembered) {
        for (const auto& [usbID, local] : identities_.remembered->usbToLocal()) {
            if (owner && local != *owner) continue;
            bool known = confirmed || knownManifest(local).has_value();
            auto result = CableFlowFeatures::migrated(CableFlowFeatures::remembered(usbID, defaults()),
                                                      cableSupportedFeatures(local), known);
            if (result) CableFlowFeatures::remember(*result, usbID, true, defaults());
        }
    }
    upgradeCableFlows();
}

namespace {

constexpr double checkDeadlineSeconds = 6.0;
constexpr double checkInterval = 1.0;

// The permission a feature's use is tested against, by its name in the permission states.
std::optional<std::string> permissionFeature(Feature feature) {
    switch (feature) {
        case Feature::managedFiles:
        case Feature::fileTransfer: return "files";
        case Feature::mirror: return "mirrorWiFi";
        case Feature::camera: return "camera";
        case Feature::notifications: return "notifications";
        default: return std::nullopt;
    }
}

// "A", "A and B", "A, B, and C".
std::string joinedList(const std::vector<std::string>& items) {
    if (items.size() == 1) return items[0];
    if (items.size() == 2) return items[0] + " and " + items[1];
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? ", and " : ", ";
        text += items[i];
    }
    return text;
}

std::string presentedName(const AppCompatibility::Endpoint& endpoint) {
    if (endpoint.platform == AppCompatibility::Platform::android) return AndroidModelCatalog::displayName(endpoint.deviceName);
    return endpoint.deviceName;
}

}  // namespace

bool BridgeModel::compatibilityFeatureReady(Feature feature, const std::string& peerID) const {
    const DeviceRow* row = nullptr;
    for (const auto& r : status_.devices.get())
        if (r.id == peerID) {
            row = &r;
            break;
        }
    if (!row || !row->available) return false;
    auto allowed = [&](const char* permission) {
        return compatibility_.permissionAllowed && compatibility_.permissionAllowed(peerID, permission);
    };
    switch (feature) {
        case Feature::managedFiles: return row->fileManagerSupported;
        case Feature::fileTransfer: return row->filesSupported;
        case Feature::mirror: return row->connected && row->mode == BridgeMode::mirror;
        case Feature::camera:
            return row->cameraSupported && compatibility_.cameraExtensionAvailable &&
                   compatibility_.cameraExtensionAvailable() && allowed("androidCamera") &&
                   allowed("macCameraExtension");
        case Feature::notifications: {
            if (!presentation_.notifications) return false;
            const auto& devices = notifications().devices.get();
            auto device = devices.find(peerID);
            return device != devices.end() && device->second.supported && device->second.connected &&
                   allowed("androidNotificationAccess") && allowed("macNotifications");
        }
        default: return false;
    }
}

AppCompatibilityPolicy::Resolution BridgeModel::compatibilityResolution(Feature feature,
                                                                        const std::string& peerID) const {
    using Resolution = AppCompatibilityPolicy::Resolution;
    const DeviceRow* row = nullptr;
    for (const auto& r : status_.devices.get())
        if (r.id == peerID) {
            row = &r;
            break;
        }
    if (!row || !row->available || !channels_.current.contains(peerID)) return Resolution::of(Resolution::Kind::reconnect);
    if (feature == Feature::externalDisplay && !ExternalDisplaySafetyPolicy::reopened)
        return Resolution::of(Resolution::Kind::disabled);
    if (permissionFeature(feature) && compatibility_.permissionBlocks && compatibility_.permissionBlocks(feature, peerID))
        return Resolution::of(Resolution::Kind::permissionRequired);
    if (compatibilityFeatureReady(feature, peerID)) return Resolution::compatible(1);
    auto live = compatibility_.peerCompatibility->find(peerID);
    auto peer = live != compatibility_.peerCompatibility->end()
                    ? AppCompatibilityPolicy::Peer::advertised(live->second)
                    : AppCompatibilityPolicy::Peer::unknown({AppCompatibility::Platform::android, row->displayName(), std::nullopt});
    return AppCompatibilityPolicy::resolve(feature, appCompatibility(), peer, AppCompatibilityPolicy::Connection::authenticated);
}

std::optional<std::pair<Feature, AppCompatibilityPolicy::Update>> BridgeModel::compatibilityUpdate(
    const std::string& peerID) const {
    for (auto feature : {Feature::managedFiles, Feature::mirror, Feature::notifications, Feature::camera,
                         Feature::externalDisplay}) {
        auto resolution = compatibilityResolution(feature, peerID);
        if (resolution.kind == AppCompatibilityPolicy::Resolution::Kind::update && resolution.update)
            return std::make_pair(feature, *resolution.update);
    }
    return std::nullopt;
}

std::optional<std::string> BridgeModel::compatibilityWorkingText(const std::string& peerID, Feature excluding) const {
    std::vector<std::string> kept;
    for (auto feature : {Feature::mirror, Feature::managedFiles, Feature::notifications, Feature::camera}) {
        if (feature == excluding || !compatibilityFeatureReady(feature, peerID)) continue;
        if (compatibilityResolution(feature, peerID) != AppCompatibilityPolicy::Resolution::compatible(1)) continue;
        kept.emplace_back(AppCompatibility::title(feature));
    }
    if (kept.empty()) return std::nullopt;
    return joinedList(kept) + (kept.size() == 1 ? " keeps working." : " keep working.");
}

void BridgeModel::showCompatibilityHelp(Feature feature, const std::string& peerID, bool notifyBlockedAction) {
    auto resolution = compatibilityResolution(feature, peerID);
    auto key = CompatibilityNoticeLedger::key(peerID, resolution, notifyBlockedAction);
    if (key && resolution.update && presentation_.notifications) {
        const auto name = presentedName(resolution.update->endpoint);
        auto working = compatibilityWorkingText(peerID, feature);
        const std::string title = "Update Tandril on " + name;
        const std::string body = std::string(AppCompatibility::title(feature)) + " needs a newer Tandril on " + name +
                                 "." + (working ? " " + *working : std::string()) + " Open for update steps.";
        std::weak_ptr<BridgeModel> weak = weak_from_this();
        const auto noticeKey = *key;
        notifications().presentCompatibilityNotice(
            noticeKey, title, body,
            [weak, feature, peerID, noticeKey] {
                auto self = weak.lock();
                if (!self) return false;
                return CompatibilityNoticeLedger::key(peerID, self->compatibilityResolution(feature, peerID), true) ==
                       noticeKey;
            },
            [weak, feature, peerID] {
                if (auto self = weak.lock()) self->showCompatibilityHelp(feature, peerID);
            });
    }
    if (compatibility_.showPanel) compatibility_.showPanel(peerID, feature);
}

void BridgeModel::checkAppCompatibility(const std::string& peerID) {
    auto setCheck = [this, &peerID](Compatibility::Check check) {
        compatibility_.checks.modify([&](auto& map) { map[peerID] = check; });
    };
    auto channel = channels_.current.find(peerID);
    if (channel == channels_.current.end() || channel->second->writeSnapshot().stopped)
        return setCheck(Compatibility::Check::reconnectRequired);
    if (!compatibility_.permissionCapable || !compatibility_.permissionCapable(peerID))
        return setCheck(Compatibility::Check::unknown);
    auto state = compatibility_.checks->find(peerID);
    if (state != compatibility_.checks->end() && state->second == Compatibility::Check::checking) return;
    const double now = main().clock().now();
    auto last = compatibility_.checkTimes.find(peerID);
    if (last != compatibility_.checkTimes.end() && now - last->second < checkInterval) return;
    compatibility_.checkTimes[peerID] = now;
    setCheck(Compatibility::Check::checking);
    const std::string channelID = channel->second->id();
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    compatibility_.checkDeadlines.erase(peerID);
    compatibility_.checkDeadlines.emplace(peerID, main().after(checkDeadlineSeconds, [weak, peerID, channelID] {
        auto self = weak.lock();
        if (!self) return;
        auto current = self->channels_.current.find(peerID);
        if (current == self->channels_.current.end() || current->second->id() != channelID) return;
        auto check = self->compatibility_.checks->find(peerID);
        if (check == self->compatibility_.checks->end() || check->second != Compatibility::Check::checking) return;
        self->compatibility_.checks.modify([&](auto& map) { map[peerID] = Compatibility::Check::unknown; });
        self->compatibility_.checkDeadlines.erase(peerID);  // the running work holds its own copy
    }));
    channel->second->send({{"type", "device-permissions-request"}, {"version", 1}});
}

void BridgeModel::receiveChatCompat(const Json& value) {
    auto records = FlowChatCompatLog::records(value);
    if (!records || records->empty()) return;
    FlowChatCompatLog::append(value);
    // The phone's words are escaped: a control character must not split or forge a log line.
    const auto text = [](const Json& entry, const char* key) {
        const auto found = entry.find(key);
        if (found == entry.end()) return std::string();
        return logEscaped(found->is_string() ? found->get<std::string>() : found->dump());
    };
    for (const auto& entry : *records) {
        const std::string event = text(entry, "event");
        if (event != "cannot-send" && event != "version-changed") continue;
        record("flow-chat", event + " app=" + text(entry, "package") + " version=" + text(entry, "versionCode"));
    }
}

}  // namespace tandril

namespace tandril {

Bytes BridgeModel::macBackKey() {
    Bytes key(32);
    if (crypto::randomBytes(MutableByteView(key.data(), key.size())) != 0)
        throw std::runtime_error("the secure random source failed");
    return key;
}

}  // namespace tandril

namespace tandril {

bool BridgeModel::CableFeatureSet::has(Feature feature) const {
    return features.contains(std::string(AppCompatibility::rawValue(feature)));
}

bool BridgeModel::CableFeatureSet::cameraLane() const {
    return features.contains(std::string(CableFlowFeatures::cameraLane));
}

std::vector<std::string> BridgeModel::cableEvidenceOwners(const std::string& usbID) {
    auto pairing = local_.pairing.get();
    if (!pairing || !compatibility_.usbDevices) return {};
    const auto cables = compatibility_.usbDevices();
    auto cable = std::find_if(cables.begin(), cables.end(),
                              [&](const Compatibility::CableCandidate& c) { return c.id == usbID && c.present; });
    if (cable == cables.end()) return {};
    auto model = usbModelCode(usbID, cable->model);
    std::set<std::string> ownersOfOthers;
    for (const auto& other : cables) {
        if (other.id == usbID || !other.present || !compatibility_.cableOwner) continue;
        if (auto owner = compatibility_.cableOwner(other.id)) ownersOfOthers.insert(*owner);
    }
    const auto allowed = pairing->allowedFingerprints();
    std::vector<CableFlowFeatures::Candidate> candidates;
    for (const auto& peer : pairing->peers.get()) {
        if (!allowed.contains(peer.fingerprint)) continue;
        candidates.push_back({peer.fingerprint, peer.displayName,
                              compatibility_.onUSBHost && compatibility_.onUSBHost(peer.fingerprint),
                              ownersOfOthers.contains(peer.fingerprint)});
    }
    return CableFlowFeatures::evidenceOwners(model, candidates, CableFlowFeatures::ModelCatalog::standard());
}

BridgeModel::CableFeatureSet BridgeModel::cableFeatures(const std::string& usbID) {
    std::optional<std::string> proven;
    if (compatibility_.cableOwner) proven = compatibility_.cableOwner(usbID);
    auto owner = CableFlowFeatures::owner(proven, cableEvidenceOwners(usbID));
    bool known = owner && hasCompatibilityEvidence(*owner);
    auto resolved = CableFlowFeatures::resolve(owner, known, cableSupportedFeatures(owner),
                                               CableFlowFeatures::remembered(usbID, defaults()));
    return {owner, std::move(resolved.features), resolved.source};
}

double BridgeModel::cableSessionAge(const std::string& usbID) const {
    auto at = compatibility_.usbAuthenticatedAt.find(usbID);
    if (at == compatibility_.usbAuthenticatedAt.end()) return std::numeric_limits<double>::infinity();
    return main().clock().now() - at->second;
}

bool BridgeModel::cableUpgradeDue(const std::string& usbID, const std::set<std::string>& running) {
    auto session = sessions_.cable[usbID];
    if (!session || !*session || (*session)->mode() != BridgeMode::flow) return false;
    if (!compatibility_.pointerSide.onMac || !compatibility_.usbAuthenticated.contains(usbID) ||
        compatibility_.cableUpgrades.isUpgrading(usbID))
        return false;
    bool stopping = (*session)->stopRequested() || (*session)->ending() ||
                    (compatibility_.usbStopping && compatibility_.usbStopping(usbID));
    return CableFeatureUpgrade::shouldRestart(true, running, cableFeatures(usbID).features,
                                              compatibility_.cableUpgrades.triedSet(usbID), stopping, true);
}

void BridgeModel::upgradeCableFlows() {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    for (const auto& [usbID, running] : compatibility_.usbSessionFeatures) {
        if (compatibility_.usbUpgradeScheduled.contains(usbID) || !cableUpgradeDue(usbID, running)) continue;
        compatibility_.usbUpgradeScheduled.insert(usbID);
        const std::string cable = usbID;
        compatibility_.upgradeChecks[cable] =
            main().after(CableFeatureUpgrade::recheckDelay(cableSessionAge(cable)), [weak, cable] {
                if (auto self = weak.lock()) self->checkCableUpgrade(cable);
            });
    }
}

void BridgeModel::checkCableUpgrade(const std::string& usbID) {
    compatibility_.usbUpgradeScheduled.erase(usbID);
    auto running = compatibility_.usbSessionFeatures.find(usbID);
    if (running == compatibility_.usbSessionFeatures.end()) return;
    if (!CableFeatureUpgrade::settled(cableSessionAge(usbID))) {
        upgradeCableFlows();
        return;
    }
    if (!cableUpgradeDue(usbID, running->second)) return;
    auto current = cableFeatures(usbID).features;
    compatibility_.cableUpgrades.begin(usbID, current);
    record("flow", "cable features upgraded from=" + std::to_string(running->second.size()) +
                       " to=" + std::to_string(current.size()) + ": restarting Duzu with the full set");
    if (auto session = sessions_.cable[usbID]; session && *session) (*session)->requestStop();
}

void BridgeModel::watchPointerSide() {
    if (compatibility_.pointerWatched || !compatibility_.watchPointer) return;
    compatibility_.pointerWatched = true;
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    compatibility_.watchPointer(
        [weak] {
            if (auto self = weak.lock()) self->compatibility_.pointerSide.claimed();
        },
        [weak] {
            if (auto self = weak.lock()) self->macPointerMoved();
        });
}

void BridgeModel::macPointerMoved() {
    if (compatibility_.pointerSide.macClicked() && !compatibility_.usbSessionFeatures.empty()) upgradeCableFlows();
}

}  // namespace tandril
