#include "PipeWireVideo.h"

#include <algorithm>

// The format builders are C macros (compound literals) that ISO C++ does not know.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/buffer/meta.h>

namespace tandril::pipewire {

std::vector<const spa_pod*> nv12Params(std::vector<std::uint8_t>& storage, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t fps, std::uint32_t buffers, std::uint32_t maxBuffers) {
    storage.assign(2048, 0);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
    std::vector<const spa_pod*> params;

    spa_video_info_raw info{};
    info.format = SPA_VIDEO_FORMAT_NV12;
    info.size = SPA_RECTANGLE(width, height);
    info.framerate = SPA_FRACTION(fps, 1);
    params.push_back(spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info));

    const auto frameBytes = static_cast<int>(width * height * 3 / 2);
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(static_cast<int>(buffers), 1, static_cast<int>(std::max(buffers, maxBuffers))),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(frameBytes), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(width)))));
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header))))));
    return params;
}

std::optional<VideoFormat> parseVideoFormat(const spa_pod* param) {
    if (!param) return std::nullopt;
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return std::nullopt;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return std::nullopt;
    VideoFormat format;
    format.width = info.size.width;
    format.height = info.size.height;
    format.framerateNum = info.framerate.num;
    format.framerateDen = info.framerate.denom ? info.framerate.denom : 1;
    format.nv12 = info.format == SPA_VIDEO_FORMAT_NV12;
    return format;
}

}  // namespace tandril::pipewire
#pragma GCC diagnostic pop
