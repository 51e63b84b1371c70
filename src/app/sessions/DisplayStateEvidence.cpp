#include "app/sessions/DisplayStateEvidence.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "display-state/DisplayStateWords.h"
#include "platform/common/AtomicFile.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Uuid.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildProcess.h"
#include "platform/common/Utf8.h"

extern char** environ;

namespace tandril {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One lock for every recorder of the process: the diagnostics folder is shared.
std::mutex& diskLock() {
    static std::mutex lock;
    return lock;
}

constexpr std::string_view kEvidencePrefix = "physical-display-";
constexpr std::string_view kPublicationSuffix = ".publication.json";

bool makeFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    if (folder.has_parent_path() && folder.parent_path() != folder && !makeFolder(folder.parent_path())) return false;
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    return errno == EEXIST && fs::is_directory(folder, ec);
}

bool writeAtomically(const fs::path& file, const std::string& bytes) {
    const auto temporary = file.parent_path() / ("." + file.filename().string() + "." +
                                                 crypto::uuidString() + ".tmp");
    // The folder is flushed too: the tool that restores the displays after a crash reads this.
    return files::replaceFile(file, temporary, bytes) == 0;
}

struct Entry {
    fs::path path;
    std::string name;
    std::optional<fs::file_time_type> modified;
};

std::optional<std::vector<Entry>> listFolder(const fs::path& folder) {
    std::error_code ec;
    std::vector<Entry> out;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (const auto& entry : it) {
        std::error_code timeError;
        const auto time = fs::last_write_time(entry.path(), timeError);
        out.push_back({entry.path(), entry.path().filename().string(),
                       timeError ? std::nullopt : std::optional<fs::file_time_type>(time)});
    }
    return out;
}

void newestFirst(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (!a.modified) return false;
        if (!b.modified) return true;
        return *a.modified > *b.modified;
    });
}

bool removeFile(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    return !ec;
}

std::string escapeSolidus(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '/') out += "\\/";  // only inside strings: JSON has no other '/'
        else out.push_back(c);
    }
    return out;
}

// The post-exit samples outlive their sessions but not the process: each runs on a thread of its
// own, which the process joins at its exit. Left running, a sample would write its record while
// the exit handlers tear down what that uses (the random generator, this file's statics).
class SampleRuns {
public:
    static SampleRuns& shared() {
        static SampleRuns runs;
        return runs;
    }

    void start(std::function<void()> work) {
        std::lock_guard guard(lock_);
        std::erase_if(runs_, [](Run& run) {
            if (!*run.finished) return false;
            run.thread.join();
            return true;
        });
        auto finished = std::make_shared<std::atomic<bool>>(false);
        runs_.push_back({std::thread([work = std::move(work), finished]() mutable {
                             pthread_setname_np(pthread_self(), "display-sampler");
                             work();
                             work = nullptr;  // the recorder goes here, not in the joining thread
                             *finished = true;
                         }),
                         finished});
    }

    ~SampleRuns() {
        std::lock_guard guard(lock_);
        for (auto& run : runs_) run.thread.join();
    }

private:
    // Exit runs handlers in the reverse order of their registration: touching the random generator
    // first registers its cleanup before this object's wait, so the wait comes first.
    SampleRuns() {
        std::uint8_t byte = 0;
        (void)crypto::randomBytes(MutableByteView(&byte, 1));
        (void)diskLock();
    }

    struct Run {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex lock_;
    std::vector<Run> runs_;
};

}  // namespace

const std::set<std::string>& DisplayStateEvidence::phases() {
    static const std::set<std::string> names(displaystate::recordedPhases.begin(), displaystate::recordedPhases.end());
    return names;
}

fs::path DisplayStateEvidence::defaultHelperDirectory() {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::path("Contents") / "Helpers";
    return exe.parent_path().parent_path() / "Helpers";
}

fs::path DisplayStateEvidence::defaultDirectory() { return paths::applicationSupport() / "Corvane" / "Diagnostics"; }

std::shared_ptr<DisplayStateEvidence> DisplayStateEvidence::create(const std::string& sessionID, fs::path helperDirectory,
                                                                   std::optional<fs::path> directory,
                                                                   SampleRunner runSample) {
    return std::shared_ptr<DisplayStateEvidence>(
        new DisplayStateEvidence(sessionID, std::move(helperDirectory), std::move(directory), std::move(runSample)));
}

DisplayStateEvidence::DisplayStateEvidence(const std::string& sessionID, fs::path helperDirectory,
                                           std::optional<fs::path> directory, SampleRunner runSample)
    : runSample_(std::move(runSample)) {
    const auto uuid = Uuid::parse(sessionID);
    const auto id = uuid ? uuid->upper() : crypto::uuidString();
    file_ = directory.value_or(defaultDirectory()) / (std::string(kEvidencePrefix) + id + ".json");
    sampler_ = helperDirectory / std::string(displaystate::toolName);
    if (!runSample_) runSample_ = [](const fs::path& sampler) { return sample(sampler); };
}

fs::path DisplayStateEvidence::publicationEvidenceFile() const {
    auto path = file_;
    path.replace_extension("publication.json");
    return path;
}

bool DisplayStateEvidence::writeFailed() const {
    std::lock_guard guard(lock_);
    return writeFailed_;
}

void DisplayStateEvidence::receiveOutput(std::string_view chunk) {
    std::vector<std::string> lines;
    {
        std::lock_guard guard(outputLock_);
        std::size_t at = 0;
        while (at < chunk.size()) {
            const auto lf = chunk.find('\n', at);
            const auto end = lf == std::string_view::npos ? chunk.size() : lf;
            const auto segment = chunk.substr(at, end - at);
            if (!discardLine_ && !segment.empty()) {
                if (outputPending_.size() < diagnosticPrefix.size()) {
                    const auto offset = outputPending_.size();
                    const auto count = std::min(diagnosticPrefix.size() - offset, segment.size());
                    if (segment.substr(0, count) != diagnosticPrefix.substr(offset, count)) {
                        outputPending_.clear();
                        discardLine_ = true;
                    }
                }
                if (!discardLine_) {
                    if (segment.size() + outputPending_.size() <= maximumInputBytes) {
                        outputPending_.append(segment);
                    } else {
                        outputPending_.clear();
                        discardLine_ = true;
                    }
                }
            }
            if (lf == std::string_view::npos) break;
            if (!discardLine_ && validUtf8(outputPending_)) lines.push_back(outputPending_);
            outputPending_.clear();
            discardLine_ = false;
            at = lf + 1;
        }
    }
    for (const auto& line : lines) receive(line);
}

void DisplayStateEvidence::receive(std::string_view line) {
    if (!line.starts_with(diagnosticPrefix) || line.size() > maximumInputBytes || !validUtf8(line)) return;
    const auto parsed = json::parse(line.substr(diagnosticPrefix.size()), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return;
    const auto phase = parsed.find("phase");
    if (phase == parsed.end() || !phase->is_string() || !phases().contains(phase->get<std::string>())) return;
    const auto snapshot = parsed.find("snapshot");
    if (snapshot == parsed.end() || !snapshot->is_object()) return;
    auto cleaned = sanitize(*snapshot);
    if (!cleaned) return;

    std::lock_guard guard(lock_);
    if (helperCount_ >= maximumHelperRecords) {
        ++omittedCount_;
        return;
    }
    ++helperCount_;
    const auto phaseName = phase->get<std::string>();
    if (phaseName == "before-virtual-display-creation" && !baseline_) baseline_ = *cleaned;
    json record = {{"source", "extend-helper"}, {"phase", phaseName}, {"snapshot", *cleaned}};
    if (baseline_) record["comparisonToBaseline"] = compare(*baseline_, *cleaned);
    append(std::move(record));
    persist();
}

void DisplayStateEvidence::helperOutputDidClose() {
    {
        std::lock_guard guard(lock_);
        outputClosed_ = true;
    }
    outputClosedChanged_.notify_all();
    std::lock_guard guard(outputLock_);
    outputPending_.clear();
    discardLine_ = false;
}

void DisplayStateEvidence::helperDidExit() {
    {
        std::lock_guard guard(lock_);
        if (exitObserved_) return;
        exitObserved_ = true;
        persist();
    }
    // The task keeps the recorder alive until it has written the post-exit record. It waits a
    // little for the helper's output to close, so the last state lines come first.
    SampleRuns::shared().start([self = shared_from_this()] {
        {
            std::unique_lock guard(self->lock_);
            self->outputClosedChanged_.wait_for(guard, std::chrono::milliseconds(500), [&] { return self->outputClosed_; });
        }
        self->finishSample(self->runSample_(self->sampler_));
    });
}

void DisplayStateEvidence::append(json record) {
    std::optional<std::string> text;
    try {
        text = escapeSolidus(record.dump());
    } catch (const json::exception&) {
        text.reset();  // encoded() then refuses the document
    }
    records_.push_back(std::move(record));
    recordTexts_.push_back(std::move(text));
    while (records_.size() >= 2 && encoded().size() > maximumReceiptBytes) {
        // Keep the first (normally the baseline) and the newest as long as possible.
        const auto victim = records_.size() > 2 ? 1 : 0;
        records_.erase(records_.begin() + victim);
        recordTexts_.erase(recordTexts_.begin() + victim);
        ++omittedCount_;
    }
}

// The compact document with sorted keys: {"helperExitObserved", "omittedRecords",
// "postExitSample", "records", "schema"}; empty when a record could not be encoded.
std::string DisplayStateEvidence::encoded() const {
    bool complete = false;
    for (const auto& r : records_)
        if (r.value("source", "") == "post-exit-sampler") complete = true;
    std::string out = "{\"helperExitObserved\":";
    out += exitObserved_ ? "true" : "false";
    out += ",\"omittedRecords\":" + std::to_string(omittedCount_);
    out += ",\"postExitSample\":\"";
    out += complete ? "complete" : exitObserved_ ? "pending" : "not-requested";
    out += "\",\"records\":[";
    for (std::size_t i = 0; i < recordTexts_.size(); ++i) {
        if (!recordTexts_[i]) return {};
        if (i) out += ",";
        out += *recordTexts_[i];
    }
    out += "],\"schema\":1}";
    return out;
}

void DisplayStateEvidence::persist() {
    std::lock_guard disk(diskLock());
    const auto folder = file_.parent_path();
    if (!makeFolder(folder)) {
        writeFailed_ = true;
        return;
    }
    const auto document = encoded();
    if (document.empty() || document.size() > maximumReceiptBytes) {
        writeFailed_ = true;
        return;
    }
    if (!writeAtomically(file_, document) || ::chmod(file_.c_str(), 0600) != 0) {
        writeFailed_ = true;
        return;
    }

    auto listing = listFolder(folder);
    if (!listing) {
        writeFailed_ = true;
        return;
    }
    std::vector<Entry> evidence;
    for (auto& e : *listing) {
        const auto path = fs::path(e.name);
        if (!e.name.starts_with(kEvidencePrefix) || path.extension() != ".json") continue;
        const auto stem = path.stem().string();
        if (!Uuid::parse(std::string_view(stem).substr(kEvidencePrefix.size()))) continue;
        evidence.push_back(e);
    }
    newestFirst(evidence);
    for (std::size_t i = maximumReceipts; i < evidence.size(); ++i) {
        if (!removeFile(evidence[i].path)) {
            writeFailed_ = true;
            return;
        }
        const auto publication = folder / (fs::path(evidence[i].name).stem().string() + std::string(kPublicationSuffix));
        std::error_code ec;
        if (fs::exists(publication, ec) && !removeFile(publication)) {
            writeFailed_ = true;
            return;
        }
    }

    listing = listFolder(folder);
    if (!listing) {
        writeFailed_ = true;
        return;
    }
    std::vector<Entry> publications;
    for (auto& e : *listing) {
        if (!e.name.starts_with(kEvidencePrefix) || !e.name.ends_with(kPublicationSuffix)) continue;
        const auto middle = std::string_view(e.name).substr(
            kEvidencePrefix.size(), e.name.size() - kEvidencePrefix.size() - kPublicationSuffix.size());
        if (e.name.size() < kEvidencePrefix.size() + kPublicationSuffix.size() || !Uuid::parse(middle)) continue;
        publications.push_back(e);
    }
    newestFirst(publications);
    for (std::size_t i = maximumReceipts; i < publications.size(); ++i)
        if (!removeFile(publications[i].path)) {
            writeFailed_ = true;
            return;
        }
}

void DisplayStateEvidence::finishSample(const Sample& sample) {
    std::lock_guard guard(lock_);
    json snapshot = {{"schema", 1},
                     {"status", "unavailable"},
                     {"displays", json::object()},
                     {"reasonCode", sample.failure.value_or("invalid-sampler-output")}};
    const int exitCode = sample.exitCode.value_or(-1);
    if (!sample.failure && (exitCode == displaystate::exitAvailable || exitCode == displaystate::exitNotAvailable) &&
        sample.output.size() <= maximumInputBytes) {
        const auto parsed = json::parse(sample.output, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) {
            if (auto cleaned = sanitize(parsed)) {
                snapshot = std::move(*cleaned);
                if (exitCode == displaystate::exitNotAvailable && snapshot["status"] == "available") {
                    snapshot["status"] = "unavailable";
                    snapshot["reasonCode"] = "sampler-unavailable";
                }
            }
        }
    }
    json record = {{"source", "post-exit-sampler"},
                   {"phase", "after-helper-process-exit"},
                   {"observation", "Sampled after process exit; OS display removal may still be pending"}};
    record["comparisonToBaseline"] =
        baseline_ ? compare(*baseline_, snapshot) : json{{"status", "unobserved"}, {"reasonCode", "baseline-unavailable"}};
    record["snapshot"] = std::move(snapshot);
    append(std::move(record));
    persist();
}

double DisplayStateEvidence::clampedTimeout(double timeout) {
    if (!(timeout >= 0.05)) return 0.05;
    return std::min(timeout, 5.0);
}

DisplayStateEvidence::Sample DisplayStateEvidence::sample(const fs::path& sampler, double timeout) {
    std::error_code ec;
    if (!fs::is_regular_file(sampler, ec) || ::access(sampler.c_str(), X_OK) != 0) return {{}, std::nullopt, "sampler-missing"};

    process::SpawnOptions options;
    options.executable = sampler.string();
    options.arguments = {std::string(displaystate::edrArgument)};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;  // its diagnostics are read and dropped
    // A sampler that ignores SIGTERM gets this long before SIGKILL.
    constexpr double grace = 0.2;
    const auto run = process::run(options, maximumInputBytes, clampedTimeout(timeout), grace);

    using Outcome = process::RunResult::Outcome;
    Sample result;
    switch (run.outcome) {
    case Outcome::finished: result.output = run.output; break;
    case Outcome::launchFailed: result.failure = "sampler-launch-failed"; break;
    case Outcome::outputTooLong: result.failure = "sampler-output-limit"; break;
    case Outcome::timedOut: result.failure = "sampler-timeout"; break;
    case Outcome::readFailed: result.failure = "sampler-read-failed"; break;
    }
    if (run.exit && run.exit->exited) result.exitCode = run.exit->code;
    if (run.exit && !run.exit->exited) result.signal = run.exit->signal;
    return result;
}

}  // namespace tandril
