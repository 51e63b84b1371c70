#include "app/compatibility-panel/CompatibilityPanelRules.h"

#include "app/compatibility-panel/CompatibilityTexts.h"
#include "app/roster/AndroidModelCatalog.h"

namespace tandril::compatibility_panel {

namespace texts = compatibility_texts;
using Kind = Resolution::Kind;

namespace {

std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

}  // namespace

PanelWords panelWords(const PanelFacts& f) {
    const std::string& t = f.title;
    const std::string& peer = f.peer;
    const bool hasUpdate = f.resolution.kind == Kind::update && f.resolution.update;
    const std::string reconnectExplanation = join({texts::openTandrilOn, peer, texts::reconnectSuffix});
    if (f.check == Check::checking)
        return {join({texts::checkingPrefix, peer, texts::ellipsis}), texts::checkingExplanation};
    if (f.requestedCheck && f.check == Check::unknown)
        return {join({texts::couldntCheck, t, texts::supportSuffix}), join({texts::noReportPrefix, peer, texts::noReportSuffix})};
    if (f.check == Check::reconnectRequired) return {join({texts::reconnectPrefix, peer}), reconnectExplanation};
    if (f.ready) {
        if (f.requestedCheck && f.check == Check::checked) return {join({t, texts::isReady}), join({peer, texts::nowSupports})};
        return {join({t, texts::isReady}), join({peer, texts::supportsInfix, t, texts::period})};
    }
    if (hasUpdate) {
        const std::string explanation = join({t, texts::needsNewer, f.target, texts::period});
        if (f.requestedCheck && f.check == Check::checked) return {join({texts::stillNeeds, t}), explanation};
        return {join({texts::updateTandrilOn, f.target}), explanation};
    }
    switch (f.resolution.kind) {
    case Kind::reconnect: return {join({texts::reconnectPrefix, peer}), reconnectExplanation};
    case Kind::compatible:
        return {join({texts::checkPrefix, t, texts::supportSuffix}), join({texts::compatiblePrefix, t, texts::compatibleSuffix})};
    case Kind::permissionRequired:
        return {join({texts::checkPrefix, t, texts::permissionsSuffix}), join({texts::reviewPrefix, t, texts::reviewSuffix})};
    case Kind::disabled: return {join({t, texts::isPaused}), texts::pausedExplanation};
    case Kind::hardwareUnavailable:
        return {join({texts::checkPrefix, t, texts::supportSuffix}), join({texts::hardwarePrefix, t, texts::period})};
    case Kind::update:  // an update case without its update: nothing to name, so as unknown
    case Kind::checking:
    case Kind::notAdvertised: break;
    }
    return {join({texts::checkPrefix, t, texts::supportSuffix}), texts::cantCheck};
}

bool showsInstallSteps(const PanelFacts& f) {
    if (f.resolution.kind == Kind::update && f.resolution.update) return true;
    if (f.ready) return false;
    return f.resolution.kind != Kind::reconnect && f.resolution.kind != Kind::permissionRequired &&
           f.resolution.kind != Kind::disabled;
}

std::vector<std::string> installSteps(const std::string& target) {
    return {join({texts::installPrefix, target, texts::installSuffix}), join({texts::openTandrilOn, target, texts::period}),
            texts::chooseCheckAgain};
}

std::string deviceName(const AppCompatibility::Endpoint& endpoint) {
    if (endpoint.platform == AppCompatibility::Platform::android) return AndroidModelCatalog::displayName(endpoint.deviceName);
    return endpoint.deviceName;
}

std::string build(const AppCompatibility::Manifest& manifest) {
    std::string out = texts::buildPrefix;
    out += manifest.endpoint.appVersion ? *manifest.endpoint.appVersion : std::string(texts::unknownVersion);
    out += " (";
    out += std::to_string(manifest.build);
    out += ")";
    return out;
}

std::string endpointStatus(AppCompatibilityPolicy::Target side, AppCompatibility::Feature feature,
                           const Resolution& resolution, const std::optional<AppCompatibility::Manifest>& manifest) {
    const std::string_view t = AppCompatibility::title(feature);
    if (resolution.kind == Kind::update && resolution.update && resolution.update->target == side)
        return join({texts::needsUpdateFor, t});
    if (manifest && manifest->features.contains(std::string(AppCompatibility::rawValue(feature))))
        return join({texts::supportsPrefix, t});
    return texts::supportUnknown;
}

}  // namespace tandril::compatibility_panel
