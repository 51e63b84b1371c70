// Peer compatibility: the manifests accepted on the devices' control channels, this computer's own
// manifest and its pinned replies, the kept manifests and the verified Duzu features, readiness and
// the update notice, the device's check, the cable Duzu features and their upgrade.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>

#include <filesystem>

#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/peer-compatibility/PeerPermissions.h"

#include "app/facts/CableFacts.h"
#include "app/compatibility/AppCompatibilityPolicy.h"
#include "app/compatibility/CableFlowFeatures.h"
#include "app/compatibility/CompatibilityNoticeLedger.h"
#include "app/compatibility/FlowChatCompatLog.h"
#include "app/facts/DeviceDirectory.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/link/ChannelDirectory.h"
#include "app/roster/AndroidModelCatalog.h"
#include "app/sessions/ModeSession.h"
#include "control-link/ControlChannel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/log/Log.h"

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

void record(const std::string& category, const std::string& message) { AppDiagnostics::record(category, message); }

}  // namespace

PeerCompatibility::PeerCompatibility(Services services) : services_(std::move(services)) {}

Manifest PeerCompatibility::appCompatibility() const {
    requireMainQueue(services_.main);
    auto host = state_.hostName ? state_.hostName() : systemHostName();
    auto name = AppCompatibility::safeDeviceName(host.value_or(macFallbackName), macFallbackName);
    Json info = state_.bundleInfo ? state_.bundleInfo() : installedBundleInfo();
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

std::optional<Manifest> PeerCompatibility::liveManifest(const std::string& fingerprint) const {
    requireMainQueue(services_.main);
    // A network manifest counts while the channel it came on is the device's current one.
    auto live = state_.peerCompatibility->find(fingerprint);
    if (live != state_.peerCompatibility->end()) {
        auto channel = services_.channels.current(fingerprint);
        auto accepted = state_.peerChannels.find(fingerprint);
        if (channel && accepted != state_.peerChannels.end() && channel->id() == accepted->second)
            return live->second;
    }
    auto cable = state_.usbPeerCompatibility.find(fingerprint);
    if (cable != state_.usbPeerCompatibility.end()) return cable->second;
    return std::nullopt;
}

std::string PeerCompatibility::keptManifestKey(const std::string& fingerprint) { return "peer-manifest." + fingerprint; }

std::optional<Manifest> PeerCompatibility::keptManifest(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    auto cached = state_.keptManifests.find(fingerprint);
    if (cached != state_.keptManifests.end()) return cached->second;
    auto data = services_.defaults.data(keptManifestKey(fingerprint));
    if (!data) return std::nullopt;
    auto object = Json::parse(data->begin(), data->end(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    auto manifest = AppCompatibility::decode(object);
    if (!manifest) return std::nullopt;  // read and refused again on the next lookup
    state_.keptManifests.insert_or_assign(fingerprint, *manifest);
    return manifest;
}

std::optional<Manifest> PeerCompatibility::knownManifest(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    if (auto live = liveManifest(fingerprint)) return live;
    return keptManifest(fingerprint);
}

void PeerCompatibility::keepManifest(const Manifest& manifest, const std::string& fingerprint) {
    requireMainQueue(services_.main);
    auto cached = state_.keptManifests.find(fingerprint);
    if (cached != state_.keptManifests.end() && cached->second == manifest) return;
    state_.keptManifests.insert_or_assign(fingerprint, manifest);
    auto encoded = AppCompatibility::encode(manifest);
    if (!encoded) return;  // kept in memory only
    std::string text;
    try {
        text = encoded->dump();
    } catch (const Json::exception&) {
        return;
    }
    services_.defaults.setData(keptManifestKey(fingerprint), ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

const std::map<Feature, std::set<std::string>>& PeerCompatibility::verifiedFlowFeatures() {
    requireMainQueue(services_.main);
    if (!state_.verifiedLoaded) {
        state_.verifiedLoaded = true;
        for (auto feature : AppCompatibility::flowFeatures()) {
            std::set<std::string> devices;
            auto stored = services_.defaults.object(verifiedKey(feature));
            if (stored && stored->is_array() &&
                std::all_of(stored->begin(), stored->end(), [](const Json& v) { return v.is_string(); }))
                for (const auto& v : *stored) devices.insert(v.get<std::string>());
            state_.verifiedFlowFeatures[feature] = std::move(devices);
        }
    }
    return state_.verifiedFlowFeatures;
}

bool PeerCompatibility::hasCompatibilityEvidence(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    if (knownManifest(fingerprint)) return true;
    for (const auto& [feature, devices] : verifiedFlowFeatures())
        if (devices.contains(fingerprint)) return true;
    return false;
}

bool PeerCompatibility::offers(const std::string& fingerprint, Feature feature) const {
    requireMainQueue(services_.main);
    // Only a manifest the phone sent on this connection counts.
    const auto& peers = state_.peerCompatibility.get();
    const auto found = peers.find(fingerprint);
    return found != peers.end() && flowFeature(feature, found->second);
}

bool PeerCompatibility::flowFeature(Feature feature, const Manifest& manifest) const {
    requireMainQueue(services_.main);
    auto resolution = AppCompatibilityPolicy::resolve(feature, appCompatibility(),
                                                      AppCompatibilityPolicy::Peer::advertised(manifest),
                                                      AppCompatibilityPolicy::Connection::authenticated);
    return resolution.kind == AppCompatibilityPolicy::Resolution::Kind::compatible;
}

bool PeerCompatibility::flowFeatureSupported(Feature feature, const std::optional<std::string>& peerID) {
    requireMainQueue(services_.main);
    if (!peerID) return false;
    if (auto manifest = knownManifest(*peerID)) return flowFeature(feature, *manifest);
    const auto& verified = verifiedFlowFeatures();
    auto devices = verified.find(feature);
    return devices != verified.end() && devices->second.contains(*peerID);
}

std::int64_t PeerCompatibility::cameraRevision(const std::optional<std::string>& peerID) {
    requireMainQueue(services_.main);
    if (!peerID) return 1;
    auto manifest = knownManifest(*peerID);
    if (!manifest) return 1;
    return AppCompatibility::cameraRevision(appCompatibility(), *manifest).value_or(1);
}

std::optional<std::string> PeerCompatibility::usbModelCode(const std::string& usbID, const std::optional<std::string>& model) {
    requireMainQueue(services_.main);
    const std::string key = "usb-model." + usbID;
    if (model) {
        if (services_.defaults.string(key) != model) services_.defaults.set(key, *model);
        return model;
    }
    return services_.defaults.string(key);
}

void PeerCompatibility::compatibilityConnected(const std::string& fingerprint, const std::string& channelID) {
    requireMainQueue(services_.main);
    state_.peerCompatibility.modify([&](auto& map) { map.erase(fingerprint); });
    state_.peerChannels.erase(fingerprint);
    state_.checks.modify([&](auto& map) { map.erase(fingerprint); });
    state_.exchange.connected(fingerprint, channelID);
    state_.peerChannels[fingerprint] = channelID;
}

void PeerCompatibility::compatibilityRemoved(const std::string& fingerprint, const std::string& channelID) {
    requireMainQueue(services_.main);
    state_.peerCompatibility.modify([&](auto& map) { map.erase(fingerprint); });
    state_.checkDeadlines.erase(fingerprint);
    state_.checks.modify([&](auto& map) { map.erase(fingerprint); });
    state_.exchange.disconnected(fingerprint, channelID);
    state_.localSnapshots.erase(channelID);
    auto accepted = state_.peerChannels.find(fingerprint);
    if (accepted != state_.peerChannels.end() && accepted->second == channelID)
        state_.peerChannels.erase(accepted);
}

void PeerCompatibility::receiveCompatibility(const ChannelPtr& channel, const Json& value) {
    requireMainQueue(services_.main);
    const std::string fingerprint = channel->fingerprint();
    const std::string& channelID = channel->id();
    // The dispatcher hands over messages of the device's current channel only; a channel not yet
    // announced to the exchange is its newest one.
    auto announced = state_.peerChannels.find(fingerprint);
    if (announced == state_.peerChannels.end() || announced->second != channelID)
        compatibilityConnected(fingerprint, channelID);
    auto manifest = state_.exchange.receive(value, fingerprint, channelID, services_.main.clock().now());
    if (!manifest) {
        if (state_.exchange.isConflicted(fingerprint, channelID)) {
            state_.checkDeadlines.erase(fingerprint);
            state_.checks.modify([&](auto& map) { map[fingerprint] = Check::reconnectRequired; });
        }
        return;
    }
    state_.peerCompatibility.modify([&](auto& map) { map.insert_or_assign(fingerprint, *manifest); });
    state_.peerChannels[fingerprint] = channelID;
    if (services_.featuresChanged) services_.featuresChanged(fingerprint);
    recordFlowComposition(*manifest, fingerprint);
    state_.checkDeadlines.erase(fingerprint);
    state_.checks.modify([&](auto& map) { map[fingerprint] = Check::checked; });
    auto pinned = state_.localSnapshots.find(channelID);
    if (pinned == state_.localSnapshots.end())
        pinned = state_.localSnapshots.emplace(channelID, appCompatibility()).first;
    if (auto reply = AppCompatibility::encode(pinned->second)) channel->send(*reply);
    // A new manifest may offer the display zoom hint: it is sent again, once.
    if (services_.manifestAccepted) services_.manifestAccepted(channel);
}

void PeerCompatibility::usbCompatibilityConnected(const std::string& fingerprint, const std::string& channelID) {
    requireMainQueue(services_.main);
    state_.usbExchange.connected(fingerprint, channelID);
}

void PeerCompatibility::usbCompatibilityDisconnected(const std::string& fingerprint, const std::string& channelID) {
    requireMainQueue(services_.main);
    state_.usbExchange.disconnected(fingerprint, channelID);
    state_.usbPeerCompatibility.erase(fingerprint);
    state_.localSnapshots.erase(channelID);
}

void PeerCompatibility::receiveUSBCompatibility(const ChannelPtr& channel, const Json& value) {
    requireMainQueue(services_.main);
    const std::string fingerprint = channel->fingerprint();
    auto manifest = state_.usbExchange.receive(value, fingerprint, channel->id(), services_.main.clock().now());
    if (!manifest) return;
    state_.usbPeerCompatibility.insert_or_assign(fingerprint, *manifest);
    recordFlowComposition(*manifest, fingerprint);
    auto pinned = state_.localSnapshots.find(channel->id());
    if (pinned == state_.localSnapshots.end())
        pinned = state_.localSnapshots.emplace(channel->id(), appCompatibility()).first;
    if (auto reply = AppCompatibility::encode(pinned->second)) channel->send(*reply);
}

void PeerCompatibility::recordFlowComposition(const Manifest& manifest, const std::string& fingerprint) {
    requireMainQueue(services_.main);
    keepManifest(manifest, fingerprint);
    verifiedFlowFeatures();
    for (auto feature : AppCompatibility::flowFeatures()) {
        auto devices = state_.verifiedFlowFeatures[feature];
        if (flowFeature(feature, manifest))
            devices.insert(fingerprint);
        else
            devices.erase(fingerprint);
        // A set that would grow past 256 devices is left as it was.
        if (devices == state_.verifiedFlowFeatures[feature] || devices.size() > maximumVerifiedDevices) continue;
        services_.defaults.setObject(verifiedKey(feature), Json(sorted(devices)));
        state_.verifiedFlowFeatures[feature] = std::move(devices);
    }
    rememberCableFlowFeatures(fingerprint, true);
}

void PeerCompatibility::forgetKeptCompatibility(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    state_.keptManifests.erase(fingerprint);
    services_.defaults.remove(keptManifestKey(fingerprint));
    verifiedFlowFeatures();
    for (auto& [feature, devices] : state_.verifiedFlowFeatures)
        if (devices.erase(fingerprint) > 0) services_.defaults.setObject(verifiedKey(feature), Json(sorted(devices)));
}

std::set<std::string> PeerCompatibility::cableSupportedFeatures(const std::optional<std::string>& owner) {
    requireMainQueue(services_.main);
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

void PeerCompatibility::rememberCableFlowFeatures(const std::optional<std::string>& owner, bool confirmed) {
    requireMainQueue(services_.main);
    if (services_.cableIdentities) {
        for (const auto& [usbID, local] : services_.cableIdentities()) {
            if (owner && local != *owner) continue;
            bool known = confirmed || knownManifest(local).has_value();
            auto result = CableFlowFeatures::migrated(CableFlowFeatures::remembered(usbID, services_.defaults),
                                                      cableSupportedFeatures(local), known);
            if (result) CableFlowFeatures::remember(*result, usbID, true, services_.defaults);
        }
    }
    upgradeCableFlows();
}

namespace {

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

bool PeerCompatibility::compatibilityFeatureReady(Feature feature, const std::string& peerID) const {
    requireMainQueue(services_.main);
    const auto row = services_.devices.row(peerID);
    if (!row || !row->available) return false;
    auto allowed = [&](const char* permission) {
        return state_.permissions && state_.permissions->allowed(peerID, permission);
    };
    switch (feature) {
        case Feature::managedFiles: return row->fileManagerSupported;
        case Feature::fileTransfer: return row->filesSupported;
        case Feature::mirror: return row->mirrorRunning;
        case Feature::camera:
            return row->cameraSupported && state_.cameraExtensionAvailable &&
                   state_.cameraExtensionAvailable() && allowed("androidCamera") &&
                   allowed("macCameraExtension");
        case Feature::notifications:
            return services_.notificationsConnected && services_.notificationsConnected(peerID) &&
                   allowed("androidNotificationAccess") && allowed("macNotifications");
        default: return false;
    }
}

AppCompatibilityPolicy::Resolution PeerCompatibility::compatibilityResolution(Feature feature,
                                                                        const std::string& peerID) const {
    requireMainQueue(services_.main);
    using Resolution = AppCompatibilityPolicy::Resolution;
    const auto row = services_.devices.row(peerID);
    if (!row || !row->available || !services_.channels.current(peerID)) return Resolution::of(Resolution::Kind::reconnect);
    if (feature == Feature::externalDisplay && !ExternalDisplaySafetyPolicy::reopened)
        return Resolution::of(Resolution::Kind::disabled);
    if (permissionFeature(feature) && state_.permissions && state_.permissions->blocks(feature, peerID))
        return Resolution::of(Resolution::Kind::permissionRequired);
    if (compatibilityFeatureReady(feature, peerID)) return Resolution::compatible(1);
    auto live = state_.peerCompatibility->find(peerID);
    auto peer = live != state_.peerCompatibility->end()
                    ? AppCompatibilityPolicy::Peer::advertised(live->second)
                    : AppCompatibilityPolicy::Peer::unknown({AppCompatibility::Platform::android, row->name, std::nullopt});
    return AppCompatibilityPolicy::resolve(feature, appCompatibility(), peer, AppCompatibilityPolicy::Connection::authenticated);
}

std::optional<std::pair<Feature, AppCompatibilityPolicy::Update>> PeerCompatibility::compatibilityUpdate(
    const std::string& peerID) const {
    requireMainQueue(services_.main);
    for (auto feature : {Feature::managedFiles, Feature::mirror, Feature::notifications, Feature::camera,
                         Feature::externalDisplay}) {
        auto resolution = compatibilityResolution(feature, peerID);
        if (resolution.kind == AppCompatibilityPolicy::Resolution::Kind::update && resolution.update)
            return std::make_pair(feature, *resolution.update);
    }
    return std::nullopt;
}

std::optional<std::string> PeerCompatibility::compatibilityWorkingText(const std::string& peerID, Feature excluding) const {
    requireMainQueue(services_.main);
    std::vector<std::string> kept;
    for (auto feature : {Feature::mirror, Feature::managedFiles, Feature::notifications, Feature::camera}) {
        if (feature == excluding || !compatibilityFeatureReady(feature, peerID)) continue;
        if (compatibilityResolution(feature, peerID) != AppCompatibilityPolicy::Resolution::compatible(1)) continue;
        kept.emplace_back(AppCompatibility::title(feature));
    }
    if (kept.empty()) return std::nullopt;
    return joinedList(kept) + (kept.size() == 1 ? " keeps working." : " keep working.");
}

void PeerCompatibility::showCompatibilityHelp(Feature feature, const std::string& peerID, bool notifyBlockedAction) {
    requireMainQueue(services_.main);
    auto resolution = compatibilityResolution(feature, peerID);
    auto key = CompatibilityNoticeLedger::key(peerID, resolution, notifyBlockedAction);
    if (key && resolution.update && services_.presentNotice) {
        const auto name = presentedName(resolution.update->endpoint);
        auto working = compatibilityWorkingText(peerID, feature);
        const std::string title = "Update Tandril on " + name;
        const std::string body = std::string(AppCompatibility::title(feature)) + " needs a newer Tandril on " + name +
                                 "." + (working ? " " + *working : std::string()) + " Open for update steps.";
        std::weak_ptr<PeerCompatibility> weak = weak_from_this();
        const auto noticeKey = *key;
        services_.presentNotice(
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
    if (state_.showPanel) state_.showPanel(peerID, feature);
}

void PeerCompatibility::checkAppCompatibility(const std::string& peerID) {
    requireMainQueue(services_.main);
    auto setCheck = [this, &peerID](Check check) {
        state_.checks.modify([&](auto& map) { map[peerID] = check; });
    };
    auto channel = services_.channels.current(peerID);
    if (!channel || channel->writeSnapshot().stopped)
        return setCheck(Check::reconnectRequired);
    if (!state_.permissions || !state_.permissions->capable(peerID))
        return setCheck(Check::unknown);
    auto state = state_.checks->find(peerID);
    if (state != state_.checks->end() && state->second == Check::checking) return;
    const double now = services_.main.clock().now();
    auto last = state_.checkTimes.find(peerID);
    if (last != state_.checkTimes.end() && now - last->second < checkInterval) return;
    state_.checkTimes[peerID] = now;
    setCheck(Check::checking);
    const std::string channelID = channel->id();
    std::weak_ptr<PeerCompatibility> weak = weak_from_this();
    state_.checkDeadlines.erase(peerID);
    state_.checkDeadlines.emplace(peerID, services_.main.after(checkDeadlineSeconds, [weak, peerID, channelID] {
        auto self = weak.lock();
        if (!self) return;
        auto current = self->services_.channels.current(peerID);
        if (!current || current->id() != channelID) return;
        auto check = self->state_.checks->find(peerID);
        if (check == self->state_.checks->end() || check->second != Check::checking) return;
        self->state_.checks.modify([&](auto& map) { map[peerID] = Check::unknown; });
        self->state_.checkDeadlines.erase(peerID);  // the running work holds its own copy
    }));
    channel->send({{"type", "device-permissions-request"}, {"version", 1}});
}

void PeerCompatibility::receiveChatCompat(const Json& value) {
    requireMainQueue(services_.main);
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

bool CableFeatureSet::has(Feature feature) const {
    return features.contains(std::string(AppCompatibility::rawValue(feature)));
}

bool CableFeatureSet::cameraLane() const {
    return features.contains(std::string(CableFlowFeatures::cameraLane));
}

std::vector<std::string> PeerCompatibility::cableEvidenceOwners(const std::string& usbID) {
    requireMainQueue(services_.main);
    const auto peers = services_.pairedPeers ? services_.pairedPeers() : std::nullopt;
    if (!peers || !state_.usbDevices) return {};
    const auto cables = state_.usbDevices();
    auto cable = std::find_if(cables.begin(), cables.end(),
                              [&](const PeerCompatibilityState::CableCandidate& c) { return c.id == usbID && c.present; });
    if (cable == cables.end()) return {};
    auto model = usbModelCode(usbID, cable->model);
    std::set<std::string> ownersOfOthers;
    for (const auto& other : cables) {
        if (other.id == usbID || !other.present) continue;
        if (auto owner = services_.cable.owner(other.id)) ownersOfOthers.insert(*owner);
    }
    std::vector<CableFlowFeatures::Candidate> candidates;
    for (const auto& peer : *peers) {
        candidates.push_back({peer.fingerprint, peer.name,
                              state_.onUSBHost && state_.onUSBHost(peer.fingerprint),
                              ownersOfOthers.contains(peer.fingerprint)});
    }
    return CableFlowFeatures::evidenceOwners(model, candidates, CableFlowFeatures::ModelCatalog::standard());
}

CableFeatureSet PeerCompatibility::cableFeatures(const std::string& usbID) {
    requireMainQueue(services_.main);
    const auto proven = services_.cable.owner(usbID);
    auto owner = CableFlowFeatures::owner(proven, cableEvidenceOwners(usbID));
    bool known = owner && hasCompatibilityEvidence(*owner);
    auto resolved = CableFlowFeatures::resolve(owner, known, cableSupportedFeatures(owner),
                                               CableFlowFeatures::remembered(usbID, services_.defaults));
    return {owner, std::move(resolved.features), resolved.source};
}

std::shared_ptr<ModeSession> PeerCompatibility::cableSession(const std::string& usbID) const {
    const auto session = services_.cable.session(usbID);
    return session ? *session : nullptr;
}

double PeerCompatibility::cableSessionAge(const std::string& usbID) const {
    requireMainQueue(services_.main);
    auto at = state_.usbAuthenticatedAt.find(usbID);
    if (at == state_.usbAuthenticatedAt.end()) return std::numeric_limits<double>::infinity();
    return services_.main.clock().now() - at->second;
}

bool PeerCompatibility::cableUpgradeDue(const std::string& usbID, const std::set<std::string>& running) {
    requireMainQueue(services_.main);
    const auto session = cableSession(usbID);
    if (!session || session->mode() != BridgeMode::flow) return false;
    if (!state_.pointerSide.onMac || !state_.usbAuthenticated.contains(usbID) ||
        state_.cableUpgrades.isUpgrading(usbID))
        return false;
    bool stopping = session->stopRequested() || session->ending() ||
                    services_.cable.status(usbID).stopping;
    return CableFeatureUpgrade::shouldRestart(true, running, cableFeatures(usbID).features,
                                              state_.cableUpgrades.triedSet(usbID), stopping, true);
}

void PeerCompatibility::upgradeCableFlows() {
    requireMainQueue(services_.main);
    std::weak_ptr<PeerCompatibility> weak = weak_from_this();
    for (const auto& [usbID, running] : state_.usbSessionFeatures) {
        if (state_.usbUpgradeScheduled.contains(usbID) || !cableUpgradeDue(usbID, running)) continue;
        state_.usbUpgradeScheduled.insert(usbID);
        const std::string cable = usbID;
        state_.upgradeChecks[cable] =
            services_.main.after(CableFeatureUpgrade::recheckDelay(cableSessionAge(cable)), [weak, cable] {
                if (auto self = weak.lock()) self->checkCableUpgrade(cable);
            });
    }
}

void PeerCompatibility::checkCableUpgrade(const std::string& usbID) {
    requireMainQueue(services_.main);
    state_.usbUpgradeScheduled.erase(usbID);
    auto running = state_.usbSessionFeatures.find(usbID);
    if (running == state_.usbSessionFeatures.end()) return;
    if (!CableFeatureUpgrade::settled(cableSessionAge(usbID))) {
        upgradeCableFlows();
        return;
    }
    if (!cableUpgradeDue(usbID, running->second)) return;
    auto current = cableFeatures(usbID).features;
    state_.cableUpgrades.begin(usbID, current);
    record("flow", "cable features upgraded from=" + std::to_string(running->second.size()) +
                       " to=" + std::to_string(current.size()) + ": restarting Duzu with the full set");
    if (const auto session = cableSession(usbID)) session->requestStop();
}

void PeerCompatibility::watchPointerSide() {
    requireMainQueue(services_.main);
    if (state_.pointerWatched || !state_.watchPointer) return;
    state_.pointerWatched = true;
    std::weak_ptr<PeerCompatibility> weak = weak_from_this();
    state_.watchPointer(
        [weak] {
            if (auto self = weak.lock()) self->state_.pointerSide.claimed();
        },
        [weak] {
            if (auto self = weak.lock()) self->macPointerMoved();
        });
}

void PeerCompatibility::macPointerMoved() {
    requireMainQueue(services_.main);
    if (state_.pointerSide.macClicked() && !state_.usbSessionFeatures.empty()) upgradeCableFlows();
}

}  // namespace tandril
