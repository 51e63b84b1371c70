#pragma once
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "display-state/DisplayStateWords.h"

namespace tandril {

// For one External Display or Remote Mac session, a diagnostic record of the Mac's physical
// displays: the extend helper's phase snapshots and one sample after the helper has exited, each
// cleaned to a fixed schema and compared with the session's baseline, rewritten as one bounded
// JSON file after every change. Nobody reads the files back; they are for diagnosing displays.
class DisplayStateEvidence : public std::enable_shared_from_this<DisplayStateEvidence> {
public:
    struct Sample {
        std::string output;
        std::optional<std::int32_t> exitCode;  // when it exited
        std::optional<std::string> failure;
        std::optional<int> signal = std::nullopt;  // when a signal ended it
    };
    using SampleRunner = std::function<Sample(const std::filesystem::path& sampler)>;

    static constexpr std::size_t maximumInputBytes = 131072;
    static constexpr std::size_t maximumReceiptBytes = 1048576;
    static constexpr int maximumHelperRecords = 32;
    static constexpr int maximumReceipts = 8;
    static constexpr std::string_view diagnosticPrefix = displaystate::linePrefix;
    static const std::set<std::string>& phases();

    // `directory` absent: the standard diagnostics folder. `runSample` absent: sample() with its
    // default time-out. Touches no file.
    static std::shared_ptr<DisplayStateEvidence> create(const std::string& sessionID,
                                                        std::filesystem::path helperDirectory = defaultHelperDirectory(),
                                                        std::optional<std::filesystem::path> directory = std::nullopt,
                                                        SampleRunner runSample = nullptr);
    static std::filesystem::path defaultHelperDirectory();
    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& file() const { return file_; }
    std::filesystem::path publicationEvidenceFile() const;
    bool writeFailed() const;

    void receiveOutput(std::string_view chunk);
    void receive(std::string_view line);
    void helperOutputDidClose();
    // Starts the post-exit sample on a thread of its own, which the process waits for at its exit;
    // only the first call has an effect.
    void helperDidExit();

    // Runs the sampler with "--edr" and collects its standard output, bounded in size and time.
    static Sample sample(const std::filesystem::path& sampler, double timeout = 5);
    static double clampedTimeout(double timeout);

    // The closed schema of one snapshot; none when its shape is wrong.
    static std::optional<nlohmann::json> sanitize(const nlohmann::json& snapshot);
    static nlohmann::json compare(const nlohmann::json& baseline, const nlohmann::json& later);

private:
    DisplayStateEvidence(const std::string& sessionID, std::filesystem::path helperDirectory,
                         std::optional<std::filesystem::path> directory, SampleRunner runSample);
    static nlohmann::json field(const nlohmann::json* raw, std::string_view key);
    static std::optional<double> number(const nlohmann::json* value);

    void append(nlohmann::json record);
    std::string encoded() const;
    void persist();
    void finishSample(const Sample& sample);

    mutable std::mutex lock_;
    std::condition_variable outputClosedChanged_;
    std::mutex outputLock_;
    std::string outputPending_;
    bool discardLine_ = false;
    bool outputClosed_ = false;
    std::filesystem::path file_;
    std::filesystem::path sampler_;
    std::vector<nlohmann::json> records_;
    // Each record's encoded text, kept beside it so that a rewrite costs a copy, not a dump.
    std::vector<std::optional<std::string>> recordTexts_;
    std::optional<nlohmann::json> baseline_;
    int helperCount_ = 0;
    int omittedCount_ = 0;
    bool exitObserved_ = false;
    bool writeFailed_ = false;
    SampleRunner runSample_;
};

}  // namespace tandril
