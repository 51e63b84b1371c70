#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "BrowserLink.h"
#include "app/files/ManagedFilesDrag.h"
#include "app/files/ManagedFilesSession.h"
#include "platform/common/Bytes.h"
#include "platform/common/Fd.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"

namespace tandril {
namespace managed_files_session_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test::BrowserLink;
using test::BrowserPhone;
using Session = ManagedFilesSession;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names(const std::vector<ManagedFileItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
}

std::vector<std::string> names(const std::vector<Session::Location>& trail) {
    std::vector<std::string> out;
    for (const auto& l : trail) out.push_back(l.name);
    return out;
}

// A session on a real control channel to a phone whose storage is a real folder tree.
class ManagedFilesSessionTest : public ::testing::Test {
protected:
    ManualClock clock;
    MainQueue main{clock};
    test::TempFolder storage{"browser-phone"};
    test::TempFolder desk{"browser-desk"};
    std::unique_ptr<BrowserPhone> phone = std::make_unique<BrowserPhone>(storage.path());
    std::unique_ptr<BrowserLink> link;
    std::shared_ptr<Session> session;

    void SetUp() override {
        write(storage / "DCIM" / "Camera" / "IMG_0001.jpg", "jpeg");
        write(storage / "DCIM" / "Camera" / "IMG_0002.jpg", "jpeg");
        write(storage / "Download" / "notes.txt", "hello");
        write(storage / "readme.txt", "read me");
    }
    void TearDown() override {
        if (link) link->close();
        main.drain();
        session.reset();
        main.drain();
    }

    // Runs on the main queue right after the session took in a reply, before anything it queued.
    std::function<void(const json& reply)> afterReceive;
    BrowserLink::Deliver deliver() {
        return [this](const json& reply, const std::shared_ptr<ControlChannel>& from) {
            if (session) session->receive(reply, from);
            if (afterReceive) afterReceive(reply);
        };
    }
    void open() {
        link = std::make_unique<BrowserLink>(main, *phone, deliver());
        session = Session::create(main, "Pixel", link->channel);
    }
    // Waits until no request is pending and no transfer runs (real time, generous).
    bool settle(double seconds = 20) {
        return main.runUntil([&] { return !*session->loading && !session->transfer->has_value() && !*session->more; }, seconds);
    }
    void listRoot() {
        session->refresh(true);
        ASSERT_TRUE(settle());
    }
    ManagedFileItem item(const std::string& name) const {
        for (const auto& i : *session->items)
            if (i.name == name) return i;
        ADD_FAILURE() << "no entry " << name;
        return {};
    }
    void enter(const std::string& name) {
        session->open(item(name));
        ASSERT_TRUE(settle());
    }
};

// The phone double takes a chunk of an item only where the bytes it holds of it end, as the phone
// does: a transfer that skips or repeats a chunk fails there, and the tests that upload through it
// never pass with a file that has a hole or a doubled piece.
TEST(BrowserPhoneDouble, AWriteChunkIsTakenOnlyWhereTheItemSoFarEnds) {
    test::TempFolder storage{"browser-phone-writes"};
    BrowserPhone phone(storage.path());
    const auto chunk = [&](std::int64_t offset, const std::string& bytes, bool final) {
        const auto answer = phone.answer({{"op", "write"}, {"id", "w"}, {"handle", ""}, {"name", "notes.txt"},
                                          {"offset", offset}, {"data", toBase64(asBytes(bytes))}, {"final", final}});
        return answer ? answer->value("state", "") : std::string("none");
    };
    EXPECT_EQ(chunk(0, "abc", false), "ok");
    EXPECT_EQ(chunk(4, "efg", true), "unsupported") << "a chunk past a gap";
    EXPECT_EQ(chunk(2, "cde", true), "unsupported") << "a chunk over bytes it has";
    EXPECT_FALSE(std::filesystem::exists(storage / "notes.txt"));
    EXPECT_EQ(chunk(3, "def", true), "ok");
    std::ifstream in(storage / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcdef");
}

TEST_F(ManagedFilesSessionTest, FreshSessionAllowsNothingUntilTheFirstListing) {
    open();
    EXPECT_TRUE(*session->connected);
    EXPECT_TRUE(*session->changesBlocked);
    EXPECT_FALSE(session->canChange());
    EXPECT_EQ(*session->status, "Reading folder…");
    EXPECT_EQ(session->historyIndex(), -1);
    EXPECT_FALSE(session->current());
    EXPECT_EQ(Session::reconnectRouteFromRaw("Wi\u2011Fi"), Session::ReconnectRoute::wifi);
    EXPECT_EQ(Session::reconnectRouteFromRaw("USB"), Session::ReconnectRoute::usb);
    EXPECT_FALSE(Session::reconnectRouteFromRaw("Wi-Fi"));
}

TEST_F(ManagedFilesSessionTest, RootListingFillsPathVolumesAndStatus) {
    open();
    listRoot();
    EXPECT_EQ(names(*session->items), (std::vector<std::string>{"DCIM", "Download", "readme.txt"}));
    EXPECT_EQ(names(*session->locations), std::vector<std::string>{"Internal storage"});
    EXPECT_EQ(*session->scope, Session::Scope::device);
    EXPECT_EQ(names(*session->volumes), std::vector<std::string>{"Internal storage"});
    EXPECT_EQ(names(*session->places), (std::vector<std::string>{"Download", "DCIM"}));
    EXPECT_EQ(*session->status, "3 items");
    EXPECT_FALSE(*session->changesBlocked);
    EXPECT_TRUE(session->canChange());
    EXPECT_TRUE(session->canUpload());
    EXPECT_EQ(session->history().size(), 1u);
    // A root listing again adds no history entry.
    listRoot();
    EXPECT_EQ(session->history().size(), 1u);
}

TEST_F(ManagedFilesSessionTest, TenThousandEntriesArrivePageByPageAndSortNumerically) {
    for (int i = 1; i <= 10'000; ++i) std::ofstream(storage / "Download" / ("file " + std::to_string(i) + ".txt"));
    open();
    listRoot();
    // 127 pages in turn: give the whole listing the long bound, not the one of a single folder.
    session->open(item("Download"));
    ASSERT_TRUE(settle(120));
    ASSERT_EQ(session->items->size(), 10'001u);
    EXPECT_EQ(*session->status, "10001 items");
    EXPECT_EQ(phone->requestsOf("list").size(), 1u + 126u);  // the root, then 10,001 entries in pages of 80
    std::set<std::string> ids;
    for (const auto& i : *session->items) ids.insert(i.id);
    EXPECT_EQ(ids.size(), 10'001u);
    const auto sorted = ManagedFileSort{}.sorted(*session->items);
    EXPECT_EQ(sorted[0].name, "file 1.txt");
    EXPECT_EQ(sorted[1].name, "file 2.txt");
    EXPECT_EQ(sorted[9].name, "file 10.txt");
    EXPECT_EQ(sorted.back().name, "notes.txt");
}

TEST_F(ManagedFilesSessionTest, HistoryMovesOnlyWhenListingsArrive) {
    write(storage / "A" / "B" / "c.txt", "c");
    open();
    listRoot();
    enter("A");
    enter("B");
    EXPECT_EQ(names(*session->locations), (std::vector<std::string>{"Internal storage", "A", "B"}));
    session->goBack();
    ASSERT_TRUE(settle());
    EXPECT_EQ(names(session->history()), (std::vector<std::string>{"Internal storage", "A", "B"}));
    EXPECT_EQ(session->historyIndex(), 1);
    EXPECT_TRUE(*session->canGoBack);
    EXPECT_TRUE(*session->canGoForward);
    // Going up is a push: the forward entries are dropped.
    session->goUp();
    ASSERT_TRUE(settle());
    EXPECT_EQ(names(session->history()), (std::vector<std::string>{"Internal storage", "A", "Internal storage"}));
    EXPECT_FALSE(*session->canGoForward);
    // A file does not open; going up at the top does nothing.
    phone->clearRequests();
    session->open(item("readme.txt"));
    session->goUp();
    EXPECT_TRUE(phone->requests().empty());
    EXPECT_FALSE(*session->loading);
}

TEST_F(ManagedFilesSessionTest, SecondNavigationReplacesAListingInFlight) {
    open();
    listRoot();
    auto knobs = phone->knobs();
    knobs.silent = {"list"};
    phone->setKnobs(knobs);
    session->open(item("DCIM"));
    EXPECT_TRUE(*session->loading);
    knobs.silent.clear();
    phone->setKnobs(knobs);
    session->open(item("Download"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(names(*session->locations), (std::vector<std::string>{"Internal storage", "Download"}));
}

TEST_F(ManagedFilesSessionTest, NameRules) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"", false}, {"   ", false}, {".", false}, {"..", false}, {"a/b", false}, {"a\\b", false}, {"a\tb", false},
        {"a\u200Db", false}, {std::string(256, 'x'), false}, {std::string(255, 'x'), true}, {" ." , true}, {". ", true},
        {" lead", true}, {"trail ", true}, {"\u3000", false}, {"\u2028x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Session::validName(c.name), c.valid) << c.name;
    std::string emoji;
    for (int i = 0; i < 64; ++i) emoji += "\U0001F600";
    EXPECT_FALSE(Session::validName(emoji));  // 256 bytes

    open();
    listRoot();
    phone->clearRequests();
    session->create("bad/name");
    EXPECT_EQ(*session->status, "Choose a valid name without a slash or control character.");
    EXPECT_TRUE(phone->requests().empty());
    session->create(" New folder");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::is_directory(storage / " New folder"));  // sent as typed
    EXPECT_EQ(*session->status, "4 items");
}

TEST_F(ManagedFilesSessionTest, RefusedEditsShowTheirSentences) {
    write(storage / "other.txt", "o");
    open();
    listRoot();
    session->rename(item("readme.txt"), "other.txt");
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->status, "An item with that name already exists here. Choose a different name.");
    EXPECT_TRUE(fs::exists(storage / "readme.txt"));

    auto knobs = phone->knobs();
    knobs.refuse = {{"move", "unsupported"}, {"mkdir", "no-space"}, {"rename", "mystery"}};
    phone->setKnobs(knobs);
    session->move(item("readme.txt"), Session::Location{item("DCIM").id, "DCIM"});
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->status, "Android can’t move that item there. Moving between storage volumes isn’t supported yet.");
    session->create("x");
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->status, "There isn’t enough free space on Android.");
    session->rename(item("readme.txt"), "y");
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->staleNotice, "Android could not confirm the change. This list may be stale. Refresh before editing.");
    EXPECT_FALSE(session->canChange());
    // A move onto itself, or without the rename permission, sends nothing.
    listRoot();
    phone->clearRequests();
    auto self = item("DCIM");
    session->move(self, Session::Location{self.id, "DCIM"});
    auto locked = item("readme.txt");
    locked.canRename = false;
    session->move(locked, Session::Location{self.id, "DCIM"});
    EXPECT_TRUE(phone->requests().empty());
}

TEST_F(ManagedFilesSessionTest, HostileListingsPauseChanges) {
    struct Case {
        const char* what;
        std::function<void(json&)> tamper;
        const char* notice;
        bool needsRoot;
    };
    const Case cases[] = {
        {"81 entries",
         [](json& r) {
             json entry = r["entries"][0];
             r["entries"] = json::array();
             for (int i = 0; i < 81; ++i) {
                 entry["handle"] = Uuid::random().lower();
                 r["entries"].push_back(entry);
             }
         },
         "Android returned an invalid folder listing. Refresh before editing.", true},
        {"another offset", [](json& r) { r["offset"] = 5; }, "Android returned an invalid folder listing. Refresh before editing.", true},
        {"offset as 0.0", [](json& r) { r["offset"] = 0.0; }, "Android returned an invalid folder listing. Refresh before editing.", true},
        {"handle not UUID", [](json& r) { r["handle"] = "root"; }, "Android returned an invalid folder listing. Refresh before editing.", true},
        {"another folder", [](json& r) { r["handle"] = Uuid::random().lower(); }, "Android returned an invalid folder listing. Refresh before editing.", true},
        {"slash in a name", [](json& r) { r["entries"][0]["name"] = "../../etc"; }, "Android returned an invalid item. Refresh before editing.", false},
        {"NUL in a name", [](json& r) { r["entries"][0]["name"] = std::string("a\0b", 3); }, "Android returned an invalid item. Refresh before editing.", false},
        {"dot-dot name", [](json& r) { r["entries"][0]["name"] = ".."; }, "Android returned an invalid item. Refresh before editing.", false},
        {"no state", [](json& r) { r.erase("state"); }, "Android could not confirm the change. This list may be stale. Refresh before editing.", false},
    };
    open();
    listRoot();
    enter("DCIM");
    const auto before = *session->items;
    for (const auto& c : cases) {
        auto knobs = phone->knobs();
        knobs.tamper = [&c](const json& request, json& reply) {
            if (request.value("op", "") == "list") c.tamper(reply);
        };
        phone->setKnobs(knobs);
        session->refresh(false);
        ASSERT_TRUE(settle()) << c.what;
        EXPECT_EQ(*session->staleNotice, std::optional<std::string>(c.notice)) << c.what;
        EXPECT_EQ(*session->status, "Changes paused until refresh.") << c.what;
        EXPECT_EQ(*session->items, before) << c.what;
        EXPECT_EQ(session->needsRoot(), c.needsRoot) << c.what;
        // A good listing lifts the pause (from the root when the listing could not be used).
        phone->setKnobs(BrowserPhone::Knobs{});
        if (session->needsRoot()) {
            session->refresh(false);
            ASSERT_TRUE(settle());
            EXPECT_EQ(names(*session->locations), std::vector<std::string>{"Internal storage"});
            enter("DCIM");
        } else {
            session->refresh(false);
            ASSERT_TRUE(settle());
        }
        EXPECT_FALSE(*session->changesBlocked) << c.what;
    }
}

TEST_F(ManagedFilesSessionTest, ListingThatNeverEndsStopsAtTheLimit) {
    open();
    listRoot();
    // A device that says "more" forever with fresh entries; its pages are handed to the session
    // directly, as they would arrive.
    auto knobs = phone->knobs();
    knobs.silent = {"list"};
    phone->setKnobs(knobs);
    session->refresh(false);
    int pages = 0;
    while (session->pending()) {
        const auto pending = *session->pending();
        json reply{{"type", "file-manager-response"}, {"id", pending.id}, {"state", "ok"}, {"handle", session->current()->id},
                   {"offset", pending.offset}, {"more", true}, {"writable", true}, {"entries", json::array()}};
        for (int i = 0; i < 80; ++i)
            reply["entries"].push_back(json{{"handle", Uuid::random().lower()}, {"name", "again"}, {"folder", false}});
        session->receive(reply, link->channel);
        ++pages;
    }
    EXPECT_EQ(session->items->size(), Session::maximumEntries);
    EXPECT_EQ(pages, static_cast<int>(Session::maximumEntries / 80));
    EXPECT_TRUE(*session->more);
    EXPECT_FALSE(*session->loading);
    EXPECT_EQ(*session->status, "200000 items · Getting more…");
}

TEST_F(ManagedFilesSessionTest, SilentDeviceStalesTheListingAndTimesOutCalls) {
    open();
    listRoot();
    auto knobs = phone->knobs();
    knobs.silent = {"list", "delete"};
    phone->setKnobs(knobs);
    session->refresh(false);
    std::optional<Session::Outcome<json>> result;
    session->call("delete", json{{"handle", item("readme.txt").id}}, false, [&](Session::Outcome<json> r) { result = std::move(r); });
    ASSERT_TRUE(main.runUntil([&] { return phone->requestsOf("delete").size() == 1; }, 10));
    clock.advance(19.9);
    main.drain();
    EXPECT_TRUE(*session->loading);
    EXPECT_FALSE(result);
    clock.advance(0.2);
    main.drain();
    EXPECT_FALSE(*session->loading);
    EXPECT_EQ(*session->staleNotice, "Android did not respond. This list may be stale. Refresh before editing.");
    EXPECT_EQ(*session->status, "Changes paused until refresh.");
    ASSERT_TRUE(result);
    EXPECT_EQ(std::get<Session::Error>(*result).description, "Android did not respond in time.");
    EXPECT_EQ(session->waitingCalls(), 0u);
}

TEST_F(ManagedFilesSessionTest, CallsCannotReplaceTheFixedKeysAndMapStates) {
    open();
    listRoot();
    auto knobs = phone->knobs();
    knobs.refuse = {{"delete", "exists"}, {"read", "permission-revoked"}, {"write", "read-only"}, {"mkdir", "weird"}};
    phone->setKnobs(knobs);
    std::vector<std::optional<std::string>> texts;
    for (const char* op : {"delete", "read", "write", "mkdir"})
        session->call(op, json{{"handle", ""}, {"id", "forged"}, {"type", "x"}}, false, [&](Session::Outcome<json> r) {
            texts.push_back(std::get<Session::Error>(r).description);
        });
    ASSERT_TRUE(main.runUntil([&] { return texts.size() == 4; }, 10));
    EXPECT_EQ(texts, (std::vector<std::optional<std::string>>{"exists", "All Files Access was turned off on Android.",
                                                              "That Android folder is read only.",
                                                              "Android could not complete the transfer."}));
    for (const auto& r : phone->requests()) {
        EXPECT_EQ(r["type"], "file-manager-request");
        EXPECT_NE(r["id"], "forged");
        EXPECT_EQ(r["version"], 2);
    }
}

TEST_F(ManagedFilesSessionTest, DeleteStopsAtTheFirstFailureAndRetriesTheRest) {
    write(storage / "a.txt", "a");
    write(storage / "b.txt", "b");
    write(storage / "c.txt", "c");
    open();
    listRoot();
    const std::string second = item("b.txt").id;
    auto knobs = phone->knobs();
    knobs.refuseIf = [second](const json& request) -> std::optional<std::string> {
        if (request.value("op", "") == "delete" && request.value("handle", "") == second) return "read-only";
        return std::nullopt;
    };
    phone->setKnobs(knobs);
    const auto targets = std::vector<ManagedFileItem>{item("a.txt"), item("b.txt"), item("c.txt")};
    session->deleteItems(targets);
    ASSERT_TRUE(session->transfer->has_value());
    EXPECT_EQ((*session->transfer)->title, "3 items");
    EXPECT_EQ((*session->transfer)->total, 3);
    ASSERT_TRUE(settle());
    EXPECT_EQ(session->transferOutcome->value().kind, Session::TransferOutcome::Kind::failed);
    EXPECT_EQ(session->transferOutcome->value().text, "Couldn’t delete b.txt. That Android folder is read only.");
    EXPECT_EQ(phone->requestsOf("delete").size(), 2u);  // c was not attempted
    EXPECT_FALSE(fs::exists(storage / "a.txt"));
    EXPECT_TRUE(fs::exists(storage / "c.txt"));
    EXPECT_TRUE(session->canRetryTransfer());
    phone->setKnobs(BrowserPhone::Knobs{});
    session->retryLastTransfer();
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Deleted 2 items.");
    EXPECT_FALSE(fs::exists(storage / "c.txt"));
}

TEST_F(ManagedFilesSessionTest, StoppedDeleteFinishesTheEntryInFlight) {
    for (const char* n : {"1", "2", "3", "4", "5"}) write(storage / "del" / n, n);
    open();
    listRoot();
    enter("del");
    // The phone holds its answer to the third delete until the stop has been asked for.
    std::promise<void> stopped;
    auto gate = stopped.get_future().share();
    auto knobs = phone->knobs();
    auto seen = std::make_shared<std::atomic<int>>(0);
    knobs.beforeAnswer = [gate, seen](const json& request) {
        if (request.value("op", "") == "delete" && ++*seen == 3) gate.wait();
    };
    phone->setKnobs(knobs);
    session->deleteItems(*session->items);
    ASSERT_TRUE(main.runUntil([&] { return phone->requestsOf("delete").size() == 3; }, 10));
    session->cancelTransfer();
    stopped.set_value();
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Delete stopped. The rest are still on Pixel.");
    EXPECT_FALSE(session->transferOutcome->has_value());
    EXPECT_FALSE(session->canRetryTransfer());
    EXPECT_EQ(phone->requestsOf("delete").size(), 3u);
    EXPECT_EQ(names(*session->items), (std::vector<std::string>{"4", "5"}));  // listed again
}

TEST_F(ManagedFilesSessionTest, RevokedAccessEmptiesTheViewUntilTheGrantReturns) {
    open();
    listRoot();
    enter("DCIM");
    auto knobs = phone->knobs();
    knobs.refuse = {{"list", "permission-revoked"}};
    phone->setKnobs(knobs);
    session->refresh();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(*session->folderGrantNeeded);
    EXPECT_TRUE(session->items->empty());
    EXPECT_TRUE(session->locations->empty());
    EXPECT_TRUE(*session->readOnly);
    EXPECT_EQ(*session->status, "Allow All Files Access in Tandril on Android, or Choose a folder to share, then Refresh.");
    session->requestAllFilesAccess();  // nothing installed: nothing happens
    EXPECT_FALSE(*session->awaitingAllFiles);
    int asked = 0;
    session->openAllFilesOnAndroid = [&] { ++asked; };
    session->requestAllFilesAccess();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(*session->awaitingAllFiles);
    session->allFilesAccessChanged(false);
    EXPECT_TRUE(*session->awaitingAllFiles);
    phone->setKnobs(BrowserPhone::Knobs{});
    session->allFilesAccessChanged(true);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(*session->awaitingAllFiles);
    EXPECT_FALSE(*session->folderGrantNeeded);
    EXPECT_EQ(names(*session->locations), std::vector<std::string>{"Internal storage"});
}

// ---- Reconnect ----

class ManagedFilesReconnectTest : public ManagedFilesSessionTest {
protected:
    std::vector<Uuid> requested;
    std::vector<Uuid> cancelled;
    std::unique_ptr<BrowserPhone> nextPhone;
    std::unique_ptr<BrowserLink> nextLink;
    bool answerAtOnce = true;

    // The model's side: a new channel to a phone on the same storage, with handles of its own.
    void install() {
        session->configureReconnect(Session::ReconnectRoute::wifi, "peer",
                                    [this](const Uuid& attempt) {
                                        requested.push_back(attempt);
                                        if (answerAtOnce) offer(attempt);
                                    },
                                    [this](const Uuid& attempt) { cancelled.push_back(attempt); });
    }
    void offer(std::optional<Uuid> attempt) {
        nextPhone = std::make_unique<BrowserPhone>(storage.path());
        nextLink = std::make_unique<BrowserLink>(main, *nextPhone, deliver());
        session->reconnected(nextLink->channel, "Pixel 9", attempt);
    }
    void lose() {
        link->close();
        session->disconnected();
    }
    bool restored(double seconds = 20) {
        return main.runUntil([&] { return *session->reconnectState != Session::ReconnectState::reconnecting; }, seconds);
    }
    void TearDown() override {
        if (nextLink) nextLink->close();
        ManagedFilesSessionTest::TearDown();
    }
};

TEST_F(ManagedFilesReconnectTest, ReconnectRestoresTheFolderAndSelectionByName) {
    open();
    install();
    listRoot();
    enter("DCIM");
    enter("Camera");
    const auto picked = item("IMG_0002.jpg");
    session->selection = std::set<std::string>{picked.id};
    session->selected = picked.id;

    lose();
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::disconnected);
    EXPECT_EQ(*session->status, "Reconnect first");
    EXPECT_FALSE(session->canChange());
    EXPECT_EQ(names(*session->items), (std::vector<std::string>{"IMG_0001.jpg", "IMG_0002.jpg"}));  // kept

    session->reconnect();
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::reconnecting);
    ASSERT_TRUE(restored());
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::none);
    EXPECT_TRUE(*session->connected);
    EXPECT_EQ(*session->deviceName, "Pixel 9");
    EXPECT_EQ(names(*session->locations), (std::vector<std::string>{"Internal storage", "DCIM", "Camera"}));
    EXPECT_EQ(*session->status, "2 items");
    // The new phone's handles, found by name.
    const std::string fresh = nextPhone->handleOf("DCIM/Camera/IMG_0002.jpg");
    EXPECT_NE(fresh, picked.id);
    EXPECT_EQ(*session->selection, std::set<std::string>{fresh});
    EXPECT_EQ(*session->selected, fresh);
    EXPECT_EQ(session->history().size(), 1u);
    EXPECT_FALSE(*session->canGoBack);
    EXPECT_TRUE(session->canChange());
}

// A delete of several entries cut by a lost link goes no further: the entries after the one the phone
// answered are not asked of the new channel while the folder is found again, and stay where they are.
TEST_F(ManagedFilesReconnectTest, ADeleteCutByALostLinkAsksNothingMoreOfTheNewChannel) {
    write(storage / "second.txt", "two");
    open();
    install();
    listRoot();
    bool cut = false;
    afterReceive = [&](const json& reply) {
        const auto asked = phone->requestsOf("delete");
        if (cut || asked.size() != 1 || reply.value("id", "") != asked[0].value("id", "")) return;
        cut = true;
        // The link is lost before the answer's handler runs; reconnecting offers a new channel at once.
        session->disconnected();
        session->reconnect();
    };
    session->deleteItems({item("readme.txt"), item("second.txt")});
    ASSERT_TRUE(main.runUntil([&] { return cut; }, 20));
    ASSERT_TRUE(restored());
    ASSERT_TRUE(nextPhone);
    EXPECT_TRUE(nextPhone->requestsOf("delete").empty());
    EXPECT_FALSE(fs::exists(storage / "readme.txt"));
    EXPECT_TRUE(fs::exists(storage / "second.txt"));
}

TEST_F(ManagedFilesReconnectTest, RestoreFailsWhenTheFolderIsGoneOrAmbiguous) {
    open();
    install();
    listRoot();
    enter("Download");
    lose();
    fs::rename(storage / "Download", storage / "Downloads");
    session->reconnect();
    ASSERT_TRUE(restored());
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::failed);
    EXPECT_EQ(*session->status, "Reconnect first");
    EXPECT_FALSE(*session->connected);
    // A file of the folder's name does not count as the folder.
    write(storage / "Download", "not a folder");
    nextLink->close();
    session->reconnect();
    ASSERT_TRUE(restored());
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::failed);
}

// A phone that now grants one folder where it granted the whole device (or the other way round)
// names its folders from another root: the folder is not looked for under it.
TEST_F(ManagedFilesReconnectTest, RestoreFailsWhenTheAccessScopeChanged) {
    open();
    install();
    listRoot();
    enter("Download");
    ASSERT_EQ(*session->scope, Session::Scope::device);
    lose();
    answerAtOnce = false;
    session->reconnect();
    nextPhone = std::make_unique<BrowserPhone>(storage.path());
    auto knobs = nextPhone->knobs();
    knobs.deviceScope = false;
    nextPhone->setKnobs(knobs);
    nextLink = std::make_unique<BrowserLink>(main, *nextPhone, deliver());
    session->reconnected(nextLink->channel, "Pixel", requested.back());
    ASSERT_TRUE(restored());
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::failed);
    EXPECT_FALSE(*session->connected);
    EXPECT_EQ(nextPhone->requestsOf("list").size(), 1u) << "only the root was listed";
}

// The folder's path the phone gives back names each folder on it by a handle and a name: a path
// with a folder of no name, or of a handle that is not one, is refused and nothing is restored.
TEST_F(ManagedFilesReconnectTest, RestoreRefusesAPathWithAFolderItCannotName) {
    open();
    install();
    listRoot();
    enter("DCIM");
    enter("Camera");
    lose();
    answerAtOnce = false;
    // The first folder of the path is spoiled, so the path still ends at the folder asked for.
    const std::function<void(json&)> spoil[] = {
        [](json& folder) { folder["name"] = ""; },
        [](json& folder) { folder.erase("name"); },
        [](json& folder) { folder["handle"] = "not-a-handle"; },
    };
    for (std::size_t i = 0; i < std::size(spoil); ++i) {
        if (nextLink) nextLink->close();
        session->reconnect();
        nextPhone = std::make_unique<BrowserPhone>(storage.path());
        auto knobs = nextPhone->knobs();
        knobs.tamper = [&spoil, i](const json& request, json& reply) {
            if (request.value("op", "") == "list" && reply.contains("path") && !reply["path"].empty())
                spoil[i](reply["path"].front());
        };
        nextPhone->setKnobs(knobs);
        nextLink = std::make_unique<BrowserLink>(main, *nextPhone, deliver());
        session->reconnected(nextLink->channel, "Pixel", requested.back());
        ASSERT_TRUE(restored()) << i;
        EXPECT_EQ(*session->reconnectState, Session::ReconnectState::failed) << i;
        EXPECT_FALSE(*session->connected) << i;
    }
}

TEST_F(ManagedFilesReconnectTest, RestoreRefusesARepeatingListing) {
    open();
    install();
    listRoot();
    lose();
    answerAtOnce = false;
    session->reconnect();
    nextPhone = std::make_unique<BrowserPhone>(storage.path());
    auto knobs = nextPhone->knobs();
    knobs.pageSize = 2;
    // Every page repeats the first one's entries under the next offset.
    knobs.tamper = [first = std::make_shared<json>()](const json& request, json& reply) {
        if (request.value("op", "") != "list") return;
        if (first->is_null()) *first = reply["entries"];
        reply["entries"] = *first;
        reply["more"] = true;
    };
    nextPhone->setKnobs(knobs);
    nextLink = std::make_unique<BrowserLink>(main, *nextPhone, deliver());
    session->reconnected(nextLink->channel, "Pixel", requested.back());
    ASSERT_TRUE(restored());
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::failed);
    EXPECT_EQ(nextPhone->requestsOf("list").size(), 2u);
}

TEST_F(ManagedFilesReconnectTest, AttemptsAreMatchedByTheirIdentifiers) {
    open();
    // Without callbacks nothing starts.
    lose();
    session->reconnect();
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::disconnected);
    answerAtOnce = false;
    install();
    session->reconnect();
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(*session->status, "Reconnecting over Wi\u2011Fi…");
    session->reconnect();  // already reconnecting
    EXPECT_EQ(requested.size(), 1u);
    session->reconnectFailed(Uuid::random());  // another attempt's failure
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::reconnecting);
    // The attempt's own failure ends it: nothing is left loading, and a new attempt may start.
    session->reconnectFailed(requested[0]);
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::failed);
    EXPECT_FALSE(*session->loading);
    EXPECT_EQ(*session->status, "Reconnect first");
    session->reconnect();
    ASSERT_EQ(requested.size(), 2u);
    // A second identity or route leaves the callbacks alone.
    bool other = false;
    session->configureReconnect(Session::ReconnectRoute::usb, "peer", [&](const Uuid&) { other = true; }, nullptr);
    session->cancelReconnect();
    EXPECT_EQ(cancelled, (std::vector<Uuid>{requested.back()})) << "only the attempt still going is withdrawn";
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::disconnected);
    // After a cancel, an automatic offer is refused until the user reconnects.
    offer(std::nullopt);
    EXPECT_FALSE(*session->loading);
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::disconnected);
    session->reconnect();
    EXPECT_FALSE(other);
    offer(requested.back());
    ASSERT_TRUE(restored());
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::none);
    // The same channel while connected only renames.
    session->reconnected(nextLink->channel, "Renamed", std::nullopt);
    EXPECT_EQ(*session->deviceName, "Renamed");
    EXPECT_EQ(*session->reconnectState, Session::ReconnectState::none);
}

TEST_F(ManagedFilesReconnectTest, LosingTheChannelFailsWaitingCallsAndIgnoresOldReplies) {
    open();
    listRoot();
    auto knobs = phone->knobs();
    knobs.silent = {"delete"};
    phone->setKnobs(knobs);
    std::optional<Session::Outcome<json>> result;
    session->call("delete", json{{"handle", ""}}, false, [&](Session::Outcome<json> r) { result = std::move(r); });
    session->disconnected();
    ASSERT_TRUE(main.runUntil([&] { return result.has_value(); }, 10));
    EXPECT_EQ(std::get<Session::Error>(*result).description, "This device disconnected.");
    std::optional<Session::Outcome<json>> refused;
    session->call("delete", json{{"handle", ""}}, false, [&](Session::Outcome<json> r) { refused = std::move(r); });
    ASSERT_TRUE(main.runUntil([&] { return refused.has_value(); }, 10));
    EXPECT_EQ(std::get<Session::Error>(*refused).description, "This device is disconnected.");
    // A reply on a channel that is not the session's is ignored.
    install();
    answerAtOnce = false;
    session->reconnect();
    offer(requested.back());
    // Until the folder is found again, only the restore's own requests go on the new channel.
    std::optional<Session::Outcome<json>> early;
    session->call("delete", json{{"handle", ""}}, false, [&](Session::Outcome<json> r) { early = std::move(r); });
    ASSERT_TRUE(restored());
    ASSERT_TRUE(main.runUntil([&] { return early.has_value(); }, 10));
    ASSERT_TRUE(std::holds_alternative<Session::Error>(*early));
    EXPECT_EQ(std::get<Session::Error>(*early).description, "This device is disconnected.");
    EXPECT_TRUE(nextPhone->requestsOf("delete").empty());
    const auto before = *session->items;
    session->receive(json{{"type", "file-manager-response"}, {"id", "x"}, {"state", "ok"}}, link->channel);
    EXPECT_EQ(*session->items, before);
}

// A folder the phone lists as not writable takes no change, before a reconnect and after the
// folder is found again on the new link: nothing is asked of the phone.
TEST_F(ManagedFilesReconnectTest, AReadOnlyFolderTakesNoChangesBeforeOrAfterAReconnect) {
    auto knobs = phone->knobs();
    knobs.writable = false;
    phone->setKnobs(knobs);
    open();
    install();
    answerAtOnce = false;
    const auto tryChanges = [&](BrowserPhone& on) {
        EXPECT_TRUE(*session->readOnly);
        EXPECT_FALSE(session->canChange());
        EXPECT_FALSE(session->canUpload());
        session->rename(item("readme.txt"), "other.txt");
        session->deleteItems({item("readme.txt")});
        ASSERT_TRUE(settle());
        EXPECT_TRUE(on.requestsOf("rename").empty());
        EXPECT_TRUE(on.requestsOf("delete").empty());
        EXPECT_TRUE(fs::exists(storage / "readme.txt"));
    };
    listRoot();
    EXPECT_EQ(*session->status, "3 items \u00b7 Read only");
    tryChanges(*phone);

    lose();
    session->reconnect();
    nextPhone = std::make_unique<BrowserPhone>(storage.path());
    nextPhone->setKnobs(knobs);
    nextLink = std::make_unique<BrowserLink>(main, *nextPhone, deliver());
    session->reconnected(nextLink->channel, "Pixel", requested.back());
    ASSERT_TRUE(restored());
    ASSERT_EQ(*session->reconnectState, Session::ReconnectState::none);
    tryChanges(*nextPhone);
}

// ---- Thumbnails ----

std::string jpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return toBase64(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size())));
}

TEST_F(ManagedFilesSessionTest, ThumbnailsComeByGenerationAndOnlyForPictures) {
    auto knobs = phone->knobs();
    knobs.thumbnail = [](const fs::path&) { return BrowserPhone::Thumbnail{jpeg(40, 30), 40, 30}; };
    phone->setKnobs(knobs);
    open();
    ManagedFileItem picture;
    picture.id = Uuid::random().lower();
    picture.name = "a.jpg";
    EXPECT_FALSE(session->thumbnailKey(picture));  // before a listing
    listRoot();
    enter("DCIM");
    EXPECT_FALSE(session->thumbnailKey(item("Camera")));  // a folder
    enter("Camera");
    const auto key = session->thumbnailKey(item("IMG_0001.jpg"));
    ASSERT_TRUE(key);
    std::optional<QImage> image;
    int answers = 0;
    session->thumbnail(*key, [&](std::optional<QImage> i) {
        image = std::move(i);
        ++answers;
    });
    session->thumbnail(*key, [&](std::optional<QImage>) { ++answers; });
    ASSERT_TRUE(main.runUntil([&] { return answers == 2; }, 20));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 40);
    EXPECT_EQ(phone->requestsOf("thumbnail").size(), 1u);  // both shared one request
    // A key of an earlier generation yields nothing and sends nothing.
    session->resetThumbnails();
    EXPECT_FALSE(session->thumbnailKey(item("IMG_0001.jpg")));  // suspended until the next listing
    bool none = false;
    session->thumbnail(*key, [&](std::optional<QImage> i) { none = !i; });
    ASSERT_TRUE(main.runUntil([&] { return none; }, 10));
    EXPECT_EQ(phone->requestsOf("thumbnail").size(), 1u);
    // A device that does not offer thumbnails gets no keys.
    knobs.ops = {"list"};
    phone->setKnobs(knobs);
    session->refresh();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(session->thumbnailKey(item("IMG_0001.jpg")));
}

// ---- Transfers ----

TEST_F(ManagedFilesSessionTest, DownloadsMoveWholeFilesWithoutOverwriting) {
    std::string big(100'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    write(storage / "Download" / "big.bin", big);
    write(storage / "Download" / "sub" / "inner.txt", "inner");
    write(desk / "big.bin", "kept");
    auto knobs = phone->knobs();
    knobs.chunk = 4096;
    phone->setKnobs(knobs);
    open();
    listRoot();
    enter("Download");
    EXPECT_EQ(session->chunk(), 4096);
    session->download({item("big.bin"), item("sub")}, desk.path());
    EXPECT_EQ((*session->transfer)->title, "2 items");
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Downloaded to " + desk.path().filename().string() + ".");
    EXPECT_EQ(test::readFile(desk / "big.bin"), "kept");
    EXPECT_EQ(test::readFile(desk / "big 2.bin"), big);
    EXPECT_EQ(test::readFile(desk / "sub" / "inner.txt"), "inner");
    EXPECT_EQ(phone->requestsOf("read").size(), 25u + 1u);
    for (const auto& e : fs::directory_iterator(desk.path())) EXPECT_EQ(e.path().filename().string().find(".pellion"), std::string::npos);
}

// An item that appears at a download's name while the download runs is never replaced: it stays
// byte for byte, and the download lands under the next free name.
TEST_F(ManagedFilesSessionTest, AFileThatAppearsAtTheNameMeanwhileIsKeptAndTheDownloadTakesTheNextName) {
    const std::string sent(20'000, 'p');
    write(storage / "Download" / "photo.jpg", sent);
    write(desk / "photo 2.jpg", "an earlier copy");
    auto knobs = phone->knobs();
    knobs.chunk = 4096;
    bool placed = false;
    knobs.beforeAnswer = [&](const json& request) {
        if (request.value("op", "") != "read" || placed) return;
        placed = true;
        write(desk / "photo.jpg", "saved meanwhile");
    };
    phone->setKnobs(knobs);
    open();
    listRoot();
    enter("Download");
    session->download({item("photo.jpg")}, desk.path());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(placed);
    EXPECT_EQ(*session->transferWords, "Downloaded to " + desk.path().filename().string() + ".");
    EXPECT_EQ(test::readFile(desk / "photo.jpg"), "saved meanwhile");
    EXPECT_EQ(test::readFile(desk / "photo 2.jpg"), "an earlier copy");
    EXPECT_TRUE(test::readFile(desk / "photo 3.jpg") == sent) << "the download, whole, under the next free name";
    for (const auto& e : fs::directory_iterator(desk.path())) EXPECT_EQ(e.path().filename().string().find(".pellion"), std::string::npos);
}

// Two phones, each with a photo of one name, downloaded into one folder at the same time: each
// download writes under a name of its own, so each is told the truth and both photos are kept.
TEST_F(ManagedFilesSessionTest, TwoPhonesDownloadingOneNameIntoOneFolderKeepBothFiles) {
    std::string first(20'000, '\0'), second(20'000, '\0');
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<char>(i * 7);
        second[i] = static_cast<char>(i * 13 + 1);
    }
    write(storage / "Download" / "photo.jpg", first);
    test::TempFolder otherStorage{"browser-phone-2"};
    write(otherStorage / "Download" / "photo.jpg", second);
    BrowserPhone otherPhone(otherStorage.path());
    for (auto* each : {phone.get(), &otherPhone}) {
        auto knobs = each->knobs();
        knobs.chunk = 4096;
        each->setKnobs(knobs);
    }
    open();
    listRoot();
    enter("Download");
    std::shared_ptr<Session> other;
    BrowserLink otherLink(main, otherPhone, [&](const json& reply, const std::shared_ptr<ControlChannel>& from) {
        if (other) other->receive(reply, from);
    });
    other = Session::create(main, "Galaxy", otherLink.channel);
    const auto idle = [](const Session& s) { return !*s.loading && !s.transfer->has_value() && !*s.more; };
    other->refresh(true);
    ASSERT_TRUE(main.runUntil([&] { return idle(*other); }, 20));
    for (const auto& i : *other->items)
        if (i.name == "Download") other->open(i);
    ASSERT_TRUE(main.runUntil([&] { return idle(*other); }, 20));
    ManagedFileItem otherPhoto;
    for (const auto& i : *other->items)
        if (i.name == "photo.jpg") otherPhoto = i;
    ASSERT_EQ(otherPhoto.name, "photo.jpg");

    session->download({item("photo.jpg")}, desk.path());
    other->download({otherPhoto}, desk.path());
    ASSERT_TRUE(main.runUntil([&] { return idle(*session) && idle(*other); }, 30));
    const std::string told = "Downloaded to " + desk.path().filename().string() + ".";
    EXPECT_EQ(*session->transferWords, told);
    EXPECT_EQ(*other->transferWords, told);
    const std::set<std::string> kept{test::readFile(desk / "photo.jpg"), test::readFile(desk / "photo 2.jpg")};
    EXPECT_TRUE(kept == (std::set<std::string>{first, second})) << "each phone's photo, whole";
    for (const auto& e : fs::directory_iterator(desk.path())) EXPECT_EQ(e.path().filename().string().find(".pellion"), std::string::npos);
    otherLink.close();
    main.drain();
    other.reset();
}

// What killed downloads left is swept at the next download into the folder: only those, never a
// live download's temporary, a person's file of a similar name or a recent one.
TEST_F(ManagedFilesSessionTest, KilledDownloadsTemporariesAreSweptAndNothingElse) {
    open();
    listRoot();
    enter("Download");
    const std::string killed = ".photo.jpg.0123456789abcdef.pellion-download";
    const std::string live = ".photo.jpg.fedcba9876543210.pellion-download";
    const std::string recent = ".clip.mp4.00112233445566ff.pellion-download";
    const std::vector<std::string> persons{".photo.jpg.pellion-download", ".photo.jpg.0123456789ABCDEF.pellion-download",
                                           "photo.jpg.0123456789abcdef.pellion-download", ".0123456789abcdef.pellion-download.txt"};
    for (const auto& name : persons) write(desk / name, "the person's");
    write(desk / killed, "half");
    write(desk / live, "half");
    write(desk / recent, "half");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& name : persons) fs::last_write_time(desk / name, old);
    fs::last_write_time(desk / killed, old);
    fs::last_write_time(desk / live, old);
    // A download of another process, stalled for a while, still holds its temporary.
    Fd holder(::open((desk / live).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

    session->download({item("notes.txt")}, desk.path());
    ASSERT_TRUE(settle());
    EXPECT_EQ(test::readFile(desk / "notes.txt"), "hello");
    EXPECT_FALSE(fs::exists(desk / killed));
    EXPECT_TRUE(fs::exists(desk / live));
    EXPECT_TRUE(fs::exists(desk / recent));
    for (const auto& name : persons) EXPECT_EQ(test::readFile(desk / name), "the person's") << name;
}

// A download into a folder that already holds many numbered copies of its name still finds the
// next free number.
TEST_F(ManagedFilesSessionTest, ADownloadBesideManyNumberedCopiesTakesTheNextNumber) {
    write(storage / "Download" / "photo.jpg", "the photo");
    write(desk / "photo.jpg", "");
    for (int n = 2; n <= 1500; ++n) write(desk / ("photo " + std::to_string(n) + ".jpg"), "");
    open();
    listRoot();
    enter("Download");
    session->download({item("photo.jpg")}, desk.path());
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Downloaded to " + desk.path().filename().string() + ".");
    EXPECT_EQ(test::readFile(desk / "photo 1501.jpg"), "the photo");
}

// A program started while a download runs (a file opened in its app, say) is handed none of the
// download's files: the lock the download holds on its temporary ends with the download.
TEST_F(ManagedFilesSessionTest, AProgramStartedDuringADownloadHoldsNoneOfItsFiles) {
    write(storage / "Download" / "big.bin", std::string(40'000, 'b'));
    auto knobs = phone->knobs();
    knobs.chunk = 4096;
    std::mutex started;
    pid_t child = -1;
    knobs.beforeAnswer = [&](const json& request) {
        const std::lock_guard lock(started);
        if (request.value("op", "") != "read" || child > 0) return;
        char sleepName[] = "sleep", seconds[] = "30";
        char* argv[] = {sleepName, seconds, nullptr};
        if (::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) child = -1;
    };
    phone->setKnobs(knobs);
    open();
    listRoot();
    enter("Download");
    session->download({item("big.bin")}, desk.path());
    ASSERT_TRUE(settle());
    const pid_t spawned = [&] {
        const std::lock_guard lock(started);
        return child;
    }();
    ASSERT_GT(spawned, 0) << "no program was started during the download";
    std::vector<std::string> held;
    const fs::path fds = "/proc/" + std::to_string(spawned) + "/fd";
    for (const auto& e : fs::directory_iterator(fds)) {
        std::error_code error;
        const fs::path target = fs::read_symlink(e.path(), error);
        if (!error && target.string().rfind(desk.path().string(), 0) == 0) held.push_back(target.filename().string());
    }
    ::kill(spawned, SIGKILL);
    ::waitpid(spawned, nullptr, 0);
    EXPECT_TRUE(held.empty()) << "the program holds " << held.front();
    EXPECT_EQ(test::readFile(desk / "big.bin"), std::string(40'000, 'b'));
}

// A phone's file whose name has the download temporaries' own form is published numbered, so no
// later download's sweep takes it for what a killed download left.
TEST_F(ManagedFilesSessionTest, APhonesFileNamedLikeADownloadsTemporaryIsPublishedNumberedAndKept) {
    const std::string name = ".photo.jpg.0123456789abcdef.pellion-download";
    write(storage / "Download" / name, "the phone's");
    open();
    listRoot();
    enter("Download");
    session->download({item(name)}, desk.path());
    ASSERT_TRUE(settle());
    EXPECT_FALSE(fs::exists(desk / name));
    const auto published = desk / ".photo.jpg.0123456789abcdef 2.pellion-download";
    ASSERT_EQ(test::readFile(published), "the phone's");
    fs::last_write_time(published, fs::file_time_type::clock::now() - std::chrono::hours(2));
    session->download({item("notes.txt")}, desk.path());
    ASSERT_TRUE(settle());
    EXPECT_EQ(test::readFile(desk / "notes.txt"), "hello");
    EXPECT_EQ(test::readFile(published), "the phone's");
}

TEST_F(ManagedFilesSessionTest, BadChunksAndHostileNamesLeaveNothingBehind) {
    write(storage / "Download" / "a.txt", "abcdef");
    open();
    listRoot();
    enter("Download");
    auto knobs = phone->knobs();
    knobs.tamper = [](const json& request, json& reply) {
        if (request.value("op", "") == "read") reply["offset"] = 3;
    };
    phone->setKnobs(knobs);
    session->download({item("a.txt")}, desk.path());
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Android sent an invalid file chunk.");
    EXPECT_TRUE(session->canRetryTransfer());
    EXPECT_TRUE(fs::is_empty(desk.path()));
    // Bytes that are not base64 are no chunk either, even where a part of them reads as the file.
    knobs.tamper = [](const json& request, json& reply) {
        if (request.value("op", "") == "read") reply["data"] = toBase64(asBytes(std::string("abcdef"))) + "*";
    };
    phone->setKnobs(knobs);
    session->download({item("a.txt")}, desk.path());
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Android sent an invalid file chunk.");
    EXPECT_TRUE(fs::is_empty(desk.path()));
    // A name that is not one path component never reaches the file system.
    phone->setKnobs(BrowserPhone::Knobs{});
    auto hostile = item("a.txt");
    hostile.name = "../escaped.txt";
    session->download({hostile}, desk.path());
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Android sent an invalid file name.");
    EXPECT_FALSE(fs::exists(desk / "escaped.txt"));
    // A planted link at a hidden name is neither followed nor taken for a download's own.
    fs::create_symlink(desk / "victim", desk / ".a.txt.pellion-download");
    fs::create_symlink(desk / "victim", desk / ".a.txt.0123456789abcdef.pellion-download");
    session->download({item("a.txt")}, desk.path());
    ASSERT_TRUE(settle());
    EXPECT_EQ(test::readFile(desk / "a.txt"), "abcdef");
    EXPECT_FALSE(fs::exists(desk / "victim"));
    EXPECT_TRUE(fs::is_symlink(desk / ".a.txt.pellion-download"));
    EXPECT_TRUE(fs::is_symlink(desk / ".a.txt.0123456789abcdef.pellion-download"));
}

TEST_F(ManagedFilesSessionTest, ANameThisComputerCannotHoldFailsAtOnce) {
    write(storage / "Download" / "a.txt", "abcdef");
    fs::create_directory(storage / "Download" / "sub");
    // 255 bytes, the longest a Linux file name holds.
    const std::string longest = std::string(251, 'n') + ".txt";
    write(storage / "Download" / longest, "the longest");
    open();
    listRoot();
    enter("Download");
    // 304 bytes: 100 three-byte characters and ".txt", past the 255 a Linux file name holds.
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\u5199";
    struct Case {
        std::string entry;
        const char* failure;
    };
    for (const auto& c : std::vector<Case>{{"a.txt", "Could not create the file: File name too long"},
                                           {"sub", "Could not create a folder: File name too long"}}) {
        auto hostile = item(c.entry);
        hostile.name = wide + ".txt";
        const auto started = std::chrono::steady_clock::now();
        session->download({hostile}, desk.path());
        ASSERT_TRUE(settle()) << c.entry;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.entry;
        EXPECT_EQ(*session->transferWords, c.failure);
        EXPECT_TRUE(fs::is_empty(desk.path())) << c.entry;
    }
    // A name the folder holds, however long, downloads whole.
    session->download({item(longest)}, desk.path());
    ASSERT_TRUE(settle());
    EXPECT_EQ(test::readFile(desk / longest), "the longest") << session->transferWords->value_or("");
    for (const auto& e : fs::directory_iterator(desk.path())) EXPECT_EQ(e.path().filename().string().find(".pellion"), std::string::npos);
}

// While a download runs, its temporary beside the file is named after it where the whole name fits
// a Linux file name (255 bytes), so a person looking at the folder sees what is coming; a longer
// name leaves the file's name out.
TEST_F(ManagedFilesSessionTest, ADownloadsTemporaryIsNamedAfterItsFileWhereTheNameFits) {
    // "." + name + "." + 16 digits + ".pellion-download": 35 bytes beside the name.
    const std::string fits = std::string(216, 'f') + ".txt", over = std::string(217, 'o') + ".txt";
    for (const auto& name : {fits, over}) write(storage / "Download" / name, "contents");
    open();
    listRoot();
    enter("Download");
    for (const auto& name : {fits, over}) {
        std::vector<std::string> seen;  // the temporaries in the folder while the phone answered reads
        std::mutex lock;
        auto knobs = phone->knobs();
        knobs.tamper = [&, folder = desk.path()](const json& request, json&) {
            if (request.value("op", "") != "read") return;
            std::lock_guard hold(lock);
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename().string().ends_with(".pellion-download")) seen.push_back(e.path().filename().string());
        };
        phone->setKnobs(knobs);
        session->download({item(name)}, desk.path());
        ASSERT_TRUE(settle()) << name.size();
        knobs.tamper = nullptr;
        phone->setKnobs(knobs);
        EXPECT_EQ(test::readFile(desk / name), "contents");
        std::lock_guard hold(lock);
        ASSERT_FALSE(seen.empty()) << "no temporary while the " << name.size() << "-byte name downloaded";
        const std::string& temporary = seen.front();
        EXPECT_LE(temporary.size(), 255u);
        if (name == fits) {
            EXPECT_EQ(temporary.size(), 255u);
            EXPECT_TRUE(temporary.starts_with("." + name + ".")) << "a temporary that fits left its file's name out: " << temporary;
        } else {
            EXPECT_EQ(temporary.size(), 1u + 16u + 17u) << temporary;
        }
    }
}

TEST_F(ManagedFilesSessionTest, AShortOrOverlongStreamIsNeverPublished) {
    write(storage / "Download" / "a.txt", "abcdef");
    open();
    listRoot();
    enter("Download");
    using Tamper = std::function<void(const json&, json&)>;
    struct Case {
        const char* what;
        Tamper tamper;
    };
    const auto at = [](const json& request) { return request.value("offset", std::int64_t{-1}); };
    for (const auto& c : std::vector<Case>{
             // Half the file, then an empty chunk without "eof".
             {"cut short",
              [at](const json& request, json& reply) {
                  if (at(request) == 0) reply["data"] = toBase64(asBytes(std::string("abc"))), reply["eof"] = false;
                  else reply["data"] = "", reply["eof"] = false;
              }},
             // Half the file, then "eof", with the whole size announced.
             {"eof early",
              [](const json&, json& reply) {
                  reply["data"] = toBase64(asBytes(std::string("abc")));
                  reply["eof"] = true;
              }},
             // More than the announced size in one chunk, then "eof".
             {"overlong",
              [](const json&, json& reply) {
                  reply["data"] = toBase64(asBytes(std::string("abcdefgh")));
                  reply["size"] = 6;
                  reply["eof"] = true;
              }},
             // The same bytes again and again, never "eof".
             {"endless",
              [at](const json& request, json& reply) {
                  reply["data"] = toBase64(asBytes(std::string("abcdef")));
                  reply["offset"] = at(request);
                  reply["eof"] = false;
              }},
             // A size that changes between replies.
             {"moving size",
              [at](const json& request, json& reply) {
                  reply["data"] = toBase64(asBytes(std::string("abc")));
                  reply["offset"] = at(request);
                  reply["size"] = at(request) == 0 ? 6 : 9;
                  reply["eof"] = false;
              }},
         }) {
        auto knobs = phone->knobs();
        knobs.tamper = [tamper = c.tamper](const json& request, json& reply) {
            if (request.value("op", "") == "read") tamper(request, reply);
        };
        phone->setKnobs(knobs);
        const auto reads = phone->requestsOf("read").size();
        session->download({item("a.txt")}, desk.path());
        ASSERT_TRUE(settle()) << c.what;
        EXPECT_EQ(*session->transferWords, "Android sent an invalid file chunk.") << c.what;
        EXPECT_TRUE(fs::is_empty(desk.path())) << c.what;
        EXPECT_LE(phone->requestsOf("read").size() - reads, 2u) << c.what;
    }
}

TEST_F(ManagedFilesSessionTest, UploadsChunkNumberAndCancelOnFailure) {
    const std::int64_t chunk = 32'768;
    write(desk / "a.txt", std::string(chunk + 1, 'x'));
    write(desk / "empty.txt", "");
    write(desk / "Photos" / "one.jpg", "1");
    write(desk / "Photos" / ".hidden", "h");
    write(storage / "Download" / "a.txt", "old");
    fs::create_directory(storage / "Download" / "Photos");
    open();
    listRoot();
    enter("Download");
    session->upload({desk / "a.txt", desk / "empty.txt", desk / "Photos"});
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Copied to Download.");
    EXPECT_EQ(test::readFile(storage / "Download" / "a.txt"), "old");
    EXPECT_EQ(test::readFile(storage / "Download" / "a 2.txt"), std::string(chunk + 1, 'x'));
    EXPECT_TRUE(fs::exists(storage / "Download" / "empty.txt"));
    EXPECT_EQ(test::readFile(storage / "Download" / "Photos 2" / "one.jpg"), "1");
    EXPECT_FALSE(fs::exists(storage / "Download" / "Photos 2" / ".hidden"));
    const auto writes = phone->requestsOf("write");
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0]["name"], "a 2.txt");  // the listing already showed a.txt
    EXPECT_EQ(writes[0]["size"], chunk + 1);
    EXPECT_EQ(writes[0]["final"], false);
    EXPECT_EQ(writes[1]["offset"], chunk);
    EXPECT_FALSE(writes[1].contains("size"));
    EXPECT_EQ(writes[1]["final"], true);
    EXPECT_EQ(writes[2]["name"], "empty.txt");
    EXPECT_EQ(writes[2]["data"], "");
    EXPECT_EQ(writes[2]["final"], true);

    // A refused write asks the phone to drop the partial item.
    auto knobs = phone->knobs();
    knobs.refuse = {{"write", "no-space"}};
    phone->setKnobs(knobs);
    phone->clearRequests();
    session->upload({desk / "empty.txt"});
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "There isn’t enough free space on Android.");
    ASSERT_EQ(phone->requestsOf("write-cancel").size(), 1u);
    EXPECT_EQ(phone->requestsOf("write-cancel")[0]["name"], "empty 2.txt");
}

// Someone reading the phone's folder while a file uploads finds it under its name only once all
// of it is there: the name is never written to after it appears.
TEST_F(ManagedFilesSessionTest, AnUploadedFileAppearsOnThePhoneWhole) {
    write(desk / "trip.txt", std::string(40'000, 't'));
    open();
    listRoot();
    enter("Download");
    const Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(::inotify_add_watch(watch.get(), (storage / "Download").c_str(),
                                  IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
    session->upload({desk / "trip.txt"});
    ASSERT_TRUE(settle());
    ASSERT_EQ(*session->transferWords, "Copied to Download.");
    EXPECT_EQ(test::readFile(storage / "Download" / "trip.txt"), std::string(40'000, 't'));

    std::vector<std::uint32_t> seen;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len && std::string(event->name) == "trip.txt") seen.push_back(event->mask);
            at += sizeof(inotify_event) + event->len;
        }
    ASSERT_EQ(seen.size(), 1u) << "the name saw writes after it appeared";
    EXPECT_TRUE(seen[0] & (IN_CREATE | IN_MOVED_TO));
}

TEST_F(ManagedFilesSessionTest, DraggedEntryIsWrittenOnlyWhenTheDropAsks) {
    test::TempFolder runtime{"browser-runtime"};
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    test::ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    open();
    listRoot();
    enter("Download");
    ManagedFilesDragData drag(session, item("notes.txt"), [&](const std::function<bool()>& done) { return main.runUntil(done, 20); });
    EXPECT_TRUE(drag.hasFormat("text/uri-list"));
    EXPECT_EQ(drag.typeName(), "text/plain");
    EXPECT_TRUE(phone->requestsOf("read").empty());  // nothing is copied before the drop asks
    const auto urls = drag.urls();
    ASSERT_EQ(urls.size(), 1);
    const fs::path copied = urls[0].toLocalFile().toStdString();
    EXPECT_EQ(copied.filename(), "notes.txt");
    EXPECT_EQ(copied.parent_path().parent_path(), Session::dragRoot());
    EXPECT_EQ(test::readFile(copied), "hello");
    EXPECT_FALSE(session->transfer->has_value());  // a drag is no transfer
    drag.urls();
    EXPECT_EQ(phone->requestsOf("read").size(), 1u);  // asked twice, copied once
    // A stop of an earlier transfer does not spoil later drags.
    session->cancelTransfer();
    session->download({item("notes.txt")}, desk.path());
    ASSERT_TRUE(settle());
    ManagedFilesDragData again(session, item("notes.txt"), [&](const std::function<bool()>& done) { return main.runUntil(done, 20); });
    EXPECT_EQ(again.urls().size(), 1);
}

// A failed download or upload is tried again, when the person asks, with the same items and the
// same folder.
TEST_F(ManagedFilesSessionTest, ARetriedTransferCopiesTheSameItemsToTheSamePlace) {
    write(desk / "trip.txt", "the trip");
    open();
    listRoot();
    enter("Download");
    auto knobs = phone->knobs();
    knobs.refuse = {{"read", "unsupported"}, {"write", "unsupported"}};
    phone->setKnobs(knobs);
    test::TempFolder chosen{"browser-chosen"};
    session->download({item("notes.txt")}, chosen.path());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(session->canRetryTransfer());
    phone->setKnobs(BrowserPhone::Knobs{});
    session->retryLastTransfer();
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Downloaded to " + chosen.path().filename().string() + ".");
    EXPECT_EQ(test::readFile(chosen / "notes.txt"), "hello");
    EXPECT_FALSE(fs::exists(desk / "notes.txt"));

    phone->setKnobs(knobs);
    session->upload({desk / "trip.txt"});
    ASSERT_TRUE(settle());
    ASSERT_TRUE(session->canRetryTransfer());
    EXPECT_FALSE(fs::exists(storage / "Download" / "trip.txt"));
    phone->setKnobs(BrowserPhone::Knobs{});
    session->retryLastTransfer();
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Copied to Download.");
    EXPECT_EQ(test::readFile(storage / "Download" / "trip.txt"), "the trip");
}

// A download whose size neither the listing nor the phone's replies give stops, and keeps nothing,
// before it would leave the disk it writes to with less than a reserve free; on a roomy disk it
// downloads whole. One of known size stops when the disk is full, and keeps nothing either.
TEST_F(ManagedFilesSessionTest, ADownloadStopsAtAFullDiskAndKeepsNothing) {
    write(storage / "Download" / "unsized.bin", std::string(10'000, 'u'));
    auto knobs = phone->knobs();
    knobs.tamper = [](const json& request, json& reply) {
        const auto op = request.value("op", "");
        if (op == "read") reply.erase("size");
        if (op == "list" && reply.contains("entries"))
            for (auto& entry : reply["entries"]) entry.erase("size");
    };
    phone->setKnobs(knobs);
    open();
    listRoot();
    enter("Download");
    ASSERT_FALSE(item("unsized.bin").size.has_value());
    test::TempFolder small{"browser-small-disk"};
    test::SmallDisk disk(small / "disk");
    ASSERT_TRUE(disk.mounted()) << disk.whyNot();
    session->download({item("unsized.bin")}, disk.path());
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Could not write the file: No space left on device");
    EXPECT_TRUE(fs::is_empty(disk.path()));
    session->download({item("unsized.bin")}, desk.path());
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Downloaded to " + desk.path().filename().string() + ".");
    EXPECT_EQ(test::readFile(desk / "unsized.bin"), std::string(10'000, 'u'));
    // A download of known size that outgrows the disk stops where the disk is full and leaves
    // nothing of itself behind.
    write(storage / "Download" / "sized.bin", std::string(2 << 20, 's'));
    knobs.tamper = nullptr;
    phone->setKnobs(knobs);
    session->refresh(false);
    ASSERT_TRUE(settle());
    ASSERT_EQ(item("sized.bin").size, std::optional<std::int64_t>(2 << 20));
    session->download({item("sized.bin")}, disk.path());
    ASSERT_TRUE(settle(60));
    EXPECT_EQ(*session->transferWords, "Could not write the file: No space left on device");
    EXPECT_TRUE(fs::is_empty(disk.path()));
}

// A folder nested as deep as a copy goes downloads whole; one level deeper fails and says why.
TEST_F(ManagedFilesSessionTest, AFolderDeeperThanACopyGoesFailsAndSaysWhy) {
    fs::path deepest = storage / "Download" / "deep";
    for (int level = 1; level <= 64; ++level) deepest /= "d";
    write(deepest / "bottom.txt", "bottom");
    open();
    listRoot();
    enter("Download");
    // The folder is at depth 0, its 64th folder at depth 64, the file inside at 65.
    session->download({item("deep")}, desk.path());
    ASSERT_TRUE(settle(60));
    EXPECT_EQ(*session->transferWords, "That Android folder is too large or too deep to copy.");
    fs::remove(deepest / "bottom.txt");
    fs::remove_all(desk / "deep");
    session->download({item("deep")}, desk.path());
    ASSERT_TRUE(settle(60));
    EXPECT_EQ(*session->transferWords, "Downloaded to " + desk.path().filename().string() + ".");
    fs::path copied = desk / "deep";
    for (int level = 1; level <= 64; ++level) copied /= "d";
    EXPECT_TRUE(fs::is_directory(copied));
}

// A copy or download with nowhere to write fails at once with the reason, and a device that cannot
// send files is never asked.
TEST_F(ManagedFilesSessionTest, ACopyWithNowhereToWriteSaysWhy) {
    write(desk / "in the way", "a file");
    open();
    listRoot();
    enter("Download");
    session->download({item("notes.txt")}, desk / "gone");
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Could not open the destination folder: No such file or directory");
    EXPECT_FALSE(fs::exists(desk / "gone"));
    std::optional<Session::Outcome<fs::path>> copied;
    session->copy(item("notes.txt"), desk / "in the way" / "preview", [&](Session::Outcome<fs::path> r) { copied = std::move(r); });
    ASSERT_TRUE(main.runUntil([&] { return copied.has_value(); }, 20));
    ASSERT_TRUE(std::holds_alternative<Session::Error>(*copied));
    EXPECT_EQ(std::get<Session::Error>(*copied).description, "Not a directory");
    EXPECT_EQ(test::readFile(desk / "in the way"), "a file");
    phone->clearRequests();
    link->close();
    main.drain();
    copied.reset();
    auto knobs = phone->knobs();
    knobs.ops = {"list"};
    phone->setKnobs(knobs);
    open();
    listRoot();
    enter("Download");
    phone->clearRequests();
    session->copy(item("notes.txt"), desk / "preview", [&](Session::Outcome<fs::path> r) { copied = std::move(r); });
    ASSERT_TRUE(main.runUntil([&] { return copied.has_value(); }, 20));
    ASSERT_TRUE(std::holds_alternative<Session::Error>(*copied));
    EXPECT_EQ(std::get<Session::Error>(*copied).description, "This device can’t send files.");
    main.drain();
    EXPECT_TRUE(phone->requestsOf("read").empty());
    EXPECT_FALSE(fs::exists(desk / "preview")) << "a copy the device cannot send made its folder";
}

// What goes wrong in an upload is told, and the phone keeps nothing partial: a folder name taken
// on the phone since the listing takes the next name, a file gone from this computer or shrunk
// while it was copied fails, and a phone that makes a folder without saying its handle fails.
TEST_F(ManagedFilesSessionTest, AnUploadMeetsChangesOnBothSidesAndSaysWhat) {
    write(desk / "Photos" / "one.jpg", "1");
    open();
    listRoot();
    enter("Download");
    fs::create_directory(storage / "Download" / "Photos");  // made on the phone after the listing
    session->upload({desk / "Photos"});
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Copied to Download.");
    EXPECT_EQ(test::readFile(storage / "Download" / "Photos 2" / "one.jpg"), "1");
    EXPECT_TRUE(fs::is_empty(storage / "Download" / "Photos"));

    session->upload({desk / "vanished.txt"});
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Could not open the file: No such file or directory");

    const std::int64_t chunk = 32'768;
    write(desk / "shrinking.bin", std::string(3 * chunk, 's'));
    auto knobs = phone->knobs();
    knobs.beforeAnswer = [&](const json& request) {
        if (request.value("op", "") == "write" && request.value("offset", std::int64_t{-1}) == 0)
            fs::resize_file(desk / "shrinking.bin", 100);
    };
    phone->setKnobs(knobs);
    phone->clearRequests();
    session->upload({desk / "shrinking.bin"});
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "The file changed on this computer while it was being copied.");
    ASSERT_EQ(phone->requestsOf("write-cancel").size(), 1u);
    EXPECT_EQ(phone->requestsOf("write-cancel")[0]["name"], "shrinking.bin");
    EXPECT_FALSE(fs::exists(storage / "Download" / "shrinking.bin"));

    knobs.beforeAnswer = nullptr;
    knobs.tamper = [](const json& request, json& reply) {
        if (request.value("op", "") == "mkdir" && reply.contains("entry")) reply["entry"].erase("handle");
    };
    phone->setKnobs(knobs);
    write(desk / "Trip" / "two.jpg", "2");
    session->upload({desk / "Trip"});
    ASSERT_TRUE(settle());
    EXPECT_EQ(*session->transferWords, "Android could not create Trip.");
    EXPECT_FALSE(fs::exists(storage / "Download" / "Trip" / "two.jpg"));
}

TEST(ManagedFilesNames, BumpUniqueNameAndUniqueURL) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo.jpg", "photo 2.jpg"}, {"photo 2.jpg", "photo 3.jpg"}, {"Notes", "Notes 2"},
        {"Report 2024.pdf", "Report 2025.pdf"}, {"archive.tar.gz", "archive.tar 2.gz"}, {"Scan 2b.png", "Scan 2b 2.png"},
        {"IMG_0042.jpg", "IMG_0042 2.jpg"}, {"a 1", "a 2"}, {"a -1", "a 0"}, {"end ", "end  2"},
        {"x 9223372036854775807", "x 9223372036854775807 2"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Session::bump(in), out) << in;
    EXPECT_EQ(Session::uniqueName("a.txt", {"a.txt", "a 2.txt"}), "a 3.txt");
    EXPECT_EQ(Session::uniqueName("A.txt", {"a.txt"}), "A.txt");
    test::TempFolder folder;
    EXPECT_EQ(Session::uniqueURL(folder / "x.txt"), folder / "x.txt");
    write(folder / "x.txt", "");
    write(folder / "x 2.txt", "");
    EXPECT_EQ(Session::uniqueURL(folder / "x.txt"), folder / "x 3.txt");
}

}  // namespace managed_files_session_test
}  // namespace tandril
