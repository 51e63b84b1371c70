#include "app/reports/ReportPayload.h"

#include <QString>

#include <algorithm>
#include <cctype>

#include "app/reports/ReportText.h"

namespace tandril {
namespace {

std::string hexOnly(const std::string& text) {
    std::string out;
    for (char c : text) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f')) out += lower;
        if (out.size() == 64) break;
    }
    return out;
}

bool helperKey(const std::string& key) {
    return !key.empty() && key.size() <= 32 &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

}  // namespace

std::string rawValue(ReportKind kind) {
    switch (kind) {
    case ReportKind::crash: return "crash";
    case ReportKind::sessionEnd: return "session-end";
    case ReportKind::feedback: return "feedback";
    }
    return "feedback";
}

std::optional<ReportKind> reportKindFromRaw(const std::string& raw) {
    if (raw == "crash") return ReportKind::crash;
    if (raw == "session-end") return ReportKind::sessionEnd;
    if (raw == "feedback") return ReportKind::feedback;
    return std::nullopt;
}

nlohmann::json ReportPayload::build(const MacReportFacts& f) {
    nlohmann::json app{{"version", ReportText::word(f.version, 32)},
                       {"build", std::max<std::int64_t>(f.build, 0)},
                       {"id", hexOnly(f.buildID)},
                       {"channel", f.channel}};
    nlohmann::json helpers = nlohmann::json::object();
    for (const auto& [key, value] : f.helpers)
        if (helperKey(key)) helpers[key] = hexOnly(value);
    if (!helpers.empty()) app["helpers"] = helpers;

    const std::string os = f.osVersion.empty() ? f.osName : f.osName + " " + f.osVersion;
    nlohmann::json device{{"model", ReportText::word(f.model, 64)},
                          {"os", ReportText::word(os, 48)},
                          {"arch", ReportText::word(f.arch, 16)}};

    auto crashes = MacCrashReports::newest(f.crashes);
    nlohmann::json crashList = nlohmann::json::array();
    for (const auto& record : crashes) crashList.push_back(record.json());

    nlohmann::json object{{"schema", schema},
                          {"install", f.install},
                          {"platform", "mac"},
                          {"kind", rawValue(f.kind)},
                          {"sent_at", ReportText::iso(f.sentAt)},
                          {"app", app},
                          {"device", device},
                          {"crashes", crashList},
                          {"log", ReportText::log(f.log, f.names, logLines)}};
    if (f.trigger) {
        nlohmann::json trigger{{"cause", f.trigger->cause}};
        if (f.trigger->mode) trigger["mode"] = *f.trigger->mode;
        if (f.trigger->route) trigger["route"] = *f.trigger->route;
        object["trigger"] = trigger;
    }
    if (f.note) {
        const std::string trimmed = QString::fromStdString(*f.note).trimmed().toStdString();
        if (!trimmed.empty()) object["note"] = ReportText::prefix(trimmed, noteChars);
    }
    return object;
}

std::string ReportPayload::body(const MacReportFacts& facts) {
    MacReportFacts copy = facts;
    if (copy.log.size() > logLines) copy.log.erase(copy.log.begin(), copy.log.end() - static_cast<long>(logLines));
    for (;;) {
        std::string encoded;
        try {
            // nlohmann's objects keep their keys sorted, so the body is sorted and compact.
            encoded = build(copy).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } catch (...) {
            return "{}";
        }
        if (encoded.size() <= bodyBytes || copy.log.empty()) return encoded;
        const std::size_t drop = std::max<std::size_t>(1, copy.log.size() / 2);
        copy.log.erase(copy.log.begin(), copy.log.begin() + static_cast<long>(drop));
    }
}

}  // namespace tandril
