#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "TestHome.h"
#include "app/messages/AttachmentCache.h"
#include "app/messages/Attachments.h"
#include "app/messages/MessagesModel.h"
#include "app/messages/PartTransfer.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;

const AttachmentKey key{"phone", 812, 3, PartVariant::thumb};

TEST(AttachmentProblems, ReasonsRetryAndSentences) {
    EXPECT_EQ(AttachmentProblems::fromReason("too-big"), AttachmentProblem::tooBig);
    EXPECT_EQ(AttachmentProblems::fromReason("permission-denied"), AttachmentProblem::permission);
    for (const char* word : {"unavailable", "busy", "", "Too-Big"})
        EXPECT_EQ(AttachmentProblems::fromReason(word), AttachmentProblem::unreachable) << word;
    EXPECT_TRUE(AttachmentProblems::retryable(AttachmentProblem::offForMode));
    EXPECT_FALSE(AttachmentProblems::retryable(AttachmentProblem::notFound));
    EXPECT_EQ(AttachmentProblems::text(AttachmentProblem::tooBig, "photo", "Work Phone"),
              "This photo is too large to bring over; open it on Work\u00A0Phone");
    EXPECT_EQ(AttachmentProblems::text(AttachmentProblem::phoneOnly, "big video", "My Tab"),
              "This big video opens only on My\u00A0Tab");
    EXPECT_EQ(AttachmentProblems::text(AttachmentProblem::noPreview, "photo", "X"), "No preview");
    EXPECT_EQ(AttachmentProblems::text(AttachmentProblem::notSaved, "file", "X"),
              "Couldn\u2019t keep this file on this Mac; check free space");
    EXPECT_EQ(AttachmentProblems::text(AttachmentProblem::updatePhone, "file", "Pix"), "Update Tandril on Pix to see attachments");
}

TEST(AttachmentPlaceholders, OnlyALeadingRunIsTaken) {
    using Split = AttachmentPlaceholders::Split;
    const std::string photo = "\U0001F4F7 Photo";
    EXPECT_EQ(AttachmentPlaceholders::split(photo + "\nhello"), (Split{{"photo"}, "hello"}));
    EXPECT_EQ(AttachmentPlaceholders::split("hello\n" + photo), (Split{{}, "hello\n" + photo}));
    EXPECT_EQ(AttachmentPlaceholders::split(photo + "\n" + photo), (Split{{"photo", "photo"}, ""}));
    EXPECT_EQ(AttachmentPlaceholders::split(photo + "\n"), (Split{{"photo"}, ""}));
    EXPECT_EQ(AttachmentPlaceholders::split("\n" + photo), (Split{{}, "\n" + photo}));
    EXPECT_EQ(AttachmentPlaceholders::split(""), (Split{{}, ""}));
    EXPECT_EQ(AttachmentPlaceholders::split(photo + " "), (Split{{}, photo + " "}));
    EXPECT_EQ(AttachmentPlaceholders::split("\U0001F4F7 photo"), (Split{{}, "\U0001F4F7 photo"}));
    EXPECT_EQ(AttachmentPlaceholders::split(photo + "\r\nx"), (Split{{}, photo + "\r\nx"}));
    EXPECT_EQ(AttachmentPlaceholders::split("\U0001F3B5 Audio\n\U0001F3AC Video\ntext\n" + photo),
              (Split{{"file", "video"}, "text\n" + photo}));
}

TEST(AttachmentKeysAndStates, VariantsAndLoading) {
    EXPECT_EQ(key.with(PartVariant::full), (AttachmentKey{"phone", 812, 3, PartVariant::full}));
    EXPECT_NE(AttachmentState::loading(), AttachmentState::loading(0.0));
    EXPECT_TRUE(AttachmentState::loading().isLoading());
    EXPECT_TRUE(AttachmentState::loading(0.0).isLoading());
    EXPECT_FALSE(AttachmentState::failed(AttachmentProblem::tooBig).isLoading());
    EXPECT_EQ(AttachmentState::original("/a/./b"), AttachmentState::original("/a/b"));
}

PartChunk chunk(std::int64_t offset, std::int64_t total, std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(offset + static_cast<std::int64_t>(i));
    return PartChunk{offset, total, data, {}, {}, {}, {}};
}

TEST(PartTransfer, ClampsItsParameters) {
    EXPECT_EQ(PartTransfer(key, 0, 4, 100).chunk, 1);
    EXPECT_EQ(PartTransfer(key, -5, 4, 100).chunk, 1);
    EXPECT_EQ(PartTransfer(key, 100000, 4, 100).chunk, 8192);
    EXPECT_EQ(PartTransfer(key, 10, 0, 100).window, 1);
}

TEST(PartTransfer, FetchesARangeWindowAfterTheSizeIsKnown) {
    PartTransfer t(key, 8192, 4, 1 << 21);
    MemoryPartSink sink;
    auto first = t.nextRequests(10);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].offset, 0);
    EXPECT_EQ(first[0].length, 8192);
    EXPECT_TRUE(t.nextRequests(10).empty());
    EXPECT_EQ(t.accept(first[0].id, chunk(0, 20000, 8192), sink).kind, PartTransfer::Step::Kind::progress);
    auto rest = t.nextRequests(10);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].offset, 8192);
    EXPECT_EQ(rest[0].length, 8192);
    EXPECT_EQ(rest[1].offset, 16384);
    EXPECT_EQ(rest[1].length, 3616);
    // Chunks may come in any order.
    EXPECT_EQ(t.accept(rest[1].id, chunk(16384, 20000, 3616), sink).kind, PartTransfer::Step::Kind::progress);
    EXPECT_EQ(t.accept(rest[0].id, chunk(8192, 20000, 8192), sink), PartTransfer::Step::complete());
    ASSERT_EQ(sink.bytes.size(), 20000u);
    for (std::size_t i = 0; i < sink.bytes.size(); ++i) ASSERT_EQ(sink.bytes[i], static_cast<std::uint8_t>(i));
    EXPECT_EQ(t.fraction(), 1.0);
}

TEST(PartTransfer, TinyAndEmptyParts) {
    MemoryPartSink sink;
    PartTransfer empty(key, 8192, 4, 100);
    auto r = empty.nextRequests();
    EXPECT_EQ(empty.accept(r[0].id, chunk(0, 0, 0), sink), PartTransfer::Step::complete());
    EXPECT_EQ(empty.fraction(), 1.0);
    PartTransfer five(key, 8192, 4, 100);
    r = five.nextRequests();
    EXPECT_EQ(r[0].length, 8192);
    EXPECT_EQ(five.accept(r[0].id, chunk(0, 5, 5), sink), PartTransfer::Step::complete());
}

TEST(PartTransfer, RefusesChunksThatDoNotAnswerTheirRequest) {
    const auto invalid = PartTransfer::Step::invalid();
    MemoryPartSink sink;
    struct Case {
        const char* name;
        PartChunk answer;
    };
    for (const auto& c : {Case{"one byte short", chunk(0, 20000, 8191)}, Case{"another offset", chunk(8192, 20000, 8192)},
                          Case{"above maximum", chunk(0, 2000001, 8192)}}) {
        PartTransfer t(key, 8192, 4, 2000000);
        const auto r = t.nextRequests();
        EXPECT_EQ(t.accept(r[0].id, c.answer, sink), invalid) << c.name;
        EXPECT_TRUE(t.inFlight.empty()) << c.name;
    }
    PartTransfer t(key, 8192, 4, 100000);
    auto r = t.nextRequests();
    ASSERT_EQ(t.accept(r[0].id, chunk(0, 20000, 8192), sink).kind, PartTransfer::Step::Kind::progress);
    r = t.nextRequests();
    EXPECT_EQ(t.accept(r[0].id, chunk(8192, 30000, 8192), sink), invalid);
    EXPECT_EQ(t.accept(r[0].id, chunk(8192, 20000, 8192), sink), invalid);  // no longer in flight
    EXPECT_EQ(t.accept(Uuid::random(), chunk(16384, 20000, 3616), sink), invalid);
}

TEST(PartTransfer, BudgetAndGivingBack) {
    MemoryPartSink sink;
    PartTransfer t(key, 100, 4, 100000);
    EXPECT_TRUE(t.nextRequests(0).empty());
    auto r = t.nextRequests(1);
    ASSERT_TRUE(t.askAgain(r[0].id));
    r = t.nextRequests(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].offset, 0);
    t.accept(r[0].id, chunk(0, 1000, 100), sink);
    EXPECT_EQ(t.nextRequests(1).size(), 1u);
    auto more = t.nextRequests(10);
    EXPECT_EQ(more.size(), 3u);
    EXPECT_TRUE(t.askAgain(more[1].id));
    EXPECT_FALSE(t.askAgain(more[1].id));
    EXPECT_FALSE(t.askAgain(Uuid::random()));
    const auto next = t.nextRequests(10);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next[0].offset, more[1].offset);
}

TEST(PartSinks, MemoryFillsGapsWithZeros) {
    MemoryPartSink sink;
    sink.write(Bytes{3, 4}, 2);
    sink.write(Bytes{1, 2}, 0);
    EXPECT_EQ(sink.bytes, (Bytes{1, 2, 3, 4}));
    MemoryPartSink gap;
    gap.write(Bytes{9}, 3);
    EXPECT_EQ(gap.bytes, (Bytes{0, 0, 0, 9}));
}

fs::path freshFolder(const std::string& name) {
    const fs::path folder = testing::testHome() / "sinks" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(PartSinks, FileSinkWritesPrivatelyAndMovesIntoPlace) {
    const auto folder = freshFolder("file");
    std::ofstream(folder / ".partial") << "old";
    std::ofstream(folder / "a.jpg") << "previous";
    FilePartSink sink(folder / ".partial", folder / "a.jpg");
    struct stat info {};
    ASSERT_EQ(::stat((folder / ".partial").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    sink.write(Bytes{4, 5}, 3);
    sink.write(Bytes{1, 2, 3}, 0);
    const auto result = sink.finish();
    EXPECT_EQ(result, (AttachmentSinkResult{AttachmentSinkResult::File{folder / "a.jpg"}}));
    EXPECT_EQ(readFile(folder / "a.jpg"), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_FALSE(fs::exists(folder / ".partial"));
    EXPECT_THROW(sink.write(Bytes{1}, 0), std::system_error);
}

TEST(PartSinks, FileSinkDiscardAndUnsafeNames) {
    const auto folder = freshFolder("discard");
    FilePartSink sink(folder / ".partial", folder / "b.bin");
    sink.write(Bytes{1}, 0);
    sink.discard();
    EXPECT_FALSE(fs::exists(folder / ".partial"));
    EXPECT_THROW(sink.write(Bytes{1}, 0), std::system_error);
    EXPECT_THROW(sink.finish(), std::system_error);
    // A link planted in place of the partial file is never followed.
    const auto target = folder / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, folder / ".partial");
    FilePartSink safe(folder / ".partial", folder / "c.bin");
    safe.write(Bytes{7}, 0);
    EXPECT_EQ(readFile(target), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_THROW(FilePartSink(folder / ".partial", folder / ".."), std::system_error);
    EXPECT_THROW(FilePartSink(folder / ".partial", folder / "sub" / "x"), std::system_error);
}

class AttachmentCacheTest : public ::testing::Test {
protected:
    fs::path root = testing::testHome() / "cache-root";
    void SetUp() override { fs::remove_all(root); }

    fs::path store(AttachmentCache& cache, const AttachmentKey& k, const std::string& name, std::size_t size, int date) {
        const auto location = cache.location(k, name);
        FilePartSink sink(location.partial, location.final);
        sink.write(Bytes(size, 1), 0);
        sink.finish();
        timespec times[2] = {{date, 0}, {date, 0}};
        ::utimensat(AT_FDCWD, location.final.c_str(), times, 0);
        return location.final;
    }
};

TEST_F(AttachmentCacheTest, FoldersAreSafeAndPerPart) {
    AttachmentCache cache(root, 1000);
    struct stat info {};
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(AttachmentCache::safeDeviceID("ab:cd/ef"), "ab_cd_ef");
    EXPECT_EQ(AttachmentCache::safeDeviceID("caf\u00E9 42"), "caf\u00E9_42");
    EXPECT_EQ(AttachmentCache::safeDeviceID(std::string(100, 'x')), std::string(64, 'x'));
    const auto thumb = cache.location(key, "p.jpg");
    const auto full = cache.location(key.with(PartVariant::full), "p.jpg");
    EXPECT_EQ(thumb.final, full.final);
    EXPECT_EQ(thumb.final, root / "phone" / "812-3" / "p.jpg");
    EXPECT_EQ(cache.location({"..", -5, 2, PartVariant::full}, "x").partial, root / "__" / "-5-2" / ".partial");
    EXPECT_EQ(cache.location({"", 1, 2, PartVariant::full}, "x").partial.parent_path().parent_path(), root / "_");
}

TEST_F(AttachmentCacheTest, LookupSkipsPartialFiles) {
    AttachmentCache cache(root, 1000);
    const auto full = key.with(PartVariant::full);
    const auto location = cache.location(full, "p.jpg");
    std::ofstream(location.partial) << "x";
    EXPECT_FALSE(cache.cached(full));
    std::ofstream(location.final) << "y";
    EXPECT_EQ(cache.cached(full), location.final);
}

TEST_F(AttachmentCacheTest, TrimEvictsLeastRecentlyUsedOutsideKeep) {
    AttachmentCache cache(root, 100);
    const AttachmentKey a{"d", 1, 0, PartVariant::full}, b{"d", 2, 0, PartVariant::full}, c{"e", 3, 0, PartVariant::full};
    const auto fa = store(cache, a, "a", 60, 1), fb = store(cache, b, "b", 60, 2), fc = store(cache, c, "c", 60, 3);
    EXPECT_EQ(cache.trim(), (std::vector<fs::path>{fa, fb}));
    EXPECT_FALSE(fs::exists(fa.parent_path()));
    EXPECT_FALSE(cache.cached(a));
    EXPECT_TRUE(cache.cached(c));

    fs::remove_all(root);
    AttachmentCache again(root, 100);
    const auto ga = store(again, a, "a", 60, 1), gb = store(again, b, "b", 60, 2), gc = store(again, c, "c", 60, 3);
    EXPECT_EQ(again.trim({ga}), (std::vector<fs::path>{gb, gc}));
    EXPECT_TRUE(fs::exists(ga));
}

TEST_F(AttachmentCacheTest, ExactLimitClearStartAndDevices) {
    {
        AttachmentCache cache(root, 120);
        store(cache, {"d", 1, 0, PartVariant::full}, "a", 60, 1);
        store(cache, {"e", 2, 0, PartVariant::full}, "b", 60, 2);
        EXPECT_TRUE(cache.trim().empty());
        cache.clear("d");
        EXPECT_FALSE(fs::exists(root / "d"));
        EXPECT_TRUE(fs::exists(root / "e"));
    }
    AttachmentCache kept(root, 120, false);
    EXPECT_TRUE(kept.cached({"e", 2, 0, PartVariant::full}));
    AttachmentCache cleared(root, 120);
    EXPECT_FALSE(cleared.cached({"e", 2, 0, PartVariant::full}));
    EXPECT_TRUE(fs::is_empty(root));
}

TEST(AttachmentCacheNames, FileNamesExtensionsAndSizes) {
    EXPECT_EQ(AttachmentCache::fileName({1, "image/png", std::string("mine.png"), {}}), "mine.png");
    EXPECT_EQ(AttachmentCache::fileName({1, "image/png", std::nullopt, {}}), "Photo.png");
    EXPECT_EQ(AttachmentCache::fileName({1, "audio/mpeg", std::string(), {}}), "Audio.mp3");
    EXPECT_EQ(AttachmentCache::fileName({1, "text/vcard", std::nullopt, {}}), "Attachment.vcf");
    EXPECT_EQ(AttachmentCache::fileName({1, "image/x-icon", std::nullopt, {}}), "Photo.bin");
    EXPECT_EQ(AttachmentCache::fileName({1, "application/octet-stream", std::nullopt, {}}), "Attachment.bin");
    EXPECT_EQ(AttachmentCache::fileName({1, "video/3gpp2", std::nullopt, {}}), "Video.3g2");
    EXPECT_EQ(AttachmentCache::sizeText(512), "512 bytes");
    EXPECT_EQ(AttachmentCache::sizeText(1500), "2 KB");
    EXPECT_EQ(AttachmentCache::sizeText(1234567), "1.2 MB");
    EXPECT_EQ(AttachmentCache::defaultRoot().filename(), "Tandril Messages Attachments");
}

// The app's one cache is the one of the current temporary folder: a process that goes through
// several HOMEs (a test program run whole) keeps each home's attachments in that home.
TEST(AttachmentCache, TheSharedCacheIsTheCurrentHomes) {
    for (int i = 0; i < 2; ++i) {
        const test::TempHome home;
        const auto cache = MessagesModel::sharedAttachmentCache();
        EXPECT_EQ(cache->root(), home.runtime() / "tandril" / "Tandril Messages Attachments");
        EXPECT_TRUE(fs::is_directory(cache->root()));
        EXPECT_EQ(MessagesModel::sharedAttachmentCache(), cache);
    }
}

// The app's cache keeps up to 512 MiB of parts (sparse files: their sizes are what counts).
TEST(AttachmentCache, TheSharedCacheKeepsHalfAGibibyte) {
    const test::TempHome home;
    const auto cache = MessagesModel::sharedAttachmentCache();
    const auto part = [&](std::int64_t message, std::uintmax_t size, int date) {
        const auto location = cache->location({"phone", message, 0, PartVariant::full}, "p.bin");
        fs::create_directories(location.final.parent_path());
        std::ofstream(location.final).close();
        fs::resize_file(location.final, size);
        timespec times[2] = {{date, 0}, {date, 0}};
        ::utimensat(AT_FDCWD, location.final.c_str(), times, 0);
        return location.final;
    };
    const auto older = part(1, 256u << 20, 1);
    part(2, 256u << 20, 2);
    EXPECT_TRUE(cache->trim().empty());
    part(3, 1, 3);
    EXPECT_EQ(cache->trim(), std::vector<fs::path>{older});
}

}  // namespace
}  // namespace tandril
