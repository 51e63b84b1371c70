// The files window's rules on their own: the side buttons, the layout by width, the search, the
// prompts' texts and the glyphs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/files-window/FilesMetrics.h"
#include "app/files-window/ManagedFilesSidebar.h"
#include "app/files-window/ManagedFilesMouseNavigation.h"
#include "app/files-window/ManagedFilesViewState.h"
#include "app/files-window/ManagedFilesStates.h"
#include "platform/defaults/UserDefaults.h"
#include "support/FullDiskDefaults.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

using Nav = ManagedFilesMouseNavigation;
using A = Nav::Action;
using E = Nav::Event;

TEST(FilesMouseNavigation, SideButtonsNavigateOncePerPress) {
    struct Step {
        E type;
        int button;
        bool eligible, back, forward;
        A expected;
    };
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"back with history: one navigation, its release swallowed",
         {{E::otherDown, 3, true, true, false, A::back}, {E::otherUp, 3, true, true, false, A::consume}}},
        {"a second press before the release does not navigate again",
         {{E::otherDown, 3, true, true, false, A::back}, {E::otherDown, 3, true, true, false, A::consume},
          {E::otherUp, 3, true, true, false, A::consume}, {E::otherUp, 3, true, true, false, A::pass}}},
        {"no history: press and release pass",
         {{E::otherDown, 3, true, false, true, A::pass}, {E::otherUp, 3, true, false, true, A::pass}}},
        {"forward", {{E::otherDown, 4, true, false, true, A::forward}, {E::otherUp, 4, true, false, true, A::consume}}},
        {"middle and higher buttons always pass",
         {{E::otherDown, 2, true, true, true, A::pass}, {E::otherDown, 5, true, true, true, A::pass}}},
        {"losing eligibility forgets the press, so its release passes",
         {{E::otherDown, 3, true, true, false, A::back}, {E::otherUp, 3, false, true, false, A::pass},
          {E::otherUp, 3, true, true, false, A::pass}}},
        {"other event types pass", {{E::other, 3, true, true, true, A::pass}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        Nav nav;
        for (const auto& s : steps) EXPECT_EQ(nav.route(s.type, s.button, s.eligible, s.back, s.forward), s.expected);
    }
    // reset(), as on losing key status or closing, forgets a press too.
    Nav nav;
    EXPECT_EQ(nav.route(E::otherDown, 4, true, false, true), A::forward);
    nav.reset();
    EXPECT_EQ(nav.route(E::otherUp, 4, true, false, true), A::pass);

    EXPECT_TRUE(Nav::accepts(true, true, true, false, false));
    EXPECT_FALSE(Nav::accepts(true, true, true, true, false));   // a sheet is up
    EXPECT_FALSE(Nav::accepts(true, true, true, false, true));   // a modal runs
    EXPECT_FALSE(Nav::accepts(true, false, true, false, false));  // not key
}

TEST(FilesViewState, LayoutFollowsTheWindowsWidth) {
    using namespace ManagedFilesViewState;
    struct Case {
        double width, sidebar, detail;
        bool labelsCopy, foldsSearch;
    };
    const Case cases[] = {
        {920, 212, 700, false, false}, {1000, 212, 780, true, false}, {787, 180, 599, false, true},
        {788, 180, 600, false, false}, {799, 180, 611, false, false}, {800, 212, 580, false, true},
        {819, 212, 599, false, true},  {820, 212, 600, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(sidebarWidth(c.width), c.sidebar);
        EXPECT_EQ(detailWidth(c.width), c.detail);
        EXPECT_EQ(labelsCopy(c.width), c.labelsCopy);
        EXPECT_EQ(foldsSearch(c.width), c.foldsSearch);
    }
    EXPECT_EQ(FilesMetrics::toolbarReserve, 56);
}

ManagedFileItem entry(const std::string& id, const std::string& name, bool folder = false) {
    ManagedFileItem item;
    item.id = id;
    item.name = name;
    item.folder = folder;
    return item;
}

TEST(FilesViewState, SearchAndChosen) {
    using namespace ManagedFilesViewState;
    const std::vector<ManagedFileItem> items = {entry("1", "photo.jpg"), entry("2", "Photos", true), entry("3", "my photo.png"),
                                                entry("4", "notes.txt")};
    const auto names = [](const std::vector<ManagedFileItem>& list) {
        std::vector<std::string> out;
        for (const auto& i : list) out.push_back(i.name);
        return out;
    };
    const ManagedFileSort byName;
    EXPECT_EQ(names(visible(items, "PHOTO", byName)), (std::vector<std::string>{"Photos", "my photo.png", "photo.jpg"}));
    EXPECT_EQ(names(visible(items, " photo", byName)), std::vector<std::string>{"my photo.png"});
    EXPECT_EQ(names(visible(items, "", byName)).size(), 4u);
    // The selection counts entries the search hides, in the folder's order.
    EXPECT_EQ(names(chosen(items, {"4", "1", "3"})), (std::vector<std::string>{"photo.jpg", "my photo.png", "notes.txt"}));
}

TEST(FilesViewState, PromptTexts) {
    using namespace ManagedFilesViewState;
    EXPECT_EQ(deleteTitle({entry("1", "a.txt")}), "Delete \u201ca.txt\u201d?");
    EXPECT_EQ(deleteMessage(1, "Pixel", 0), "This deletes it from Pixel. Android has no Trash for this, so it can\u2019t be undone.");
    EXPECT_EQ(deleteTitle({entry("1", "a"), entry("2", "b")}), "Delete 2 Items?");
    EXPECT_EQ(deleteMessage(2, "Pixel", 1), "This deletes them from Pixel. Android has no Trash for this, so it can\u2019t be "
                                            "undone. One other item can\u2019t be deleted and will stay.");
    EXPECT_TRUE(deleteMessage(2, "Pixel", 3).ends_with(" 3 other items can\u2019t be deleted and will stay."));
    EXPECT_EQ(editTitle(Edit::create), "New Folder");
    EXPECT_EQ(editAction(Edit::create), "Create");
    EXPECT_EQ(editTitle(Edit::rename), "Rename");
    EXPECT_EQ(editAction(Edit::rename), "Rename");
}

TEST(FilesViewState, SettingsShowWhatIsStoredWhenASaveFails) {
    test::TempFolder root;
    auto defaults = std::make_shared<UserDefaults>("d", std::make_shared<FileDefaultsStore>(root / "settings"));
    FilesSettings settings(defaults);
    settings.setMode("icons");
    ASSERT_TRUE(settings.values().icons());
    // The settings folder becomes a file: every save is refused.
    std::filesystem::remove_all(root / "settings");
    std::ofstream(root / "settings") << "in the way";
    settings.setGroupByDate(false);
    // What is stored now reads as the defaults, and that is what the window shows.
    EXPECT_EQ(settings.values(), FilesSettings::Values{}) << "the window kept a change the disk refused";
}

TEST(FilesViewState, ASortIsStoredWholeOrNotAtAllOnANearlyFullDisk) {
    // The disk takes a rewrite of the settings at their size, not a longer one: the sort's field
    // keeps its length ("name" to "size"), its direction grows by a byte ("true" to "false").
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    FilesSettings settings(full.defaults);
    settings.setMode("icons");
    const auto before = settings.values();
    ASSERT_TRUE(full.fillLeavingRoomForRewrites(0));
    settings.applySort({ManagedFileSort::Field::size, ManagedFileSort::Direction::descending, true});
    EXPECT_TRUE(full.toldOnce());
    EXPECT_EQ(settings.values(), before) << "a sort stored in part";
    EXPECT_EQ(FilesSettings(full.defaults).values(), settings.values());
}

TEST(FilesSymbols, ByKindPlaceAndVolume) {
    using lumo::LumoSymbolName;
    struct Case {
        const char* name;
        bool folder;
        LumoSymbolName glyph;
    };
    for (const auto& c : {Case{"Camera", true, LumoSymbolName::objectFolderFill}, Case{"a.jpg", false, LumoSymbolName::objectPhoto},
                          Case{"a.zip", false, LumoSymbolName::objectArchive}, Case{"a.mp4", false, LumoSymbolName::objectDocument},
                          Case{"a.mp3", false, LumoSymbolName::objectDocument}, Case{"a.pdf", false, LumoSymbolName::objectDocument},
                          Case{"a.txt", false, LumoSymbolName::objectDocument}, Case{"a.apk", false, LumoSymbolName::objectDocument}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FilesSymbol::file(entry("x", c.name, c.folder)).name, c.glyph);
    }
    EXPECT_EQ(FilesSymbol::place("Downloads").name, LumoSymbolName::actionDownload);
    EXPECT_EQ(FilesSymbol::place("downloads").name, LumoSymbolName::objectFolder);
    EXPECT_EQ(FilesSymbol::place("Download").name, LumoSymbolName::objectFolder);
    EXPECT_EQ(FilesSymbol::place("Pictures").name, LumoSymbolName::objectPhoto);
    EXPECT_EQ(FilesSymbol::volume({"v", "SD card", true}).name, LumoSymbolName::objectSdcard);
    EXPECT_EQ(FilesSymbol::volume({"v", "SD card", false}).name, LumoSymbolName::objectPhone);
}


TEST(FilesSidebar, RowsMarksAndArrowKeys) {
    using L = ManagedFilesSession::Location;
    using Scope = ManagedFilesSession::Scope;
    using lumo::LumoSymbolName;
    const std::vector<L> places{{"d", "Downloads", false}, {"c", "Camera", false}};
    const std::vector<L> volumes{{"i", "Internal storage", false}, {"s", "SD card", true}};
    // Places then volumes, each with its glyph; only the folder listed itself is marked.
    const auto rows = ManagedFilesSidebar::rows(Scope::device, places, volumes, {{"i", "Internal storage"}, {"d", "Downloads"}});
    std::vector<std::string> titles;
    std::vector<LumoSymbolName> glyphs;
    for (const auto& r : rows) {
        titles.push_back(r.title);
        glyphs.push_back(r.symbol.name);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Downloads", "Camera", "Internal storage", "SD card"}));
    EXPECT_EQ(glyphs, (std::vector<LumoSymbolName>{LumoSymbolName::actionDownload, LumoSymbolName::objectCamera,
                                                   LumoSymbolName::objectPhone, LumoSymbolName::objectSdcard}));
    EXPECT_TRUE(rows[0].selected);
    EXPECT_FALSE(rows[1].selected || rows[2].selected || rows[3].selected);
    const auto sub = ManagedFilesSidebar::rows(Scope::device, places, volumes, {{"d", "Downloads"}, {"x", "Sub"}});
    EXPECT_TRUE(std::none_of(sub.begin(), sub.end(), [](const auto& r) { return r.selected; }));

    // One shared folder: its root alone, marked while it is listed itself; nothing without a path.
    const auto root = ManagedFilesSidebar::rows(Scope::folder, places, volumes, {{"r", "Shared"}});
    ASSERT_EQ(root.size(), 1u);
    EXPECT_TRUE(root[0].selected && root[0].root);
    EXPECT_EQ(root[0].symbol.name, LumoSymbolName::objectFolder);
    EXPECT_FALSE(ManagedFilesSidebar::rows(Scope::folder, places, volumes, {{"r", "Shared"}, {"x", "Sub"}})[0].selected);
    EXPECT_TRUE(ManagedFilesSidebar::rows(Scope::folder, places, volumes, {}).empty());

    struct Case {
        const char* name;
        std::optional<L> current;
        bool up;
        std::optional<std::string> target;
    };
    for (const auto& c : {Case{"unmarked up goes last", L{"x", "Sub"}, true, "s"},
                          Case{"unmarked down goes first", L{"x", "Sub"}, false, "d"},
                          Case{"first stays on up", places[0], true, "d"},
                          Case{"first down goes second", places[0], false, "c"},
                          Case{"last stays on down", volumes[1], false, "s"},
                          Case{"no folder down goes first", std::nullopt, false, "d"}}) {
        SCOPED_TRACE(c.name);
        const auto to = ManagedFilesSidebar::moveTarget(Scope::device, places, volumes, c.current, c.up);
        EXPECT_EQ(to ? std::optional<std::string>(to->id) : std::nullopt, c.target);
    }
    EXPECT_FALSE(ManagedFilesSidebar::moveTarget(Scope::folder, places, volumes, places[0], false));
    EXPECT_FALSE(ManagedFilesSidebar::moveTarget(Scope::device, {}, {}, std::nullopt, true));
}

TEST(FilesStates, ReconnectSentences) {
    namespace T = ManagedFilesStateTexts;
    using S = T::State;
    using R = T::Route;
    EXPECT_EQ(T::reconnectWords(S::reconnecting, R::wifi, "Phone"),
              "Reconnecting over Wi\u2011Fi\u2026 Your folder and selection stay as they are.");
    EXPECT_EQ(T::reconnectWords(S::failed, R::usb, "Phone"),
              "Couldn\u2019t reconnect over USB. Check the cable, wake Phone and open Tandril, then try again.");
    EXPECT_EQ(T::reconnectWords(S::failed, R::wifi, "Phone"),
              "Couldn\u2019t reconnect over Wi\u2011Fi. Make sure Phone is on the same Wi\u2011Fi, wake it and open Tandril, then try again.");
    EXPECT_EQ(T::reconnectWords(S::disconnected, R::wifi, "Phone"),
              "Phone disconnected from Wi\u2011Fi. These files are from before. Reconnect to keep going here.");
    EXPECT_EQ(T::reconnectTitle(S::disconnected, R::usb, "Phone"), "Phone disconnected from this cable.");
}

TEST(FilesStates, StatusLineEmptyStateAndPermission) {
    namespace T = ManagedFilesStateTexts;
    const auto line = [](std::string status, bool connected, std::size_t visible, std::size_t selected,
                         std::optional<std::string> stale = std::nullopt, bool grant = false) {
        T::StatusInputs in;
        in.status = std::move(status);
        in.connected = connected;
        in.visible = visible;
        in.selected = selected;
        in.staleNotice = std::move(stale);
        in.folderGrantNeeded = grant;
        return T::statusLine(in).toStdString();
    };
    EXPECT_EQ(line("12 items", true, 3, 2), "3 items \u00b7 2 selected");
    EXPECT_EQ(line("12 items \u00b7 Getting more\u2026", true, 12, 0), "12 items");
    EXPECT_EQ(line("That Android folder is read only.", true, 4, 0), "That Android folder is read only.");
    EXPECT_EQ(line("Reconnect first", false, 4, 0), "4 items");
    EXPECT_EQ(line("Reading folder\u2026", true, 4, 0, std::string("stale")), "4 items");
    EXPECT_EQ(line("This folder is empty.", true, 0, 0), "0 items");
    // One item reads as one.
    EXPECT_EQ(line("1 items", true, 1, 1), "1 item \u00b7 1 selected");
    EXPECT_EQ(line("1 item", true, 1, 0), "1 item");
    EXPECT_EQ(line("12 items", true, 3, 0, std::nullopt, true), "");
    T::StatusInputs moving;
    moving.status = "Copying a.jpg";
    moving.transferWords = "Copying a.jpg";
    moving.visible = 5;
    EXPECT_EQ(T::statusLine(moving), "5 items");

    using D = ManagedFilesSession::Transfer::Direction;
    EXPECT_EQ(T::transferProgress(ManagedFilesSession::Transfer{D::download, "a", 1000, 2000, 1}),
              T::bytes(1000) + " of " + T::bytes(2000));
    EXPECT_EQ(T::transferProgress(ManagedFilesSession::Transfer{D::delete_, "a", 1, 2, 1}), "");
    EXPECT_EQ(T::transferProgress(ManagedFilesSession::Transfer{D::upload, "a", 0, 0, 1}), "");
    EXPECT_EQ(T::transferProgress(std::nullopt), "");

    const auto empty = T::emptyState(false, 0, false, "", true, "Phone");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->search);
    EXPECT_EQ(empty->title, "This Folder Is Empty");
    EXPECT_EQ(empty->detail, QString("Drag files here to copy them to Phone."));
    const auto none = T::emptyState(false, 0, false, "abc", true, "Phone");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->search);
    EXPECT_EQ(none->title, "No Results");
    EXPECT_FALSE(none->detail);
    EXPECT_FALSE(T::emptyState(false, 0, true, "", true, "Phone"));   // loading
    EXPECT_FALSE(T::emptyState(true, 0, false, "", true, "Phone"));   // the permission panel instead
    EXPECT_FALSE(T::emptyState(false, 1, false, "", true, "Phone"));
    EXPECT_FALSE(T::emptyState(false, 0, false, "", false, "Phone")->detail);

    EXPECT_EQ(T::permission("Phone", true).title, "Allow All Files Access on Phone");
    EXPECT_EQ(T::permission("Phone", true).explanation,
              "Tandril needs All Files Access on Phone to show its files. You can share a single folder there instead.");
    EXPECT_EQ(T::permission("Phone", false).explanation,
              "Open Tandril on Phone, go to Files, and choose Allow All Files Access. Or share a single folder from the same screen.");
}
}  // namespace
}  // namespace tandril
