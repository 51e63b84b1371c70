// The virtual microphone: publishes the "Tandril Microphone" Audio/Source node (F32 mono 48 kHz)
// and fills it from the phone microphone's ring, silence while no phone feeds it. Started by the
// app when its node is missing, with a pipe on standard input that closes when the app ends; ends
// then, on SIGTERM or SIGINT, and with its PipeWire.
#include <sys/stat.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MicRingReader.h"
#include "platform/common/Identifiers.h"
#include "platform/common/MicRingName.h"
#include "platform/pipewire/PipeWireLoops.h"

using namespace tandril;

namespace {

constexpr int rate = 48000;

struct Microphone {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    MicRingReader* reader = nullptr;
    std::vector<float> scratch;
};

// On the stream's real-time thread, within the graph's cycle (a quantum filled later than that is
// a quantum of silence for the recorder); the reader is used from here only.
void onProcess(void* data) {
    auto* mic = static_cast<Microphone*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(mic->stream);
    if (!buffer) return;
    spa_buffer* spa = buffer->buffer;
    auto* samples = static_cast<float*>(spa->datas[0].data);
    if (!samples) {
        pw_stream_queue_buffer(mic->stream, buffer);
        return;
    }
    std::uint32_t frames = spa->datas[0].maxsize / sizeof(float);
    if (buffer->requested > 0 && buffer->requested < frames) frames = static_cast<std::uint32_t>(buffer->requested);
    mic->reader->read(std::span<float>(samples, frames), uptimeNs());
    spa->datas[0].chunk->offset = 0;
    spa->datas[0].chunk->stride = sizeof(float);
    spa->datas[0].chunk->size = frames * sizeof(float);
    pw_stream_queue_buffer(mic->stream, buffer);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* mic = static_cast<Microphone*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        std::fprintf(stderr, "TandrilMicrophone: stream failed: %s\n", error ? error : "unknown");
        pw_main_loop_quit(mic->loop);
    }
    if (state == PW_STREAM_STATE_UNCONNECTED) pw_main_loop_quit(mic->loop);
}

const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.process = onProcess;
    return events;
}();

void onSignal(void* data, int) { pw_main_loop_quit(static_cast<Microphone*>(data)->loop); }

// The server went away: nothing left to publish.
void onCoreError(void* data, std::uint32_t id, int, int result, const char* message) {
    if (id != PW_ID_CORE) return;
    std::fprintf(stderr, "TandrilMicrophone: PipeWire: %s\n", message ? message : "error");
    if (result == -EPIPE) pw_main_loop_quit(static_cast<Microphone*>(data)->loop);
}

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

// The app that started us holds the other end of our standard input: once it is closed (the app
// ended, in whatever way), so are we. Anything written to it is read and dropped.
void onParentPipe(void* data, int fd, std::uint32_t mask) {
    if (mask & SPA_IO_IN) {
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0 || (got < 0 && errno == EINTR)) return;
    }
    pw_main_loop_quit(static_cast<Microphone*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: TandrilMicrophone\n");
        return 64;
    }
    (void)argv;
    pw_init(nullptr, nullptr);
    Microphone mic;
    MicRingReader reader(micRingName());
    mic.reader = &reader;
    mic.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(mic.loop);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &mic);
    pw_loop_add_signal(loop, SIGINT, onSignal, &mic);
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode))
        pw_loop_add_io(loop, STDIN_FILENO, SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR, false, onParentPipe, &mic);

    const std::string nodeName = identifiers::developer(".pellion.microphone");
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Communication", PW_KEY_MEDIA_CLASS, "Audio/Source",
                                             PW_KEY_NODE_NAME, nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
                                             "Tandril Microphone", PW_KEY_NODE_VIRTUAL, "true",
                                             // Below every other source, even one that names no
                                             // priority: recorders that take the default keep a real
                                             // microphone; the phone's is chosen by name.
                                             PW_KEY_PRIORITY_SESSION, "-1000", nullptr);
    // The real-time client configuration, as recorders have it: the stream's thread fills each
    // quantum at real-time priority, so a busy machine does not make the graph miss it.
    pw_context* context =
        pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    // The context's data thread is in its loop before a failed connect tears the context down.
    if (context) pipewire::awaitLoopThread(pw_data_loop_get_loop(pw_context_get_data_loop(context)));
    pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (core) mic.stream = pw_stream_new(core, "Tandril Microphone", props);
    else pw_properties_free(props);
    if (!mic.stream) {
        std::fprintf(stderr, "TandrilMicrophone: no PipeWire\n");
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        return 1;
    }
    spa_hook coreListener{}, streamListener{};
    pw_core_add_listener(core, &coreListener, &coreEvents, &mic);
    pw_stream_add_listener(mic.stream, &streamListener, &streamEvents, &mic);
    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = rate;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    if (pw_stream_connect(mic.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
                          params, 1) < 0) {
        std::fprintf(stderr, "TandrilMicrophone: could not publish the node\n");
        return 1;
    }
    pw_main_loop_run(mic.loop);
    pw_stream_destroy(mic.stream);
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(mic.loop);
    pw_deinit();
    return 0;
}
