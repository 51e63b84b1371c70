#include "display-state/DisplayStateLog.h"

#include <cstdio>

#include "display-state/DisplayStateWords.h"
#include "display-state/PhysicalDisplaySnapshot.h"
#include "display-state/SnapshotComparison.h"

namespace tandril::displaystate {

DisplayStateLog::DisplayStateLog(Writer writer) : writer_(writer ? std::move(writer) : Writer(writeStandardError)) {}

DisplayStateLog& DisplayStateLog::shared() {
    static DisplayStateLog log;
    return log;
}

void DisplayStateLog::writeStandardError(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void DisplayStateLog::log(display::DisplaySystem& system, std::string_view phase, const nlohmann::json* baseline) {
    {
        std::lock_guard guard(lock_);
        if (counter_ >= static_cast<unsigned>(maximumLines)) {
            if (counter_ == static_cast<unsigned>(maximumLines)) writer_(limitReached);
            counter_ = maximumLines + 1;
            return;
        }
        ++counter_;
        if (recorder_ && phase != "before-virtual-display-creation" && !recorder_->appendPhase(phase))
            writer_(phaseEvidenceUnavailable);
    }
    nlohmann::json line = {{"phase", phase}, {"snapshot", physicalDisplaySnapshot(system, onMainThread())}};
    if (baseline) line["comparisonToBaseline"] = comparePhysicalDisplaySnapshots(*baseline, line["snapshot"]);
    std::string text;
    try {
        text = line.dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    writer_(std::string(linePrefix) + text);
}

bool DisplayStateLog::recordPublicationPlan(const nlohmann::json& plan, const char* environmentValue) {
    std::lock_guard guard(lock_);
    if (!environmentValue || !*environmentValue || environmentValue[0] != '/') return false;
    PublicationEvidence::Error error;
    auto recorder = PublicationEvidence::create(environmentValue, plan, &error);
    if (!recorder) {
        writer_(std::string(publicationEvidenceUnavailable) + std::to_string(error.code));
        return false;
    }
    recorder_ = std::move(recorder);
    return true;
}

}  // namespace tandril::displaystate
