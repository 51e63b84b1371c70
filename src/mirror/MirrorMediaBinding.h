#pragma once
#include "mirror/MirrorServer.h"

// Where the server's consumers come from in the helper program: the media pipeline's display and
// player, the desktop's media controls and clipboard.
namespace tandril::mirror {

// Fills the consumers of a windowless session.
void bindMedia(MirrorServer::Setup& setup);

enum class MediaCheck { metrics, audio, stream };
// Runs one of the media pipeline's built-in checks; its exit status.
int runMediaCheck(MediaCheck check);

}  // namespace tandril::mirror
