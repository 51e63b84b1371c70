// Files over the cable, end to end through the real model and the cable tool's test build (the
// real tool over the USB device double, as a child process): the files browser on a cable
// session's secure control route, answered by a phone with a real folder tree, and single-file
// transfers on the tool's files runs, each way, verified by hash; both cut by an unplug.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "CableToolFixture.h"
#include "app/files/ManagedFilesSession.h"
#include "app/usb/USBRequestListener.h"
#include "app/views/BridgeModelMenuSource.h"
#include "platform/common/BigEndian.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Socket.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "support/files/BrowserPhone.h"
#include "support/files/FilePhone.h"
#include "support/usb/CompanionLink.h"

#ifdef CABLE_AGENT_TESTBED

namespace tandril::model_test {
namespace {

namespace fs = std::filesystem;
using usb_agent::device_double::Companion;
using usb_agent::device_double::MuxChannelStream;
using Responder = test::BrowserPhoneResponder<test::DeviceControlChannel>;

// The model with the cable tool's test build as its cable tool, a trusted phone on the cable, and
// a Mirror helper that listens on the test's port and runs until stopped.
struct CableFiles : CableToolFixture {
    test::DeviceIdentity phone = trust("Pixel 8");

    CableFiles() : CableToolFixture("cable-files", "MODEL-FILES") {}

    void SetUp() override {
        start();
        useModeHelper();
        mirrorHelper("exec sleep 300\n");
        startCable();
    }

    // Unplugs the cable under the tool, ending the run's accessory link too.
    void unplug(std::unique_ptr<Companion>& run) {
        if (run) ::shutdown(run->fd(), SHUT_RDWR);
        CableToolFixture::unplug();
    }

    std::optional<std::string> message(const std::string& key) const {
        const auto& messages = model->deviceFiles().state().messages.get();
        const auto found = messages.find(key);
        return found == messages.end() ? std::nullopt : std::optional(found->second);
    }
};

// ---- The files browser on a cable session's control route ----

struct CableBrowser : CableFiles {
    test::TempFolder storage{"cable-files-phone"};
    test::BrowserPhone browser{storage.path()};
    std::vector<std::pair<std::shared_ptr<ManagedFilesSession>, std::string>> shown;

    // A Mirror session on the cable carries the phone's control lane.
    struct Cabled {
        std::unique_ptr<Companion> run;
        net::Fd helperSide;
        std::unique_ptr<MuxChannelStream> lane;
        std::optional<test::DeviceControlChannel> channel;
    };

    void SetUp() override {
        CableFiles::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(storage / "DCIM" / "Camera");
        fs::create_directories(storage / "Download");
        std::ofstream(storage / "DCIM" / "Camera" / "a.jpg") << "a";
        std::ofstream(storage / "DCIM" / "b.jpg") << "bb";
        model->deviceFiles().state().showBrowser = [this](const std::shared_ptr<ManagedFilesSession>& s, const std::string& title) {
            shown.emplace_back(s, title);
        };
    }

    // Starts Mirror on the cable and links the phone over the run's control lane; the phone then
    // announces its file manager.
    void cableUp(Cabled& cabled) {
        ASSERT_TRUE(model->modeSwitch().selectUSB(id, BridgeMode::mirror));
        model->modeSwitch().enableUSB(id, false, nullptr);
        Companion::Bootstrap boot;
        cabled.run = nextRun(boot);
        ASSERT_TRUE(cabled.run) << log();
        auto helperSide = onPhone([&] { return net::acceptConnection(modeHelperPort, uptimeNow() + 10); });
        ASSERT_TRUE(helperSide);
        cabled.helperSide = std::move(*helperSide);
        cabled.lane = std::make_unique<MuxChannelStream>(*cabled.run, 2);
        auto& lane = *cabled.lane;
        auto outcome = onPhone([&] {
            auto handshake = test::DeviceIdentityHandshake::link(phone);
            auto result = handshake.run(lane.phoneSide(), uptimeNow() + 15);
            if (result.verdict == test::DeviceIdentityHandshake::Verdict::accepted)
                cabled.channel.emplace(std::move(lane.phoneSide()), handshake.secret().view());
            return result;
        });
        ASSERT_EQ(outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted) << log();
        ASSERT_TRUE(main.runUntil([&] { return model->cableArea().controlChannel(id) != nullptr; }, 15));
        EXPECT_FALSE(model->linkedByCable(phone.fingerprint()));  // the route serves Files, not the link
        ASSERT_TRUE(cabled.channel->send({{"type", "file-manager-capabilities"}, {"version", 1}}));
        ASSERT_TRUE(main.runUntil([&] { return model->usbStatus(id).fileManagerSupported; }, 15));
    }

    std::optional<ManagedFileItem> item(const ManagedFilesSession& session, const std::string& name) const {
        for (const auto& entry : *session.items)
            if (entry.name == name) return entry;
        return std::nullopt;
    }
    std::vector<std::string> path(const ManagedFilesSession& session) const {
        std::vector<std::string> names;
        for (const auto& location : *session.locations) names.push_back(location.name);
        return names;
    }
    bool settled(const ManagedFilesSession& session) const { return *session.connected && !*session.loading; }
};

TEST_F(CableBrowser, TheCableBrowserListsEntersEditsAndGetsItsFolderBackAfterAnUnplug) {
    Cabled cabled;
    cableUp(cabled);
    if (HasFatalFailure()) return;
    EXPECT_EQ(model->deviceFiles().entry(std::nullopt, id).kind, FilesEntryAction::Kind::openUSB);

    std::optional<Responder> answering;
    answering.emplace(*cabled.channel, browser);
    model->deviceFiles().performEntry(std::nullopt, id);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].second, "Files · Pixel 8 · USB");
    const auto session = shown[0].first;
    EXPECT_EQ(model->deviceFiles().entryState().usbManaged.at(id), session);
    EXPECT_EQ(*session->reconnectRoute, ManagedFilesSession::ReconnectRoute::usb);
    EXPECT_EQ(session->reconnectIdentity, phone.fingerprint());

    // The root listing, answered over the cable.
    ASSERT_TRUE(main.runUntil([&] { return settled(*session) && item(*session, "DCIM"); }, 20)) << *session->status;
    EXPECT_EQ(path(*session), std::vector<std::string>{"Internal storage"});
    EXPECT_TRUE(item(*session, "Download"));
    EXPECT_EQ(*session->scope, ManagedFilesSession::Scope::device);

    // Into a folder, and one edit there.
    session->open(*item(*session, "DCIM"));
    ASSERT_TRUE(main.runUntil([&] { return settled(*session) && item(*session, "b.jpg"); }, 20)) << *session->status;
    EXPECT_EQ(path(*session), (std::vector<std::string>{"Internal storage", "DCIM"}));
    EXPECT_TRUE(*session->canGoBack);
    session->create("Trips");
    ASSERT_TRUE(main.runUntil([&] { return settled(*session) && item(*session, "Trips"); }, 20)) << *session->status;
    EXPECT_TRUE(fs::is_directory(storage / "DCIM" / "Trips"));
    session->selection = std::set<std::string>{item(*session, "b.jpg")->id};

    // Unplugged: the mode session ends, its control route with it, and the browser keeps what it
    // shows but refuses changes. A cable attempt with no route fails at once.
    answering.reset();
    unplug(cabled.run);
    cabled.lane.reset();
    ASSERT_TRUE(main.runUntil([&] { return *session->reconnectState == ManagedFilesSession::ReconnectState::disconnected; }, 30))
        << log();
    EXPECT_FALSE(*session->connected);
    EXPECT_TRUE(*session->changesBlocked);
    EXPECT_EQ(*session->status, "Reconnect first");
    EXPECT_EQ(path(*session), (std::vector<std::string>{"Internal storage", "DCIM"}));
    EXPECT_TRUE(item(*session, "Trips"));
    ASSERT_TRUE(main.runUntil([&] { return !model->sessions().cable[id]; }, 30));
    EXPECT_FALSE(model->usbStatus(id).fileManagerSupported);
    EXPECT_NE(model->deviceFiles().entry(std::nullopt, id).kind, FilesEntryAction::Kind::openUSB);
    session->reconnect();
    EXPECT_EQ(*session->reconnectState, ManagedFilesSession::ReconnectState::failed);
    EXPECT_TRUE(model->deviceFiles().state().reconnects.empty());
    cabled = Cabled{};

    // Plugged back in with a new Mirror session: the phone's file manager comes back on the new
    // route and the browser restores the folder and its selection by name.
    plugBackIn();
    ASSERT_TRUE(main.runUntil([&] { return !model->cableArea().state().devices->empty() && model->cableArea().state().devices->front().present; }, 20));
    Cabled again;
    cableUp(again);
    if (HasFatalFailure()) return;
    answering.emplace(*again.channel, browser);
    ASSERT_TRUE(main.runUntil([&] { return *session->reconnectState == ManagedFilesSession::ReconnectState::none && settled(*session); }, 20))
        << *session->status;
    EXPECT_EQ(path(*session), (std::vector<std::string>{"Internal storage", "DCIM"}));
    ASSERT_TRUE(item(*session, "b.jpg"));
    EXPECT_EQ(*session->selection, std::set<std::string>{item(*session, "b.jpg")->id});
    EXPECT_EQ(*session->status, "3 items");
    EXPECT_EQ(session->channel(), model->cableArea().controlChannel(id));
    // Opening the entry again brings the same window forward.
    model->deviceFiles().performEntry(std::nullopt, id);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].first, session);

    answering.reset();
    model->modeSwitch().disableUSB(id, SessionCause::stoppedOnMac);
    ASSERT_TRUE(main.runUntil([&] { return !model->sessions().cable[id]; }, 30));
}

TEST_F(CableBrowser, AControlChannelLostMidSessionLeavesTheBrowserOpenAndTheEntryOffersTheRecovery) {
    Cabled cabled;
    cableUp(cabled);
    if (HasFatalFailure()) return;
    std::optional<Responder> answering;
    answering.emplace(*cabled.channel, browser);
    model->deviceFiles().performEntry(std::nullopt, id);
    ASSERT_EQ(shown.size(), 1u);
    const auto session = shown[0].first;
    ASSERT_TRUE(main.runUntil([&] { return settled(*session) && item(*session, "DCIM"); }, 20)) << *session->status;

    // The phone closes its control lane; Mirror goes on without Files.
    answering.reset();
    cabled.lane.reset();
    ASSERT_TRUE(cabled.run->send(2, 1));  // a close frame on the control channel
    ASSERT_TRUE(main.runUntil([&] { return *session->reconnectState == ManagedFilesSession::ReconnectState::disconnected; }, 20))
        << log();
    EXPECT_TRUE(model->sessions().cable[id]);
    EXPECT_FALSE(model->cableArea().controlChannel(id));
    EXPECT_EQ(model->usbStatus(id).filesMessage, "Secure USB Files disconnected. The display stays on until you stop it.");
    EXPECT_TRUE(item(*session, "DCIM"));
    // The browser asks, and the cable has no route to give: the attempt fails at once.
    session->reconnect();
    EXPECT_EQ(*session->reconnectState, ManagedFilesSession::ReconnectState::failed);
    EXPECT_TRUE(model->deviceFiles().state().reconnects.empty());

    // The entry now explains the restart, and carrying it out shows the recovery alert.
    EXPECT_EQ(model->deviceFiles().entry(std::nullopt, id).kind, FilesEntryAction::Kind::setupUSB);
    const auto detail = model->deviceFiles().entryDetail(std::nullopt, id);
    EXPECT_EQ(detail.rfind("Restart Mirror on ", 0), 0u) << detail;
    EXPECT_TRUE(detail.ends_with(" to browse its files.")) << detail;
    model->deviceFiles().performEntry(std::nullopt, id);
    EXPECT_EQ(shown.size(), 1u);
    const auto alert = model->deviceFiles().entryState().recovery.get();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "Browse Files over the Cable");
    EXPECT_EQ(alert->informative,
              "Mirror started before Files was ready on this cable. Restart Mirror, then choose Open Files again, or "
              "connect both devices to the same Wi\u2011Fi.");
    EXPECT_EQ(model->deviceFiles().entryState().usbManaged.at(id), session);  // kept for the next route

    model->modeSwitch().disableUSB(id, SessionCause::stoppedOnMac);
    ASSERT_TRUE(main.runUntil([&] { return !model->sessions().cable[id]; }, 30));
}

// ---- Single-file transfers on the tool's files runs ----

struct CableTransfer : CableFiles {
    test::TempFolder mac{"cable-files-mac"};
    std::vector<std::function<void(std::optional<fs::path>)>> answers;
    std::vector<std::string> usbMessages;  // the cable's status messages, as they changed
    Connection watch;

    void SetUp() override {
        CableFiles::SetUp();
        if (HasFatalFailure()) return;
        model->deviceFiles().state().choosePath = [this](const DeviceFilesState::Panel&, std::function<void(std::optional<fs::path>)> done) {
            answers.push_back(std::move(done));
        };
        watch = model->cableArea().state().states.observe([this](const auto& states) {
            const auto found = states.find(id);
            if (found == states.end()) return;
            if (usbMessages.empty() || usbMessages.back() != found->second.message) usbMessages.push_back(found->second.message);
        });
    }
    void TearDown() override {
        watch = Connection();
        CableFiles::TearDown();
    }

    // Chooses the cable in the panel and confirms `path`; the tool's files run is the phone's.
    std::unique_ptr<Companion> choose(FilesDirection direction, const fs::path& path, Bytes& secret, nlohmann::json& record) {
        model->deviceFiles().chooseFile(std::nullopt, direction);
        if (answers.size() != 1) return nullptr;
        answers.back()(path);
        Companion::Bootstrap boot;
        auto run = nextRun(boot);
        if (!run) return nullptr;
        secret = boot.secret;
        if (boot.record.size() < 4) return nullptr;
        const std::uint32_t length = test::FilePhone::u32(boot.record, 0);
        if (length + 4 != boot.record.size()) return nullptr;
        record = nlohmann::json::parse(boot.record.begin() + 4, boot.record.end());
        return run;
    }

    // The phone's end of the file lane: it consents on the accessory link and takes the lane.
    static std::unique_ptr<test::FilePhone> lane(Companion& run, const Bytes& secret) {
        if (!run.write(asBytes(std::string("QVFREADY")))) return nullptr;
        auto phone = std::make_unique<test::FilePhone>(secret);
        if (!phone->adopt(net::Fd(::dup(run.fd())))) return nullptr;
        return phone;
    }
    static test::FilePhone::Transfer transfer(const nlohmann::json& record) {
        test::FilePhone::Transfer t;
        const auto session = Uuid::parse(record.at("sessionId").get<std::string>());
        t.sessionID = Bytes(session->bytes.begin(), session->bytes.end());
        t.generation = record.at("generation").get<std::uint32_t>();
        return t;
    }
    using FilePhone = test::FilePhone;

    bool finished() {
        return main.runUntil([&] { return model->deviceFiles().state().sessions.empty(); }, 60);
    }
    bool cableInUse() const {
        return std::find(usbMessages.begin(), usbMessages.end(), "Cable in use by Files. Display settings are unchanged.") !=
               usbMessages.end();
    }
};

// Bytes that differ at every offset, so a dropped or repeated chunk changes the hash.
void pattern(std::uint64_t offset, MutableByteView out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t at = offset + i;
        out[i] = static_cast<std::uint8_t>((at * 2654435761u) >> 13);
    }
}

Bytes digestOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    crypto::Sha256 hash;
    std::vector<char> buffer(1 << 16);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        hash.update(ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())));
    const auto digest = hash.finish();
    return Bytes(digest.begin(), digest.end());
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

constexpr std::uint64_t transferSize = 8 * 1024 * 1024 + 123;

TEST_F(CableTransfer, OneFileEachWayOverTheCableVerifiedByHash) {
    const std::string key = DeviceFilesState::usbKey;
    // While the file choice is open the cable offers no second one; a cancelled choice frees it.
    ASSERT_TRUE(model->cableFilesAvailable());
    model->deviceFiles().chooseFile(std::nullopt, FilesDirection::toAndroid);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(model->cableFilesAvailable()) << "the cable offers Files while its file choice is open";
    answers.back()(std::nullopt);
    answers.clear();
    EXPECT_TRUE(model->cableFilesAvailable());
    // To the phone.
    const auto source = mac / "holiday.mov";
    {
        std::ofstream out(source, std::ios::binary);
        Bytes block(1 << 20);
        for (std::uint64_t at = 0; at < transferSize; at += block.size()) {
            const auto n = std::min<std::uint64_t>(block.size(), transferSize - at);
            pattern(at, MutableByteView(block).first(n));
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        }
    }
    Bytes secret;
    nlohmann::json record;
    auto run = choose(FilesDirection::toAndroid, source, secret, record);
    ASSERT_TRUE(run) << log();
    EXPECT_TRUE(cableInUse());
    EXPECT_EQ(model->deviceFiles().entryState().activeUSBFilesID.get(), id);
    EXPECT_TRUE(model->cableArea().state().listeners->listeners().empty());  // the files run holds the cable alone
    EXPECT_EQ(record["direction"], "mac-to-android");
    EXPECT_EQ(record["offer"]["name"], "holiday.mov");
    EXPECT_EQ(record["offer"]["size"], transferSize);
    EXPECT_TRUE(model->deviceFiles().busy(key));
    // The device menu's Files row says the running transfer's state, and only while it runs.
    BridgeModelMenuSource menu(model);
    EXPECT_TRUE(menu.busyFilesMessage(key));
    EXPECT_EQ(menu.busyFilesMessage(key), message(key));
    // While it runs the cable offers no second transfer.
    model->deviceFiles().chooseFile(std::nullopt, FilesDirection::toMac);
    EXPECT_EQ(answers.size(), 1u);

    const double started = uptimeNow();
    auto sent = onPhone([&]() -> FilePhone::ReceiveResult {
        auto phone = lane(*run, secret);
        if (!phone) return {};
        auto result = phone->receiveFile(transfer(record));
        // The phone's side of the run ends with its transfer.
        phone->close();
        ::shutdown(run->fd(), SHUT_RDWR);
        return result;
    });
    ASSERT_TRUE(sent.ok) << sent.failure << "\n" << log();
    ASSERT_TRUE(finished());
    const double toPhone = uptimeNow() - started;
    EXPECT_EQ(sent.name, "holiday.mov");
    EXPECT_EQ(sent.bytes, transferSize);
    EXPECT_EQ(sent.digest, digestOf(source));
    EXPECT_EQ(message(key), "Saved holiday.mov on Android.");
    // Handed back: the cable is free for the next transfer and its listener.
    EXPECT_FALSE(model->deviceFiles().entryState().activeUSBFilesID.get());
    EXPECT_FALSE(model->deviceFiles().busy(key));
    EXPECT_FALSE(menu.busyFilesMessage(key)) << "the menu still says the finished transfer runs";
    EXPECT_TRUE(model->cableFilesAvailable());
    EXPECT_TRUE(main.runUntil([&] { return model->cableArea().state().listeners->listeners().count(id) > 0; }, 20));
    run.reset();

    // From the phone.
    usbMessages.clear();
    answers.clear();
    run = choose(FilesDirection::toMac, mac.path(), secret, record);
    ASSERT_TRUE(run) << log();
    EXPECT_TRUE(cableInUse());
    EXPECT_EQ(record["direction"], "android-to-mac");
    EXPECT_TRUE(record["offer"].is_null());
    EXPECT_TRUE(model->cableArea().state().listeners->listeners().empty());
    const double startedBack = uptimeNow();
    auto received = onPhone([&]() -> FilePhone::SendResult {
        auto phone = lane(*run, secret);
        if (!phone) return {};
        auto result = phone->sendFile(transfer(record), transferSize, pattern);
        phone->close();
        ::shutdown(run->fd(), SHUT_RDWR);
        return result;
    });
    // The run carries this computer's last two packets (verified, committed) to the phone before
    // it stops, so the phone hears that the file was kept.
    ASSERT_TRUE(received.ok) << received.failure << "\n" << log();
    ASSERT_TRUE(finished());
    const double toMac = uptimeNow() - startedBack;
    EXPECT_EQ(namesIn(mac.path()), (std::vector<std::string>{"holiday.mov", "photo.jpg"}));
    Bytes expected(transferSize);
    pattern(0, expected);
    const auto want = crypto::sha256(expected);
    EXPECT_EQ(digestOf(mac / "photo.jpg"), Bytes(want.begin(), want.end()));
    EXPECT_EQ(message(key), "Saved photo.jpg on this Mac.");
    EXPECT_FALSE(model->deviceFiles().entryState().activeUSBFilesID.get());
    run.reset();

    // The same name again: the file there is kept and nothing else is left in the folder.
    answers.clear();
    run = choose(FilesDirection::toMac, mac.path(), secret, record);
    ASSERT_TRUE(run) << log();
    auto again = onPhone([&]() -> FilePhone::SendResult {
        auto phone = lane(*run, secret);
        if (!phone) return {};
        return phone->sendFile(transfer(record), 1000, [](std::uint64_t, MutableByteView out) {
            std::fill(out.begin(), out.end(), 0x11);
        });
    });
    EXPECT_FALSE(again.ok);
    ASSERT_TRUE(finished());
    EXPECT_EQ(message(key), "File transfer failed: A file with that name already exists. Choose another folder.");
    EXPECT_EQ(namesIn(mac.path()), (std::vector<std::string>{"holiday.mov", "photo.jpg"}));
    EXPECT_EQ(digestOf(mac / "photo.jpg"), Bytes(want.begin(), want.end()));
    EXPECT_TRUE(model->cableFilesAvailable());
    std::cout << "[ measured ] cable transfer of " << transferSize << " bytes: to the phone " << toPhone
              << " s, to this Mac " << toMac << " s\n";
}

// The lane's failure or the end of the cable run, whichever the model hears first.
bool endedByTheCut(const std::optional<std::string>& text) {
    return text && (text->rfind("File transfer failed: ", 0) == 0 ||
                    *text == "Cable file request ended. Check Android and try again.");
}

TEST_F(CableTransfer, AnUnplugMidTransferEndsItEitherWayAndLeavesNoFileUnderItsName) {
    const std::string key = DeviceFilesState::usbKey;
    Bytes secret;
    nlohmann::json record;
    auto run = choose(FilesDirection::toMac, mac.path(), secret, record);
    ASSERT_TRUE(run) << log();
    // The phone sends half of the file, then the cable goes.
    auto cut = onPhone([&]() -> FilePhone::SendResult {
        auto phone = lane(*run, secret);
        if (!phone) return {};
        FilePhone::SendScript script;
        script.stopAtOffset = transferSize / 2;
        return phone->sendFile(transfer(record), transferSize, pattern, script);
    });
    EXPECT_EQ(cut.failure, "stopped");
    unplug(run);
    run.reset();
    ASSERT_TRUE(finished()) << log();
    EXPECT_TRUE(endedByTheCut(message(key))) << message(key).value_or("");
    // Nothing under the file's name, and no staging file left behind.
    EXPECT_TRUE(namesIn(mac.path()).empty()) << ::testing::PrintToString(namesIn(mac.path()));
    EXPECT_FALSE(model->deviceFiles().entryState().activeUSBFilesID.get());
    EXPECT_FALSE(model->deviceFiles().busy(key));

    // Plugged back in, a file to the phone: the phone takes one packet and stops answering, and
    // the cable goes while this computer waits for its receipt.
    plugBackIn();
    ASSERT_TRUE(main.runUntil([&] { return model->cableFilesAvailable(); }, 20));
    const auto source = mac / "notes.txt";
    {
        std::ofstream out(source, std::ios::binary);
        out << std::string(300'000, 'n');
    }
    answers.clear();
    run = choose(FilesDirection::toAndroid, source, secret, record);
    ASSERT_TRUE(run) << log();
    const auto taken = onPhone([&]() -> std::optional<FilePhone::Packet> {
        auto phone = lane(*run, secret);
        const auto t = transfer(record);
        if (!phone || !phone->exchangeHellos(t, 2)) return std::nullopt;
        auto offer = phone->readPacket();
        if (!offer || offer->kind != 2) return std::nullopt;
        Bytes accept(16, 0);  // from offset 0, a credit of 256 KiB in chunks of 64 KiB
        storeBigEndian(accept.data() + 8, std::uint32_t{262'144});
        storeBigEndian(accept.data() + 12, std::uint32_t{65'536});
        phone->sendPacket({3, t.generation, offer->id, accept});
        return phone->readPacket();
    });
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->kind, 4);  // data
    unplug(run);
    run.reset();
    ASSERT_TRUE(finished()) << log();
    EXPECT_TRUE(endedByTheCut(message(key))) << message(key).value_or("");
    EXPECT_FALSE(model->deviceFiles().entryState().activeUSBFilesID.get());
    EXPECT_EQ(namesIn(mac.path()), std::vector<std::string>{"notes.txt"});
}

}  // namespace
}  // namespace tandril::model_test

#endif
