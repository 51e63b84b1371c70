#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandril::test {

// The device's file manager, written from the request and response description: it answers
// "file-manager-request" messages from a real folder tree (the phone's storage volume) with
// paged listings, edits, chunked reads and writes and thumbnails. Handles are random UUIDs, one per
// path, stable for the phone's life. Knobs let a test make the phone misbehave. Thread-safe:
// answer() runs on the phone's own thread while the test reads what it received.
class BrowserPhone {
public:
    struct Thumbnail {
        std::string base64;
        int width = 0;
        int height = 0;
    };

    explicit BrowserPhone(std::filesystem::path storage, std::string volumeName = "Internal storage");

    // The reply to one request; nothing when the phone stays silent.
    std::optional<nlohmann::json> answer(const nlohmann::json& request);

    // The handle of a path relative to the storage root ("" for the root itself).
    std::string handleOf(const std::filesystem::path& relative);
    const std::filesystem::path& storage() const { return storage_; }
    // Every request received, in order.
    std::vector<nlohmann::json> requests() const;
    std::vector<nlohmann::json> requestsOf(const std::string& op) const;
    void clearRequests();

    // Knobs, set before the requests they affect.
    struct Knobs {
        bool deviceScope = true;
        std::vector<std::string> ops{"list", "mkdir", "rename", "move", "delete", "read", "write", "write-cancel", "thumbnail"};
        std::optional<std::int64_t> chunk;
        std::size_t pageSize = 80;
        bool writable = true;
        // Requests of these operations get no answer.
        std::set<std::string> silent;
        // The state answered to these operations instead of doing them.
        std::map<std::string, std::string> refuse;
        // A state to answer instead of doing the request, when it gives one.
        std::function<std::optional<std::string>(const nlohmann::json&)> refuseIf;
        // Runs on the phone's thread before a request is carried out (a test may block it there).
        std::function<void(const nlohmann::json&)> beforeAnswer;
        // Has the last word on every reply (request, reply).
        std::function<void(const nlohmann::json&, nlohmann::json&)> tamper;
        // The thumbnail of a file, when it has one.
        std::function<std::optional<Thumbnail>(const std::filesystem::path&)> thumbnail;
    };
    Knobs knobs() const;
    void setKnobs(Knobs knobs);

private:
    std::optional<std::filesystem::path> pathOf(const std::string& handle);
    nlohmann::json entryOf(const std::filesystem::path& path);
    nlohmann::json location(const std::filesystem::path& path);
    nlohmann::json perform(const nlohmann::json& request, const Knobs& knobs);
    nlohmann::json list(const nlohmann::json& request, const Knobs& knobs);

    std::filesystem::path storage_;
    std::string volumeName_;
    mutable std::mutex mutex_;
    Knobs knobs_;
    std::map<std::string, std::string> handles_;  // relative path -> handle
    std::map<std::string, std::string> paths_;    // handle -> relative path
    std::vector<nlohmann::json> requests_;
    // The sorted children of the folder listed last, until anything changes.
    std::optional<std::pair<std::filesystem::path, std::shared_ptr<const std::vector<std::filesystem::path>>>> listed_;
    // Uploads in progress: (parent handle, name) -> bytes received so far.
    std::map<std::pair<std::string, std::string>, std::string> partial_;
};

// Answers the file-manager requests arriving on a device-side control channel (any type with
// receive(seconds) and send(json)) from a browser phone, on a thread of its own, until destroyed.
template <class Channel>
class BrowserPhoneResponder {
public:
    BrowserPhoneResponder(Channel& channel, BrowserPhone& phone) {
        thread_ = std::thread([this, &channel, &phone] {
            while (!stop_) {
                auto message = channel.receive(0.2);
                if (!message || message->value("type", "") != "file-manager-request") continue;
                if (auto reply = phone.answer(*message)) channel.send(*reply);
            }
        });
    }
    ~BrowserPhoneResponder() {
        stop_ = true;
        thread_.join();
    }
    BrowserPhoneResponder(const BrowserPhoneResponder&) = delete;
    BrowserPhoneResponder& operator=(const BrowserPhoneResponder&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tandril::test
