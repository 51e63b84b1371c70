#include "app/files/FilesSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLocale>
#include <QMimeDatabase>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "app/files/FileProgressMailbox.h"
#include "app/files/FileSocketChannel.h"
#include "app/files/LocalFileDestination.h"
#include "app/files/LocalFileSource.h"
#include "control-link/ControlChannel.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/TcpPeerOwner.h"
#include "secure-frame/LaneAdmission.h"
#include "secure-frame/SecureWire.h"

namespace tandril {

namespace {

using nlohmann::json;
namespace fc = files_control;

std::uint32_t randomGeneration() {
    for (;;) {
        const Bytes raw = crypto::randomBytes(4);
        const std::uint32_t value = (std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) |
                                    (std::uint32_t{raw[2]} << 8) | raw[3];
        if (value != 0) return value;
    }
}

}  // namespace

// ---- listener ----

FilesListener::FilesListener(bool loopbackOnly) : loopbackOnly_(loopbackOnly) {
    const FileTransferFailure unavailable(4, "Listener unavailable");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw unavailable;
    fd_ = net::Fd(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw unavailable;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::listen(fd, LaneAdmission::listenBacklog) != 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw unavailable;
    port_ = ntohs(address.sin_port);
}

std::shared_ptr<FileSocketChannel> FilesListener::accept(const PairingSecret& secret, double window,
                                                         FileTransferCancellation& cancellation) {
    const Seconds until = uptimeNow() + window;
    std::optional<LaneAdmission::Admitted> admitted;
    // What the peers that failed did, to tell a wrong secret or a wrong lane from nobody coming.
    bool proofFailed = false, helloRefused = false;
    try {
        cancellation.check();
        LaneAdmissionRules rules;
        // The cable's loopback port is reached by this user's cable helper alone; every other user
        // of the computer can connect to it too.
        if (loopbackOnly_) rules.screen = [](const net::Fd& socket) { return net::tcpPeerIsThisUser(socket); };
        // Only there is every peer this user's own: on the network anyone may fail a handshake, and
        // what a stranger did must not change how the window ends.
        if (loopbackOnly_) rules.refused = [&](LaneRefusal why, ByteView hello, const net::Fd&) {
            // A phone holding another secret finds the server's proof wrong and hangs up before its own.
            const bool wholeHello = hello.size() == SecureWire::clientHelloLength;
            proofFailed = proofFailed || why == LaneRefusal::wrongProof || (why == LaneRefusal::closed && wholeHello);
            helloRefused = helloRefused || why == LaneRefusal::wrongHello;
        };
        LaneAdmission admission(fd(), secret, CorvaneMode::files, std::move(rules));
        admitted = admission.admit(until);
    } catch (const net::NetError&) {
        // A listener shut down by interrupt() ends here; the cancellation explains why.
        cancellation.check();
        throw FileTransferFailure(4, "Connection interrupted");
    }
    cancellation.check();
    if (!admitted) {
        if (proofFailed) throw FileTransferFailure(9, "Authentication failed");
        if (helloRefused) throw FileTransferFailure(9, "Files authentication required");
        throw FileTransferFailure(4, "Connection timed out");
    }
    const int timeout = static_cast<int>(std::clamp(std::ceil(until - uptimeNow()), 1.0, 30.0));
    std::shared_ptr<FileSocketChannel> won =
        FileSocketChannel::admitted(admitted->socket.release(), admitted->handshake, timeout);
    std::weak_ptr<FileSocketChannel> weak = won;
    cancellation.bind([weak] {
        if (auto live = weak.lock()) live->interrupt();
    });
    return won;
}

void FilesListener::interrupt() noexcept { ::shutdown(fd_.get(), SHUT_RDWR); }

// ---- texts ----

std::string FilesSession::safeError(const FileTransferFailure& failure) {
    switch (failure.code()) {
        case 2: return "File access was declined or the selected details changed.";
        case 3: return "The file size changed or exceeds this build\u2019s 1 GiB limit or destination space.";
        case 5: return "File verification did not match. Nothing unverified was saved.";
        case 6: return "A file with that name already exists. Choose another folder.";
        case 7: return "The request was cancelled.";
        case 8: return "This transfer needs a larger-file protocol update.";
        default: return "Check Android, the selected file and the connection, then try again.";
    }
}

std::string FilesSession::safeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileTransferFailure& failure) {
        return safeError(failure);
    } catch (...) {
        return "Check the selected file, destination and connection.";
    }
}

std::string FilesSession::progressText(const FileTransferProgress& progress) {
    const auto size = [](std::uint64_t bytes) {
        return QLocale::system().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat).toStdString();
    };
    using Phase = FileTransferProgress::Phase;
    switch (progress.phase) {
        case Phase::transferring: {
            std::string text = "Transferring \u00B7 " + size(progress.bytes);
            if (progress.total) text += " of " + size(*progress.total);
            return text;
        }
        case Phase::verifying: return "Verifying file \u00B7 " + size(progress.bytes);
        case Phase::saving: return "Saving verified file \u00B7 " + size(progress.bytes);
        case Phase::saved: return "File saved \u00B7 " + size(progress.bytes);
    }
    return {};
}

std::string FilesSession::mimeType(const std::string& fileName) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(fileName), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault() || type.name().isEmpty()) return "application/octet-stream";
    return type.name().toStdString();
}

// ---- session ----

std::shared_ptr<FilesSession> FilesSession::create(Environment environment, FilesDirection direction,
                                                   std::filesystem::path approvedPath,
                                                   std::shared_ptr<ControlChannel> control,
                                                   std::shared_ptr<FilesCableTransport> cable) {
    return std::shared_ptr<FilesSession>(
        new FilesSession(std::move(environment), direction, std::move(approvedPath), std::move(control), std::move(cable)));
}

FilesSession::FilesSession(Environment environment, FilesDirection direction, std::filesystem::path approvedPath,
                           std::shared_ptr<ControlChannel> control, std::shared_ptr<FilesCableTransport> cable)
    : environment_(std::move(environment)),
      binding_{Uuid::random(), Uuid::random(), randomGeneration()},
      direction_(direction),
      control_(std::move(control)),
      cable_(std::move(cable)),
      approvedPath_(std::move(approvedPath)) {
    if (control_) controlID_ = control_->id();
}

FilesSession::~FilesSession() {
    if (listener_) listener_->interrupt();
}

void FilesSession::send(json message) {
    if (!control_) return;
    json full = binding_.json();
    for (auto& [key, value] : message.items()) full[key] = value;
    control_->send(full);
}

void FilesSession::start() {
    if ((control_ == nullptr) == (cable_ == nullptr) || ended_) throw FileTransferFailure();
    // Linux grants access to a chosen path without a security-scope step.
    try {
        if (direction_ == FilesDirection::toAndroid) {
            source_ = std::make_shared<LocalFileSource>(approvedPath_);
            if (source_->size() > FileWire::maxFile) throw FileTransferFailure(3, "This build supports files up to 1 GiB");
            const std::string name = FileWire::composed(approvedPath_.filename().string());
            const std::string mime = mimeType(name);
            FileWire::name(name);
            FileWire::mime(mime);
            selectedOffer_ = FileTransferOffer{name, mime, source_->size()};
        }
        const json offer = selectedOffer_ ? FilesControlPolicy::offerJSON(*selectedOffer_) : json(nullptr);
        if (control_) {
            awaitingReady_ = true;
            send({{"type", "files-prepare"}, {"direction", rawValue(direction_)}, {"offer", offer}});
            state(direction_ == FilesDirection::toAndroid ? "Choose where to save on Android (up to 2 minutes)."
                                                          : "Choose a file on Android (up to 2 minutes).");
            std::weak_ptr<FilesSession> weak = weak_from_this();
            readyTimer_ = environment_.main.after(environment_.readyTimeout, [weak] {
                auto self = weak.lock();
                if (self && self->awaitingReady_ && !self->ended_)
                    self->cancel(4, "Android file selection timed out. Try again.", true);
            });
        } else {
            auto listener = std::make_shared<FilesListener>(true);
            listener_ = listener;
            const PairingSecret secret = PairingSecret::random();
            json record = binding_.json();
            record["version"] = 1;
            record["direction"] = rawValue(direction_);
            record["offer"] = offer;
            // nlohmann's objects keep their keys sorted, and dump() writes no whitespace.
            const std::string bootstrap = record.dump();
            std::weak_ptr<FilesSession> weak = weak_from_this();
            cable_->setFilesCallbacks(
                [weak](const std::string& text) {
                    auto self = weak.lock();
                    if (self && !self->ended_) self->state(text);
                },
                [weak] {
                    if (auto self = weak.lock()) self->cancel(3, "Cable file request ended. Check Android and try again.", true);
                });
            cable_->armFiles(listener->port(), secret, bootstrap);
            cable_->listenerReady();
            beginWorker(listener, secret, environment_.accessTimeoutCable);
        }
    } catch (...) {
        const auto error = std::current_exception();
        finish("File transfer could not start: " + safeError(error));
        std::rethrow_exception(error);
    }
}

void FilesSession::receive(const json& message, const std::shared_ptr<ControlChannel>& from) {
    if (ended_) return;
    if (!from || !control_ || !controlID_ || from->id() != *controlID_ || from->fingerprint() != control_->fingerprint())
        return;
    try {
        if (FilesControlPolicy::binding(message) != binding_) return;
    } catch (const FileTransferFailure&) {
        return;
    }
    try {
        const FilesControlMessage decoded = FilesControlPolicy::decode(message);
        if (std::holds_alternative<fc::Cancel>(decoded)) {
            cancel(1, "File request cancelled on Android.", false);
            return;
        }
        if (const auto* status = std::get_if<fc::Status>(&decoded)) {
            if (status->state == "error")
                cancel(3, "Android could not finish: " + safeError(FileTransferFailure(status->code)), false);
            else if (status->state == "cancelled")
                cancel(3, "File request cancelled on Android.", false);
            else if (status->state == "awaiting-permission" && awaitingReady_)
                state("Open Tandril on Android and choose the file or save location (up to 2 minutes).");
            return;
        }
        if (const auto* ready = std::get_if<fc::Ready>(&decoded)) {
            if (!awaitingReady_ || workerActive_) return;
            if (direction_ == FilesDirection::toAndroid && (!selectedOffer_ || ready->offer != *selectedOffer_))
                throw FileTransferFailure(2, "Android approved different file details");
            selectedOffer_ = ready->offer;
            awaitingReady_ = false;
            auto listener = std::make_shared<FilesListener>(false);
            listener_ = listener;
            const PairingSecret secret = PairingSecret::random();
            send({{"type", "files-start"}, {"port", listener->port()}, {"secret", toHex(secret.bytes())}});
            state("Connecting the encrypted file transfer\u2026");
            beginWorker(listener, secret, environment_.accessTimeoutWifi);
        }
    } catch (...) {
        cancel(3, "Android sent invalid file session details.", true);
    }
}

void FilesSession::beginWorker(std::shared_ptr<FilesListener> listener, const PairingSecret& secret, double timeout) {
    workerActive_ = true;
    FileTransferConfiguration config;
    config.sessionID = binding_.rawSessionID();
    config.generation = binding_.generation;
    std::weak_ptr<FilesSession> weak = weak_from_this();
    auto mailbox = FileProgressMailbox::create(environment_.main, [weak](const FileTransferProgress& progress) {
        auto self = weak.lock();
        if (self && !self->ended_ && !self->cancellationMessage_) self->state(progressText(progress));
    });
    std::weak_ptr<FilesListener> weakListener = listener;
    cancellation_->bind([weakListener] {
        if (auto live = weakListener.lock()) live->interrupt();
    });
    worker_ = environment_.makeWorker ? environment_.makeWorker() : std::make_unique<SerialQueue>("app.tandril.files.transfer");
    auto self = shared_from_this();
    worker_->async([self, listener, secret, timeout, config, mailbox, source = source_, offer = selectedOffer_,
                    path = approvedPath_, direction = direction_, cancellation = cancellation_]() mutable {
        std::optional<FileTransferReceipt> receipt;
        std::exception_ptr error;
        try {
            const auto channel = listener->accept(secret, timeout, *cancellation);
            std::weak_ptr<FilesSession> weak = self;
            self->environment_.main.async([weak] {
                auto session = weak.lock();
                if (!session || session->ended_ || session->cancellationMessage_) return;
                if (session->cable_) session->cable_->authenticated();
                session->state("Encrypted connection ready; preparing file\u2026");
            });
            std::optional<FileTransferProgress::Phase> lastPhase;
            Seconds lastAt = -std::numeric_limits<double>::infinity();
            const auto throttle = [&](const FileTransferProgress& progress) {
                const Seconds now = uptimeNow();
                if (lastPhase == progress.phase && now - lastAt < 0.2) return;
                lastPhase = progress.phase;
                lastAt = now;
                mailbox->submit(progress);
            };
            if (direction == FilesDirection::toAndroid) {
                if (!source || !offer) throw FileTransferFailure();
                const Uuid transfer = Uuid::random();
                receipt = FileTransferEngine::send(*channel, config, Bytes(transfer.bytes.begin(), transfer.bytes.end()),
                                                   offer->name, offer->mime, offer->declaredSize, *cancellation, throttle,
                                                   [&](MutableByteView into) { return source->read(into); });
            } else {
                LocalFileDestination destination(path);
                receipt = FileTransferEngine::receive(*channel, config, destination,
                                                      self->control_ ? offer : std::nullopt, *cancellation, throttle);
            }
        } catch (...) {
            error = std::current_exception();
        }
        Queue& main = self->environment_.main;
        main.async([self = std::move(self), receipt, error]() {
            self->workerActive_ = false;
            if (receipt) {
                std::string text;
                if (receipt->receiptSent)
                    text = "Saved " + receipt->name + " " +
                           (self->direction_ == FilesDirection::toAndroid ? "on Android" : "on this Mac") + ".";
                else
                    text = "Saved " + receipt->name + " on this Mac; Android confirmation was interrupted.";
                self->finish(text, true);
            } else if (self->cancellationMessage_) {
                self->finish(*self->cancellationMessage_);
            } else {
                self->finish("File transfer failed: " + safeError(error));
            }
        });
    });
}

void FilesSession::cancel(std::uint16_t reason, const std::string& message, bool notifyPeer) {
    if (ended_) return;
    cancellationMessage_ = message;
    awaitingReady_ = false;
    if (notifyPeer && control_) send({{"type", "files-cancel"}, {"reason", reason}});
    cancellation_->cancel();
    if (listener_) listener_->interrupt();
    if (cable_) cable_->shutdown();
    if (workerActive_)
        state("Stopping file transfer\u2026");
    else
        finish(message);
}

void FilesSession::finish(const std::string& text, bool delivered) {
    if (ended_) return;
    ended_ = true;
    awaitingReady_ = false;
    if (listener_) {
        listener_->interrupt();
        listener_.reset();
    }
    cancellation_->unbind();
    if (cable_) delivered ? cable_->finishAfterTransfer() : cable_->shutdown();
    source_.reset();
    readyTimer_.cancel();
    if (onState) onState(text, false);
    if (onFinish) onFinish();
}

}  // namespace tandril
