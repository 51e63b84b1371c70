#include "app/reports/ReportPolicy.h"

#include <fcntl.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QString>

#include "platform/common/Identifiers.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

const std::set<std::string>& ReportPolicy::unexplained() {
    static const std::set<std::string> causes = {
        "peer-ended",      "unknown",           "android-app-stopped", "mac-quit",          "wifi-lost",
        "link-not-answering", "android-not-answering", "media-connect-failed", "auth-failed", "mac-helper-failed",
        "mac-helper-hung", "mac-helper-crashed", "capture-failed",     "decoder-failed",    "display-failed",
        "cable-failed",    "mac-no-answer",     "killed-by-system",    "unreachable"};
    return causes;
}

std::optional<ReportTrigger> ReportPolicy::sessionEnd(const std::string& category, const std::string& event) {
    if (category != "session" || event.rfind("exit ", 0) != 0) return std::nullopt;
    static const QRegularExpression shape(QStringLiteral("^exit (.+?) route=([a-z]+) outcome=([a-z-]+)"));
    if (!shape.isValid()) return std::nullopt;
    const auto match = shape.match(QString::fromStdString(event));
    if (!match.hasMatch()) return std::nullopt;
    const std::string outcome = match.captured(3).toStdString();
    if (!unexplained().count(outcome)) return std::nullopt;
    static const std::map<std::string, std::string> modes = {
        {"Mirror", "mirror"}, {"Duzu", "flow"}, {"External Display", "external-display"}, {"Remote Mac", "remote-mac"}};
    ReportTrigger trigger{outcome, std::nullopt, match.captured(2).toStdString()};
    if (auto it = modes.find(match.captured(1).toStdString()); it != modes.end()) trigger.mode = it->second;
    return trigger;
}

bool ReportPolicy::mayAutoSend(Date now, const std::vector<Date>& sent) {
    std::size_t recent = 0;
    bool tooSoon = false;
    for (Date date : sent) {
        if (date > now || !(now - date < day)) continue;
        ++recent;
        if (now - date < minGap) tooSoon = true;
    }
    return recent < perDay && !tooSoon;
}

std::vector<Date> ReportPolicy::remember(Date now, const std::vector<Date>& sent) {
    std::vector<Date> kept;
    for (Date date : sent)
        if (now - date < day) kept.push_back(date);
    kept.push_back(now);
    if (kept.size() > 12) kept.erase(kept.begin(), kept.end() - 12);
    return kept;
}

std::optional<std::string> BuildIdentity::id(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    crypto::Sha256 hash;
    std::vector<std::uint8_t> chunk(1024 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n <= 0) break;  // a failed read ends the input as the end of the file does
        hash.update(ByteView(chunk.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return toHex(hash.finish()).substr(0, 12);
}

const std::vector<std::pair<std::string, std::string>>& BuildIdentity::helperTable() {
    static const std::vector<std::pair<std::string, std::string>> table = [] {
        const std::string app = identifiers::appIdentifier();
        return std::vector<std::pair<std::string, std::string>>{
            {"mirror", "Contents/Helpers/CorvaneMirror.app/Contents/MacOS/CorvaneMirror"},
            {"cable-agent", "Contents/Helpers/cable_agent"},
            {"glide-agent", "Contents/Helpers/glide-agent"},
            {"extend", "Contents/Helpers/Halcyra Extend Probe.app/Contents/MacOS/halcyra-extend-probe"},
            {"camera", "Contents/Library/SystemExtensions/" + app + ".camera.extension.systemextension/Contents/MacOS/" +
                           app + ".camera.extension"},
        };
    }();
    return table;
}

std::map<std::string, std::string> BuildIdentity::helpers(const std::filesystem::path& bundle) {
    std::map<std::string, std::string> found;
    for (const auto& [helper, path] : helperTable())
        if (auto identity = id(bundle / path)) found[helper] = *identity;
    return found;
}

}  // namespace tandril
