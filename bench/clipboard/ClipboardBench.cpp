// A 4 MiB picture copied on the desktop, taken by the clipboard link's poll, split into item
// messages, written as JSON and sealed packet by packet as the control channel does, beside
// encoding the same picture once as base64 and sealing it raw in one go.
//
// The desktop clipboard is a private X server's (Xvfb), with xclip as the application that copied
// the picture, so the figure includes the transfer between the two X clients. Without Xvfb or
// xclip it falls back to the memory pasteboard and says so.
#include <QGuiApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/clipboard/ClipboardLink.h"
#include "control-link/ControlCipher.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/pasteboard/MemoryPasteboard.h"
#include "platform/pasteboard/SystemPasteboard.h"
#include "platform/process/ChildProcess.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Bytes picture(std::size_t size) {
    Bytes out(size);
    std::uint32_t x = 2463534242u;
    for (auto& b : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    const std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(signature), std::end(signature), out.begin());
    return out;
}

// A private X server on a display number it picks itself.
std::unique_ptr<process::ChildProcess> startX(std::string& display) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xclip", X_OK) != 0) return nullptr;
    process::SpawnOptions options;
    options.executable = "/usr/bin/Xvfb";
    options.arguments = {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    auto server = process::ChildProcess::spawn(options);
    const auto line = server->readLine(uptimeNow() + 30);
    if (!line || line->empty()) return nullptr;
    display = ":" + *line;
    return server;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::size_t size = 4 * 1048576;
    constexpr int rounds = 15;
    const Bytes secret(32, 0x5C);

    std::string display;
    auto server = startX(display);
    std::unique_ptr<QGuiApplication> app;
    if (server) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    const auto folder = std::filesystem::temp_directory_path() / ("tandril-clipboard-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<std::unique_ptr<process::ChildProcess>> copiers;

    ManualClock clock;
    MainQueue main(clock);
    std::shared_ptr<PasteboardStore> board;
    std::shared_ptr<MemoryPasteboard> memory;
    if (app) {
        board = std::make_shared<SystemPasteboard>();
    } else {
        memory = std::make_shared<MemoryPasteboard>();
        board = memory;
    }
    ClipboardLink link(board, main, [&] { return clock.now(); });
    link.setTimers(false);

    ControlCipher cipher(secret, 1);
    std::size_t packets = 0, sealedBytes = 0;
    auto send = [&](const nlohmann::json& message) {
        const std::string text = message.dump();
        const Bytes packet = cipher.seal(asBytes(text));
        ++packets;
        sealedBytes += packet.size();
    };
    link.receive("phone", Uuid::random(),
                 {{"type", "clipboard-capabilities"}, {"v", 1}, {"on", true}, {"reads", "always"}}, send,
                 [] { return true; });

    Bytes image = picture(size);
    std::vector<double> ours, limit;
    for (int round = 0; round < rounds; ++round) {
        image[size / 2] = static_cast<std::uint8_t>(round);  // a fresh copy each round, not an echo
        packets = 0;
        if (memory) {
            memory->place({{{std::string(PasteboardMarkers::png), image}}});
        } else {
            // xclip copies the picture; the poll runs once Qt has heard of the new owner.
            const auto file = folder / ("copy-" + std::to_string(round) + ".png");
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                        static_cast<std::streamsize>(image.size()));
            process::SpawnOptions options;
            options.executable = "/usr/bin/xclip";
            options.arguments = {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", file.string()};
            options.input = process::StandardInput::null;
            options.output = process::StandardOutput::null;
            const long before = board->changeCount();
            copiers.push_back(process::ChildProcess::spawn(options));
            const double end = uptimeNow() + 30;
            while (board->changeCount() == before && uptimeNow() < end) QGuiApplication::processEvents(QEventLoop::AllEvents, 20);
            if (board->changeCount() == before) {
                std::fprintf(stderr, "the copy never reached the clipboard\n");
                return 1;
            }
        }
        const auto start = Steady::now();
        link.tick();
        ours.push_back(std::chrono::duration<double>(Steady::now() - start).count());
        if (packets != 114) {
            std::fprintf(stderr, "expected 114 packets, sealed %zu\n", packets);
            return 1;
        }

        crypto::AesGcm raw(secret);
        crypto::AesGcm::Nonce nonce{};
        nonce[0] = static_cast<std::uint8_t>(round);
        const auto rawStart = Steady::now();
        const std::string text = toBase64(image);
        const Bytes sealed = raw.seal(nonce, {}, image);
        limit.push_back(std::chrono::duration<double>(Steady::now() - rawStart).count());
        if (text.size() < size || sealed.size() != size + 16) return 1;
    }
    copiers.clear();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    const double o = median(ours), l = median(limit);
    std::printf("4 MiB picture from the %s to one device: %zu packets, %.1f MB sealed; link %.2f ms (%.0f MB/s), "
                "once-encoded and raw-sealed %.2f ms\n",
                memory ? "memory pasteboard (no Xvfb or xclip here)" : "X clipboard (xclip on Xvfb)",
                static_cast<std::size_t>(114), static_cast<double>(sealedBytes) / 1e6 / rounds, o * 1e3,
                static_cast<double>(size) / o / 1e6, l * 1e3);
    std::printf("clipboard: ours=%.2f ms limit=%.2f ms ratio=%.2f\n", o * 1e3, l * 1e3, l / o);
    return 0;
}
