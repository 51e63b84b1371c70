#pragma once

namespace tandril::flow {

// What this session's X server offers pointer and keyboard capture: XInput 2.2 (raw events and
// device grabs), XFixes 4 (hiding the cursor) and XTest (replaying a key) all, not all of them, or
// nothing because the display could not be opened.
enum class FlowInputSupport { offered, lacking, unopened };
FlowInputSupport flowInputSupport();

}  // namespace tandril::flow
