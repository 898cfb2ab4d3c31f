#include "shell/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "shell/display.h"
#include "shell/engine.h"
#include "tests/support/fake_platform.h"

namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh directory of its own: the file name is relative.
class ConfigTest : public ::testing::Test {
protected:
    fs::path old, dir;
    void SetUp() override {
        ResetFake();
        old = fs::current_path();
        char tmpl[] = "/tmp/zorvan-config-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(old);
        fs::remove_all(dir);
    }
    static std::vector<uint8_t> ReadFile() {
        std::ifstream in(kConfigFileName, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void WriteFile(const std::vector<uint8_t>& data) {
        std::ofstream out(kConfigFileName, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
    }
};

void Put16(std::vector<uint8_t>& img, int offset, uint16_t v) {
    img[15 + offset] = v & 0xFF;
    img[15 + offset + 1] = v >> 8;
}

// The image of a default record, built from the field table by hand rather
// than from the struct, so a layout fault in the struct shows.
std::vector<uint8_t> DefaultImageByHand() {
    std::vector<uint8_t> img(577, 0);
    std::memcpy(img.data(), "ZORVAN2.CFG", 11);
    img[11] = 0x32;  // 562
    img[12] = 0x02;
    Put16(img, 3, 65535);
    Put16(img, 5, 65535);
    Put16(img, 7, 250);
    Put16(img, 9, 100);
    Put16(img, 11, 1);
    img[15 + 13] = 0x80;  // 9600 = 0x2580
    img[15 + 14] = 0x25;
    Put16(img, 17, 400);
    img[15 + 19] = 10;
    std::memset(&img[15 + 277], ' ', 6);
    img[15 + 283] = 0x60;
    img[15 + 284] = 'C';
    img[15 + 285] = 'Q';
    std::memset(&img[15 + 286], ' ', 4);
    img[15 + 290] = 0x60;
    std::memset(&img[15 + 466], ' ', 72);
    img[15 + 538] = 1;   // autoLinefeed
    img[15 + 540] = 1;   // echo
    Put16(img, 541, 500);
    Put16(img, 543, 2);
    img[15 + 545] = 10;
    Put16(img, 546, 60);
    img[15 + 548] = 2;
    img[15 + 549] = 32;
    img[15 + 550] = 1;
    img[15 + 552] = 25;
    img[15 + 554] = 10;
    img[15 + 555] = 10;
    Put16(img, 558, 150);
    Put16(img, 560, 18000);
    return img;
}

TEST_F(ConfigTest, SaveWritesTheFileLayoutByteForByte) {
    fake.hasWindow = false;  // keep the default position
    ConfigSave();
    EXPECT_EQ(ReadFile(), DefaultImageByHand());
    EXPECT_TRUE(fake.messages.empty());
}

TEST_F(ConfigTest, SaveStoresTheWindowPositionAndRoundTrips) {
    fake.windowX = 321;
    fake.windowY = 77;
    settings.txDelay = 40;
    std::memcpy(settings.myCall.bytes, "DL1ABC\x62", 7);
    ConfigSave();
    Settings saved = settings;
    EXPECT_EQ(uint16_t{saved.windowX}, 321);
    EXPECT_EQ(uint16_t{saved.windowY}, 77);
    EXPECT_EQ(uint16_t{saved.windowWidth}, 250);
    settings = DefaultSettings();
    ASSERT_EQ(ConfigLoad(), 1);
    EXPECT_EQ(std::memcmp(&settings, &saved, sizeof saved), 0);
    EXPECT_EQ(ReadFile().size(), 577u);
}

TEST_F(ConfigTest, LoadRefusesBadFilesAndChangesNothing) {
    std::vector<uint8_t> good = DefaultImageByHand();
    good[15 + 552] = 60;  // a txDelay that would show if the load went through
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    {
        auto d = good;
        d[0] = 'X';
        cases.push_back({"signature", d});
    }
    {
        auto d = good;
        d[11] = 0x31;
        cases.push_back({"length word 561", d});
    }
    {
        auto d = good;
        d[14] = 1;
        cases.push_back({"length word high byte", d});
    }
    {
        auto d = good;
        d.resize(576);
        cases.push_back({"one byte short", d});
    }
    cases.push_back({"empty", {}});
    cases.push_back({"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 11)});
    for (const Case& c : cases) {
        WriteFile(c.data);
        settings = DefaultSettings();
        EXPECT_EQ(ConfigLoad(), 0) << c.what;
        EXPECT_EQ(settings.txDelay, 25) << c.what;
    }
    fs::remove(kConfigFileName);
    EXPECT_EQ(ConfigLoad(), 0) << "missing file";
    WriteFile(good);
    EXPECT_EQ(ConfigLoad(), 1);
    EXPECT_EQ(settings.txDelay, 60);
}

// Every load holds the values to their commands' limits before the record
// is taken, the window's menu load of a running station as well as the
// start: a value out of range never reaches the engine, and is named.
TEST_F(ConfigTest, LoadReplacesValuesOutOfRangeBeforeTakingTheRecord) {
    Settings s = DefaultSettings();
    s.t1Factor = 0;
    s.maxFrame = 9;
    s.txDelay = 40;
    uint8_t image[kConfigFileSize];
    ConfigImage(s, image);
    WriteFile(std::vector<uint8_t>(image, image + kConfigFileSize));
    settings = DefaultSettings();
    ASSERT_EQ(ConfigLoad(), 1);
    EXPECT_EQ(uint16_t{settings.t1Factor}, uint16_t{DefaultSettings().t1Factor});
    EXPECT_EQ(settings.maxFrame, DefaultSettings().maxFrame);
    EXPECT_EQ(settings.txDelay, 40) << "a sound value is taken";
    const char* names = nullptr;
    EXPECT_EQ(ConfigLoadReplaced(&names), 2);
    EXPECT_STREQ(names, "t1factor 0 (1 to 65535), maxframe 9 (1 to 7)");

    ConfigImage(DefaultSettings(), image);
    WriteFile(std::vector<uint8_t>(image, image + kConfigFileSize));
    ASSERT_EQ(ConfigLoad(), 1);
    EXPECT_EQ(ConfigLoadReplaced(&names), 0) << "a sound file leaves nothing named";
    EXPECT_STREQ(names, "");
}

// A ZORVAN2.CFG that is a symbolic link stays one: the save replaces the
// file at the end of the link, through a temporary file beside it.
TEST_F(ConfigTest, SaveThroughASymbolicLinkWritesItsTarget) {
    struct Case {
        const char* name;
        const char* target;      // what the link holds
        const char* chainVia;    // a second link in between, or nullptr
        bool targetExists;
    };
    const Case cases[] = {
        {"relative link into a subdirectory", "shared/station.cfg", nullptr, true},
        {"absolute link", "ABSOLUTE", nullptr, true},
        {"link to a link", "shared/station.cfg", "shared/via.cfg", true},
        {"link to a file not there yet", "shared/station.cfg", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("shared");
        fs::remove(kConfigFileName);
        fs::create_directory("shared");
        fs::path target = std::string(c.target) == "ABSOLUTE" ? dir / "shared/station.cfg"
                                                              : fs::path(c.target);
        if (c.targetExists) {
            std::ofstream out(dir / "shared/station.cfg", std::ios::binary);
            out << "old contents";
        }
        if (c.chainVia != nullptr) {
            fs::create_symlink("station.cfg", c.chainVia);
            fs::create_symlink(c.chainVia, kConfigFileName);
        } else {
            fs::create_symlink(target, kConfigFileName);
        }
        settings.txDelay = 47;
        ConfigSave();
        EXPECT_TRUE(fake.messages.empty());
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(kConfigFileName)));
        EXPECT_EQ(fs::read_symlink(kConfigFileName), c.chainVia ? fs::path(c.chainVia) : target);
        EXPECT_EQ(fs::file_size(dir / "shared/station.cfg"), 577u);
        EXPECT_FALSE(fs::exists(dir / "shared/station.cfg.new"));
        EXPECT_FALSE(fs::exists(dir / "ZORVAN2.CFG.new"));
        settings = DefaultSettings();
        ASSERT_EQ(ConfigLoad(), 1);
        EXPECT_EQ(settings.txDelay, 47);
    }
}

// A save killed before its rename leaves the new file beside the old one;
// the next start reads the old one and clears the leftover.
TEST_F(ConfigTest, WhatACutOffSaveLeftIsClearedAtLoad) {
    settings.txDelay = 21;
    ConfigSave();
    {
        std::ofstream part("ZORVAN2.CFG.new", std::ios::binary);
        part << "ZORVAN2";
    }
    settings = DefaultSettings();
    ASSERT_EQ(ConfigLoad(), 1);
    EXPECT_EQ(settings.txDelay, 21);
    EXPECT_FALSE(fs::exists("ZORVAN2.CFG.new"));
}

TEST_F(ConfigTest, StatusTextIsPutBackWithoutRepaint) {
    SetStatusText(kStatusWaiting);
    ConfigLoad();
    EXPECT_EQ(StatusText(), kStatusWaiting);
    ConfigSave();
    EXPECT_EQ(StatusText(), kStatusWaiting);
}

TEST_F(ConfigTest, UnwritableFileIsReportedAsAWarning) {
    fs::create_directory("ZORVAN2.CFG");  // a directory cannot be replaced by a file
    ConfigSave();
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].text, "ZORVAN2.CFG could not be written !");
    EXPECT_EQ(fake.messages[0].style, MessageStyle::Warning);
}

TEST_F(ConfigTest, LoadWhileRunningLeavesTheEngineRunning) {
    ASSERT_EQ(EngineStart(), 1);
    settings.txDelay = 33;
    ConfigSave();
    settings.txDelay = 1;
    ASSERT_EQ(ConfigLoad(), 1);
    EXPECT_EQ(settings.txDelay, 33);
    EXPECT_EQ(engineBusy.load(), 0u);
    EngineStop();
}

TEST(SettingsTest, LoadedRecordIsBroughtIntoBuildableRange) {
    struct Case {
        uint8_t channels;
        uint16_t buffers;
        uint8_t wantChannels;
        uint16_t wantBuffers;
    } cases[] = {{0, 0, 1, 150}, {41, 149, 40, 150}, {40, 150, 40, 150}, {1, 5000, 1, 5000}};
    for (const Case& c : cases) {
        Settings s = DefaultSettings();
        s.maxChannels = c.channels;
        s.frameBuffers = c.buffers;
        ClampSettings(s);
        EXPECT_EQ(s.maxChannels, c.wantChannels);
        EXPECT_EQ(uint16_t{s.frameBuffers}, c.wantBuffers);
    }
}

}  // namespace
