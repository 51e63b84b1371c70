#include "app/updates/UpdatePolicy.h"

#include "app/updates/UpdaterFramework.h"

#include <QRegularExpression>
#include <QString>
#include <QTextBoundaryFinder>

#include <vector>

namespace tandril {
namespace {

const std::string apostrophe = "\u2019";

QString q(const std::string& text) { return QString::fromStdString(text); }

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}
bool isBlank(QChar c) { return c.unicode() == u'\t' || c.category() == QChar::Separator_Space; }

// User-perceived characters of `text`, as offsets of their starts (and the end).
std::vector<qsizetype> graphemeBounds(const QString& text) {
    std::vector<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) bounds.push_back(at);
    if (bounds.back() != text.size()) bounds.push_back(text.size());
    return bounds;
}

}  // namespace

std::string UpdatePolicy::PendingInstall::json() const {
    return nlohmann::json{{"fromVersion", fromVersion}, {"fromBuild", fromBuild}, {"toVersion", toVersion},
                          {"toBuild", toBuild},         {"notes", notes}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<UpdatePolicy::PendingInstall> UpdatePolicy::PendingInstall::fromJson(const std::string& text) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    PendingInstall record;
    for (auto [key, field] : {std::pair{"fromVersion", &record.fromVersion}, std::pair{"fromBuild", &record.fromBuild},
                              std::pair{"toVersion", &record.toVersion}, std::pair{"toBuild", &record.toBuild},
                              std::pair{"notes", &record.notes}}) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return record;
}

UpdatePolicy::Install UpdatePolicy::install(const std::optional<std::string>& blocker) {
    if (blocker) return Wait{*blocker};
    return Now{};
}

bool UpdatePolicy::shouldNotifyReady(std::optional<Date> waitingSince, Date now, const std::optional<std::string>& blocker,
                                     bool alreadyNotified) {
    return waitingSince && blocker && !alreadyNotified && now - *waitingSince >= readyNotificationDelay;
}

std::optional<UpdatePolicy::PendingInstall> UpdatePolicy::installed(const std::optional<PendingInstall>& record,
                                                                    const std::string& currentBuild) {
    if (record && record->toBuild == currentBuild && record->fromBuild != currentBuild) return record;
    return std::nullopt;
}

bool UpdatePolicy::installFailed(const std::optional<PendingInstall>& record, const std::string& currentBuild) {
    return record && record->fromBuild == currentBuild && record->toBuild != currentBuild;
}

std::string UpdatePolicy::message(const std::string& domain, long long code) {
    const std::string check = "Couldn" + apostrophe + "t check for updates";
    if (domain == urlErrorDomain) return check;
    if (domain == UpdaterErrors::domain && code == UpdaterErrors::notConfigured) return unavailable;
    if (code == 1000 || code == 1002 || code == 1004) return check;
    if (code == 2000 || code == 2001) return "Couldn" + apostrophe + "t download the update";
    if (code >= 3000 && code <= 3002) return "Couldn" + apostrophe + "t verify the update";
    if (code >= 4000 && code <= 4999) return "Couldn" + apostrophe + "t install the update";
    return check;
}

std::string UpdatePolicy::plainNotes(const std::optional<std::string>& notes, const std::optional<std::string>& format) {
    if (!notes || notes->empty()) return {};
    QString text = q(*notes);
    const bool html = !format || *format == "html" || notes->find("</") != std::string::npos ||
                      notes->find("<br") != std::string::npos;
    if (html) {
        static const QRegularExpression breaks(QStringLiteral(R"(<br\s*/?>|</p>|</li>|</h[1-6]>|</?[uo]l[^>]*>|</div>)"),
                                               QRegularExpression::UseUnicodePropertiesOption);
        static const QRegularExpression items(QStringLiteral("<li[^>]*>"));
        static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
        text.replace(breaks, QStringLiteral("\n"));
        text.replace(items, QString::fromUtf8("\u2022 "));
        text.replace(tags, QString());
        text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
        text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
        text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    }
    QStringList lines;
    QString current;
    auto flush = [&] {
        qsizetype start = 0, end = current.size();
        while (start < end && isBlank(current[start])) ++start;
        while (end > start && isBlank(current[end - 1])) --end;
        if (end > start) lines << current.mid(start, end - start);
        current.clear();
    };
    for (QChar c : text) {
        if (isLineBreak(c)) flush();
        else current += c;
    }
    flush();
    return lines.join(QChar(u'\n')).trimmed().toStdString();
}

std::string UpdatePolicy::headline(const std::string& notes) {
    const QString all = q(notes);
    QString line;
    for (const QString& piece : all.split(QChar(u'\n'), Qt::SkipEmptyParts)) {
        line = piece;
        break;
    }
    if (line.isEmpty()) return {};
    if (line.startsWith(QString::fromUtf8("\u2022 "))) line = line.mid(2);
    const auto bounds = graphemeBounds(line);
    if (bounds.size() - 1 > 120) line = line.left(bounds[117]) + QString::fromUtf8("\u2026");
    return line.toStdString();
}

UpdatePolicy::Notice UpdatePolicy::installedNotification(const std::string& version, const std::string& notes) {
    Notice notice{"Update Installed", "Version " + version + " is installed."};
    const std::string line = headline(notes);
    if (!line.empty()) {
        notice.body += " " + line;
        const QString tail = q(line).right(1);
        if (!QString::fromUtf8(".!?\u2026").contains(tail)) notice.body += ".";
    }
    return notice;
}

UpdatePolicy::Notice UpdatePolicy::readyNotification(const std::string& version, const std::string& waitingFor) {
    return {"Update Ready", "Version " + version + " installs when " + waitingFor + " ends. Restart Now ends " +
                                waitingFor + "."};
}

}  // namespace tandril
