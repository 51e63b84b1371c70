#include "usb-agent/Relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "usb-agent/Bootstrap.h"
#include "usb-agent/Runtime.h"

namespace tandril::usb_agent {
namespace {

bool finished(const stream_session* session) {
    return stopping.load() != 0 || session->ended.load(std::memory_order_acquire);
}

bool camera_run(const stream_session* session) { return session->pair_mode == 5; }

void hex16(const std::uint8_t* bytes, std::size_t count, char out[33]) {
    static const char digits[] = "0123456789abcdef";
    std::size_t n = count < 16 ? count : 16;
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[2 * n] = '\0';
}

int loopback_socket(bool nodelay) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (nodelay) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

// 0 connected, 1 in progress, -1 refused.
int loopback_connect(int fd, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return 0;
    return errno == EINPROGRESS ? 1 : -1;
}

bool connect_finished(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// The control and lane connects: one poll of at most 2000 ms.
int connect_lane_socket(int port, bool nodelay) {
    int fd = loopback_socket(nodelay);
    if (fd < 0) return -1;
    int started = loopback_connect(fd, port);
    if (started == 1) {
        pollfd entry{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&entry, 1, 2000);
        } while (ready < 0 && errno == EINTR);
        started = ready == 1 && connect_finished(fd) ? 0 : -1;
    }
    if (started != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

const char* base_decline_word(int reason) {
    static const char* const reasons[] = {"none", "not-ready", "link-off", "blocked", "wifi", "pairing-declined"};
    return reason >= 1 && reason <= 5 ? reasons[reason] : reasons[0];
}

int bridge_wake_init(stream_session* session) {
    int error = configure_wake_pipe(session->stop_pipe);
    if (error == 0) error = configure_wake_pipe(session->outbound_pipe);
    stop_wake_fd.store(session->stop_pipe[1]);
    if (stopping.load() != 0) bridge_wake_stop(session);
    return error;
}

void bridge_wake_close(stream_session* session) {
    stop_wake_fd.store(-1);
    for (int* pipe : {session->stop_pipe, session->outbound_pipe}) {
        close_fd(pipe[0]);
        close_fd(pipe[1]);
    }
}

void bridge_wake_stop(stream_session* session) {
    if (session->stop_pipe[1] < 0) return;
    std::uint8_t byte = 1;
    ssize_t ignored = ::write(session->stop_pipe[1], &byte, 1);
    (void)ignored;
}

void bridge_wake_outbound(stream_session* session) {
    if (session->outbound_pipe[1] < 0) return;
    std::uint8_t byte = 1;
    ssize_t ignored = ::write(session->outbound_pipe[1], &byte, 1);
    (void)ignored;
}

int socket_write_fd(stream_session* session, int fd, const std::uint8_t* bytes, std::size_t count, int timeout_ms) {
    std::int64_t deadline = monotonic_ms() + timeout_ms;
    std::size_t sent = 0;
    while (sent < count && !finished(session)) {
        report_alive();
        if (monotonic_ms() >= deadline) return -1;
        ssize_t n = ::send(fd, bytes + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        pollfd entry{fd, POLLOUT, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(endpoint_timeout(session, deadline)));
        if (ready < 0 && errno != EINTR) return -1;
    }
    return sent == count && monotonic_ms() < deadline ? 0 : -1;
}

int socket_write(stream_session* session, const std::uint8_t* bytes, std::size_t count) {
    return socket_write_fd(session, session->primary_fd, bytes, count, camera_run(session) ? 500 : 5000);
}

int open_control_route(stream_session* session) {
    if (session->control_port == 0) return 0;
    int fd = connect_lane_socket(session->control_port, false);
    if (fd < 0) {
        wipe_bytes(session->control_token, sizeof session->control_token);
        return -1;
    }
    session->control_fd = fd;
    session->control_closed.store(false, std::memory_order_release);
    int written = socket_write_fd(session, fd, session->control_token, 32, 200);
    wipe_bytes(session->control_token, sizeof session->control_token);
    if (written != 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        session->control_fd = -1;
        session->control_closed.store(true, std::memory_order_release);
        return -1;
    }
    return 0;
}

int open_lane_route(stream_session* session, media_lane* lane) {
    if (lane->port == 0 || lane->unavailable.load(std::memory_order_acquire)) return -1;
    int fd = connect_lane_socket(lane->port, true);
    if (fd < 0) return -1;
    if (socket_write_fd(session, fd, lane->token, 32, 200) != 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return -1;
    }
    std::lock_guard<std::mutex> guard(lane->lock);
    lane->fd = fd;
    lane->input_ended.store(false, std::memory_order_release);
    lane->write_failed.store(false, std::memory_order_release);
    return 0;
}

// Opens every configured media lane; one that cannot be opened is marked unavailable and the run
// goes on without it (`continues` finishes that status line).
void open_media_lanes(stream_session* session, const char* continues) {
    for (media_lane& lane : session->lanes) {
        if (lane.port == 0) continue;
        if (open_lane_route(session, &lane) == 0) {
            status_line("QVUSB %s lane ready\n", lane.name);
        } else {
            lane.unavailable.store(true, std::memory_order_release);
            status_line("QVUSB %s lane unavailable; %s\n", lane.name, continues);
        }
    }
}

media_lane* lane_for_channel(stream_session* session, int channel) {
    for (media_lane& lane : session->lanes)
        if (lane.channel == channel) return &lane;
    return nullptr;
}

int lane_from_android(stream_session* session, media_lane* lane, const qvmux_frame& frame) {
    if (lane == nullptr) return 0;
    std::lock_guard<std::mutex> guard(lane->lock);
    if (lane->fd < 0 || lane->unavailable.load(std::memory_order_acquire)) return 0;
    if (frame.kind == qvmux_kind_close) {
        lane->unavailable.store(true, std::memory_order_release);
        ::shutdown(lane->fd, SHUT_RDWR);
    } else if (frame.kind == qvmux_kind_end_of_input) {
        if (!lane->input_ended.exchange(true, std::memory_order_acq_rel)) {
            ::shutdown(lane->fd, SHUT_WR);
            bridge_wake_outbound(session);
        }
    } else if (!lane->input_ended.load(std::memory_order_acquire) &&
               !lane->write_failed.load(std::memory_order_acquire)) {
        if (socket_write_fd(session, lane->fd, frame.payload, frame.length, 500) != 0) {
            lane->write_failed.store(true, std::memory_order_release);
            ::shutdown(lane->fd, SHUT_RDWR);
        }
    }
    return 0;
}

int mux_primary_to_socket(const qvmux_frame& frame, void* context) {
    stream_session* session = static_cast<stream_session*>(context);
    switch (frame.channel) {
    case 2:
        if (session->control_fd < 0) return 0;
        if (frame.kind == qvmux_kind_close) {
            close_control_lane(session);
            if (is_base(session)) session->ended.store(true, std::memory_order_release);
            return 0;
        }
        if (session->control_closed.load(std::memory_order_acquire)) return 0;
        session->control_data_seen.store(true, std::memory_order_release);
        if (socket_write_fd(session, session->control_fd, frame.payload, frame.length, 20) != 0)
            close_control_lane(session);
        return 0;
    case 3:
    case 4:
    case 5:
        return lane_from_android(session, lane_for_channel(session, frame.channel), frame);
    default:
        break;
    }
    if (is_base(session)) {
        if (frame.kind == qvmux_kind_data && frame.length >= 9 && std::memcmp(frame.payload, "QVBASEND", 8) == 0)
            session->decline_reason.store(frame.payload[8], std::memory_order_release);
        return 0;
    }
    if (frame.kind == qvmux_kind_close) {
        if (session->primary_fd >= 0) ::shutdown(session->primary_fd, SHUT_WR);
        return 0;
    }
    return socket_write(session, frame.payload, frame.length);
}

void close_control_lane(stream_session* session) {
    if (session->control_fd >= 0 && !session->control_closed.exchange(true, std::memory_order_acq_rel))
        ::shutdown(session->control_fd, SHUT_RDWR);
}

void shutdown_lane(media_lane* lane) {
    std::lock_guard<std::mutex> guard(lane->lock);
    if (lane->fd >= 0) ::shutdown(lane->fd, SHUT_RDWR);
}

void close_lane_session(media_lane* lane) {
    int fd;
    {
        std::lock_guard<std::mutex> guard(lane->lock);
        fd = lane->fd;
        lane->fd = -1;
    }
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

void final_write(stream_session* session, const std::uint8_t* bytes, std::size_t count, int timeout_ms) {
    std::int64_t deadline = monotonic_ms() + timeout_ms;
    std::size_t sent = 0;
    while (sent < count && monotonic_ms() < deadline) {
        int transferred = 0;
        int result = session->usb_context->bulk_transfer(session->device, session->out_endpoint,
                                                         const_cast<std::uint8_t*>(bytes + sent),
                                                         static_cast<int>(count - sent), &transferred,
                                                         static_cast<unsigned>(endpoint_timeout(session, deadline)));
        if (transferred > 0) sent += static_cast<std::size_t>(transferred);
        if (result != 0 && result != LIBUSB_ERROR_TIMEOUT) break;
    }
}

void socket_to_usb(stream_session* session) {
    std::uint32_t primary_sequence = 0, control_sequence = 0, lane_sequence[3] = {0, 0, 0};
    bool local_ended[3] = {false, false, false};
    auto frame = std::make_unique<std::uint8_t[]>(16400);
    auto input = std::make_unique<std::uint8_t[]>(16384);
    const bool both_pipes = session->stop_pipe[0] >= 0 && session->outbound_pipe[0] >= 0;
    const std::int64_t data_budget = camera_run(session) ? 500 : 5000;

    auto send_usb = [&](const std::uint8_t* bytes, std::size_t count, std::int64_t budget) {
        if (endpoint_write(session, bytes, count, monotonic_ms() + budget) == 0) return true;
        if (!finished(session)) session->usb_write_failed.store(true, std::memory_order_release);
        return false;
    };
    auto send_frame = [&](int channel, int kind, std::uint32_t sequence, const std::uint8_t* payload,
                          std::size_t length, std::int64_t budget) {
        long size = qvmux_encode(frame.get(), 16400, channel, kind, sequence, payload, length);
        return size > 0 && send_usb(frame.get(), static_cast<std::size_t>(size), budget);
    };

    bool running = true;
    while (running && !finished(session)) {
        for (int i = 0; i < 3; ++i) {
            media_lane& lane = session->lanes[i];
            if (lane.fd >= 0 && local_ended[i] && lane.input_ended.load(std::memory_order_acquire)) {
                close_lane_session(&lane);
                local_ended[i] = false;
                if (!lane.unavailable.load(std::memory_order_acquire) && open_lane_route(session, &lane) != 0) {
                    lane.unavailable.store(true, std::memory_order_release);
                    status_line("QVUSB %s lane unavailable; media continues\n", lane.name);
                }
            }
        }
        pollfd entries[7];
        int sources[7];  // 0 mode port, 1 control, 2..4 lanes, 5 stop, 6 outbound
        int count = 0;
        auto add = [&](int fd, int source) {
            entries[count] = pollfd{fd, POLLIN, 0};
            sources[count++] = source;
        };
        if (session->primary_fd >= 0) add(session->primary_fd, 0);
        if (session->control_fd >= 0 && !session->control_closed.load(std::memory_order_acquire))
            add(session->control_fd, 1);
        for (int i = 0; i < 3; ++i) {
            media_lane& lane = session->lanes[i];
            if (lane.fd >= 0 && !local_ended[i] && !lane.unavailable.load(std::memory_order_acquire))
                add(lane.fd, 2 + i);
        }
        if (session->stop_pipe[0] >= 0) add(session->stop_pipe[0], 5);
        if (session->outbound_pipe[0] >= 0) add(session->outbound_pipe[0], 6);
        int ready = ::poll(entries, static_cast<nfds_t>(count), both_pipes ? -1 : 1000);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) break;
        for (int e = 0; e < count; ++e) {
            if (sources[e] == 5 && entries[e].revents != 0) running = false;
            if (sources[e] == 6 && entries[e].revents != 0) {
                std::uint8_t drain[64];
                while (::read(entries[e].fd, drain, sizeof drain) > 0) {
                }
            }
        }
        if (!running) break;
        for (int e = 0; e < count && running; ++e) {
            int source = sources[e];
            if (source >= 5 || entries[e].revents == 0) continue;
            int fd = entries[e].fd;
            std::size_t capacity = source == 1 ? 1024 : 16384;
            ssize_t n = ::recv(fd, input.get(), capacity, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            int channel = source == 0 ? 1 : source == 1 ? 2 : session->lanes[source - 2].channel;
            if (n > 0) {
                std::size_t length = static_cast<std::size_t>(n);
                bool ok;
                if (!session->mux) {
                    ok = send_usb(input.get(), length, data_budget);
                } else {
                    std::uint32_t& sequence = source == 0   ? primary_sequence
                                              : source == 1 ? control_sequence
                                                            : lane_sequence[source - 2];
                    ok = send_frame(channel, qvmux_kind_data, sequence, input.get(), length, data_budget);
                    if (ok) ++sequence;
                }
                if (!ok) running = false;
                continue;
            }
            if (source >= 2) {
                int index = source - 2;
                local_ended[index] = true;
                if (session->lanes[index].unavailable.load(std::memory_order_acquire)) continue;
                if (!send_frame(channel, qvmux_kind_end_of_input, lane_sequence[index], nullptr, 0, 5000)) {
                    running = false;
                    continue;
                }
                ++lane_sequence[index];
                continue;
            }
            if (session->mux && !finished(session)) {
                std::uint32_t sequence = source == 0 ? primary_sequence : control_sequence;
                if (!send_frame(channel, qvmux_kind_close, sequence, nullptr, 0, 5000)) {
                    running = false;
                    continue;
                }
            }
            if (source == 0 || is_base(session)) {
                running = false;
            } else {
                close_control_lane(session);
            }
        }
    }
    session->control_frames_sent = control_sequence;
    wipe_bytes(frame.get(), 16400);
    wipe_bytes(input.get(), 16384);
    session->ended.store(true, std::memory_order_release);
    bridge_wake_stop(session);
    if (session->primary_fd >= 0) ::shutdown(session->primary_fd, SHUT_RDWR);
    close_control_lane(session);
    for (media_lane& lane : session->lanes) shutdown_lane(&lane);
}

namespace {

// Waits for the device's consent marker; 0, or 1 when the run ends (reported).
int consent_wait(stream_session* session, bool camera, std::uint8_t* buffer, std::size_t* leftover,
                 std::int64_t bootstrap_deadline, std::int64_t* camera_ready) {
    std::int64_t start = monotonic_ms();
    if (camera && start >= bootstrap_deadline) return 1;
    status_line(camera ? "QVUSB camera-awaiting-consent\n" : "QVUSB files-awaiting-consent\n");
    std::int64_t deadline = camera ? start + camera_phase_ms(session, 120000) : monotonic_ms() + 120000;
    std::uint8_t marker[8];
    std::size_t have = *leftover < 8 ? *leftover : 8;
    std::memcpy(marker, buffer, have);
    std::memmove(buffer, buffer + have, *leftover - have);
    *leftover -= have;
    while (have < 8 && stopping.load() == 0 && monotonic_ms() < deadline) {
        std::size_t count = 0;
        int result = endpoint_read(session, buffer, receive_buffer_size, &count, deadline);
        std::size_t take = count < 8 - have ? count : 8 - have;
        std::memcpy(marker + have, buffer, take);
        have += take;
        std::memmove(buffer, buffer + take, count - take);
        *leftover = count - take;
        if (result != 0 && result != LIBUSB_ERROR_TIMEOUT) break;
    }
    bool accepted = have == 8 && std::memcmp(marker, camera ? "QVCREADY" : "QVFREADY", 8) == 0 &&
                    (!camera || monotonic_ms() < deadline);
    if (!accepted) {
        status_line(camera ? "QVUSB error camera-consent-ended\n" : "QVUSB error files-consent-ended\n");
        return 1;
    }
    if (camera) {
        *camera_ready = monotonic_ms();
        status_line("QVUSB camera-ready\n");
    }
    return 0;
}

void close_all_sockets(stream_session* session) {
    close_fd(session->primary_fd);
    close_fd(session->control_fd);
    session->control_closed.store(true, std::memory_order_release);
    for (media_lane& lane : session->lanes) {
        close_lane_session(&lane);
        wipe_bytes(lane.token, sizeof lane.token);
    }
}

}  // namespace

int duplex_stream(stream_session* session, int mode, int port) {
    auto buffer = std::make_unique<std::uint8_t[]>(receive_buffer_size);
    std::size_t leftover = 0;
    std::int64_t bootstrap_deadline = 0;
    if (route_bootstrap(session, mode, buffer.get(), &leftover, &bootstrap_deadline) != 0) return 1;
    std::int64_t camera_ready = 0;
    bool camera = camera_run(session);
    if (mode == 4 || mode == 5) {
        if (consent_wait(session, camera, buffer.get(), &leftover, bootstrap_deadline, &camera_ready) != 0) {
            close_all_sockets(session);
            return 1;
        }
    }
    if (is_base(session)) return base_stream(session, buffer.get(), leftover);

    int fd = loopback_socket(true);
    if (fd < 0) {
        close_all_sockets(session);
        return 1;
    }
    int started = loopback_connect(fd, port);
    if (started == 1) {
        std::int64_t deadline = (camera_ready != 0 ? camera_ready : monotonic_ms()) + 5000;
        started = -1;
        while (stopping.load() == 0 && monotonic_ms() < deadline) {
            report_alive();
            pollfd entry{fd, POLLOUT, 0};
            int ready = ::poll(&entry, 1, static_cast<int>(endpoint_timeout(session, deadline)));
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            started = ready == 1 && connect_finished(fd) ? 0 : -1;
            break;
        }
    }
    if (started != 0 || stopping.load() != 0 || (camera && monotonic_ms() - camera_ready >= 5000)) {
        status_line("QVUSB error receiver-unavailable\n");
        ::close(fd);
        close_all_sockets(session);
        return 1;
    }
    session->primary_fd = fd;
    status_line("QVUSB connected mode=%d\n", mode);
    if (session->mux) {
        if (session->control_port != 0 && open_control_route(session) != 0)
            status_line("QVUSB control route unavailable; media continues\n");
        open_media_lanes(session, "media continues");
    }
    auto receiver = std::make_unique<qvmux_receiver>();
    if (session->mux) qvmux_init(receiver.get());
    if (leftover > 0) {
        int fed = session->mux ? qvmux_feed(receiver.get(), buffer.get(), leftover, mux_primary_to_socket, session)
                               : socket_write(session, buffer.get(), leftover);
        if (fed != 0) {
            char head[33];
            hex16(buffer.get(), leftover, head);
            status_line("QVUSB diagnostic stream-ended reason=buffered-feed result=%d head=%s\n",
                        static_cast<int>(leftover), head);
            close_all_sockets(session);
            return 1;
        }
    }
    std::thread socket_thread;
    try {
        socket_thread = std::thread(socket_to_usb, session);
    } catch (const std::system_error&) {
        close_all_sockets(session);
        return 1;
    }

    const char* reason = nullptr;
    int read_result = 0;
    while (stopping.load() == 0 && !session->ended.load(std::memory_order_acquire)) {
        std::size_t count = 0;
        int result = endpoint_read(session, buffer.get(), receive_buffer_size, &count, 0);
        if (count >= 8 && std::memcmp(buffer.get(), "QVUSBRST", 8) == 0) {
            reason = "android-reset";
            break;
        }
        if (count > 0) {
            if (session->mux) {
                if (qvmux_feed(receiver.get(), buffer.get(), count, mux_primary_to_socket, session) != 0) {
                    reason = "mux-feed";
                    break;
                }
            } else if (socket_write(session, buffer.get(), count) != 0) {
                reason = "socket-write";
                break;
            }
        }
        if (result != 0 && result != LIBUSB_ERROR_TIMEOUT) {
            reason = "usb-read";
            read_result = result;
            break;
        }
    }
    if (reason == nullptr) reason = session->ended.load(std::memory_order_acquire) ? "outbound" : "stopped";
    char head[33] = "none";
    if (std::strcmp(reason, "mux-feed") == 0) hex16(receiver->buffer, 16, head);
    status_line("QVUSB diagnostic stream-ended reason=%s result=%d head=%s\n", reason,
                std::strcmp(reason, "usb-read") == 0 ? read_result : 0, head);
    if (std::strcmp(reason, "android-reset") == 0) status_line("QVUSB error android-ended\n");

    session->ended.store(true, std::memory_order_release);
    bridge_wake_stop(session);
    if (session->primary_fd >= 0) ::shutdown(session->primary_fd, SHUT_RDWR);
    close_control_lane(session);
    for (media_lane& lane : session->lanes) shutdown_lane(&lane);
    socket_thread.join();
    close_all_sockets(session);
    status_line("QVUSB disconnected\n");
    if (stopping.load() != 0) return 0;
    bool failure = std::strcmp(reason, "stopped") != 0 && std::strcmp(reason, "outbound") != 0;
    return failure || session->usb_write_failed.load(std::memory_order_acquire) ? 1 : 0;
}

int base_stream(stream_session* session, std::uint8_t* buffer, std::size_t leftover) {
    if (open_control_route(session) != 0) {
        status_line("QVUSB error base-control-unavailable\n");
        close_all_sockets(session);
        return 1;
    }
    status_line("QVUSB connected mode=%d\n", 6);
    open_media_lanes(session, "the link continues");
    auto receiver = std::make_unique<qvmux_receiver>();
    qvmux_init(receiver.get());
    const char* reason = "stopped";
    bool failed = false;
    if (leftover > 0 && qvmux_feed(receiver.get(), buffer, leftover, mux_primary_to_socket, session) != 0) {
        failed = true;
        reason = "mux-feed";
        session->ended.store(true, std::memory_order_release);
    }
    std::thread socket_thread;
    bool thread_runs = false;
    if (!session->ended.load(std::memory_order_acquire)) {
        try {
            socket_thread = std::thread(socket_to_usb, session);
            thread_runs = true;
        } catch (const std::system_error&) {
            if (!session->ended.load(std::memory_order_acquire)) {
                failed = true;
                reason = "thread";
            }
        }
    }
    while (thread_runs && stopping.load() == 0 && !session->ended.load(std::memory_order_acquire)) {
        std::size_t count = 0;
        int result = endpoint_read(session, buffer, receive_buffer_size, &count, 0);
        if (count >= 8 && std::memcmp(buffer, "QVUSBRST", 8) == 0) {
            failed = true;
            reason = "android-reset";
            break;
        }
        if (count > 0 && qvmux_feed(receiver.get(), buffer, count, mux_primary_to_socket, session) != 0) {
            failed = true;
            reason = "mux-feed";
            break;
        }
        if (result != 0 && result != LIBUSB_ERROR_TIMEOUT) {
            failed = true;
            reason = "usb-read";
            break;
        }
    }
    if (std::strcmp(reason, "stopped") == 0 && session->ended.load(std::memory_order_acquire) &&
        stopping.load() == 0) {
        failed = true;
        reason = "control-ended";
    }
    session->ended.store(true, std::memory_order_release);
    bridge_wake_stop(session);
    close_control_lane(session);
    for (media_lane& lane : session->lanes) shutdown_lane(&lane);
    if (thread_runs) socket_thread.join();
    for (media_lane& lane : session->lanes) {
        close_lane_session(&lane);
        wipe_bytes(lane.token, sizeof lane.token);
    }
    if (stopping.load() != 0 && thread_runs) {
        std::uint8_t stop_frame[16];
        long size = qvmux_encode(stop_frame, sizeof stop_frame, 2, qvmux_kind_close, session->control_frames_sent,
                                 nullptr, 0);
        if (size > 0) final_write(session, stop_frame, static_cast<std::size_t>(size), 300);
    }
    close_fd(session->control_fd);
    status_line("QVUSB diagnostic stream-ended reason=%s result=0 head=none\n", reason);
    if (std::strcmp(reason, "android-reset") == 0) {
        status_line("QVUSB error android-ended\n");
    } else if (stopping.load() == 0 && !session->control_data_seen.load(std::memory_order_acquire)) {
        status_line("QVUSB base-declined reason=%s\n",
                    base_decline_word(session->decline_reason.load(std::memory_order_acquire)));
        status_line("QVUSB error base-declined\n");
    }
    status_line("QVUSB disconnected\n");
    if (stopping.load() != 0) return 0;
    return failed ? 1 : 0;
}

}  // namespace tandril::usb_agent
