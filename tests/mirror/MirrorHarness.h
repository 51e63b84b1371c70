#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"

namespace tandril::test {

inline const std::string kMirrorHelper = std::string(TANDRIL_HELPERS_DIR) + "/CorvaneMirror";

// The built helper as a child, standard output and error in one pipe as the app reads them.
class MirrorHelperProcess {
public:
    struct Options {
        std::vector<std::string> arguments{"--secret-stdin"};
        std::map<std::string, std::string> environment{{"CORVANE_PORT", "0"}};
        std::optional<Bytes> input;  // written and then closed; nothing leaves the pipe open
        std::string executable = kMirrorHelper;
    };

    explicit MirrorHelperProcess(Options options) {
        process::SpawnOptions spawn;
        spawn.executable = options.executable;
        spawn.arguments = options.arguments;
        spawn.environment.set = options.environment;
        spawn.environment.set.emplace("TANDRIL_LOG_LEVEL", "debug");
        spawn.environment.unset = {"CORVANE_ROUTE_POLICY", "CORVANE_MIC_ONLY", "CORVANE_AUDIO_ONLY", "CORVANE_UI_PREVIEW"};
        for (const auto& [name, value] : options.environment) spawn.environment.unset.erase(name);
        child = process::ChildProcess::spawn(spawn);
        if (options.input) child->writeInputAndClose(*options.input);
    }

    // A managed helper with `secret` on standard input.
    static std::unique_ptr<MirrorHelperProcess> managed(ByteView secret, std::map<std::string, std::string> env = {}) {
        Options options;
        options.input = Bytes(secret.begin(), secret.end());
        for (auto& [k, v] : env) options.environment[k] = v;
        return std::make_unique<MirrorHelperProcess>(options);
    }

    // Reads lines until one equals `wanted`.
    bool awaitLine(const std::string& wanted, Seconds seconds = 10) {
        return awaitMatch([&](const std::string& line) { return line == wanted; }, seconds).has_value();
    }
    // Reads lines until one starts with `prefix`; the line.
    std::optional<std::string> awaitPrefix(const std::string& prefix, Seconds seconds = 10) {
        return awaitMatch([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, seconds);
    }
    // Reads lines until one contains `text`.
    // Reads lines until one contains `text`; lines already read count too (log lines and status lines
    // of one event may come in either order).
    bool awaitContaining(const std::string& text, Seconds seconds = 10) {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return awaitMatch([&](const std::string& line) { return line.find(text) != std::string::npos; }, seconds)
            .has_value();
    }
    template <typename P>
    std::optional<std::string> awaitMatch(P&& matches, Seconds seconds) {
        for (std::size_t i = scanned; i < lines.size(); ++i) {
            if (matches(lines[i])) {
                scanned = i + 1;
                return lines[i];
            }
        }
        scanned = lines.size();
        const Seconds deadline = uptimeNow() + seconds;
        while (auto line = child->readLine(deadline)) {
            lines.push_back(*line);
            scanned = lines.size();
            if (matches(*line)) return *line;
        }
        return std::nullopt;
    }
    // Reads lines until `wanted` has been seen `count` times in all.
    bool awaitCount(const std::string& wanted, std::size_t count, Seconds seconds = 10) {
        auto seen = [&] { return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), wanted)); };
        const Seconds deadline = uptimeNow() + seconds;
        while (seen() < count) {
            auto line = child->readLine(deadline);
            if (!line) return false;
            lines.push_back(*line);
        }
        scanned = lines.size();
        return true;
    }
    // The port from "QVMIRROR listening port=N".
    std::uint16_t listeningPort() {
        auto line = awaitPrefix("QVMIRROR listening port=");
        if (!line) return 0;
        return static_cast<std::uint16_t>(std::stoi(line->substr(std::string("QVMIRROR listening port=").size())));
    }
    // Every status line so far (tag removed), in order.
    std::vector<std::string> statusLines() const {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.rfind("QVMIRROR ", 0) == 0 && line != "QVMIRROR alive") out.push_back(line.substr(9));
        return out;
    }
    // Reads everything left until the end of output.
    void drain(Seconds seconds = 10) {
        const Seconds deadline = uptimeNow() + seconds;
        while (auto line = child->readLine(deadline)) lines.push_back(*line);
    }
    std::string transcript() const {
        std::string out;
        for (const auto& line : lines) out += line + "\n";
        return out;
    }

    std::unique_ptr<process::ChildProcess> child;
    std::vector<std::string> lines;
    std::size_t scanned = 0;
};

inline Bytes testSecret(std::uint8_t fill = 0x5A) {
    Bytes secret(32);
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(fill + i);
    return secret;
}

}  // namespace tandril::test
