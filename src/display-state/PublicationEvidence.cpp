#include "display-state/PublicationEvidence.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "display-state/DisplayStateWords.h"
#include "platform/common/AtomicFile.h"
#include "platform/crypto/Crypto.h"

namespace tandril::displaystate {
namespace {

using json = nlohmann::json;

bool isInteger(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 16777216u;
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        return v >= 0 && v <= 16777216;
    }
    if (!value.is_number_float()) return false;
    const double v = value.get<double>();
    return std::isfinite(v) && v >= 0 && v <= 16777216 && std::trunc(v) == v;
}

bool exactKeys(const json& value, std::initializer_list<const char*> keys) {
    if (!value.is_object() || value.size() != keys.size()) return false;
    for (const char* key : keys)
        if (!value.contains(key)) return false;
    return true;
}

bool allIntegers(const json& value) {
    for (const auto& item : value.items())
        if (!isInteger(item.value())) return false;
    return true;
}

void setError(PublicationEvidence::Error* error, int code, bool posix = false) {
    if (error) *error = {posix, code};
}

// mkdir -p with owner-only folders; 0 or the errno value.
int makeFolders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

bool PublicationEvidence::validPhase(std::string_view phase) {
    for (auto name : phases)
        if (name == phase) return true;
    return false;
}

bool PublicationEvidence::validPlan(const json& plan) {
    if (!exactKeys(plan, {"version", "requestVersion", "zoomPercent", "scaleFactor", "hiDPI", "maxPixelsWide",
                          "maxPixelsHigh", "envelopePixels", "initialModes", "futureGeometries"}))
        return false;
    for (const auto& item : plan.items()) {
        if (item.key() == "hiDPI" || item.key() == "initialModes" || item.key() == "futureGeometries") continue;
        if (!isInteger(item.value())) return false;
    }
    if (plan["version"] != 1) return false;
    if (!plan["hiDPI"].is_boolean()) return false;
    const json& modes = plan["initialModes"];
    const json& geometries = plan["futureGeometries"];
    if (!modes.is_array() || modes.size() != 1 || !geometries.is_array() || geometries.size() > 8) return false;
    if (!exactKeys(modes[0], {"logicalWidth", "logicalHeight", "pixelWidth", "pixelHeight", "fps"}) ||
        !allIntegers(modes[0]))
        return false;
    for (const auto& geometry : geometries)
        if (!exactKeys(geometry, {"screen", "rotation", "pixelWidth", "pixelHeight", "logicalWidth", "logicalHeight"}) ||
            !allIntegers(geometry))
            return false;
    return true;
}

PublicationEvidence::PublicationEvidence(std::filesystem::path destination, json plan)
    : destination_(std::move(destination)), plan_(std::move(plan)) {}

std::unique_ptr<PublicationEvidence> PublicationEvidence::create(const std::filesystem::path& destination,
                                                                 const json& plan, Error* error) {
    setError(error, 0);
    if (!destination.is_absolute() || !destination.has_filename() || !validPlan(plan)) {
        setError(error, invalidInput);
        return nullptr;
    }
    std::string bytes;
    try {
        bytes = plan.dump();
    } catch (const json::exception&) {
        setError(error, planTooLarge);
        return nullptr;
    }
    if (bytes.size() > maximumPlanBytes) {
        setError(error, planTooLarge);
        return nullptr;
    }
    std::unique_ptr<PublicationEvidence> evidence(new PublicationEvidence(destination, json::parse(bytes)));
    struct stat status {};
    if (lstat(destination.c_str(), &status) == 0 || errno != ENOENT) {
        setError(error, destinationExists);
        return nullptr;
    }
    if (!evidence->appendPhase(phases[0], error)) return nullptr;
    return evidence;
}

std::size_t PublicationEvidence::phaseCount() const {
    std::lock_guard guard(lock_);
    return phases_.size();
}

bool PublicationEvidence::appendPhase(std::string_view phase, Error* error) {
    std::lock_guard guard(lock_);
    return appendLocked(phase, error);
}

bool PublicationEvidence::appendLocked(std::string_view phase, Error* error) {
    setError(error, 0);
    if (!validPhase(phase) || phases_.size() >= maximumPhases) {
        setError(error, invalidPhase);
        return false;
    }
    json phases = phases_;
    phases.push_back({{"phase", phase}, {"sequence", phases_.size()}});
    std::string bytes;
    try {
        bytes = json{{"schema", 1}, {"publicationPlan", plan_}, {"phases", phases}}.dump();
    } catch (const json::exception&) {
        setError(error, documentTooLarge);
        return false;
    }
    if (bytes.size() > maximumDocumentBytes) {
        setError(error, documentTooLarge);
        return false;
    }
    if (!persist(bytes, error)) return false;
    phases_ = std::move(phases);
    return true;
}

bool PublicationEvidence::persist(const std::string& bytes, Error* error) {
    const std::filesystem::path folder = destination_.parent_path();
    if (int failure = makeFolders(folder)) {
        setError(error, failure, true);
        return false;
    }
    files::Fd directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.valid()) {
        setError(error, folderUnavailable);
        return false;
    }
    std::uint32_t random[2] = {0, 0};
    crypto::randomBytes({reinterpret_cast<std::uint8_t*>(random), sizeof random});
    char temporary[64];
    // The words hold the literal pattern, so the format is fixed text.
    std::snprintf(temporary, sizeof temporary, publicationTemporaryFormat.data(), random[0], random[1]);
    const std::string name = destination_.filename().string();

    bool ok = false;
    {
        files::Fd file(openat(directory.get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.valid() && files::writeAll(file.get(), bytes) && fsync(file.get()) == 0 && close(file.release()) == 0) {
            // The first write must not replace anything that appeared since the check; later ones
            // replace our own previous file.
            const unsigned flags = phases_.empty() ? RENAME_NOREPLACE : 0;
            ok = renameat2(directory.get(), temporary, directory.get(), name.c_str(), flags) == 0 &&
                 fsync(directory.get()) == 0;
        }
    }
    unlinkat(directory.get(), temporary, 0);
    if (!ok) setError(error, writeFailed);
    return ok;
}

}  // namespace tandril::displaystate
