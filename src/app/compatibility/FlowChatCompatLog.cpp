#include "app/compatibility/FlowChatCompatLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <memory>

#include "app/sessions/SessionText.h"
#include "platform/common/AtomicFile.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/paths/Paths.h"

namespace tandril {

namespace {

const std::set<std::string>& allowedKeys() {
    static const std::set<std::string> keys = {
        "event",   "package", "versionCode", "api",      "model",  "versionName", "strategy",      "outcome",
        "strict",  "success", "failure",     "previousVersionCode", "at", "lastSuccessAt", "lastFailureAt",
    };
    return keys;
}

// A JSON number, never a boolean, finite and whole, below 9e15 in size.
std::optional<std::int64_t> integer(const nlohmann::json& value) {
    constexpr double bound = 9e15;
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (static_cast<double>(u) >= bound) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) {
        auto i = value.get<std::int64_t>();
        if (std::fabs(static_cast<double>(i)) >= bound) return std::nullopt;
        return i;
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || d != std::round(d) || std::fabs(d) >= bound) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

bool printable(const nlohmann::json& value, std::size_t limit) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    std::u32string scalars;
    if (text.empty() || !decodeUtf8(text, scalars)) return false;
    for (char32_t c : scalars)
        if (isControlOrFormat(c)) return false;
    return sessiontext::graphemeCount(text) <= limit;
}

bool oneOf(const nlohmann::json& value, const std::set<std::string>& allowed) {
    return value.is_string() && allowed.contains(value.get<std::string>());
}

SerialQueue& fileQueue() {
    static SerialQueue queue("app.tandril.corvane.flow-chat-compat");
    return queue;
}

// Every file-system error is ignored and the next step still runs.
void write(const std::filesystem::path& target, const std::string& batch) {
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    auto size = std::filesystem::file_size(target, error);
    if (!error && size > FlowChatCompatLog::maximumBytes) {
        auto rolled = target;
        rolled.replace_extension("1.jsonl");
        std::filesystem::remove(rolled, error);
        std::filesystem::rename(target, rolled, error);
    }
    // Created when missing, never truncated: a failed append must not cost the lines before it.
    // A pipe or a device in its place is passed over at once, never waited on.
    const files::Fd fd = files::openRegularFile(target, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd.valid()) (void)files::writeAll(fd.get(), batch);
}

}  // namespace

const std::set<std::string>& FlowChatCompatLog::events() {
    static const std::set<std::string> values = {"result", "version-changed", "cannot-send", "record"};
    return values;
}

const std::set<std::string>& FlowChatCompatLog::strategies() {
    static const std::set<std::string> values = {"editor-action", "send-button", "enter-key", "ime-enter-action"};
    return values;
}

const std::set<std::string>& FlowChatCompatLog::outcomes() {
    static const std::set<std::string> values = {"sent",          "newline", "unchanged", "changed",
                                                 "unknown",       "not-submitted", "empty", "stopped"};
    return values;
}

std::filesystem::path FlowChatCompatLog::file() {
    return paths::applicationSupport() / "Tandril" / "flow-chat-compat.jsonl";
}

// ^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z0-9_]+)+$, at most 128 characters.
bool FlowChatCompatLog::validPackage(std::string_view name) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto word = [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; };
    if (name.empty() || name.size() > 128 || !letter(name[0])) return false;
    std::size_t groups = 0, run = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] == '.') {
            if (groups > 0 && run == 0) return false;
            ++groups;
            run = 0;
        } else if (word(name[i])) {
            ++run;
        } else {
            return false;
        }
    }
    return groups > 0 && run > 0;
}

std::optional<nlohmann::json> FlowChatCompatLog::record(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (!allowedKeys().contains(it.key())) return std::nullopt;
    auto field = [&entry](const char* key) -> const nlohmann::json* {
        auto found = entry.find(key);
        return found == entry.end() ? nullptr : &*found;
    };
    auto event = field("event"), package = field("package"), model = field("model");
    if (!event || !oneOf(*event, events())) return std::nullopt;
    if (!package || !package->is_string() || !validPackage(package->get<std::string>())) return std::nullopt;
    auto versionCode = field("versionCode") ? integer(*field("versionCode")) : std::nullopt;
    if (!versionCode || *versionCode < 0) return std::nullopt;
    auto api = field("api") ? integer(*field("api")) : std::nullopt;
    if (!api || *api < 29 || *api > 99) return std::nullopt;
    if (!model || !printable(*model, 64)) return std::nullopt;
    nlohmann::json kept = {{"event", *event}, {"package", *package}, {"versionCode", *versionCode}, {"api", *api},
                           {"model", *model}};
    // An absent or null optional key passes and adds nothing; any other value must convert.
    auto optional = [&](const char* key, auto convert) {
        auto value = field(key);
        if (!value || value->is_null()) return true;
        std::optional<nlohmann::json> converted = convert(*value);
        if (!converted) return false;
        kept[key] = *converted;
        return true;
    };
    auto asText = [](const nlohmann::json& v) -> std::optional<nlohmann::json> {
        if (!printable(v, 64)) return std::nullopt;
        return v;
    };
    auto inSet = [](const std::set<std::string>& allowed) {
        return [&allowed](const nlohmann::json& v) -> std::optional<nlohmann::json> {
            if (!oneOf(v, allowed)) return std::nullopt;
            return v;
        };
    };
    auto asBool = [](const nlohmann::json& v) -> std::optional<nlohmann::json> {
        if (!v.is_boolean()) return std::nullopt;
        return v;
    };
    auto asCount = [](const nlohmann::json& v) -> std::optional<nlohmann::json> {
        auto i = integer(v);
        if (!i || *i < 0) return std::nullopt;
        return nlohmann::json(*i);
    };
    if (!optional("versionName", asText) || !optional("strategy", inSet(strategies())) ||
        !optional("outcome", inSet(outcomes())) || !optional("strict", asBool))
        return std::nullopt;
    for (const char* key : {"success", "failure", "previousVersionCode", "at", "lastSuccessAt", "lastFailureAt"})
        if (!optional(key, asCount)) return std::nullopt;
    return kept;
}

std::optional<std::vector<nlohmann::json>> FlowChatCompatLog::records(const nlohmann::json& message) {
    if (!message.is_object()) return std::nullopt;
    auto typeValue = message.find("type");
    if (typeValue == message.end() || !typeValue->is_string() || typeValue->get<std::string>() != type)
        return std::nullopt;
    auto version = message.find("version");
    if (version == message.end() || integer(*version) != 1) return std::nullopt;
    auto entries = message.find("records");
    if (entries == message.end() || !entries->is_array() || entries->size() > maximumRecords) return std::nullopt;
    std::vector<nlohmann::json> kept;
    for (const auto& entry : *entries)
        if (auto r = record(entry)) kept.push_back(std::move(*r));
    return kept;
}

std::string FlowChatCompatLog::timestamp(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::size_t FlowChatCompatLog::append(const nlohmann::json& message, std::chrono::system_clock::time_point now,
                                      std::optional<std::filesystem::path> to, bool synchronous) {
    auto kept = records(message);
    if (!kept || kept->empty()) return 0;
    const std::string stamp = timestamp(now);
    std::string batch;
    for (auto& line : *kept) {
        line["receivedAt"] = stamp;
        try {
            batch += line.dump();  // compact, keys sorted
            batch += '\n';
        } catch (const nlohmann::json::exception&) {
            // a record that cannot be written is left out of the batch
        }
    }
    auto target = to ? *to : file();
    if (synchronous)
        fileQueue().sync([target, batch] { write(target, batch); });
    else
        fileQueue().async([target, batch] { write(target, batch); });
    return kept->size();
}

}  // namespace tandril
