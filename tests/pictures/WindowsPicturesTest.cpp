// The windows of the connected phone: the files window on a small folder in its list (and its
// toolbar after a failed copy) and a file's details sheet, the messages window on a short
// conversation, and an alert card.
#include "Pictures.h"

#include "app/alert-panel/AlertPanelWindow.h"
#include "app/files-window/ManagedFileInfo.h"
#include "app/files-window/ManagedFilesTransfer.h"
#include "app/files-window/ManagedFilesWindow.h"
#include "app/files/BrowserLink.h"
#include "app/files/ManagedFilesSession.h"
#include "app/messages-window/MessagesWindow.h"
#include "app/messages/MessagesModel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "support/TempHome.h"
#include "support/messages/MessagesPhone.h"

#include <QAbstractButton>
#include <QApplication>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace tandril::pictures::windows {

namespace fs = std::filesystem;

// 14 March 2024, 09:41 UTC: far enough back that every date reads the same on any later day.
constexpr std::int64_t morning = 1710409260000;

// Sets a file's modification time to `minutes` after that morning.
void stamp(const fs::path& path, std::int64_t minutes) {
    const std::int64_t seconds = morning / 1000 + minutes * 60;
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void write(const fs::path& path, const std::string& bytes, std::int64_t minutes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    stamp(path, minutes);
}

// The phone's storage, a few folders and files with fixed dates, in the list with its four columns.
TEST(WindowPictures, TheFilesWindowOnASmallFolder) {
    ensureApp();
    test::TempHome home{"tandril-pictures-files"};
    ManualClock clock;
    MainQueue main{clock};
    test::TempFolder storage{"pictures-phone"};
    write(storage / "DCIM" / "IMG_0001.jpg", "jpeg", 0);
    write(storage / "Download" / "notes.txt", "hello", 5);
    write(storage / "Holiday video.mp4", std::string(2'400'000, 'v'), 60);
    write(storage / "big.bin", std::string(5000, 'x'), 120);
    write(storage / "readme.txt", "read me", 24 * 60);
    for (const char* folder : {"DCIM", "Download"}) stamp(storage / folder, -48 * 60);
    test::BrowserPhone phone(storage.path());
    std::shared_ptr<ManagedFilesSession> session;
    test::BrowserLink link(main, phone, [&](const nlohmann::json& reply, const std::shared_ptr<ControlChannel>& from) {
        if (session) session->receive(reply, from);
    });
    session = ManagedFilesSession::create(main, "Pixel 8", link.channel);
    session->refresh(true);
    ASSERT_TRUE(main.runUntil([&] { return !*session->loading && !session->transfer->has_value() && !*session->more; }, 20));
    auto defaults = std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<FileDefaultsStore>());
    auto settings = std::make_shared<FilesSettings>(defaults);
    settings->setMode("list");
    {
        ManagedFilesWindow window(session, "Files \u00b7 Pixel 8 \u00b7 USB", settings, defaults);
        EXPECT_TRUE(matchesReference(picture(window), "files-window-list"));
        // A copy that failed: the failure's mark in the toolbar's transfer area (its sentence is the
        // mark's help).
        session->transferOutcome = ManagedFilesSession::TransferOutcome{ManagedFilesSession::TransferOutcome::Kind::failed,
                                                                        "The transfer didn’t finish."};
        const QImage whole = picture(window);
        const FilesTransferControl* strip = window.transferControl();
        ASSERT_NE(strip->outcome(), nullptr) << "no outcome shown";
        const double ratio = whole.devicePixelRatio();
        const QRect place(strip->mapTo(&window, QPoint(0, 0)) * ratio, strip->size() * ratio);
        EXPECT_TRUE(matchesReference(whole.copy(place), "files-transfer-failed"));
    }
    link.close();
    main.drain();
    session.reset();
    main.drain();
}

// The details sheet of a file: its glyph, name and kind, then its rows with their dividers.
TEST(WindowPictures, TheFilesInfoSheetOfAFile) {
    ensureApp();
    ManagedFileItem item;
    item.id = "video";
    item.name = "Holiday video.mp4";
    item.size = 2'400'000;
    item.modified = static_cast<double>(morning / 1000 + 60 * 60);
    ManagedFileInfo sheet(item, ManagedFileInfo::place("Pixel 8", {"Internal", "Movies"}), nullptr);
    EXPECT_TRUE(matchesReference(picture(sheet), "files-info-sheet"));
}

// A conversation of four messages, two each way, with the conversation list beside it.
TEST(WindowPictures, TheMessagesWindowOnAShortConversation) {
    ensureApp();
    ManualClock clock;
    MainQueue queue{clock, "pictures-messages"};
    test::TempFolder cache{"pictures-messages"};
    testing::MessagesPhone phone;
    const Uuid channel = Uuid::random();
    const std::int64_t minute = 60'000;
    phone.threads = {SmsThreadSummary{7, {"+15550107"}, "See you at six", morning + 9 * minute, 0, {"Ann"}, {}},
                     SmsThreadSummary{8, {"+15550108", "+15550109"}, "Group hello", morning - 60 * minute, 0, {"", ""}, {}}};
    phone.messages[7] = {
        SmsMessage{71, 7, "+15550107", "Hi there! Are we still on for tonight?", morning, SmsBox::inbox, true, false, {}},
        SmsMessage{72, 7, "+15550107", "Yes, the usual place.", morning + 2 * minute, SmsBox::sent, true, false, {}},
        SmsMessage{73, 7, "+15550107", "Great. Should I bring the book you lent me last month?", morning + 5 * minute,
                   SmsBox::inbox, true, false, {}},
        SmsMessage{74, 7, "+15550107", "See you at six", morning + 9 * minute, SmsBox::sent, true, false, {}}};
    {
        MessagesModel model(queue);
        model.attachmentCache = std::make_shared<AttachmentCache>(cache.path());
        model.connect("fp-1", "Pixel 8", channel, phone.sender());
        phone.deliver(model, "fp-1", channel);
        model.setVisible(true);
        phone.deliver(model, "fp-1", channel);
        model.open(7);
        phone.deliver(model, "fp-1", channel);
        {
            MessagesWindowView view(model);
            view.resize(900, 620);
            view.show();
            queue.drain();
            view.refreshNow();
            EXPECT_TRUE(matchesReference(picture(view), "messages-window-conversation"));
        }
        EXPECT_TRUE(phone.problems.empty()) << phone.problems.front();
    }
}

// A notification's card with its two actions, then replying, in light and dark.
TEST(WindowPictures, AnAlertCard) {
    for (const auto scheme : {lumo::LumoColorScheme::light, lumo::LumoColorScheme::dark}) {
        SCOPED_TRACE(int(scheme));
        Scheme shown(scheme);
        ManualClock clock{1000};
        MainQueue main{clock};
        auto panel = std::make_shared<AlertPanel>(main, &AlertPanelWindow::make);
        AlertCard card;
        card.id = "fp-1|7";
        card.title = "Ann";
        card.subtitle = "Messages \u00b7 Pixel 8";
        card.body = "Great. Should I bring the book you lent me last month?";
        card.canReply = true;
        card.actions = {{"open", "Open", AlertCard::ButtonKind::primary}, {"later", "Later", AlertCard::ButtonKind::glass}};
        panel->show(card);
        main.drain();
        settle();
        auto* window = static_cast<AlertPanelWindow*>(panel->window());
        ASSERT_TRUE(window);
        const bool dark = scheme == lumo::LumoColorScheme::dark;
        EXPECT_TRUE(matchesReference(picture(*window), dark ? "alert-card-dark" : "alert-card"));
        // Replying: the reply row below the text, its field empty.
        QAbstractButton* reply = nullptr;
        for (auto* candidate : window->findChildren<QAbstractButton*>())
            if (candidate->accessibleName() == "Reply to Ann") reply = candidate;
        ASSERT_TRUE(reply);
        reply->click();
        main.drain();
        settle();
        EXPECT_TRUE(matchesReference(picture(*window), dark ? "alert-card-replying-dark" : "alert-card-replying"));
        panel.reset();
        settle();
    }
}

}  // namespace tandril::pictures::windows
