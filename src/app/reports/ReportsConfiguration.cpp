#include "app/reports/ReportsConfiguration.h"
#include "platform/common/JsonFields.h"

#include <QString>
#include <QUrl>

namespace tandril {
ReportsConfiguration ReportsConfiguration::from(const nlohmann::json& info) {
    ReportsConfiguration configuration;
    if (auto url = jsonText(info, "TandrilReportsURL"); url && !url->empty()) {
        if (QUrl(QString::fromStdString(*url), QUrl::StrictMode).isValid()) configuration.endpoint = *url;
    }
    const auto channel = jsonText(info, "TandrilReportsChannel").value_or("direct");
    configuration.channel = channel == "qa" || channel == "debug" || channel == "direct" ? channel : "direct";
    configuration.key = jsonText(info, "TandrilReportsKey").value_or("");
    return configuration;
}

bool ReportsConfiguration::available() const {
    // The scheme as written: "HTTPS://" is not taken for "https://".
    return endpoint && endpoint->rfind("https:", 0) == 0 && !key.empty();
}

std::optional<std::string> ReportsConfiguration::reportUrl() const {
    if (!endpoint) return std::nullopt;
    std::string base = *endpoint;
    std::string tail;
    if (const auto cut = base.find_first_of("?#"); cut != std::string::npos) {
        tail = base.substr(cut);
        base.resize(cut);
    }
    if (base.empty() || base.back() != '/') base += '/';
    return base + "v1/report" + tail;
}

}  // namespace tandril
