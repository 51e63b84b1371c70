#include "app/reports/DiagnosticReportCenter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "app/reports/ReportPolicy.h"
#include "platform/common/AtomicFile.h"
#include "platform/common/Identifiers.h"
#include "platform/crypto/Crypto.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/http/HttpTransport.h"
#include "platform/paths/Paths.h"
#include "platform/common/JsonFields.h"

namespace tandril {
namespace {

// The state file and the logs are read without waiting: a pipe or a device in a file's place is
// refused at once and never holds the caller. Both stay far below these sizes.
constexpr std::size_t largestState = 16u << 20;
constexpr std::size_t largestLog = 64u << 20;

bool validUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString() == text;
}

}  // namespace

std::shared_ptr<DiagnosticReportCenter> DiagnosticReportCenter::make(const nlohmann::json& info, Services services) {
    return std::shared_ptr<DiagnosticReportCenter>(new DiagnosticReportCenter(info, std::move(services)));
}

DiagnosticReportCenter::DiagnosticReportCenter(const nlohmann::json& info, Services services)
    : services_(std::move(services)),
      configuration_(ReportsConfiguration::from(info.is_object() ? info : nlohmann::json::object())),
      version_(jsonText(info, "CFBundleShortVersionString").value_or("0")),
      buildText_(jsonText(info, "CFBundleVersion").value_or("")),
      stateFile_(services_.stateFile.value_or(paths::applicationSupport() / "Tandril/diagnostics.json")),
      logDirectory_(services_.logDirectory.value_or(paths::logs() / "Tandril")),
      queue_(std::make_unique<SerialQueue>(identifiers::maker(".tandril.diagnostic-reports"),
                                           services_.queueClock ? *services_.queueClock : systemClock())) {}

// Work on the centre's queue refers to the centre directly: the queue is the first thing the
// destructor ends (finishing what was queued), so no work outlives the members it uses, and the
// centre is never released from its own queue.
DiagnosticReportCenter::~DiagnosticReportCenter() {
    {
        std::lock_guard lock(deadlinesMutex_);
        for (auto& deadline : deadlines_) deadline.cancel();
    }
    queue_.reset();
}

void DiagnosticReportCenter::keep(Deadline deadline) {
    std::lock_guard lock(deadlinesMutex_);
    std::erase_if(deadlines_, [](const Deadline& d) { return !d.isScheduled(); });
    deadlines_.push_back(std::move(deadline));
}

std::optional<DiagnosticReportCenter::State> DiagnosticReportCenter::decodeState(const std::string& text) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    State state;
    const auto install = value.find("install");
    const auto through = value.find("crashesThrough");
    const auto sent = value.find("autoSent");
    if (install == value.end() || !install->is_string()) return std::nullopt;
    if (through == value.end() || !through->is_number()) return std::nullopt;
    if (sent == value.end() || !sent->is_array()) return std::nullopt;
    state.install = install->get<std::string>();
    state.crashesThrough = through->get<double>() + referenceDate2001;
    for (const auto& date : *sent) {
        if (!date.is_number()) return std::nullopt;
        state.autoSent.push_back(date.get<double>() + referenceDate2001);
    }
    if (auto automatic = value.find("auto"); automatic != value.end() && !automatic->is_null()) {
        if (!automatic->is_boolean()) return std::nullopt;
        state.automatic = automatic->get<bool>();
    }
    return state;
}

std::string DiagnosticReportCenter::encodeState(const State& state) {
    nlohmann::json value{{"install", state.install}, {"crashesThrough", state.crashesThrough - referenceDate2001}};
    nlohmann::json sent = nlohmann::json::array();
    for (Date date : state.autoSent) sent.push_back(date - referenceDate2001);
    value["autoSent"] = sent;
    if (state.automatic) value["auto"] = *state.automatic;
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

DiagnosticReportCenter::State DiagnosticReportCenter::loadState() {
    std::error_code missing;
    const bool present = std::filesystem::symlink_status(stateFile_, missing).type() != std::filesystem::file_type::not_found;
    if (present) {
        if (auto text = files::readSmallFile(stateFile_, largestState))
            if (auto state = decodeState(*text)) return *state;
    }
    std::string install = crypto::uuidString();
    std::erase(install, '-');
    std::transform(install.begin(), install.end(), install.begin(), [](unsigned char c) { return std::tolower(c); });
    State fresh{install, std::nullopt, services_.now(), {}};
    if (present) {
        // An unreadable state may have held "don't send": it goes aside for the person, and the
        // choice it held is taken as no, never as the channel's yes.
        fresh.automatic = false;
        // A copy goes aside while the unreadable state stays in place until the fresh one replaces
        // it: a launch ended in between finds it again, and reads it as no again. What cannot be
        // linked (a folder) is moved aside instead, as before.
        auto aside = files::keepCopyAside(stateFile_);
        const bool copied = aside.has_value();
        if (!aside && errno != ENOSPC && errno != EDQUOT) aside = files::keepAside(stateFile_);
        if (!aside) {
            note("report state " + stateFile_.string() + " is unreadable and cannot be kept aside (" +
                 std::strerror(errno) + "); leaving it as it is and sending nothing automatically");
            return fresh;
        }
        if (!save(fresh)) {
            // Without the fresh state on disk the next launch would find none, and none means the
            // channel's choice: the unreadable one stays (or goes back), to be read as no again.
            const bool back = copied ? ::unlinkat(AT_FDCWD, aside->c_str(), 0) == 0
                                     : ::renameat2(AT_FDCWD, aside->c_str(), AT_FDCWD, stateFile_.c_str(), RENAME_NOREPLACE) == 0;
            if (back) {
                note("report state " + stateFile_.string() + " is unreadable and no fresh one can be written; "
                     "leaving it as it is and sending nothing automatically");
            }
            return fresh;
        }
        note("report state " + stateFile_.string() + " was unreadable; kept it as " + aside->string() +
             " and started afresh with automatic sending off");
        pruneKeptAside();
        return fresh;
    }
    save(fresh);
    return fresh;
}

// The copies of unreadable states; only the newest few stay, so a state that keeps coming back
// damaged never fills the folder. Newest by when each was kept aside (the rename sets its change
// time): a name freed by an earlier prune is given again.
void DiagnosticReportCenter::pruneKeptAside() const {
    const std::string prefix = stateFile_.filename().string() + ".corrupt-";
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::filesystem::path>> copies;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(stateFile_.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        // Only the names the keeping aside gives: "YYYYMMDDTHHMMSSZ", "-<n>" after it when taken.
        const std::string rest = name.substr(prefix.size());
        const std::string stamp = rest.substr(0, 16), number = rest.size() > 17 ? rest.substr(17) : "";
        bool form = stamp.size() == 16 && stamp[8] == 'T' && stamp[15] == 'Z' &&
                    (rest.size() == 16 || (rest[16] == '-' && !number.empty() && number.size() <= 3));
        for (std::size_t i = 0; form && i < 15; ++i) form = i == 8 || (stamp[i] >= '0' && stamp[i] <= '9');
        for (char c : number) form = form && c >= '0' && c <= '9';
        struct stat info {};
        if (!form || ::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        copies.push_back({{info.st_ctim.tv_sec, info.st_ctim.tv_nsec}, entry.path()});
    }
    if (copies.size() <= keptAsideCopies) return;
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = keptAsideCopies; i < copies.size(); ++i) std::filesystem::remove(copies[i].second, error);
}

void DiagnosticReportCenter::note(const std::string& message) const {
    if (services_.record) services_.record("report", message);
}

bool DiagnosticReportCenter::save(const State& state) {
    std::error_code ignored;
    std::filesystem::create_directories(stateFile_.parent_path(), ignored);
    if (const int error = files::replaceFile(stateFile_, encodeState(state)); error != 0) {
        note("report state " + stateFile_.string() + " cannot be written: " + std::strerror(error));
        return false;
    }
    return true;
}

void DiagnosticReportCenter::start(std::function<std::vector<std::string>()> names) {
    if (started_) return;
    started_ = true;
    if (names) knownNames_ = std::move(names);
    const State state = loadState();
    automatic = state.automatic.value_or(configuration_.autoDefault());
    if (services_.setObserver) {
        std::weak_ptr<DiagnosticReportCenter> weak = weak_from_this();
        services_.setObserver([weak](const std::string& category, const std::string& message) {
            // Two comparisons for every other line, before anything else.
            if (category != "session" || message.rfind("exit ", 0) != 0) return;
            if (auto self = weak.lock()) self->observe(category, message);
        });
    }
    keep(queue_->after(10.0, [this] { crashCheck(); }));
}

void DiagnosticReportCenter::observe(const std::string& category, const std::string& message) {
    const auto trigger = ReportPolicy::sessionEnd(category, message);
    if (!trigger) return;
    keep(queue_->after(3.0, [this, trigger] { autoSend(ReportKind::sessionEnd, trigger); }));
}

std::vector<MacCrashRecord> DiagnosticReportCenter::crashes(Date since) {
    if (services_.collectCrashes) return services_.collectCrashes(since);
    auto records = MacCrashReports::collect(MacCrashReports::defaultDirectories(), since);
    auto dumps = MacCrashReports::coredumps(since);
    records.insert(records.end(), dumps.begin(), dumps.end());
    return MacCrashReports::newest(std::move(records));
}

void DiagnosticReportCenter::crashCheck() {
    const auto records = crashes(loadState().crashesThrough);
    services_.main.async([weak = weak_from_this(), count = static_cast<int>(records.size())] {
        if (auto self = weak.lock()) self->pendingCrashes = count;
    });
    if (!records.empty()) autoSend(ReportKind::crash, std::nullopt);
}

void DiagnosticReportCenter::refresh() {
    if (*phase != Phase::sending) phase = Phase::idle;
    queue_->async([this, weak = weak_from_this()] {
        const auto count = static_cast<int>(crashes(loadState().crashesThrough).size());
        services_.main.async([weak, count] {
            if (auto center = weak.lock()) center->pendingCrashes = count;
        });
    });
}

void DiagnosticReportCenter::setAuto(bool on) {
    automatic = on;
    queue_->async([this, weak = weak_from_this(), on] {
        auto state = loadState();
        state.automatic = on;
        if (save(state)) return;
        // The switch goes back to what is stored, and the person is told.
        const auto stored = loadState().automatic;
        services_.main.async([weak, stored] {
            const auto center = weak.lock();
            if (!center) return;
            (void)SettingSaves::stored(false, "automatic reports");
            center->automatic = stored.value_or(center->configuration_.autoDefault());
        });
    });
}

void DiagnosticReportCenter::sendFeedback(const std::string& note) {
    if (!available() || *phase == Phase::sending) return;
    phase = Phase::sending;
    auto names = knownNames_();
    queue_->async([this, weak = weak_from_this(), note, names = std::move(names)] {
        const bool accepted = send(ReportKind::feedback, std::nullopt, note, names);
        services_.main.async([weak, accepted] {
            if (auto center = weak.lock()) center->phase = accepted ? Phase::sent : Phase::failed;
        });
    });
}

std::vector<std::string> DiagnosticReportCenter::namesFromMain() {
    if (services_.main.isCurrent()) return knownNames_();
    auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
    auto future = answer->get_future();
    services_.main.async([names = knownNames_, answer] { answer->set_value(names()); });
    // The main queue answers at once in a running app; a queue that has stopped must not hold
    // the report queue for ever.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {};
    return future.get();
}

void DiagnosticReportCenter::autoSend(ReportKind kind, const std::optional<ReportTrigger>& trigger) {
    auto state = loadState();
    if (!available()) return;
    if (!state.automatic.value_or(configuration_.autoDefault())) return;
    const Date now = services_.now();
    if (!ReportPolicy::mayAutoSend(now, state.autoSent)) return;
    state.autoSent = ReportPolicy::remember(now, state.autoSent);
    save(state);
    send(kind, trigger, std::nullopt, namesFromMain());
}

MacReportFacts DiagnosticReportCenter::facts(ReportKind kind, const std::optional<ReportTrigger>& trigger,
                                             const std::optional<std::string>& note,
                                             const std::vector<std::string>& names) {
    const State state = loadState();
    MacReportFacts f;
    f.install = state.install;
    f.kind = kind;
    f.sentAt = services_.now();
    f.version = version_;
    f.build = 0;
    if (!buildText_.empty() && std::all_of(buildText_.begin(), buildText_.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        buildText_.size() <= 18)
        f.build = std::stoll(buildText_);
    f.buildID = services_.executable.empty() ? "" : BuildIdentity::id(services_.executable).value_or("");
    f.channel = configuration_.channel;
    if (!services_.bundle.empty()) f.helpers = BuildIdentity::helpers(services_.bundle);
    const MachineFacts machine = services_.machine ? services_.machine() : MachineFacts{};
    f.model = machine.model;
    f.osName = machine.osName;
    f.osVersion = machine.osVersion;
    f.arch = machine.arch;
    f.trigger = trigger;
    f.crashes = crashes(state.crashesThrough);
    for (const char* name : {"Tandril.1.log", "Tandril.log"}) {
        const auto text = files::readSmallFile(logDirectory_ / name, largestLog);
        if (!text || !validUtf8(*text)) continue;
        std::size_t start = 0;
        while (start <= text->size()) {
            const auto end = std::min(text->find('\n', start), text->size());
            if (end > start) f.log.push_back(text->substr(start, end - start));
            start = end + 1;
        }
    }
    f.names = names;
    for (const auto& extra : {machine.hostName, machine.fullName, machine.loginName})
        if (extra) f.names.push_back(*extra);
    f.note = note;
    return f;
}

bool DiagnosticReportCenter::send(ReportKind kind, const std::optional<ReportTrigger>& trigger,
                                  const std::optional<std::string>& note, const std::vector<std::string>& names) {
    const auto url = configuration_.reportUrl();
    if (!url || !services_.transport) return false;
    const auto f = facts(kind, trigger, note, names);
    http::Request request;
    request.method = "POST";
    request.url = *url;
    request.headers = {{"Content-Type", "application/json"}, {"X-Tandril-Key", configuration_.key}};
    request.body = ReportPayload::body(f);
    http::Limits limits;
    limits.connectTimeout = services_.inactivityTimeout;
    limits.inactivityTimeout = services_.inactivityTimeout;
    limits.overallDeadline = services_.overallDeadline;
    limits.maxBodyBytes = 64 * 1024;
    const auto result = services_.transport->perform(request, limits);
    const long code = result.response.status;
    const bool accepted = code == 201;
    if (services_.record)
        services_.record("report", "kind=" + rawValue(kind) + " outcome=" + (accepted ? "sent" : "failed") +
                                       " code=" + std::to_string(code));
    if (accepted) {
        auto state = loadState();
        state.crashesThrough = f.sentAt;
        save(state);
        services_.main.async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->pendingCrashes = 0;
        });
    }
    return accepted;
}

}  // namespace tandril
