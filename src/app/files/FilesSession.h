#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/files/FileTransferEngine.h"
#include "app/files/FilesControlPolicy.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/Socket.h"
#include "secure-frame/PairingSecret.h"

namespace tandril {

class ControlChannel;
class LocalFileSource;
class FileProgressMailbox;
class SerialQueue;
class FileSocketChannel;
class FileTransferCancellation;

// What a single-file transfer needs of the cable run that carries it (the cable transport
// controller of the device on the cable implements it). Called on the main queue.
class FilesCableTransport {
public:
    virtual ~FilesCableTransport() = default;
    // The run's status texts and its failure; both come on the main queue.
    virtual void setFilesCallbacks(std::function<void(const std::string&)> onChange, std::function<void()> onFailure) = 0;
    virtual void armFiles(std::uint16_t port, const PairingSecret& secret, const std::string& bootstrapJSON) = 0;
    virtual void listenerReady() = 0;
    virtual void authenticated() = 0;
    virtual void shutdown() = 0;
    // The transfer's side is done: the run carries what was written to the phone, then stops.
    virtual void finishAfterTransfer() = 0;
};

// The lane listener of one transfer, on a system-chosen port; connections wait in a backlog of 8.
class FilesListener {
public:
    // Code 4 "Listener unavailable".
    explicit FilesListener(bool loopbackOnly);
    std::uint16_t port() const { return port_; }
    // A loopback (cable) listener serves only this user's own processes.
    bool loopbackOnly() const { return loopbackOnly_; }
    // The non-blocking listening socket, for the lane admission.
    int fd() const { return fd_.get(); }
    // Accepts connections until one passes the handshake or `window` seconds end, under the lanes'
    // admission rule: anyone on the network may connect first, and no number of silent or slow
    // strangers costs the phone its turn. Throws the cancellation's failure once cancelled; at the
    // window's end on a loopback listener (where every peer is this user's own) code 9
    // "Authentication failed" when a peer's proof failed or it hung up on the server's proof (as a
    // phone holding another secret does), else code 9 "Files authentication required" when a peer's
    // hello was not a files hello; else, and always on a network listener, where a stranger's failed
    // hello tells nothing, code 4 "Connection timed out".
    std::shared_ptr<FileSocketChannel> accept(const PairingSecret& secret, double window,
                                              FileTransferCancellation& cancellation);
    // Ends the admission waiting on it; the socket stays open until the listener goes. Any thread.
    void interrupt() noexcept;

private:
    net::Fd fd_;
    std::uint16_t port_ = 0;
    bool loopbackOnly_ = false;
};

// One single-file transfer with one device, from the request to the final status text, over the
// device's control channel (Wi-Fi) or its cable run. Used on the main queue only; its worker runs
// on a queue of its own and holds the session until the worker's result has been handled.
class FilesSession : public std::enable_shared_from_this<FilesSession> {
public:
    struct Environment {
        Queue& main;
        // Where the worker runs; a fresh serial queue per transfer when empty.
        std::function<std::unique_ptr<SerialQueue>()> makeWorker;
        double accessTimeoutWifi = 30;
        double accessTimeoutCable = 250;
        double readyTimeout = 120;
    };

    static std::shared_ptr<FilesSession> create(Environment environment, FilesDirection direction,
                                                std::filesystem::path approvedPath,
                                                std::shared_ptr<ControlChannel> control,
                                                std::shared_ptr<FilesCableTransport> cable);
    ~FilesSession();

    // Status texts: running is false only for the final one, which onFinish follows once.
    std::function<void(const std::string& text, bool running)> onState;
    std::function<void()> onFinish;

    // Throws FileTransferFailure. A broken precondition (not exactly one route, or ended) throws
    // code 1 and changes nothing; any later failure has already ended the session with its text.
    void start();
    // One "files-" message of the Wi-Fi route and the channel it came on.
    void receive(const nlohmann::json& message, const std::shared_ptr<ControlChannel>& from);
    void cancel(std::uint16_t reason = 1,
                const std::string& message = "File transfer cancelled. Any file already saved is kept.",
                bool notifyPeer = true);

    const FilesBinding& binding() const { return binding_; }
    FilesDirection direction() const { return direction_; }
    bool ended() const { return ended_; }
    bool workerActive() const { return workerActive_; }
    bool awaitingReady() const { return awaitingReady_; }
    const std::optional<FileTransferOffer>& selectedOffer() const { return selectedOffer_; }

    // The sentence shown for an error: never its own description.
    static std::string safeError(const std::exception_ptr& error);
    static std::string safeError(const FileTransferFailure& failure);
    static std::string progressText(const FileTransferProgress& progress);
    // The MIME type of a file name's extension, "application/octet-stream" when none is known.
    static std::string mimeType(const std::string& fileName);

private:
    FilesSession(Environment environment, FilesDirection direction, std::filesystem::path approvedPath,
                 std::shared_ptr<ControlChannel> control, std::shared_ptr<FilesCableTransport> cable);
    void send(nlohmann::json message);
    void beginWorker(std::shared_ptr<FilesListener> listener, const PairingSecret& secret, double timeout);
    // `delivered`: the transfer's last packets are written, and a cable run carries them on first.
    void finish(const std::string& text, bool delivered = false);
    void state(const std::string& text) {
        if (onState) onState(text, true);
    }

    Environment environment_;
    FilesBinding binding_;
    FilesDirection direction_;
    std::optional<std::string> controlID_;
    std::shared_ptr<ControlChannel> control_;
    std::shared_ptr<FilesCableTransport> cable_;
    std::filesystem::path approvedPath_;
    std::shared_ptr<FileTransferCancellation> cancellation_ = std::make_shared<FileTransferCancellation>();
    std::shared_ptr<LocalFileSource> source_;
    std::optional<FileTransferOffer> selectedOffer_;
    std::shared_ptr<FilesListener> listener_;
    bool workerActive_ = false;
    bool awaitingReady_ = false;
    bool ended_ = false;
    std::optional<std::string> cancellationMessage_;
    Deadline readyTimer_;
    std::unique_ptr<SerialQueue> worker_;
};

}  // namespace tandril
