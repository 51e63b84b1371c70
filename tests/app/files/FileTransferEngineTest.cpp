#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "FileFailures.h"
#include "app/files/FileProgressMailbox.h"
#include "app/files/FileSocketChannel.h"
#include "app/files/FileTransferEngine.h"
#include "app/files/LocalFileDestination.h"
#include "app/files/LocalFileSource.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/MainQueue.h"
#include "secure-frame/LaneAdmission.h"
#include "support/TempHome.h"
#include "support/files/FilePhone.h"

namespace tandril {
namespace file_transfer_engine_test {

namespace fs = std::filesystem;
using test::failureOf;
using test::FilePhone;

const Bytes secret(32, 0x42);

std::uint8_t pattern(std::uint64_t i) { return static_cast<std::uint8_t>((i * 131) ^ (i >> 9)); }
void fillPattern(std::uint64_t offset, MutableByteView out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = pattern(offset + i);
}

Bytes patternDigest(std::uint64_t size) {
    crypto::Sha256 hash;
    Bytes block;
    for (std::uint64_t at = 0; at < size;) {
        const std::uint64_t n = std::min<std::uint64_t>(65'536, size - at);
        block.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) block[i] = pattern(at + i);
        hash.update(block);
        at += n;
    }
    const auto d = hash.finish();
    return Bytes(d.begin(), d.end());
}

Bytes fileDigest(const fs::path& path) {
    crypto::Sha256 hash;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.update(ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())));
    }
    const auto d = hash.finish();
    return Bytes(d.begin(), d.end());
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

FileTransferConfiguration configuration() {
    FileTransferConfiguration c;
    c.sessionID = Bytes(16, 0x11);
    c.generation = 7;
    return c;
}

FilePhone::Transfer phoneTransfer() {
    FilePhone::Transfer t;
    t.sessionID = Bytes(16, 0x11);
    t.generation = 7;
    return t;
}

// A desktop lane and a phone joined over loopback TCP, handshake done.
struct Lane {
    std::unique_ptr<FileSocketChannel> channel;
    std::unique_ptr<FilePhone> phone = std::make_unique<FilePhone>(secret);
    Lane() {
        net::Fd listener = net::listenTcp(net::BindAddress::loopback, 0, 1);
        const auto port = net::localPort(listener);
        auto device = std::async(std::launch::async, [&] { return phone->connect(port); });
        LaneAdmission admission(listener.get(), PairingSecret(secret), CorvaneMode::files);
        auto admitted = admission.admit(uptimeNow() + 10);
        EXPECT_TRUE(device.get());
        if (admitted) channel = FileSocketChannel::admitted(admitted->socket.release(), admitted->handshake);
    }
};

struct ReceiveRun {
    std::optional<FileTransferReceipt> receipt;
    FileTransferFailure failure{0, "no failure"};
    std::vector<FileTransferProgress> progress;
};

ReceiveRun receiveOnDesktop(Lane& lane, LocalFileDestination& destination, const std::optional<FileTransferOffer>& expected,
                            FileTransferCancellation& cancellation) {
    ReceiveRun run;
    run.failure = failureOf([&] {
        run.receipt = FileTransferEngine::receive(*lane.channel, configuration(), destination, expected, cancellation,
                                                  [&](const FileTransferProgress& p) { run.progress.push_back(p); });
    });
    return run;
}

TEST(FileTransferEngine, PhoneSendsAFileThatIsStagedVerifiedAndPublished) {
    const fs::path dir = test::makeTempFolder("files-in");
    const std::uint64_t size = 3 * 65'536 + 123;
    for (const bool declared : {true, false}) {
        Lane lane;
        LocalFileDestination destination(dir);
        FileTransferCancellation cancellation;
        FilePhone::SendScript script;
        script.declare = declared;
        script.name = declared ? "photo.jpg" : "stream.bin";
        auto phone = std::async(std::launch::async, [&] { return lane.phone->sendFile(phoneTransfer(), size, fillPattern, script); });
        const ReceiveRun run = receiveOnDesktop(lane, destination, std::nullopt, cancellation);
        const auto sent = phone.get();
        EXPECT_TRUE(sent.ok) << sent.failure;
        ASSERT_TRUE(run.receipt) << run.failure.what();
        EXPECT_EQ(run.receipt->bytes, size);
        EXPECT_EQ(run.receipt->digest, patternDigest(size));
        EXPECT_EQ(run.receipt->verification, 2);
        EXPECT_TRUE(run.receipt->receiptSent);
        EXPECT_EQ(fileDigest(dir / script.name), patternDigest(size));
        ASSERT_GE(run.progress.size(), 4u);
        EXPECT_EQ(run.progress.back(), (FileTransferProgress{FileTransferProgress::Phase::saved, size,
                                                             declared ? std::optional<std::uint64_t>(size) : std::nullopt}));
    }
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"photo.jpg", "stream.bin"}));
    fs::remove_all(dir);
}

TEST(FileTransferEngine, DesktopSendsAFileAndAnEmptyFile) {
    const fs::path dir = test::makeTempFolder("files-out");
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{200'000}}) {
        {
            std::ofstream out(dir / "source", std::ios::binary | std::ios::trunc);
            for (std::uint64_t i = 0; i < size; ++i) out.put(static_cast<char>(pattern(i)));
        }
        Lane lane;
        LocalFileSource source(dir / "source");
        FileTransferCancellation cancellation;
        auto phone = std::async(std::launch::async, [&] { return lane.phone->receiveFile(phoneTransfer()); });
        // A decomposed name goes out composed.
        const auto receipt = FileTransferEngine::send(*lane.channel, configuration(), Bytes(16, 0x22), "cafe\xCC\x81.txt",
                                                      "text/plain", source.size(), cancellation, {},
                                                      [&](MutableByteView into) { return source.read(into); });
        const auto got = phone.get();
        EXPECT_TRUE(got.ok) << got.failure;
        EXPECT_EQ(got.name, "caf\xC3\xA9.txt");
        EXPECT_EQ(got.declared, size);
        EXPECT_EQ(got.bytes, size);
        EXPECT_EQ(got.digest, patternDigest(size));
        EXPECT_EQ(receipt.bytes, size);
        EXPECT_EQ(receipt.digest, patternDigest(size));
        EXPECT_EQ(receipt.name, "caf\xC3\xA9.txt");
    }
    fs::remove_all(dir);
}

TEST(FileTransferEngine, ReceiverRefusalsReachThePhoneAndLeaveNothingStaged) {
    const fs::path dir = test::makeTempFolder("files-refusals");
    std::ofstream(dir / "photo.jpg") << "already here";
    struct Case {
        const char* what;
        FilePhone::SendScript script;
        std::optional<FileTransferOffer> expected;
        FileTransferFailure failure;
        std::optional<std::uint16_t> reported;  // code of the error packet the phone gets
        std::uint32_t phoneChunk = 65'536;
    };
    std::vector<Case> cases;
    {
        Case c{"collision", {}, std::nullopt, FileTransferFailure(6, "Destination already exists"), 6};
        cases.push_back(c);
    }
    {
        Case c{"bad digest", {}, std::nullopt, FileTransferFailure(5, "Digest or length mismatch"), 5};
        c.script.name = "b.bin";
        c.script.corruptDigest = true;
        cases.push_back(c);
    }
    {
        Case c{"other metadata", {}, FileTransferOffer{"x.bin", "", 10}, FileTransferFailure(2, "Offer differs from approved metadata"), 2};
        c.script.name = "c.bin";
        cases.push_back(c);
    }
    {
        Case c{"repeated packet", {}, std::nullopt, FileTransferFailure(3, "Invalid data offset or size"), 3};
        c.script.name = "d.bin";
        c.script.repeatFirstPacket = true;
        cases.push_back(c);
    }
    {
        // Refused at the packet that crosses the size the offer declared, not only at the end.
        Case c{"more than declared", {}, std::nullopt, FileTransferFailure(3, "Invalid data offset or size"), 3};
        c.script.name = "i.bin";
        c.script.declaredSize = 100'000;
        cases.push_back(c);
    }
    {
        Case c{"too large", {}, std::nullopt, FileTransferFailure(3, "File exceeds negotiated limit"), 3};
        c.script.name = "e.bin";
        c.script.declaredSize = FileWire::maxFile + 1;
        cases.push_back(c);
    }
    {
        // Within the size limit, but more packets of the phone's small chunks than one session carries.
        Case c{"past the packet budget", {}, std::nullopt, FileTransferFailure(8, "Packet budget requires a new session"), 8, 1'024};
        c.script.name = "j.bin";
        c.script.declaredSize = FileWire::maxFile;
        cases.push_back(c);
    }
    {
        Case c{"peer cancel", {}, std::nullopt, FileTransferFailure(7, "Peer cancelled transfer"), std::nullopt};
        c.script.name = "f.bin";
        c.script.cancelAtOffset = 65'536;
        cases.push_back(c);
    }
    {
        Case c{"peer error", {}, std::nullopt, FileTransferFailure(4, "Peer rejected transfer"), 4};
        c.script.name = "g.bin";
        c.script.errorAtOffset = 65'536;
        cases.push_back(c);
    }
    {
        Case c{"peer gone", {}, std::nullopt, FileTransferFailure(4, "Connection read interrupted"), std::nullopt};
        c.script.name = "h.bin";
        c.script.stopAtOffset = 65'536;
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        Lane lane;
        LocalFileDestination destination(dir);
        FileTransferCancellation cancellation;
        FilePhone::Transfer transfer = phoneTransfer();
        transfer.chunk = c.phoneChunk;
        auto phone = std::async(std::launch::async, [&] { return lane.phone->sendFile(transfer, 200'000, fillPattern, c.script); });
        const ReceiveRun run = receiveOnDesktop(lane, destination, c.expected, cancellation);
        const auto sent = phone.get();
        EXPECT_FALSE(run.receipt) << c.what;
        EXPECT_EQ(run.failure, c.failure) << c.what;
        if (c.reported) {
            ASSERT_TRUE(sent.last) << c.what;
            EXPECT_EQ(sent.last->kind, 11) << c.what;
            EXPECT_EQ(FilePhone::u32(sent.last->body, 0) >> 16, *c.reported) << c.what;
        } else if (c.script.cancelAtOffset) {
            ASSERT_TRUE(sent.last) << c.what;
            EXPECT_EQ(sent.last->kind, 10) << c.what;  // the cancel is answered, nothing else
        }
    }
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"photo.jpg"}));
    EXPECT_EQ(test::readFile(dir / "photo.jpg"), "already here");
    fs::remove_all(dir);
}

TEST(FileTransferEngine, SenderRefusesSourcesThatDoNotMatchTheirDeclaredSize) {
    struct Case {
        std::uint64_t declared;
        std::uint64_t actual;
        FileTransferFailure failure;
    } cases[] = {
        {0, 10, FileTransferFailure(3, "Source exceeds declared or negotiated size")},
        {100'000, 70'000, FileTransferFailure(3, "Source ended before declared size")},
        {70'000, 100'000, FileTransferFailure(3, "Source exceeds declared or negotiated size")},
    };
    for (const auto& c : cases) {
        Lane lane;
        FileTransferCancellation cancellation;
        auto phone = std::async(std::launch::async, [&] { return lane.phone->receiveFile(phoneTransfer()); });
        std::uint64_t at = 0;
        const auto failure = failureOf([&] {
            (void)FileTransferEngine::send(*lane.channel, configuration(), Bytes(16, 0x22), "a.bin", "", c.declared,
                                           cancellation, {}, [&](MutableByteView into) {
                                               const auto k = static_cast<std::size_t>(
                                                   std::min<std::uint64_t>(into.size(), c.actual - at));
                                               for (std::size_t i = 0; i < k; ++i) into[i] = pattern(at++);
                                               return k;
                                           });
        });
        EXPECT_EQ(failure, c.failure);
        const auto got = phone.get();
        ASSERT_TRUE(got.last);
        EXPECT_EQ(got.last->kind, 11);  // told with an error packet of code 3
        EXPECT_EQ(FilePhone::u32(got.last->body, 0) >> 16, 3u);
    }
}

// A file within the size limit that needs more of the phone's small chunks than one session carries is
// refused before it is offered or a byte of it read.
TEST(FileTransferEngine, SenderRefusesAFilePastThePacketBudget) {
    Lane lane;
    FileTransferCancellation cancellation;
    FilePhone::Transfer transfer = phoneTransfer();
    transfer.chunk = 1'024;
    auto phone = std::async(std::launch::async, [&] { return lane.phone->receiveFile(transfer); });
    bool read = false;
    const auto failure = failureOf([&] {
        (void)FileTransferEngine::send(*lane.channel, configuration(), Bytes(16, 0x22), "a.bin", "", FileWire::maxFile,
                                       cancellation, {}, [&](MutableByteView into) {
                                           read = true;
                                           std::fill(into.begin(), into.end(), std::uint8_t{0});
                                           return into.size();
                                       });
    });
    EXPECT_EQ(failure, FileTransferFailure(8, "Packet budget requires a new session"));
    EXPECT_FALSE(read);
    // Refused before its offer: the phone heard nothing of it.
    const auto got = phone.get();
    EXPECT_FALSE(got.ok);
    EXPECT_FALSE(got.last) << "packet of kind " << int(got.last->kind);
}

TEST(FileTransferEngine, NameAndReadBoundChecks) {
    {
        Lane lane;
        FileTransferCancellation cancellation;
        // An invalid name fails before the hello: nothing goes on the lane.
        EXPECT_EQ(failureOf([&] {
                      (void)FileTransferEngine::send(*lane.channel, configuration(), Bytes(16, 1), "../x", "", 1,
                                                     cancellation, {}, [](MutableByteView) { return std::size_t{0}; });
                  }),
                  FileTransferFailure(1, "Invalid display name"));
        EXPECT_FALSE(lane.phone->readPacket(0.2));
    }
    {
        Lane lane;
        FileTransferCancellation cancellation;
        auto phone = std::async(std::launch::async, [&] { return lane.phone->receiveFile(phoneTransfer()); });
        EXPECT_EQ(failureOf([&] {
                      (void)FileTransferEngine::send(*lane.channel, configuration(), Bytes(16, 1), "x", "", 10, cancellation,
                                                     {}, [](MutableByteView into) { return into.size() + 1; });
                  }),
                  FileTransferFailure(4, "Source exceeded read bound"));
        (void)phone.get();
    }
    {
        Lane lane;
        FileTransferCancellation cancellation;
        auto phone = std::async(std::launch::async, [&] {
            FilePhone::ReceiveScript script;
            script.wrongAckOffset = true;
            return lane.phone->receiveFile(phoneTransfer(), script);
        });
        EXPECT_EQ(failureOf([&] {
                      (void)FileTransferEngine::send(*lane.channel, configuration(), Bytes(16, 1), "x", "", 10, cancellation,
                                                     {}, [n = 0](MutableByteView into) mutable {
                                                         if (n++) return std::size_t{0};
                                                         std::fill_n(into.begin(), 10, std::uint8_t{1});
                                                         return std::size_t{10};
                                                     });
                  }),
                  FileTransferFailure(1, "Invalid acknowledgement"));
        (void)phone.get();
    }
}

TEST(FileTransferEngine, LocalCancelWhileWaitingRemovesTheStagingFileAndSendsNothing) {
    const fs::path dir = test::makeTempFolder("files-cancel");
    Lane lane;
    LocalFileDestination destination(dir);
    FileTransferCancellation cancellation;
    // The phone offers and then goes quiet; the desktop waits for data.
    auto phone = std::async(std::launch::async, [&] {
        auto hello = lane.phone->exchangeHellos(phoneTransfer(), 1);
        Bytes offer{0, 1, 'z', 0, 0};
        for (int s = 56; s >= 0; s -= 8) offer.push_back(static_cast<std::uint8_t>(std::uint64_t{10} >> s));
        lane.phone->sendPacket({2, 7, Bytes(16, 0x33), offer});
        auto accept = lane.phone->readPacket();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancellation.cancel();
        return lane.phone->readPacket(2);  // the lane just closes
    });
    const auto start = std::chrono::steady_clock::now();
    const ReceiveRun run = receiveOnDesktop(lane, destination, std::nullopt, cancellation);
    EXPECT_EQ(run.failure, FileTransferFailure(7, "Transfer cancelled"));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_FALSE(phone.get());
    EXPECT_TRUE(entries(dir).empty());
    fs::remove_all(dir);
}

TEST(FileTransferEngine, CancelAfterPublicationChangesNothing) {
    FileTransferCancellation cancellation;
    int fired = 0;
    cancellation.bind([&] { ++fired; });
    cancellation.commit([] {});
    cancellation.cancel();
    EXPECT_EQ(fired, 0);
    EXPECT_NO_THROW(cancellation.check());
    // Cancelled first: binding fires at once and commit refuses.
    FileTransferCancellation early;
    early.cancel();
    early.bind([&] { ++fired; });
    EXPECT_EQ(fired, 1);
    bool ran = false;
    EXPECT_EQ(failureOf([&] { early.commit([&] { ran = true; }); }), FileTransferFailure(7, "Transfer cancelled"));
    EXPECT_FALSE(ran);
}

TEST(FileProgressMailbox, CoalescesToTheLatestValue) {
    MainQueue main;
    std::vector<FileTransferProgress> delivered;
    auto mailbox = FileProgressMailbox::create(main, [&](const FileTransferProgress& p) { delivered.push_back(p); });
    for (std::uint64_t i = 1; i <= 3; ++i) mailbox->submit({FileTransferProgress::Phase::transferring, i, 3});
    main.drain();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].bytes, 3u);
}

TEST(FileTransferEngine, OneGibibyteEachWay) {
    const fs::path dir = test::makeTempFolder("files-large");
    const std::uint64_t size = FileWire::maxFile;
    {
        // A sparse source: zeros, read for real through the descriptor.
        const int fd = ::open((dir / "big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    }
    const Bytes zeros = fileDigest(dir / "big.bin");
    fs::create_directory(dir / "in");
    {
        Lane lane;
        LocalFileSource source(dir / "big.bin");
        FileTransferCancellation cancellation;
        auto phone = std::async(std::launch::async, [&] { return lane.phone->receiveFile(phoneTransfer()); });
        const auto receipt = FileTransferEngine::send(*lane.channel, configuration(), Bytes(16, 3), "big.bin", "", size,
                                                      cancellation, {}, [&](MutableByteView into) { return source.read(into); });
        const auto got = phone.get();
        EXPECT_TRUE(got.ok) << got.failure;
        EXPECT_EQ(got.digest, zeros);
        EXPECT_EQ(receipt.bytes, size);
    }
    {
        Lane lane;
        LocalFileDestination destination(dir / "in");
        FileTransferCancellation cancellation;
        auto phone = std::async(std::launch::async, [&] {
            FilePhone::SendScript script;
            script.name = "big.bin";
            return lane.phone->sendFile(phoneTransfer(), size, [](std::uint64_t, MutableByteView out) { std::fill(out.begin(), out.end(), 0); }, script);
        });
        const ReceiveRun run = receiveOnDesktop(lane, destination, std::nullopt, cancellation);
        EXPECT_TRUE(phone.get().ok);
        ASSERT_TRUE(run.receipt) << run.failure.what();
        EXPECT_EQ(fileDigest(dir / "in" / "big.bin"), zeros);
    }
    fs::remove_all(dir);
}

}  // namespace file_transfer_engine_test
}  // namespace tandril
