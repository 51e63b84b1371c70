#pragma once

namespace tandril::flow {

// The glide-agent program: options, secret intake, then the session host. Returns the exit status.
int flowMain(int argc, char** argv);

}  // namespace tandril::flow
