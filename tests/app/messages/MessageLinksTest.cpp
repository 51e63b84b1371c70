#include <gtest/gtest.h>

#include "app/messages/MessageLinks.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {
namespace {

using Kind = MessageLink::Kind;

TEST(MessageLinks, EmptyTextHasNone) { EXPECT_TRUE(MessageLinks::detect("").empty()); }

TEST(MessageLinks, EmailAddresses) {
    const auto links = MessageLinks::detect("write to ann.lee@example.org today");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].kind, Kind::email);
    EXPECT_EQ(links[0].destination, "ann.lee@example.org");
    EXPECT_EQ(links[0].range, (MessageLink::Range{9, 19}));
    EXPECT_EQ(links[0].help(), "Email ann.lee@example.org");
    EXPECT_EQ(links[0].url(), "mailto:ann.lee@example.org");
    const auto encoded = MessageLinks::detect("mailto:ann%40x@example.org");
    ASSERT_EQ(encoded.size(), 1u);
    EXPECT_EQ(encoded[0].destination, "ann@x@example.org");
    // An escape is % and two hex digits: an address with any other is kept as written, even where
    // the bytes a lax reading would make are valid text.
    for (const std::string address : {"ann%4Gx@example.org", "ann%G4%8F%BF%BFx@example.org"}) {
        const auto kept = MessageLinks::detect("mailto:" + address);
        ASSERT_EQ(kept.size(), 1u) << address;
        EXPECT_EQ(kept[0].destination, address);
    }
}

TEST(MessageLinks, WebAddressesNeedHttpAndAHost) {
    const auto links = MessageLinks::detect("see https://example.com/a?b=1, or www.test.org. ftp://files.example.com http:///nohost");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].kind, Kind::web);
    EXPECT_EQ(links[0].destination, "https://example.com/a?b=1");
    EXPECT_EQ(links[0].url(), "https://example.com/a?b=1");
    EXPECT_EQ(links[0].help(), "https://example.com/a?b=1");
    EXPECT_EQ(links[1].destination, "http://www.test.org");
    const auto bare = MessageLinks::detect("notes.txt is not a link but example.com is");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].destination, "http://example.com");
}

TEST(MessageLinks, PhoneNumbersAsWritten) {
    EXPECT_TRUE(MessageLinks::detect("code +12 only").empty());
    const auto three = MessageLinks::detect("dial +123 now");
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].kind, Kind::phone);
    EXPECT_EQ(three[0].destination, "+123");
    const auto written = MessageLinks::detect("Call 555 010-9999 or +1 (555) 010.9999. Not (555) 010-9999");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].destination, "555 010-9999");
    EXPECT_EQ(written[1].destination, "+1 (555) 010.9999");
    EXPECT_FALSE(written[0].url());
    EXPECT_EQ(written[0].help(), "Call or text 555 010-9999");
    EXPECT_TRUE(MessageLinks::detect("+1 " + std::string("555 010 9999 555 010 9999 555 010 9999 1234")).empty());
    EXPECT_TRUE(MessageLinks::detect("555/010/9999").empty());
    // Without a leading mark a number needs seven digits, the last one counted too.
    for (const auto& [text, number] : std::vector<std::pair<std::string, std::string>>{
             {"ring 555 0109 soon", "555 0109"}, {"ring 555-0109", "555-0109"}, {"ring 555 010 soon", ""}, {"ring 55501", ""}}) {
        const auto found = MessageLinks::detect(text);
        EXPECT_EQ(found.empty() ? std::string() : found[0].destination, number) << text;
    }
}

TEST(MessageLinks, PostalAddresses) {
    const auto links = MessageLinks::detect("Meet at 1200 Harbor Boulevard, Springfield, IL 62704 at noon");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].kind, Kind::address);
    EXPECT_EQ(links[0].destination, "1200 Harbor Boulevard, Springfield, IL 62704");
    EXPECT_EQ(links[0].help(), "Show in Maps: 1200 Harbor Boulevard, Springfield, IL 62704");
    EXPECT_EQ(links[0].url(), "https://maps.apple.com/?q=1200%20Harbor%20Boulevard%2C%20Springfield%2C%20IL%2062704");
    // A ZIP+4 code ends the address where its four digits end, whatever follows them.
    for (const std::string after : {"", ".", " at noon"}) {
        const auto plus = MessageLinks::detect("Meet at 1200 Harbor Boulevard, Springfield, IL 62704-1234" + after);
        ASSERT_EQ(plus.size(), 1u) << '"' << after << '"';
        EXPECT_EQ(plus[0].destination, "1200 Harbor Boulevard, Springfield, IL 62704-1234") << '"' << after << '"';
    }
}

TEST(MessageLinks, MapsServiceIsASetting) {
    auto defaults = std::make_shared<UserDefaults>("links-setting", std::make_shared<MemoryDefaultsStore>());
    MessageLinks::useDefaults(defaults);
    defaults->set(MessageLinks::mapsServiceKey, "https://maps.example.net/ignored");
    const MessageLink link{Kind::address, {0, 4}, "1 A St"};
    EXPECT_EQ(link.url(), "https://maps.example.net/?q=1%20A%20St");
    defaults->set(MessageLinks::mapsServiceKey, "not a url");
    EXPECT_FALSE(link.url());
    defaults->remove(MessageLinks::mapsServiceKey);
    EXPECT_EQ(link.url(), "https://maps.apple.com/?q=1%20A%20St");
}

TEST(MessageLinks, RangesCountUtf16Units) {
    const auto links = MessageLinks::detect("\U0001F600 a@b.co");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].range.location, 3u);
    EXPECT_EQ(links[0].range.length, 6u);
}

TEST(MessageLinks, CachedDetectsOncePerText) {
    const std::string text = "unique text for the cache test: https://example.com/cache";
    const auto before = MessageLinks::detectorRuns();
    const auto first = MessageLinks::cached(text);
    const auto second = MessageLinks::cached(text);
    EXPECT_EQ(first, second);
    EXPECT_EQ(MessageLinks::detectorRuns(), before + 1);
    EXPECT_EQ(first.size(), 1u);
}

}  // namespace
}  // namespace tandril
