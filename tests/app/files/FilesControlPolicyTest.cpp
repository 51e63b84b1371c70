#include <gtest/gtest.h>

#include "FileFailures.h"
#include "app/files/FilesControlPolicy.h"

namespace tandril {
namespace {

using nlohmann::json;
using test::failureOf;
namespace fc = files_control;

const FilesBinding binding{*Uuid::parse("0f8e3f1c-2d2a-4c9b-8e1d-5a6b7c8d9e0f"),
                           *Uuid::parse("a1b2c3d4-e5f6-4a0b-9c1d-2e3f40516273"), 7};

json with(json extra) {
    json m = binding.json();
    for (auto& [k, v] : extra.items()) m[k] = v;
    return m;
}

json photoOffer() { return {{"name", "photo.jpg"}, {"mime", "image/jpeg"}, {"size", 12}}; }

TEST(FilesControlPolicy, DecodesEveryMessage) {
    EXPECT_EQ(FilesControlPolicy::decode({{"type", "files-capabilities"}, {"version", 1}, {"maxFileBytes", 1073741824}}),
              FilesControlMessage(fc::Capabilities{}));
    EXPECT_EQ(FilesControlPolicy::decode(with({{"type", "files-prepare"}, {"direction", "android-to-mac"}, {"offer", nullptr}})),
              FilesControlMessage(fc::Prepare{binding, FilesDirection::toMac, std::nullopt}));
    EXPECT_EQ(FilesControlPolicy::decode(with({{"type", "files-ready"}, {"offer", photoOffer()}})),
              FilesControlMessage(fc::Ready{binding, FileTransferOffer{"photo.jpg", "image/jpeg", 12}}));
    const std::string secret(64, 'a');
    EXPECT_EQ(FilesControlPolicy::decode(with({{"type", "files-start"}, {"port", 1024}, {"secret", secret}})),
              FilesControlMessage(fc::Start{binding, 1024, Bytes(32, 0xAA)}));
    EXPECT_EQ(FilesControlPolicy::decode(with({{"type", "files-cancel"}, {"reason", 2}})),
              FilesControlMessage(fc::Cancel{binding, 2}));
    EXPECT_EQ(FilesControlPolicy::decode(with({{"type", "files-status"}, {"state", "error"}, {"bytes", 5}, {"code", 10}})),
              FilesControlMessage(fc::Status{binding, "error", 5, 10}));
    EXPECT_EQ(binding.rawSessionID(), (Bytes{0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x4a, 0x0b, 0x9c, 0x1d, 0x2e, 0x3f, 0x40,
                                              0x51, 0x62, 0x73}));
    EXPECT_EQ(FilesControlPolicy::offerJSON({"a", "", std::nullopt}), (json{{"name", "a"}, {"mime", ""}, {"size", nullptr}}));
}

TEST(FilesControlPolicy, RefusesWhatIsNotExact) {
    const json capabilities = {{"type", "files-capabilities"}, {"version", 1}, {"maxFileBytes", 1073741824}};
    std::vector<json> refused;
    for (auto [key, value] : std::vector<std::pair<std::string, json>>{
             {"version", 2}, {"version", 1.0}, {"maxFileBytes", 1073741823}, {"requestId", binding.requestID.lower()}}) {
        json m = capabilities;
        m[key] = value;
        refused.push_back(m);
    }
    for (const json& generation : {json(0), json(4294967296ULL), json("7"), json(true), json(7.0)})
        refused.push_back(with({{"type", "files-cancel"}, {"reason", 1}, {"generation", generation}}));
    refused.push_back(with({{"type", "files-cancel"}, {"reason", 1}, {"requestId", binding.requestID.upper()}}));
    refused.push_back(with({{"type", "files-other"}}));
    refused.push_back(with({{"type", "files-prepare"}, {"direction", "mac-to-android"}, {"offer", nullptr}}));
    refused.push_back(with({{"type", "files-prepare"}, {"direction", "android-to-mac"}, {"offer", photoOffer()}}));
    refused.push_back(with({{"type", "files-ready"}, {"offer", nullptr}}));
    for (const json& size : {json(-1), json(1073741825), json(1e3)}) {
        json offer = photoOffer();
        offer["size"] = size;
        refused.push_back(with({{"type", "files-ready"}, {"offer", offer}}));
    }
    json extra = photoOffer();
    extra["x"] = 1;
    refused.push_back(with({{"type", "files-ready"}, {"offer", extra}}));
    json missing = photoOffer();
    missing.erase("size");
    refused.push_back(with({{"type", "files-ready"}, {"offer", missing}}));
    for (const json& port : {json(1023), json(65536)})
        refused.push_back(with({{"type", "files-start"}, {"port", port}, {"secret", std::string(64, 'a')}}));
    for (const std::string& secret : {std::string(63, 'a'), std::string(65, 'a'), std::string("A").append(63, 'a')})
        refused.push_back(with({{"type", "files-start"}, {"port", 2000}, {"secret", secret}}));
    for (int reason : {0, 5}) refused.push_back(with({{"type", "files-cancel"}, {"reason", reason}}));
    for (auto [state, bytes, code] : std::vector<std::tuple<std::string, json, int>>{
             {"error", 0, 0}, {"error", 0, 11}, {"complete", 0, 1}, {"paused", 0, 0}, {"complete", 1073741825, 0}})
        refused.push_back(with({{"type", "files-status"}, {"state", state}, {"bytes", bytes}, {"code", code}}));
    refused.push_back(with({{"type", "files-cancel"}, {"reason", 1}, {"extra", 1}}));
    for (const json& m : refused)
        EXPECT_EQ(failureOf([&] { (void)FilesControlPolicy::decode(m); }), FileTransferFailure()) << m.dump();

    json badName = photoOffer();
    badName["name"] = "../x";
    EXPECT_EQ(failureOf([&] { (void)FilesControlPolicy::decode(with({{"type", "files-ready"}, {"offer", badName}})); }),
              FileTransferFailure(1, "Invalid display name"));
    json zero = photoOffer();
    zero["size"] = 0;
    EXPECT_EQ(FilesControlPolicy::offer(zero).declaredSize, 0u);
}

TEST(FilesControlPolicy, CableAvailableOnlyForOneFreeCandidate) {
    EXPECT_TRUE(FilesControlPolicy::cableAvailable(1, false, false));
    for (auto [count, media, files] : std::vector<std::tuple<std::optional<int>, bool, bool>>{
             {2, false, false}, {0, false, false}, {std::nullopt, false, false}, {1, true, false}, {1, false, true}})
        EXPECT_FALSE(FilesControlPolicy::cableAvailable(count, media, files));
}

}  // namespace
}  // namespace tandril
