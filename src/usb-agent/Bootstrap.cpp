#include "usb-agent/Bootstrap.h"

#include <cstring>

#include "secure-frame/SecureWire.h"
#include "usb-agent/Accessory.h"
#include "usb-agent/Mux.h"
#include "usb-agent/Runtime.h"

namespace tandril::usb_agent {
namespace {

bool cut_short(const stream_session* session) {
    return stopping.load() != 0 || session->ended.load(std::memory_order_acquire);
}

bool is_route_magic(const std::uint8_t* bytes, std::size_t count) {
    return count <= 8 && (std::memcmp(bytes, "QVUSBR02", count) == 0 || std::memcmp(bytes, "QVUSBR03", count) == 0);
}

}  // namespace

std::int64_t endpoint_timeout(const stream_session*, std::int64_t deadline) {
    if (deadline <= 0) return 200;
    std::int64_t left = deadline - monotonic_ms();
    if (left < 1) return 1;
    return left > 200 ? 200 : left;
}

int endpoint_write(stream_session* session, const std::uint8_t* bytes, std::size_t count, std::int64_t deadline) {
    std::size_t sent = 0;
    while (sent < count && !cut_short(session)) {
        report_alive();
        if (monotonic_ms() >= deadline) return -1;
        std::size_t chunk = count - sent < 16384 ? count - sent : 16384;
        int transferred = 0;
        int result = session->usb_context->bulk_transfer(session->device, session->out_endpoint,
                                                         const_cast<std::uint8_t*>(bytes + sent),
                                                         static_cast<int>(chunk), &transferred,
                                                         static_cast<unsigned>(endpoint_timeout(session, deadline)));
        if (transferred > 0) sent += static_cast<std::size_t>(transferred);
        if (result != 0 && result != LIBUSB_ERROR_TIMEOUT) return -1;
    }
    return sent == count && monotonic_ms() < deadline ? 0 : -1;
}

int endpoint_read(stream_session* session, std::uint8_t* buffer, std::size_t capacity, std::size_t* count,
                  std::int64_t deadline) {
    *count = 0;
    report_alive();
    if (deadline != 0 && monotonic_ms() >= deadline) return LIBUSB_ERROR_TIMEOUT;
    int transferred = 0;
    int result = session->usb_context->bulk_transfer(session->device, session->in_endpoint, buffer,
                                                     static_cast<int>(capacity), &transferred,
                                                     static_cast<unsigned>(endpoint_timeout(session, deadline)));
    if (transferred > 0) *count = static_cast<std::size_t>(transferred);
    return result;
}

void fresh_header(std::uint8_t out[48], int kind, int mode, int flags, std::uint32_t length,
                  const std::uint8_t mac_nonce[16], const std::uint8_t* android_nonce) {
    std::memset(out, 0, 48);
    std::memcpy(out, "QVUSBR02", 8);
    out[8] = 2;
    out[9] = static_cast<std::uint8_t>(kind);
    out[10] = static_cast<std::uint8_t>(mode);
    out[11] = static_cast<std::uint8_t>(flags);
    put32(out + 12, length);
    std::memcpy(out + 16, mac_nonce, 16);
    if (android_nonce != nullptr) std::memcpy(out + 32, android_nonce, 16);
}

void bridge_fresh_header(const stream_session* session, std::uint8_t out[48], int kind, int mode, std::uint32_t length,
                         const std::uint8_t mac_nonce[16], const std::uint8_t* android_nonce) {
    fresh_header(out, kind, mode, session->pair_mode != 0 ? 1 : 0, length, mac_nonce, android_nonce);
    if (session->mux) {
        std::memcpy(out, "QVUSBR03", 8);
        out[8] = 3;
        out[11] = session->full_control ? 3 : 2;
    }
}

int fresh_discard(fresh_scanner* scanner, std::uint32_t count) {
    if (count > fresh_discard_limit - scanner->discarded) return -1;
    scanner->discarded += count;
    return 0;
}

int fresh_scan_byte(fresh_scanner* scanner, std::uint8_t byte) {
    scanner->buffer[scanner->filled++] = byte;
    while (scanner->filled > 0 && scanner->filled <= 8 &&
           !is_route_magic(scanner->buffer, static_cast<std::size_t>(scanner->filled))) {
        if (fresh_discard(scanner, 1) != 0) return -1;
        std::memmove(scanner->buffer, scanner->buffer + 1, static_cast<std::size_t>(scanner->filled - 1));
        scanner->filled -= 1;
    }
    if (scanner->filled == 48) {
        scanner->filled = 0;
        return 1;
    }
    return 0;
}

bool fresh_nonzero(const std::uint8_t bytes[16]) { return !all_zero(bytes, 16); }

int fresh_failure(const char* reason, const fresh_scanner* scanner, int phase, int mode, int endpoint_result,
                  std::int64_t start) {
    status_line("QVUSB diagnostic bootstrap-rejected reason=%s discarded=%u elapsed_ms=%lld phase=%d mode=%d "
                "endpoint_result=%d\n",
                reason, scanner->discarded, static_cast<long long>(monotonic_ms() - start), phase, mode,
                endpoint_result);
    status_line("QVUSB error %s\n", reason);
    return 1;
}

std::int64_t fresh_first_open_ms(const stream_session*) { return 120000; }
std::int64_t fresh_no_reader_ms(const stream_session* session) {
    return session->no_reader_ms > 0 ? session->no_reader_ms : 0;
}
std::int64_t fresh_recovery_ms(const stream_session*) { return 10000; }
std::int64_t camera_phase_ms(const stream_session*, std::int64_t ms) { return ms; }

int fresh_route(stream_session* session, int mode, std::uint8_t* buffer, std::size_t* leftover,
                std::uint8_t mac_nonce[16], std::uint8_t android_nonce[16], std::int64_t* bootstrap_deadline) {
    *leftover = 0;
    do {
        if (!random_bytes(mac_nonce, 16)) {
            fresh_scanner empty{};
            return fresh_failure("bootstrap-write-failed", &empty, 1, mode, 0, monotonic_ms());
        }
    } while (!fresh_nonzero(mac_nonce));
    std::memset(android_nonce, 0, 16);
    std::uint8_t offer[48];
    bridge_fresh_header(session, offer, 1, mode, 0, mac_nonce, nullptr);
    std::uint8_t expected_magic[8];
    std::memcpy(expected_magic, session->mux ? "QVUSBR03" : "QVUSBR02", 8);
    const int expected_version = session->mux ? 3 : 2;
    const std::uint8_t flags = offer[11];

    const std::int64_t start = monotonic_ms();
    std::int64_t overall = start + fresh_first_open_ms(session);
    const std::int64_t no_reader = fresh_no_reader_ms(session) > 0 ? start + fresh_no_reader_ms(session) : 0;
    std::int64_t next_offer = start;
    int phase = 1;
    int offers = 0;
    bool seen = false;
    int endpoint_result = 0;
    const char* reason = nullptr;
    bool no_reader_hit = false;
    fresh_scanner scanner{};

    while (!cut_short(session) && monotonic_ms() < overall) {
        bool window = !seen && no_reader != 0 && no_reader < overall;
        std::int64_t limit = window ? no_reader : overall;
        if (window && monotonic_ms() >= no_reader) {
            no_reader_hit = true;
            break;
        }
        if (phase == 1 && offers < 240 && monotonic_ms() >= next_offer) {
            if (endpoint_write(session, offer, 48, limit) != 0) {
                if (window && monotonic_ms() >= limit) no_reader_hit = true;
                else reason = "bootstrap-write-failed";
                break;
            }
            ++offers;
            next_offer = monotonic_ms() + 500;
        }
        std::int64_t read_deadline = phase == 1 && offers < 240 && next_offer < limit ? next_offer : limit;
        std::size_t count = 0;
        endpoint_result = endpoint_read(session, buffer, receive_buffer_size, &count, read_deadline);
        if (endpoint_result != 0 && endpoint_result != LIBUSB_ERROR_TIMEOUT) {
            reason = "bootstrap-read-failed";
            break;
        }
        if (monotonic_ms() >= overall) break;
        if (count > 0 && !seen) {
            seen = true;
            std::int64_t recovery = monotonic_ms() + fresh_recovery_ms(session);
            if (recovery < overall) overall = recovery;
        }
        bool confirm_this_read = false;
        for (std::size_t i = 0; i < count && reason == nullptr; ++i) {
            if (cut_short(session) || monotonic_ms() >= overall) break;
            int scanned = fresh_scan_byte(&scanner, buffer[i]);
            if (scanned < 0) {
                reason = "bootstrap-discard-limit";
                break;
            }
            if (scanned == 0) continue;
            const std::uint8_t* h = scanner.buffer;
            if (std::memcmp(h + 16, mac_nonce, 16) != 0) {
                if (fresh_discard(&scanner, 48) != 0) reason = "bootstrap-discard-limit";
                continue;
            }
            if (std::memcmp(h, expected_magic, 8) != 0 || h[8] != expected_version) {
                reason = "bootstrap-version";
                break;
            }
            if (h[10] != mode || h[11] != flags || be32(h + 12) != 0 || !fresh_nonzero(h + 32)) {
                reason = "bootstrap-invalid";
                break;
            }
            int kind = h[9];
            if (kind == 2 && phase == 1) {
                std::memcpy(android_nonce, h + 32, 16);
                std::uint8_t confirm[48];
                bridge_fresh_header(session, confirm, 3, mode, 0, mac_nonce, android_nonce);
                if (endpoint_write(session, confirm, 48, overall) != 0) {
                    reason = "bootstrap-write-failed";
                    break;
                }
                phase = 2;
                confirm_this_read = true;
                overall = monotonic_ms() + camera_phase_ms(session, 120000);
                status_line("QVUSB ready\n");
            } else if (kind == 2 && phase == 2) {
                if (std::memcmp(h + 32, android_nonce, 16) != 0) {
                    reason = "bootstrap-conflict";
                    break;
                }
                if (fresh_discard(&scanner, 48) != 0) {
                    reason = "bootstrap-discard-limit";
                    break;
                }
                std::uint8_t confirm[48];
                bridge_fresh_header(session, confirm, 3, mode, 0, mac_nonce, android_nonce);
                if (endpoint_write(session, confirm, 48, overall) != 0) {
                    reason = "bootstrap-write-failed";
                    break;
                }
            } else if (kind == 4 && phase == 2 && !confirm_this_read && std::memcmp(h + 32, android_nonce, 16) == 0) {
                std::size_t rest = count - (i + 1);
                std::memmove(buffer, buffer + i + 1, rest);
                if (rest >= 8 && (std::memcmp(buffer, "QVUSBR02", 8) == 0 || std::memcmp(buffer, "QVUSBR03", 8) == 0)) {
                    reason = "bootstrap-conflict";
                    break;
                }
                *leftover = rest;
                *bootstrap_deadline = monotonic_ms() + 5000;
                return 0;
            } else {
                reason = "bootstrap-conflict";
                break;
            }
        }
        if (reason != nullptr) break;
    }
    if (no_reader_hit && !cut_short(session)) {
        status_line("QVUSB diagnostic no-reader elapsed_ms=%lld\n", static_cast<long long>(monotonic_ms() - start));
        return 2;
    }
    if (reason == nullptr) reason = cut_short(session) ? "bootstrap-cancelled" : "bootstrap-expired";
    return fresh_failure(reason, &scanner, phase, mode, endpoint_result, start);
}

int route_bootstrap(stream_session* session, int mode, std::uint8_t* buffer, std::size_t* leftover,
                    std::int64_t* bootstrap_deadline) {
    std::uint8_t mac_nonce[16], android_nonce[16];
    int result = fresh_route(session, mode, buffer, leftover, mac_nonce, android_nonce, bootstrap_deadline);
    if (result == 2) {
        if (is_base(session)) {
            status_line("QVUSB error android-not-answering\n");
            session->wipe_material();
            return 1;
        }
        status_line("QVUSB android-not-answering\n");
        session->no_reader_ms = 10000;
        if (restart_accessory(session) != 0) {
            status_line("QVUSB error android-not-answering\n");
            session->wipe_material();
            return 1;
        }
        result = fresh_route(session, mode, buffer, leftover, mac_nonce, android_nonce, bootstrap_deadline);
        if (result == 2) {
            status_line("QVUSB error android-not-answering\n");
            session->wipe_material();
            return 1;
        }
    }
    if (result != 0) {
        session->wipe_material();
        return 1;
    }
    std::uint32_t length = session->pair_mode != 0 ? 32u + static_cast<std::uint32_t>(session->bootstrap_length) : 0u;
    if (length > 4132) {
        session->wipe_material();
        return 1;
    }
    std::uint8_t header[48];
    bridge_fresh_header(session, header, 5, mode, length, mac_nonce, android_nonce);
    bool ok = endpoint_write(session, header, 48, *bootstrap_deadline) == 0;
    if (ok && session->pair_mode != 0) ok = endpoint_write(session, session->secret, 32, *bootstrap_deadline) == 0;
    if (ok && session->bootstrap_length != 0)
        ok = endpoint_write(session, session->bootstrap, static_cast<std::size_t>(session->bootstrap_length),
                            *bootstrap_deadline) == 0;
    wipe_bytes(session->secret, sizeof session->secret);
    wipe_bytes(session->bootstrap, sizeof session->bootstrap);
    session->bootstrap_length = 0;
    if (!ok) {
        status_line("QVUSB error bootstrap-write-failed\n");
        return 1;
    }
    return 0;
}

bool route_has_magic(const std::uint8_t* record, std::size_t count) {
    return count >= 4 && std::memcmp(record, "QVU1", 4) == 0;
}

bool route_has_secure_frame_shape(const std::uint8_t* record, std::size_t count) {
    if (count != 8) return false;
    // The opening of a secure frame: its length prefix, version and mode, as a device that skipped
    // the route record would send them.
    std::uint32_t length = be32(record);
    return length >= SecureWire::headerLength + SecureWire::tagLength && length <= SecureWire::maxFrameLength &&
           record[4] == SecureWire::version && record[5] >= 1 && record[5] <= 5 && record[6] == 0;
}

const char* route_failure_code(const std::uint8_t* record, std::size_t count, int endpoint_result, bool expired,
                               bool cancelled, int expected_mode) {
    if (cancelled) return "route-cancelled";
    if (expired) return "route-expired";
    if (endpoint_result != 0 && endpoint_result != -7) return "route-read-failed";
    if (count != 8) return "route-incomplete";
    if (!route_has_magic(record, count))
        return route_has_secure_frame_shape(record, count) ? "route-framed-data" : "route-unexpected-data";
    if (record[4] != 1) return "route-invalid-version";
    if (record[5] != expected_mode) return "route-mode-mismatch";
    if (record[6] != 0 || record[7] != 0) return "route-invalid-reserved";
    return nullptr;
}

void scan_frames(frame_scan_state* state, const std::uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count && !state->invalid && !state->ended) {
        if (state->header_filled < 4) {
            state->header[state->header_filled++] = bytes[i++];
            if (state->header_filled < 4) continue;
            state->remaining = be32(state->header);
            if (state->remaining == 0 || state->remaining > 16777216) {
                state->invalid = true;
                return;
            }
            state->type = -1;
            continue;
        }
        if (state->type == -1) {
            state->type = bytes[i++];
            state->remaining -= 1;
        } else {
            std::size_t take = count - i < state->remaining ? count - i : state->remaining;
            i += take;
            state->remaining -= static_cast<std::uint32_t>(take);
        }
        if (state->remaining == 0) {
            if (state->type == 2) state->video_frames += 1;
            if (state->type == 3) state->ended = true;
            state->header_filled = 0;
            state->type = -1;
        }
    }
}

}  // namespace tandril::usb_agent
