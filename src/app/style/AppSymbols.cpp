#include "app/style/AppSymbols.h"

#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tandril {

using lumo::LumoSymbolName;

const std::unordered_map<std::string, LumoSymbolName>& lumoSymbolForSFName() {
    static const std::unordered_map<std::string, LumoSymbolName> table{
        {"folder", LumoSymbolName::objectFolder},
        {"folder.badge.plus", LumoSymbolName::actionAdd},
        {"bell", LumoSymbolName::objectBell},
        {"bell.badge", LumoSymbolName::objectBell},
        {"bell.slash", LumoSymbolName::objectBellSlash},
        {"gearshape", LumoSymbolName::navGear},
        {"plus", LumoSymbolName::actionAdd},
        {"ellipsis", LumoSymbolName::navMore},
        {"chevron.left", LumoSymbolName::navBack},
        {"chevron.right", LumoSymbolName::navChevronRight},
        {"info.circle", LumoSymbolName::statusInfoCircle},
        {"exclamationmark.circle", LumoSymbolName::statusErrorCircle},
        {"exclamationmark.circle.fill", LumoSymbolName::statusErrorCircle},
        {"exclamationmark.triangle", LumoSymbolName::statusWarning},
        {"exclamationmark.triangle.fill", LumoSymbolName::statusWarning},
        {"checkmark", LumoSymbolName::statusCheck},
        {"checkmark.circle", LumoSymbolName::statusCheckCircle},
        {"checkmark.circle.fill", LumoSymbolName::statusCheckCircle},
        {"checkmark.shield", LumoSymbolName::objectShieldCheck},
        {"qrcode", LumoSymbolName::objectQrScan},
        {"qrcode.viewfinder", LumoSymbolName::objectQrScan},
        {"lock.shield", LumoSymbolName::objectLock},
        {"arrow.up.doc", LumoSymbolName::actionUpload},
        {"arrow.down.doc", LumoSymbolName::actionDownload},
        {"arrow.clockwise", LumoSymbolName::actionSync},
        {"wifi", LumoSymbolName::statusWifi},
        {"wifi.slash", LumoSymbolName::statusWifiSlash},
        {"network", LumoSymbolName::statusWifi},
        {"doc", LumoSymbolName::objectDocument},
        {"stop.fill", LumoSymbolName::audioStop},
        {"mic", LumoSymbolName::audioMic},
        {"mic.fill", LumoSymbolName::audioMicFill},
        {"magnifyingglass", LumoSymbolName::navSearch},
        {"trash", LumoSymbolName::actionTrash},
        {"smartphone", LumoSymbolName::objectPhone},
        {"iphone", LumoSymbolName::objectPhone},
        {"desktopcomputer", LumoSymbolName::objectDesktop},
        {"display", LumoSymbolName::objectDisplay},
        {"rectangle.dashed.badge.record", LumoSymbolName::objectDisplay},
        {"cable.connector", LumoSymbolName::objectUsb},
        {"rectangle.on.rectangle", LumoSymbolName::actionMirror},
        {"keyboard", LumoSymbolName::objectKeyboard},
        {"cursorarrow.click", LumoSymbolName::objectPointer},
        {"speaker.wave.2", LumoSymbolName::audioSpeaker},
        {"web.camera", LumoSymbolName::objectCamera},
        {"camera", LumoSymbolName::objectCamera},
        {"video", LumoSymbolName::objectCamera},
        {"accessibility", LumoSymbolName::personAccessibility},
        {"message", LumoSymbolName::objectMessage},
        {"person.crop.circle", LumoSymbolName::personUser},
    };
    return table;
}

LumoSymbolName lumoSymbol(std::string_view name) {
    const auto& table = lumoSymbolForSFName();
    const auto found = table.find(std::string(name));
    return found == table.end() ? LumoSymbolName::statusInfoCircle : found->second;
}

double AppIcon::defaultSize() { return lumo::LumoType::body().size; }
double AppIcon::defaultWeight() { return lumo::LumoNumber::symbolWeightMedium; }

AppIcon::AppIcon(std::string_view name, double size, double weight, QWidget* parent)
    : LumoSymbolView(lumoSymbol(name), size, weight, parent), symbolName_(name) {}

AppLabel::AppLabel(const QString& title, std::string_view icon, double size, QWidget* parent)
    : QWidget(parent), icon_(new AppIcon(icon, size)), title_(new QLabel) {
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 1, Qt::AlignVCenter);
}

}  // namespace tandril
