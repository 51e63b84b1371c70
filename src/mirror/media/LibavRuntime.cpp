#include "LibavRuntime.h"

#include <dlfcn.h>

#include <memory>
#include <string>

namespace tandril::mirror {

namespace {

// The shared library of the major version named by the headers this file was compiled with.
void* openLibrary(const char* name, int major) {
    std::string file = "lib";
    file += name;
    file += ".so.";
    file += std::to_string(major);
    return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <class Function>
bool bind(void* library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(::dlsym(library, name));
    return slot != nullptr;
}

std::unique_ptr<const LibavRuntime> load() {
    void* util = openLibrary("avutil", LIBAVUTIL_VERSION_MAJOR);
    void* codec = openLibrary("avcodec", LIBAVCODEC_VERSION_MAJOR);
    void* scale = openLibrary("swscale", LIBSWSCALE_VERSION_MAJOR);
    if (!util || !codec || !scale) return nullptr;
    auto r = std::make_unique<LibavRuntime>();
    const bool bound =
        bind(codec, "avcodec_find_decoder", r->avcodec_find_decoder) &&
        bind(codec, "avcodec_alloc_context3", r->avcodec_alloc_context3) &&
        bind(codec, "avcodec_open2", r->avcodec_open2) &&
        bind(codec, "avcodec_free_context", r->avcodec_free_context) &&
        bind(codec, "avcodec_send_packet", r->avcodec_send_packet) &&
        bind(codec, "avcodec_receive_frame", r->avcodec_receive_frame) &&
        bind(codec, "av_packet_alloc", r->av_packet_alloc) && bind(codec, "av_packet_free", r->av_packet_free) &&
        bind(codec, "av_packet_unref", r->av_packet_unref) && bind(codec, "av_new_packet", r->av_new_packet) &&
        bind(util, "av_frame_alloc", r->av_frame_alloc) && bind(util, "av_frame_free", r->av_frame_free) &&
        bind(util, "av_frame_unref", r->av_frame_unref) && bind(util, "av_mallocz", r->av_mallocz) &&
        bind(scale, "sws_getCachedContext", r->sws_getCachedContext) &&
        bind(scale, "sws_getCoefficients", r->sws_getCoefficients) &&
        bind(scale, "sws_setColorspaceDetails", r->sws_setColorspaceDetails) &&
        bind(scale, "sws_scale", r->sws_scale) && bind(scale, "sws_freeContext", r->sws_freeContext);
    // The libraries stay loaded for the run: decoders made from them may live until exit.
    if (!bound) return nullptr;
    return r;
}

}  // namespace

const LibavRuntime* libavRuntime() {
    static const std::unique_ptr<const LibavRuntime> runtime = load();
    return runtime.get();
}

}  // namespace tandril::mirror
