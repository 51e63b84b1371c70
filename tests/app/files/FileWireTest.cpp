#include <gtest/gtest.h>

#include "FileFailures.h"

#include "app/files/FileWire.h"

namespace tandril {
namespace {

using test::failureOf;

namespace m = file_message;

const Bytes id16(16, 0xAB);

FilePacket packet(FileMessage message) { return FilePacket{1, id16, std::move(message)}; }

TEST(FileWire, HelloEncodesTo54BytesAndRoundTrips) {
    const FilePacket hello = packet(m::Hello{FileHello{1, 65'536, 262'144, 1'073'741'824, 11}});
    const Bytes bytes = hello.encode();
    EXPECT_EQ(bytes.size(), 54u);
    EXPECT_EQ(FilePacket::decode(bytes), hello);
    FilePacket shortId = hello;
    shortId.id.pop_back();
    EXPECT_EQ(failureOf([&] { (void)shortId.encode(); }), FileTransferFailure());
}

TEST(FileWire, HelloCapabilityAndLimitRefusals) {
    const FileTransferFailure unsupported(9, "Unsupported file capabilities");
    const FileTransferFailure limits(1, "Invalid flow limits");
    struct Case {
        FileHello hello;
        FileTransferFailure expected;
    } cases[] = {
        {{1, 65'536, 262'144, FileWire::maxFile, 7}, unsupported},
        {{1, 65'536, 262'144, FileWire::maxFile, 9}, unsupported},
        {{3, 65'536, 262'144, FileWire::maxFile, 11}, unsupported},
        {{1, 65'536, 262'144, 0, 11}, unsupported},
        {{1, 65'536, 262'144, FileWire::maxFile + 1, 11}, unsupported},
        {{1, 0, 262'144, FileWire::maxFile, 11}, limits},
        {{1, 65'537, 262'144, FileWire::maxFile, 11}, limits},
        {{1, 65'536, 0, FileWire::maxFile, 11}, limits},
        {{1, 65'536, 262'145, FileWire::maxFile, 11}, limits},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { (void)packet(m::Hello{c.hello}).encode(); }), c.expected)
            << int(c.hello.role) << " " << c.hello.chunk << " " << c.hello.credit << " " << c.hello.features;
        // The same bytes arriving from a peer are refused with the same failure.
        FilePacket valid = packet(m::Hello{FileHello{}});
        Bytes bytes = valid.encode();
        bytes[33] = c.hello.role;
        for (int i = 0; i < 4; ++i) bytes[34 + i] = static_cast<std::uint8_t>(c.hello.chunk >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) bytes[38 + i] = static_cast<std::uint8_t>(c.hello.credit >> (24 - 8 * i));
        for (int i = 0; i < 8; ++i) bytes[42 + i] = static_cast<std::uint8_t>(c.hello.maxFile >> (56 - 8 * i));
        for (int i = 0; i < 4; ++i) bytes[50 + i] = static_cast<std::uint8_t>(c.hello.features >> (24 - 8 * i));
        EXPECT_EQ(failureOf([&] { (void)FilePacket::decode(bytes); }), c.expected);
    }
}

TEST(FileWire, DataAcceptAckAndCommittedBounds) {
    const FilePacket full = packet(m::Data{0, Bytes(65'536, 7)});
    EXPECT_EQ(full.encode().size(), 65'574u);
    EXPECT_EQ(FilePacket::decode(full.encode()), full);
    // Written in place: the same bytes, their count, and nothing past them.
    Bytes room(FileWire::maxPacket + 3, 0xEE);
    EXPECT_EQ(full.encodeInto(room), 65'574u);
    EXPECT_EQ(Bytes(room.begin(), room.begin() + 65'574), full.encode());
    EXPECT_EQ(Bytes(room.end() - 3, room.end()), Bytes(3, 0xEE));
    const FilePacket ack = packet(m::Ack{5, 1});
    EXPECT_EQ(ack.encodeInto(room), ack.encode().size());
    EXPECT_EQ(failureOf([&] { (void)full.encodeInto(MutableByteView(room).first(100)); }), FileTransferFailure());
    EXPECT_EQ(failureOf([&] { (void)packet(m::Data{0, {}}).encode(); }), FileTransferFailure());

    // Declared lengths of 0 and 65,537 on input.
    Bytes one = packet(m::Data{0, Bytes(1, 1)}).encode();
    one[34] = 0, one[35] = 0, one[36] = 0, one[37] = 0;
    EXPECT_EQ(failureOf([&] { (void)FilePacket::decode(one); }), FileTransferFailure());
    one[35] = 1, one[37] = 1;
    EXPECT_EQ(failureOf([&] { (void)FilePacket::decode(one); }), FileTransferFailure());

    EXPECT_EQ(failureOf([&] { (void)packet(m::Accept{1, 1024, 1024}).encode(); }), FileTransferFailure());
    EXPECT_EQ(failureOf([&] { (void)packet(m::Accept{0, 0, 1024}).encode(); }), FileTransferFailure(1, "Invalid flow limits"));
    EXPECT_NO_THROW((void)packet(m::Ack{5, 1}).encode());
    EXPECT_EQ(failureOf([&] { (void)packet(m::Ack{5, 0}).encode(); }), FileTransferFailure(1, "Invalid flow limits"));

    const Bytes digest(32, 3);
    for (std::uint8_t verification : {0, 3})
        EXPECT_EQ(failureOf([&] { (void)packet(m::Committed{1, digest, verification, "a.txt"}).encode(); }),
                  FileTransferFailure());
    const FilePacket committed = packet(m::Committed{1, digest, 2, "a.txt"});
    EXPECT_EQ(FilePacket::decode(committed.encode()), committed);
    EXPECT_EQ(failureOf([&] { (void)packet(m::Finish{1, Bytes(31, 0)}).encode(); }), FileTransferFailure());

    EXPECT_EQ(failureOf([&] { (void)packet(m::Error{4, std::string(257, 'x')}).encode(); }), FileTransferFailure());
    Bytes error = packet(m::Error{4, std::string(256, 'x')}).encode();
    error.insert(error.end() - 1, 'y');
    error[29] = 1;  // diagnostic length 257
    EXPECT_EQ(failureOf([&] { (void)FilePacket::decode(error); }), FileTransferFailure());
}

TEST(FileWire, StructuralRefusalsAreTheDefaultFailure) {
    const Bytes good = packet(m::Cancel{7}).encode();
    ASSERT_EQ(FilePacket::decode(good), packet(m::Cancel{7}));
    std::vector<Bytes> bad;
    bad.push_back(Bytes(good.begin(), good.begin() + 25));
    Bytes reserved = good;
    reserved[5] = 1;
    bad.push_back(reserved);
    for (std::uint8_t kind : {0, 12}) {
        Bytes b = good;
        b[4] = kind;
        bad.push_back(b);
    }
    Bytes magic = good;
    magic[3] = '2';
    bad.push_back(magic);
    Bytes trailing = good;
    trailing.push_back(0);
    bad.push_back(trailing);
    Bytes generation = good;
    generation[6] = generation[7] = generation[8] = generation[9] = 0;
    bad.push_back(generation);
    Bytes utf8 = packet(m::Offer{"ab", "", 3}).encode();
    utf8[28] = 0xC3;  // a lead byte followed by an ASCII letter
    bad.push_back(utf8);
    for (const Bytes& b : bad) EXPECT_EQ(failureOf([&] { (void)FilePacket::decode(b); }), FileTransferFailure());
}

TEST(FileWire, NamesAndMimeHints) {
    const std::string decomposed = "caf" "e\xCC\x81";  // e + combining acute
    const std::string precomposed = "caf\xC3\xA9";
    for (const std::string& name : {std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
                                    std::string("a:b"), std::string("a\tb"), std::string("a\xE2\x80\x8D" "b"),
                                    std::string(), std::string(256, 'a'), decomposed, std::string("\xFF")})
        EXPECT_EQ(failureOf([&] { FileWire::name(name); }), FileTransferFailure(1, "Invalid display name")) << name;
    for (const std::string& name : {precomposed, std::string("..."), std::string(".hidden"), std::string(255, 'a')})
        EXPECT_NO_THROW(FileWire::name(name)) << name;
    EXPECT_EQ(FileWire::composed(decomposed), precomposed);

    EXPECT_NO_THROW(FileWire::mime(std::string(127, 'a')));
    EXPECT_NO_THROW(FileWire::mime(""));
    EXPECT_EQ(failureOf([&] { FileWire::mime(std::string(128, 'a')); }), FileTransferFailure(1, "Invalid MIME hint"));
    // A name refused on the way in keeps its own description.
    Bytes offer = packet(m::Offer{"ab", "", 3}).encode();
    offer[29] = '/';
    EXPECT_EQ(failureOf([&] { (void)FilePacket::decode(offer); }), FileTransferFailure(1, "Invalid display name"));
}

}  // namespace
}  // namespace tandril
