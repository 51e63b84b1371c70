#pragma once

namespace tandril::flow {

// Whether this session's X server offers what pointer and keyboard capture needs: XInput 2.2 (raw
// events and device grabs), XFixes 4 (hiding the cursor) and XTest (replaying a key). False when
// no X server can be reached.
bool flowInputTrusted();

}  // namespace tandril::flow
