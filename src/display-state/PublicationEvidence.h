#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "display-state/DisplayStateWords.h"

namespace tandril::displaystate {

// The extend helper's record of how it published its virtual display: the plan, then every stage
// reached, rewritten atomically as one small JSON file after each stage.
class PublicationEvidence {
public:
    static constexpr const char* domain = "QVDisplayPublicationEvidence";
    enum Code {
        invalidInput = 1,      // destination not absolute, or the plan is invalid
        planTooLarge = 2,      // the plan does not serialise, or exceeds 4,096 bytes
        destinationExists = 3, // something is at the destination (or it cannot be examined)
        invalidPhase = 4,      // not a phase name, or 32 phases already recorded
        documentTooLarge = 5,  // the document does not serialise, or exceeds 16,384 bytes
        folderUnavailable = 6, // the destination's folder cannot be opened
        writeFailed = 7,       // writing, syncing or moving the temporary file failed
    };
    // `posix`: `code` is the errno of creating the destination's folder, passed through.
    struct Error {
        bool posix = false;
        int code = 0;
    };

    static constexpr std::size_t maximumPlanBytes = maximumPublicationPlanBytes;
    static constexpr std::size_t maximumDocumentBytes = 16384;
    static constexpr std::size_t maximumPhases = 32;

    // Validates, then writes the file with the single phase "before-virtual-display-creation".
    static std::unique_ptr<PublicationEvidence> create(const std::filesystem::path& destination,
                                                       const nlohmann::json& plan, Error* error = nullptr);
    // True when the phase was recorded and the file rewritten; a failure changes neither.
    bool appendPhase(std::string_view phase, Error* error = nullptr);

    static bool validPlan(const nlohmann::json& plan);
    static bool validPhase(std::string_view phase);

    const nlohmann::json& plan() const { return plan_; }
    std::size_t phaseCount() const;

private:
    PublicationEvidence(std::filesystem::path destination, nlohmann::json plan);
    bool appendLocked(std::string_view phase, Error* error);
    bool persist(const std::string& bytes, Error* error);

    std::filesystem::path destination_;
    nlohmann::json plan_;
    nlohmann::json phases_ = nlohmann::json::array();
    mutable std::mutex lock_;
};

}  // namespace tandril::displaystate
