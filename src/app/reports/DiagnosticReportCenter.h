#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/reports/MachineFacts.h"
#include "app/reports/MacCrashReports.h"
#include "app/reports/ReportPayload.h"
#include "app/reports/ReportsConfiguration.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/observable/Published.h"

namespace tandril {

namespace http {
class HttpTransport;
}

// The app's report centre: keeps the report state in a small JSON file, counts unreported
// crashes, sends a crash report ten seconds after start and a session-end report three seconds
// after an unexplained end (automatic sending on, within the policy's limits), and sends the
// user's feedback. Published values change on the main queue; files and uploads run on its own
// serial queue.
class DiagnosticReportCenter : public std::enable_shared_from_this<DiagnosticReportCenter> {
public:
    enum class Phase { idle, sending, sent, failed };

    using Record = std::function<void(const std::string&, const std::string&)>;
    struct Services {
        Queue& main;
        std::shared_ptr<http::HttpTransport> transport;
        // The diagnostic log, and its one observer slot.
        Record record;
        std::function<void(Record)> setObserver;
        // The app tree and its executable (for the build identities).
        std::filesystem::path bundle;
        std::filesystem::path executable;
        // Defaults: the XDG data and state folders of the running user.
        std::optional<std::filesystem::path> stateFile;
        std::optional<std::filesystem::path> logDirectory;
        std::function<std::vector<MacCrashRecord>(Date since)> collectCrashes;
        std::function<MachineFacts()> machine = MachineFacts::gather;
        std::function<Date()> now = reportNow;
        // The clock of the centre's own queue (its 10 s and 3 s delays).
        Clock* queueClock = nullptr;
        // Upload limits: 20 s of silence, and 120 s in all.
        double inactivityTimeout = 20;
        double overallDeadline = 120;
    };

    struct State {
        std::string install;
        std::optional<bool> automatic;
        Date crashesThrough = 0;
        std::vector<Date> autoSent;
    };

    // `info` is the app's build settings.
    static std::shared_ptr<DiagnosticReportCenter> make(const nlohmann::json& info, Services services);
    ~DiagnosticReportCenter();

    Published<Phase> phase{Phase::idle};
    Published<bool> automatic{false};
    Published<int> pendingCrashes{0};

    const ReportsConfiguration& configuration() const { return configuration_; }
    bool available() const { return configuration_.available(); }

    void start(std::function<std::vector<std::string>()> names);
    void refresh();
    void setAuto(bool on);
    void sendFeedback(const std::string& note);

    // The diagnostic-log hook (what start() installs in the observer slot).
    void observe(const std::string& category, const std::string& message);

    static std::optional<State> decodeState(const std::string& text);
    static std::string encodeState(const State& state);
    const std::filesystem::path& stateFile() const { return stateFile_; }

private:
    DiagnosticReportCenter(const nlohmann::json& info, Services services);

    // How many copies of unreadable states are kept beside the state.
    static constexpr std::size_t keptAsideCopies = 3;
    void pruneKeptAside() const;
    State loadState();
    // False when the state did not reach the disk (the diagnostic log says why).
    bool save(const State& state);
    void note(const std::string& message) const;
    void crashCheck();
    void autoSend(ReportKind kind, const std::optional<ReportTrigger>& trigger);
    bool send(ReportKind kind, const std::optional<ReportTrigger>& trigger, const std::optional<std::string>& note,
              const std::vector<std::string>& names);
    MacReportFacts facts(ReportKind kind, const std::optional<ReportTrigger>& trigger,
                         const std::optional<std::string>& note, const std::vector<std::string>& names);
    std::vector<MacCrashRecord> crashes(Date since);
    std::vector<std::string> namesFromMain();
    void keep(Deadline deadline);

    Services services_;
    ReportsConfiguration configuration_;
    std::string version_;
    std::string buildText_;
    std::function<std::vector<std::string>()> knownNames_ = [] { return std::vector<std::string>{}; };
    std::filesystem::path stateFile_;
    std::filesystem::path logDirectory_;
    bool started_ = false;
    std::mutex deadlinesMutex_;
    std::vector<Deadline> deadlines_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace tandril
