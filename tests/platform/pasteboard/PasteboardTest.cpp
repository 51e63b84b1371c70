#include <gtest/gtest.h>

#include "XClipboard.h"
#include "platform/pasteboard/MemoryPasteboard.h"
#include "platform/pasteboard/SystemPasteboard.h"

namespace tandril {
namespace {

using pasteboard_test::XSession;
namespace T = PasteboardTypes;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(MemoryPasteboard, WritesOneItemAndCountsEveryChange) {
    MemoryPasteboard board;
    EXPECT_TRUE(board.types().empty());
    EXPECT_FALSE(board.data(T::string));

    const long change = board.write({{std::string(T::string), bytesOf("a")}, {std::string(T::tandril), {}},
                                     {std::string(T::concealed), {}}});
    EXPECT_EQ(change, board.changeCount());
    ASSERT_EQ(board.items().size(), 1u);
    EXPECT_EQ(board.types(), (std::vector<std::string>{std::string(T::string), std::string(T::tandril),
                                                        std::string(T::concealed)}));
    board.clear();
    EXPECT_EQ(board.changeCount(), change + 1);

    board.place({{{std::string(T::png), bytesOf("first")}}, {{std::string(T::string), bytesOf("second")}}});
    EXPECT_EQ(board.types(), std::vector<std::string>{std::string(T::png)});
    EXPECT_FALSE(board.data(T::string));
    EXPECT_EQ(board.data(T::png), bytesOf("first"));
}

struct SystemPasteboardTest : ::testing::Test {
    // One X session for the program's whole run, never torn down: Qt stops its X event thread
    // inside the application's destructor and waits for it through its own futex locks, which the
    // thread checker cannot see, so destroying the application races with that thread's last
    // wake-up. A GUI program keeps its application until it exits; so does this one, and its X
    // server ends with it (the test display's death signal).
    static inline XSession* session = nullptr;
    static void SetUpTestSuite() {
        if (!session) session = new XSession();
    }
    static void TearDownTestSuite() { session->endClients(); }

    template <class F>
    static bool pumpUntil(F done) { return session->pumpUntil(done); }
    static void settle() { session->pumpUntil([] { return false; }, 0.3); }
};

TEST_F(SystemPasteboardTest, OwnWritesAreOfferedToOtherClientsWithTheSecretHint) {
    SystemPasteboard board;
    const long before = board.changeCount();
    const long change = board.write({{std::string(T::string), bytesOf("h\xc3\xa9llo")}, {std::string(T::tandril), {}},
                                     {std::string(T::concealed), {}}});
    EXPECT_EQ(change, before + 1);
    EXPECT_EQ(board.changeCount(), change);
    EXPECT_EQ(board.types(), (std::vector<std::string>{std::string(T::string), std::string(T::tandril),
                                                        std::string(T::concealed)}));

    const auto targets = session->read("TARGETS");
    ASSERT_TRUE(targets);
    EXPECT_NE(targets->find("UTF8_STRING"), std::string::npos) << *targets;
    EXPECT_NE(targets->find("app.tandril.tandril.clipboard"), std::string::npos) << *targets;
    EXPECT_EQ(session->read("x-kde-passwordManagerHint"), "secret");
    EXPECT_EQ(session->read("UTF8_STRING"), "h\xc3\xa9llo");
    // Serving our own copy is no change of hands.
    settle();
    EXPECT_EQ(board.changeCount(), change);

    board.clear();
    EXPECT_EQ(board.changeCount(), change + 1);
    settle();
    EXPECT_EQ(board.changeCount(), change + 1);
    EXPECT_TRUE(board.types().empty());
}

TEST_F(SystemPasteboardTest, CopiesOfAnotherClientAreReadInTheSystemsTypes) {
    SystemPasteboard board;
    struct Case {
        const char* target;
        std::string bytes;
        std::string_view type;  // what types() must hold
        bool present;
    };
    const std::string png("\x89PNG\r\n\x1a\n-not-really", 19);
    const Case cases[] = {
        {"UTF8_STRING", "from xclip \xe2\x9c\x93", T::string, true},
        {"image/png", png, T::png, true},
        {"image/jpeg", "\xff\xd8\xff\xe0jpeg", T::jpeg, true},
        {"text/uri-list", "file:///home/someone/report.pdf\r\n", T::fileURL, true},
        {"text/uri-list", "https://example.org/\r\n", T::fileURL, false},
        {"x-special/gnome-copied-files", "copy\nfile:///tmp/a", T::fileURL, true},
        {"image/tiff", "II*-tiff", T::tiff, true},
        // A password manager's copy: its hint is the concealed marker.
        {"x-kde-passwordManagerHint", "secret", T::concealed, true},
        {"x-kde-passwordManagerHint", "other", T::concealed, false},
        {"org.nspasteboard.TransientType", "", T::transient, true},
    };
    for (const auto& c : cases) {
        const long before = board.changeCount();
        session->copy(c.target, c.bytes);
        ASSERT_TRUE(pumpUntil([&] { return board.changeCount() > before; })) << c.target;
        settle();
        EXPECT_EQ(board.changeCount(), before + 1) << c.target;  // one change of hands, one count
        const auto types = board.types();
        EXPECT_EQ(std::find(types.begin(), types.end(), c.type) != types.end(), c.present) << c.target;
        if (c.present && (c.type == T::string || c.type == T::png || c.type == T::jpeg)) {
            EXPECT_EQ(board.data(c.type), bytesOf(c.bytes)) << c.target;
        }
    }
}

}  // namespace
}  // namespace tandril
