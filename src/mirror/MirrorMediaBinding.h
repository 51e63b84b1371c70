#pragma once
#include <memory>

#include "mirror/MirrorServer.h"
#include "mirror/media/MirrorVideoLayer.h"

// Where the server's consumers come from in the helper program: the media pipeline's display and
// player, the desktop's media controls and clipboard.
namespace tandril::mirror {

// Fills the consumers of a windowless session.
void bindMedia(MirrorServer::Setup& setup);
// The same with the display showing its pictures on `layer` (the main window's).
void bindMedia(MirrorServer::Setup& setup, std::shared_ptr<MirrorVideoLayer> layer);

enum class MediaCheck { metrics, audio, stream };
// Runs one of the media pipeline's built-in checks; its exit status.
int runMediaCheck(MediaCheck check);

}  // namespace tandril::mirror
