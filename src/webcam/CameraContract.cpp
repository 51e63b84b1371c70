#include "CameraContract.h"

#include "platform/common/Identifiers.h"

namespace tandril {

std::string CameraError::domain() { return identifiers::appIdentifier() + ".camera"; }

namespace CameraContract {

Uuid deviceID() { return *Uuid::parse("E166D686-8B90-4164-94CC-30E40C803693"); }
Uuid streamID() { return *Uuid::parse("830806D0-4C76-4B88-AB51-D23DE61F1D91"); }
Uuid sinkStreamID() { return *Uuid::parse("6A1F3C52-0E7B-4D09-9B3E-5C2D71F4A8E6"); }

CameraError failure(int code, std::string_view sentence) { return CameraError(code, std::string(sentence)); }

void validate(std::optional<int> formatIndex, std::optional<MediaTime> duration) {
    if (formatIndex && *formatIndex != 0) throw failure(2, formatSentence);
    if (duration && !duration->sameAs(frameDuration)) throw failure(3, durationSentence);
}

}  // namespace CameraContract
}  // namespace tandril
