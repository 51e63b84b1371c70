#include <gtest/gtest.h>

#include <cmath>

#include "webcam/CameraContract.h"
#include "webcam/CameraRoster.h"

namespace tandril {
namespace {

TEST(CameraRoster, LiveKeepsFreshDistinctNonEmptyKeysUpToEight) {
    const CameraRoster roster{{{"a", "A"}, {"", "empty"}, {"a", "again"}, {"b", "B"}}, 1000};
    EXPECT_EQ(roster.live(1015.0), (std::vector<CameraRosterEntry>{{"a", "A"}, {"b", "B"}}));
    EXPECT_EQ(roster.live(985.0).size(), 2u);  // stamped up to 15 s in the future still counts
    EXPECT_TRUE(roster.live(1015.001).empty());
    EXPECT_TRUE(roster.live(984.999).empty());

    CameraRoster ten{{}, 50};
    for (int i = 0; i < 10; ++i) ten.entries.push_back({std::string("k").append(std::to_string(i)), ""});
    const auto live = ten.live(50);
    ASSERT_EQ(live.size(), 8u);
    EXPECT_EQ(live.back().key, "k7");
}

TEST(CameraRoster, MessageRoundTripsAndReaderRejectsWholeRosters) {
    const std::vector<CameraRosterEntry> entries{{"k1", "Pixel \"8\""}, {"k1", ""}};
    const auto text = CameraRoster::message(entries, 1700000000.5);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"entries":[{"key":"k1","name":"Pixel \"8\""},{"key":"k1","name":""}],"updated":1700000000.5})");
    EXPECT_EQ(CameraRoster::parse(*text), (CameraRoster{entries, 1700000000.5}));
    EXPECT_FALSE(CameraRoster::message(entries, std::nan("")));

    EXPECT_EQ(CameraRoster::parse(R"({"updated":3,"extra":1,"entries":[{"name":"n","key":"k","x":[]}]})"),
              (CameraRoster{{{"k", "n"}}, 3}));
    for (const char* bad : {"", "[]", "{", R"({"entries":[]})", R"({"updated":1})",
                            R"({"entries":{},"updated":1})", R"({"entries":[],"updated":"1"})",
                            R"({"entries":[{"key":"k"}],"updated":1})", R"({"entries":[{"key":1,"name":"n"}],"updated":1})",
                            R"({"entries":["k"],"updated":1})", R"({"entries":[],"updated":null})"})
        EXPECT_FALSE(CameraRoster::parse(bad)) << bad;
}

TEST(CameraRoster, IdentifiersAreTaggedVersionFiveAndDistinct) {
    for (const std::string key : {"", "phone-1", "ÄÖ"}) {
        const auto device = CameraRoster::deviceID(key), stream = CameraRoster::streamID(key),
                   sink = CameraRoster::sinkStreamID(key);
        EXPECT_EQ(device.upper().substr(0, 9), "54414E44-");
        EXPECT_NE(device, stream);
        EXPECT_NE(stream, sink);
        EXPECT_NE(device, sink);
        for (const auto& id : {device, stream, sink}) {
            EXPECT_EQ(id.bytes[6] >> 4, 5);
            EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
        }
        EXPECT_EQ(CameraRoster::deviceID(key), device);
    }
    // Fixed values: the app and an older or newer camera program must derive the same ids.
    EXPECT_EQ(CameraRoster::deviceID("k").upper(), "54414E44-5277-58C4-B215-45105812A465");
    EXPECT_EQ(CameraRoster::sinkStreamID("k").upper(), "51A8F5C1-7C24-5A4F-95D0-6FA60DEF1E90");
    EXPECT_EQ(CameraRoster::deviceUID(std::nullopt), CameraContract::deviceID());
    EXPECT_EQ(CameraRoster::deviceUID(std::string("k")), CameraRoster::deviceID("k"));
}

TEST(CameraRoster, TellsProductDevicesFromOtherCameras) {
    EXPECT_TRUE(CameraRoster::isTandrilDevice("e166d686-8b90-4164-94cc-30e40c803693"));
    EXPECT_TRUE(CameraRoster::isTandrilDevice("54414e44-0000-5000-8000-000000000000"));
    EXPECT_TRUE(CameraRoster::isTandrilDevice(CameraRoster::deviceID("x").lower()));
    EXPECT_FALSE(CameraRoster::isTandrilDevice("830806D0-4C76-4B88-AB51-D23DE61F1D91"));
    EXPECT_FALSE(CameraRoster::isTandrilDevice("54414E44"));
    EXPECT_FALSE(CameraRoster::isTandrilDevice("v4l2:/dev/video0"));
}

TEST(CameraRoster, CameraNamesAndPublishPlans) {
    EXPECT_EQ(CameraRoster::cameraName("  Pixel 8 \n"), "Pixel 8 Camera");
    EXPECT_EQ(CameraRoster::cameraName("\u00a0Tab\u2028"), "Tab Camera");
    EXPECT_EQ(CameraRoster::cameraName(""), "Android Camera");
    EXPECT_EQ(CameraRoster::cameraName("   "), "Android Camera");

    const std::map<Uuid, std::string> placeholder{{CameraContract::deviceID(), "Tandril Camera"}};
    EXPECT_EQ(CameraPublishPlan::wanted(std::nullopt, 100), placeholder);
    EXPECT_EQ(CameraPublishPlan::wanted(CameraRoster{{{"k", "n"}}, 0}, 100), placeholder);
    EXPECT_EQ(CameraPublishPlan::wanted(CameraRoster{{}, 100}, 100), placeholder);
    EXPECT_EQ(CameraPublishPlan::wanted(CameraRoster{{{"k", " n "}, {"j", ""}}, 100}, 100),
              (std::map<Uuid, std::string>{{CameraRoster::deviceID("k"), "n Camera"},
                                           {CameraRoster::deviceID("j"), "Android Camera"}}));
}

TEST(CameraContract, ValidateChecksTheFormatBeforeTheDuration) {
    EXPECT_NO_THROW(CameraContract::validate(0, MediaTime::make(1, 30)));
    EXPECT_NO_THROW(CameraContract::validate(std::nullopt, MediaTime::make(2, 60)));
    EXPECT_NO_THROW(CameraContract::validate(std::nullopt, std::nullopt));
    const struct {
        std::optional<int> index;
        std::optional<MediaTime> duration;
        int code;
    } cases[] = {{1, std::nullopt, 2}, {std::nullopt, MediaTime::make(1, 15), 3}, {1, MediaTime::make(1, 15), 2}};
    for (const auto& c : cases) {
        try {
            CameraContract::validate(c.index, c.duration);
            ADD_FAILURE() << "no error for code " << c.code;
        } catch (const CameraError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.what(), std::string(c.code == 2 ? CameraContract::formatSentence
                                                            : CameraContract::durationSentence));
        }
    }
    EXPECT_EQ(CameraError::domain(), "app.tandril.pellion.camera");
}

}  // namespace
}  // namespace tandril
