#pragma once

namespace tandril::mirror {

// The helper's entry: runs the first built-in check named on the command line, or starts the
// session (managed with --secret-stdin, else standalone) and runs the main queue. Returns the exit
// status when it returns at all.
int mirrorMain(int argc, char** argv);

}  // namespace tandril::mirror
