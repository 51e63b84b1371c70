#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Harness.h"
#include "platform/crypto/Crypto.h"
#include "support/TempHome.h"
#include "support/usb/AndroidDeviceDouble.h"
#include "usb-agent/Detect.h"
#include "usb-agent/LibusbBackend.h"

using namespace tandril;
using namespace tandril::usb_agent;
using namespace tandril::usb_agent::device_double;

namespace {

std::string expected_id(const std::string& serial) {
    crypto::Digest digest = crypto::sha256(asBytes(serial));
    return toHex(ByteView(digest.data(), 16));
}

bool candidate(AndroidDeviceDouble& usb, const DoubleDevice& device) {
    int id = usb.add(device);
    bool result = android_candidate(usb, static_cast<usb_device>(id));
    usb.remove(id);
    return result;
}

}  // namespace

TEST(Detect, CandidateRules) {
    AndroidDeviceDouble usb;
    using T = std::array<std::uint8_t, 3>;
    const T mtp{0x06, 0x01, 0x01}, adb{0xFF, 0x42, 0x01}, vendor_only{0xFF, 0x00, 0x00}, cdc{0x02, 0x02, 0x00},
        data{0x0A, 0x00, 0x00}, wireless{0xE0, 0x01, 0x03}, storage{0x08, 0x06, 0x50}, hid{0x03, 0x01, 0x01},
        audio{0x01, 0x01, 0x00}, hub{0x09, 0x00, 0x00}, adbSubclassOnly{0xFF, 0x42, 0x00}, adbProtocolOnly{0xFF, 0x00, 0x01};
    const struct {
        DoubleDevice device;
        bool listed;
    } cases[] = {
        {plain_device(0x1234, 1, {mtp}), true},
        {plain_device(0x1234, 1, {adb}), true},
        {plain_device(0x04E8, 1, {vendor_only}), true},
        {plain_device(0x18D1, 1, {cdc, data}), true},
        {plain_device(0x2717, 1, {wireless}), true},
        {plain_device(0x05AC, 1, {vendor_only}), false},
        {plain_device(0x1234, 1, {adbSubclassOnly}), false},  // half of the debugging interface's signature
        {plain_device(0x1234, 1, {adbProtocolOnly}), false},
        {plain_device(0x046D, 1, {cdc}), false},
        {plain_device(0x04E8, 1, {mtp}, 9), false},  // a hub
        {plain_device(0x1234, 1, {storage, mtp}), false},
        {plain_device(0x1234, 1, {mtp, hid}), false},
        {plain_device(0x1234, 1, {audio, adb}), false},
        {plain_device(0x04E8, 1, {mtp, hub}), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(candidate(usb, cases[i].device), cases[i].listed) << i;
    // The first decided alternate setting speaks for the interface.
    DoubleDevice layered = plain_device(0x1234, 1, {mtp});
    usb_alt_setting second = layered.config.interfaces[0].alt_settings[0];
    second.interface_class = 0x08;
    layered.config.interfaces[0].alt_settings.push_back(second);
    EXPECT_TRUE(candidate(usb, layered));
    // A device with no active configuration is judged by its first one.
    DoubleDevice unconfigured = plain_device(0x1234, 1, {mtp});
    unconfigured.unconfigured = true;
    EXPECT_TRUE(candidate(usb, unconfigured));
}

TEST(Detect, LocationAndStableId) {
    AndroidDeviceDouble usb;
    int phone = usb.add(android_phone("R58M123ABC", 2, {1, 3}));
    char id[33];
    ASSERT_TRUE(stable_device_id(usb, static_cast<usb_device>(phone), id));
    EXPECT_EQ(std::string(id), expected_id("R58M123ABC"));
    device_path_info path;
    ASSERT_EQ(device_path(usb, static_cast<usb_device>(phone), path), 0);
    std::uint32_t location = 0;
    ASSERT_TRUE(path_location_id(path, location));
    EXPECT_EQ(location, 34799616u);
    int deep = usb.add(android_phone("DEEP", 1, {1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(stable_device_id(usb, static_cast<usb_device>(deep), id));
    int anonymous = usb.add(android_phone("", 3, {4}));
    EXPECT_FALSE(stable_device_id(usb, static_cast<usb_device>(anonymous), id));
}

TEST(Detect, DocumentListsCandidatesInOrder) {
    AndroidDeviceDouble usb;
    usb.add(plain_device(0x046D, 0xC52B, {{0x03, 0x01, 0x01}}));   // a mouse: skipped
    usb.add(android_accessory("ACC-1", 1, {2}));
    usb.add(android_phone("PHONE-1", 2, {1, 3}));
    DoubleDevice deep = android_phone("", 1, {1, 2, 3, 4, 5, 6, 7});
    deep.mtp_model.clear();
    usb.add(deep);
    StreamCapture out(STDOUT_FILENO);
    ASSERT_EQ(detect_candidates(usb), 0);
    out.restore();
    EXPECT_EQ(out.text(), "{\"version\":2,\"devices\":[{\"id\":\"" + expected_id("ACC-1") +
                              "\",\"accessory\":true,\"location\":18874368},{\"id\":\"" + expected_id("PHONE-1") +
                              "\",\"accessory\":false,\"location\":34799616,\"manufacturer\":\"Orbis\",\"model\":"
                              "\"Orbis One\"},{\"id\":null,\"accessory\":false}],\"candidateCount\":3,"
                              "\"accessoryCount\":1,\"negotiationCandidateCount\":2}\n");
    usb.list_fails = true;
    StreamCapture failed(STDOUT_FILENO);
    EXPECT_EQ(detect_candidates(usb), 1);
    failed.restore();
    EXPECT_EQ(failed.text(), "");
}

TEST(Detect, MtpStringsKeepOnlyTheirCharacters) {
    AndroidDeviceDouble usb;
    DoubleDevice phone = android_phone("P", 1, {1});
    phone.mtp_manufacturer = std::string(60, 'M');
    // Each kept range's first and last characters stay; the characters just outside them go.
    phone.mtp_model = "Lumen \"9\"/Pro\xC3\xA9_(x) @AZ[`az{/09:.-";
    int id = usb.add(phone);
    char manufacturer[48], model[48];
    ASSERT_TRUE(mtp_model(usb, static_cast<usb_device>(id), manufacturer, sizeof manufacturer, model, sizeof model));
    EXPECT_EQ(std::string(manufacturer), std::string(47, 'M'));
    EXPECT_EQ(std::string(model), "Lumen 9Pro_(x) AZaz09.-");
    EXPECT_EQ(usb.claims, usb.releases);
    EXPECT_EQ(usb.open_count, usb.close_count);
}

TEST(Detect, MtpParserStopsAtTheData) {
    std::uint8_t truncated[24] = {24, 0, 0, 0, 2, 0, 0x01, 0x10};
    char manufacturer[48], model[48];
    EXPECT_FALSE(mtp_parse_device_info(truncated, sizeof truncated, manufacturer, 48, model, 48));
    std::uint8_t wrong_operation[24] = {24, 0, 0, 0, 2, 0, 0x02, 0x10};
    EXPECT_FALSE(mtp_parse_device_info(wrong_operation, sizeof wrong_operation, manufacturer, 48, model, 48));
    // An array count above 4096 is an overrun, whatever follows.
    std::vector<std::uint8_t> huge(64, 0);
    huge[0] = 64;
    huge[4] = 2;
    huge[6] = 0x01;
    huge[7] = 0x10;
    huge[20] = 0;             // empty extension description
    huge[23] = 0x01;          // operations count 0x00001001 (LE bytes 23..26)
    huge[24] = 0x10;
    EXPECT_FALSE(mtp_parse_device_info(huge.data(), huge.size(), manufacturer, 48, model, 48));
    EXPECT_EQ(model[0], '\0');
}

TEST(Detect, SysfsRegistrySerialByLocation) {
    test::TempFolder folder("cable-sysfs");
    const std::string root = folder.path().string();
    auto make = [&](const std::string& name, const std::string& bus, const std::string& devpath,
                    const std::string& serial) {
        std::string dir = root + "/" + name;
        ::mkdir(dir.c_str(), 0700);
        std::ofstream(dir + "/busnum") << bus << "\n";
        std::ofstream(dir + "/devpath") << devpath << "\n";
        if (!serial.empty()) std::ofstream(dir + "/serial") << serial << "\n";
    };
    make("usb2", "2", "0", "root-hub");
    make("2-1.3", "2", "1.3", "R58M123ABC");
    make("2-1.3:1.0", "2", "1.3", "interface");
    make("1-4", "1", "4", "");
    // A location holds four bits a port: 15 is the highest port it can name, and a device on port 16
    // must not be read as one on the next bus.
    make("3-15", "3", "15", "highest-port");
    make("2-16", "2", "16", "past-the-highest-port");
    libusb_backend usb;
    usb.sysfs_root = root;
    std::string serial;
    EXPECT_TRUE(usb.serial_for_location(34799616u, serial));
    EXPECT_EQ(serial, "R58M123ABC");
    EXPECT_FALSE(usb.serial_for_location((1u << 24) | (4u << 20), serial));
    EXPECT_FALSE(usb.serial_for_location(2u << 24, serial));
    EXPECT_TRUE(usb.serial_for_location((3u << 24) | (15u << 20), serial));
    EXPECT_EQ(serial, "highest-port");
    EXPECT_FALSE(usb.serial_for_location(3u << 24, serial)) << serial;
}
