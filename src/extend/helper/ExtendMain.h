#pragma once

namespace tandril::extend {

// The whole life of halcyra-extend-probe: command line, port, secret, lifecycle token, heartbeat,
// signals, the parent watch, the stream and retirement. Returns only for early failures (2 usage,
// port, secret or token; 1 when the listener of the Mac's own screen cannot open); every other
// end leaves the process from the main queue.
int extendMain(int argc, char** argv);

}  // namespace tandril::extend
