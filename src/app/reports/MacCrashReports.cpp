#include "app/reports/MacCrashReports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cmath>
#include <ctime>

#include "app/reports/ReportText.h"
#include "platform/common/AtomicFile.h"
#include "platform/common/Identifiers.h"
#include "platform/dispatch/Clock.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildProcess.h"
#include "platform/common/JsonFields.h"

namespace tandril {
namespace {

const nlohmann::json* text(const nlohmann::json& o, const char* k) { return jsonMember(o, k, nlohmann::json::value_t::string); }
const nlohmann::json* integer(const nlohmann::json& o, const char* k) {
    return jsonMember(o, k, nlohmann::json::value_t::number_integer);
}
const nlohmann::json* object(const nlohmann::json& o, const char* k) { return jsonMember(o, k, nlohmann::json::value_t::object); }
const nlohmann::json* array(const nlohmann::json& o, const char* k) { return jsonMember(o, k, nlohmann::json::value_t::array); }

long long integerOf(const nlohmann::json* value, long long fallback) {
    if (!value) return fallback;
    return value->is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(value->get<std::uint64_t>(), INT64_MAX))
                                       : value->get<long long>();
}

std::string repaired(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

std::optional<long long> decimal(const std::string& text) {
    const std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size() || !std::all_of(text.begin() + static_cast<long>(start), text.end(),
                                             [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        if (used != text.size()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::string frameLine(const nlohmann::json& frame, const nlohmann::json* images) {
    const long long index = integerOf(integer(frame, "imageIndex"), -1);
    std::string image = "?";
    if (images && index >= 0 && static_cast<std::size_t>(index) < images->size()) {
        const auto& entry = (*images)[static_cast<std::size_t>(index)];
        if (auto name = text(entry, "name")) image = name->get<std::string>();
    }
    image = ReportText::symbol(image, 64);
    std::string line;
    if (auto symbol = text(frame, "symbol"))
        line = image + " " + ReportText::symbol(symbol->get<std::string>(), 200) + " + " +
               std::to_string(integerOf(integer(frame, "symbolLocation"), 0));
    else
        line = image + " +" + std::to_string(integerOf(integer(frame, "imageOffset"), 0));
    return ReportText::line(line);
}

// The whole of a regular file under the size limit; nothing for anything else (folders, pipes,
// links, unreadable or oversized files).
std::optional<std::string> readReport(const std::filesystem::path& path) {
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(status.st_size) >= MacCrashReports::maxFileBytes) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() >= MacCrashReports::maxFileBytes) return std::nullopt;
    }
    return bytes;
}

const char* signalName(long long number) {
    switch (number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    case SIGQUIT: return "SIGQUIT";
    case SIGKILL: return "SIGKILL";
    default: return nullptr;
    }
}

}  // namespace

nlohmann::json MacCrashRecord::json() const {
    nlohmann::json value{{"at", ReportText::iso(at)}, {"process", process}, {"exception", exception},
                         {"stack", stack},           {"source", "crash-report"}};
    if (thread) value["thread"] = *thread;
    if (detail) value["detail"] = *detail;
    if (build) value["build"] = *build;
    return value;
}

const std::vector<std::string>& MacCrashReports::processNames() {
    static const std::vector<std::string> names = {
        "Tandril", "CorvaneMirror", "cable_agent", "glide-agent", "halcyra-extend-probe", "display-keeper",
        identifiers::appIdentifier() + ".camera.extension"};
    return names;
}

std::vector<std::filesystem::path> MacCrashReports::defaultDirectories() {
    return {paths::logs() / "DiagnosticReports"};
}

bool MacCrashReports::isTandril(const std::string& path, const std::optional<std::string>& bundleID) {
    const std::string app = identifiers::appIdentifier();
    return path.find("/Tandril.app/") != std::string::npos || (bundleID && bundleID->rfind(app + ".camera", 0) == 0) ||
           path.find(app + ".camera.extension.systemextension/") != std::string::npos;
}

std::optional<Date> MacCrashReports::date(const std::string& value) {
    static const QRegularExpression shapes[] = {
        QRegularExpression(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{4}) ([+-])(\d{2})(\d{2})$)")),
        QRegularExpression(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{2}) ([+-])(\d{2})(\d{2})$)")),
        QRegularExpression(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})() ([+-])(\d{2})(\d{2})$)")),
    };
    const QString input = QString::fromStdString(value);
    for (const auto& shape : shapes) {
        const auto m = shape.match(input);
        if (!m.hasMatch() || m.capturedEnd(0) != input.size()) continue;
        auto n = [&](int i) { return m.captured(i).toInt(); };
        std::tm parts{};
        parts.tm_year = n(1) - 1900;
        parts.tm_mon = n(2) - 1;
        parts.tm_mday = n(3);
        parts.tm_hour = n(4);
        parts.tm_min = n(5);
        parts.tm_sec = n(6);
        if (parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 || parts.tm_min > 59 ||
            parts.tm_sec > 60)
            continue;
        double seconds = static_cast<double>(timegm(&parts));
        const std::string fraction = m.captured(7).toStdString();
        if (!fraction.empty()) seconds += std::stod(fraction) / std::pow(10.0, static_cast<double>(fraction.size()));
        const int offset = (n(9) * 60 + n(10)) * 60;
        seconds -= m.captured(8) == QStringLiteral("-") ? -offset : offset;
        return seconds;
    }
    return std::nullopt;
}

std::optional<MacCrashRecord> MacCrashReports::parse(const std::string& whole) {
    const auto split = whole.find('\n');
    if (split == std::string::npos) return std::nullopt;
    const auto header = nlohmann::json::parse(whole.substr(0, split), nullptr, false);
    const auto body = nlohmann::json::parse(whole.substr(split + 1), nullptr, false);
    if (!header.is_object() || !body.is_object()) return std::nullopt;
    const auto* exception = object(body, "exception");
    if (!exception) return std::nullopt;
    const nlohmann::json* name = text(body, "procName");
    if (!name) name = text(header, "app_name");
    if (!name) name = text(header, "name");
    if (!name) return std::nullopt;
    const auto& names = processNames();
    if (std::find(names.begin(), names.end(), name->get<std::string>()) == names.end()) return std::nullopt;
    std::optional<std::string> bundle;
    if (auto info = object(body, "bundleInfo"); info && text(*info, "CFBundleIdentifier"))
        bundle = text(*info, "CFBundleIdentifier")->get<std::string>();
    else if (auto id = text(header, "bundleID"))
        bundle = id->get<std::string>();
    const std::string path = text(body, "procPath") ? text(body, "procPath")->get<std::string>() : "";
    if (!isTandril(path, bundle)) return std::nullopt;

    MacCrashRecord record;
    const nlohmann::json* crashed = nullptr;
    if (auto threads = array(body, "threads")) {
        long long index = 0;
        if (auto faulting = integer(body, "faultingThread")) {
            index = integerOf(faulting, -1);
        } else {
            for (std::size_t i = 0; i < threads->size(); ++i)
                if (auto triggered = jsonMember((*threads)[i], "triggered", nlohmann::json::value_t::boolean);
                    triggered && triggered->get<bool>()) {
                    index = static_cast<long long>(i);
                    break;
                }
        }
        if (index >= 0 && static_cast<std::size_t>(index) < threads->size()) crashed = &(*threads)[static_cast<std::size_t>(index)];
    }
    if (crashed) {
        const auto* images = array(body, "usedImages");
        if (auto list = array(*crashed, "frames"))
            for (std::size_t i = 0; i < list->size() && record.stack.size() < frames; ++i)
                record.stack.push_back(frameLine((*list)[i], images));
        if (auto queue = text(*crashed, "queue")) record.thread = ReportText::symbol(queue->get<std::string>(), 64);
        else if (auto threadName = text(*crashed, "name")) record.thread = ReportText::symbol(threadName->get<std::string>(), 64);
    }
    std::string kind = text(*exception, "type") ? text(*exception, "type")->get<std::string>() : "UNKNOWN";
    if (auto signal = text(*exception, "signal")) kind += " (" + signal->get<std::string>() + ")";
    record.exception = ReportText::symbol(kind, 200);
    if (auto asi = object(body, "asi")) {
        std::string joined;
        bool any = false;
        for (const auto& [key, value] : asi->items()) {
            if (!value.is_array() || !std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); }))
                continue;
            std::string part;
            for (std::size_t i = 0; i < value.size(); ++i) part += (i ? "\n" : "") + value[i].get<std::string>();
            joined += (any ? "\n" : "") + part;
            any = true;
        }
        record.detail = ReportText::crashDetail(joined);
    }
    std::optional<Date> at;
    if (auto capture = text(body, "captureTime")) at = date(capture->get<std::string>());
    if (!at)
        if (auto stamp = text(header, "timestamp")) at = date(stamp->get<std::string>());
    record.at = at.value_or(0);
    record.process = ReportText::word(name->get<std::string>(), 64);
    if (auto build = text(header, "build_version")) record.build = decimal(build->get<std::string>());
    return record;
}

std::vector<MacCrashRecord> MacCrashReports::newest(std::vector<MacCrashRecord> records) {
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
    if (records.size() > max) records.resize(max);
    return records;
}

std::vector<MacCrashRecord> MacCrashReports::collect(const std::vector<std::filesystem::path>& directories, Date since) {
    std::vector<MacCrashRecord> records;
    const auto& names = processNames();
    for (const auto& folder : directories) {
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error), end;
        if (error) continue;
        for (; it != end; it.increment(error)) {
            if (error) break;
            const auto& path = it->path();
            const std::string file = path.filename().string();
            if (path.extension() != ".ips") continue;
            if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return file.rfind(n, 0) == 0; }))
                continue;
            struct stat status {};
            Date modified = -1e18;  // unreadable: the distant past
            if (::lstat(path.c_str(), &status) == 0)
                modified = static_cast<Date>(status.st_mtim.tv_sec) + static_cast<Date>(status.st_mtim.tv_nsec) / 1e9;
            if (!(modified > since)) continue;
            const auto bytes = readReport(path);
            if (!bytes) continue;
            auto record = parse(repaired(*bytes));
            if (!record || !(record->at > since)) continue;
            records.push_back(std::move(*record));
        }
    }
    return newest(std::move(records));
}

std::vector<MacCrashRecord> MacCrashReports::parseCoredumpList(const std::string& json, Date since) {
    std::vector<MacCrashRecord> records;
    const auto list = nlohmann::json::parse(json, nullptr, false);
    if (!list.is_array()) return records;
    const auto& names = processNames();
    for (const auto& entry : list) {
        const auto* exe = text(entry, "exe");
        const auto* time = jsonMember(entry, "time", nlohmann::json::value_t::number_unsigned);
        if (!exe || !time) continue;
        const std::string path = exe->get<std::string>();
        const std::string process = std::filesystem::path(path).filename().string();
        if (std::find(names.begin(), names.end(), process) == names.end() || !isTandril(path, std::nullopt)) continue;
        MacCrashRecord record;
        record.at = static_cast<Date>(time->get<std::uint64_t>()) / 1e6;
        if (!(record.at > since)) continue;
        record.process = ReportText::word(process, 64);
        const long long number = integerOf(jsonMember(entry, "sig", nlohmann::json::value_t::number_unsigned), 0);
        const char* name = signalName(number);
        record.exception = ReportText::symbol(name ? std::string("SIGNAL (") + name + ")" : "UNKNOWN", 200);
        records.push_back(std::move(record));
    }
    return newest(std::move(records));
}

std::vector<MacCrashRecord> MacCrashReports::coredumps(Date since) {
    std::string tool;
    for (const char* candidate : {"/usr/bin/coredumpctl", "/bin/coredumpctl"})
        if (::access(candidate, X_OK) == 0) tool = candidate;
    if (tool.empty()) return {};
    process::SpawnOptions options;
    options.executable = tool;
    // The pretty form keeps every line short, so no line is ever split by the reader.
    options.arguments = {"--json=pretty", "--no-pager", "list",
                         "--since=@" + std::to_string(static_cast<long long>(since))};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    try {
        auto child = process::ChildProcess::spawn(options);
        std::string output;
        const Seconds deadline = uptimeNow() + 10;
        bool timedOut = false;
        while (auto line = child->readLine(deadline, &timedOut)) {
            output += *line + "\n";
            if (output.size() > maxFileBytes) break;
        }
        child->terminate(1.0);
        if (timedOut || output.size() > maxFileBytes) return {};
        return parseCoredumpList(output, since);
    } catch (...) {
        return {};
    }
}

}  // namespace tandril
