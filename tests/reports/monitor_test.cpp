#include "reports/monitor.h"
#include "reports/operator_monitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ax25/frame.h"
#include "ax25/link_table.h"
#include "host/client_queues.h"
#include "shell/engine.h"
#include "shell/settings.h"
#include "tests/reports/test_frames.h"
#include "tests/support/fake_platform.h"
#include "tests/support/monitor_setup.h"

namespace {

using test_frames::FrameMessage;
using test_frames::FrameLayout;
using test_frames::Path;
using test_frames::Role;

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFake();
        ASSERT_EQ(EngineStart(), 1);
        MonitorAllTraffic();
    }
    void TearDown() override { ResetFake(); }

    // The header and what is left of the frame after it.
    struct Shown {
        int passed;
        std::string header;
        std::string rest;
    };
    static Shown Show(const FrameLayout& layout) {
        Message* m = FrameMessage(layout);
        Shown s{MonitorFilter(m), "", ""};
        if (s.passed) {
            SendMonitorHeader(m);
            s.header = fake.TakePipeTx();
            while (m->readCount < m->length) s.rest.push_back(static_cast<char>(GetByte(m)));
        }
        FreeMessage(m);
        return s;
    }

    // Runs the intake over the frames and returns what passed, as headers.
    static std::vector<std::string> Intake(const std::vector<FrameLayout>& frames) {
        for (const FrameLayout& f : frames) ListAppend(&monitorQueue, FrameMessage(f));
        MonitorIntake();
        EXPECT_TRUE(ListEmpty(&monitorQueue));
        std::vector<std::string> headers;
        while (!ListEmpty(&monitorDisplayQueue)) {
            Message* m = AsMessage(ListUnlink(monitorDisplayQueue.next));
            // The intake decoded it already; decode again as the client
            // side does right before writing it.
            EXPECT_EQ(MonitorFilter(m), 1);
            SendMonitorHeader(m);
            headers.push_back(fake.TakePipeTx());
            FreeMessage(m);
        }
        return headers;
    }
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Pid(uint8_t pid, const std::string& info = "") {
    std::vector<uint8_t> out{pid};
    for (char c : info) out.push_back(static_cast<uint8_t>(c));
    return out;
}

struct HeaderCase {
    const char* what;
    FrameLayout frame;
    const char* header;
    const char* rest;
};

TEST_F(MonitorTest, HeaderOfEveryFrameType) {
    const HeaderCase cases[] = {
        {"I command", {"DB0ABC", "DL1XYZ", {}, Role::Command, 0x64, Pid(0xF0, "hi")},
         "fm DL1XYZ to DB0ABC ctl I32^ pid F0", "hi"},
        {"I command with poll", {"DB0ABC", "DL1XYZ", {}, Role::Command, 0x1E, Pid(0xCF, "x")},
         "fm DL1XYZ to DB0ABC ctl I07+ pid CF", "x"},
        {"I response", {"DB0ABC", "DL1XYZ", {}, Role::Response, 0xE2, Pid(0xF0, "x")},
         "fm DL1XYZ to DB0ABC ctl I71v pid F0", "x"},
        {"RR response", {"DL1XYZ", "DB0ABC", {}, Role::Response, 0xA1, {}}, "fm DB0ABC to DL1XYZ ctl RR5v", ""},
        {"RNR command with poll", {"DL1XYZ", "DB0ABC", {}, Role::Command, 0x55, {}},
         "fm DB0ABC to DL1XYZ ctl RNR2+", ""},
        {"REJ response with final", {"DL1XYZ", "DB0ABC", {}, Role::Response, 0xF9, {}},
         "fm DB0ABC to DL1XYZ ctl REJ7-", ""},
        {"SREJ", {"DL1XYZ", "DB0ABC", {}, Role::Command, 0x3D, {}}, "fm DB0ABC to DL1XYZ ctl SREJ1+", ""},
        {"UI command", {"CQ", "DL1XYZ", {}, Role::Command, 0x03, Pid(0xF0, "hello\r")},
         "fm DL1XYZ to CQ ctl UI^ pid F0", "hello\r"},
        {"UI ends at control", {"CQ", "DL1XYZ", {}, Role::Command, 0x03, {}}, "fm DL1XYZ to CQ ctl UI^ pid 00", ""},
        {"I ends at control", {"DB0ABC", "DL1XYZ", {}, Role::Command, 0x00, {}},
         "fm DL1XYZ to DB0ABC ctl I00^ pid 00", ""},
        {"SABM with poll", {"DB0ABC", "DL1XYZ", {}, Role::Command, 0x3F, {}}, "fm DL1XYZ to DB0ABC ctl SABM+", ""},
        {"DISC", {"DB0ABC", "DL1XYZ", {}, Role::Command, 0x43, {}}, "fm DL1XYZ to DB0ABC ctl DISC^", ""},
        {"UA with final", {"DL1XYZ", "DB0ABC", {}, Role::Response, 0x73, {}}, "fm DB0ABC to DL1XYZ ctl UA-", ""},
        {"DM", {"DL1XYZ", "DB0ABC", {}, Role::Response, 0x0F, {}}, "fm DB0ABC to DL1XYZ ctl DMv", ""},
        {"FRMR with final", {"DL1XYZ", "DB0ABC", {}, Role::Response, 0x97, {0x11, 0x31, 0x08}},
         "fm DB0ABC to DL1XYZ ctl FRMR113108-", ""},
        {"FRMR short", {"DL1XYZ", "DB0ABC", {}, Role::Response, 0x87, {0x11}}, "fm DB0ABC to DL1XYZ ctl FRMR11v", ""},
        {"XID with poll, no parameters", {"DL1XYZ", "DB0ABC", {}, Role::Command, 0xBF, {}},
         "fm DB0ABC to DL1XYZ ctl XID+", ""},
        {"XID with parameters", {"DL1XYZ", "DB0ABC", {}, Role::Response, 0xBF,
                                 {0x82, 0x80, 0x00, 0x06, 0x08, 0x01, 0x20, 0x0A, 0x01, 0x05}},
         "fm DB0ABC to DL1XYZ ctl XID- (W=32 N2=5)", ""},
        {"SABME with poll", {"DB0ABC", "DL1XYZ", {}, Role::Command, 0x7F, {}}, "fm DL1XYZ to DB0ABC ctl SABME+", ""},
        {"TEST with poll", {"DL1XYZ", "DB0ABC", {}, Role::Command, 0xF3, {}}, "fm DB0ABC to DL1XYZ ctl TEST+", ""},
        {"TEST response", {"DL1XYZ", "DB0ABC", {}, Role::Response, 0xE3, {}}, "fm DB0ABC to DL1XYZ ctl TESTv", ""},
        {"unknown U", {"DL1XYZ", "DB0ABC", {}, Role::Response, 0xC3, {}}, "fm DB0ABC to DL1XYZ ctl ?C3Hv", ""},
        // Version 1: no mark, and the P/F bit is not looked at.
        {"version 1 I", {"DB0ABC", "DL1XYZ", {}, Role::Version1, 0x74, Pid(0xF0, "a")},
         "fm DL1XYZ to DB0ABC ctl I32 pid F0", "a"},
        {"version 1 XID", {"DL1XYZ", "DB0ABC", {}, Role::Version1, 0xBF, {}},
         "fm DB0ABC to DL1XYZ ctl XID", ""},
        {"SSID 0 and 15", {"CQ", "DL1XYZ-15", {}, Role::Command, 0x03, Pid(0xF0)},
         "fm DL1XYZ-15 to CQ ctl UI^ pid F0", ""},
        {"first of two repeated", {"CQ", "DL1XYZ-1", {"DB0AA*", "DB0BB-2"}, Role::Command, 0x03, Pid(0xF0)},
         "fm DL1XYZ-1 to CQ via DB0AA* DB0BB-2 ctl UI^ pid F0", ""},
        {"two of three repeated", {"CQ", "DL1XYZ", {"DB0AA*", "DB0BB*", "DB0CC"}, Role::Command, 0x03, Pid(0xF0)},
         "fm DL1XYZ to CQ via DB0AA DB0BB* DB0CC ctl UI^ pid F0", ""},
        {"none repeated", {"CQ", "DL1XYZ", {"DB0AA", "DB0BB"}, Role::Command, 0x03, Pid(0xF0)},
         "fm DL1XYZ to CQ via DB0AA DB0BB ctl UI^ pid F0", ""},
        {"DAMA master", {"DL1XYZ", "DB0ABC", {}, Role::Command, 0x64, Pid(0xF0, "d"), true},
         "fm DB0ABC to DL1XYZ ctl I32^ pid F0 [DAMA]", "d"},
        {"DAMA master RR", {"DL1XYZ", "DB0ABC", {}, Role::Command, 0x31, {}, true},
         "fm DB0ABC to DL1XYZ ctl RR1+ [DAMA]", ""},
    };
    for (const HeaderCase& c : cases) {
        Shown s = Show(c.frame);
        ASSERT_EQ(s.passed, 1) << c.what;
        EXPECT_EQ(s.header, c.header) << c.what;
        EXPECT_EQ(s.rest, c.rest) << c.what;
    }
}

// I and S frames of a link seen to start with SABME and UA have two-byte
// control fields; between a SABME and its answer the numbering is not known
// and the frames are shown as such; a link seen to start with SABM, or never
// seen start, numbers modulo 8.
TEST_F(MonitorTest, ExtendedFramesAreDecodedOnlyWhereTheLinkWasSeenStartWithSabme) {
    auto i128 = [](const char* to, const char* fm, int nr, int ns, bool p, const char* text) {
        std::vector<uint8_t> rest = {static_cast<uint8_t>(nr << 1 | (p ? 1 : 0)), 0xF0};
        for (const char* c = text; *c; ++c) rest.push_back(static_cast<uint8_t>(*c));
        return FrameLayout{to, fm, {}, Role::Command, static_cast<uint8_t>(ns << 1), rest};
    };
    FrameLayout sabme{"DB0ABC", "DL1XYZ", {}, Role::Command, 0x7F, {}};
    FrameLayout ua{"DL1XYZ", "DB0ABC", {}, Role::Response, 0x73, {}};
    FrameLayout rr{"DL1XYZ", "DB0ABC", {}, Role::Response, 0x01, {static_cast<uint8_t>(100 << 1)}};
    EXPECT_EQ(Intake({sabme, i128("DB0ABC", "DL1XYZ", 3, 9, false, "hi")}),
              (std::vector<std::string>{"fm DL1XYZ to DB0ABC ctl SABME+", "fm DL1XYZ to DB0ABC ctl I?"}));
    EXPECT_EQ(Intake({ua, i128("DB0ABC", "DL1XYZ", 3, 90, true, "hi"), rr}),
              (std::vector<std::string>{"fm DB0ABC to DL1XYZ ctl UA-", "fm DL1XYZ to DB0ABC ctl I3,90+ pid F0",
                                        "fm DB0ABC to DL1XYZ ctl RR100v"}));
    // The information follows the two-byte field.
    Shown s = Show(i128("DB0ABC", "DL1XYZ", 5, 6, false, "text"));
    EXPECT_EQ(s.header, "fm DL1XYZ to DB0ABC ctl I5,6^ pid F0");
    EXPECT_EQ(s.rest, "text");
    // A SABM starts the pair anew modulo 8.
    EXPECT_EQ(Intake({FrameLayout{"DB0ABC", "DL1XYZ", {}, Role::Command, 0x3F, {}},
                      FrameLayout{"DB0ABC", "DL1XYZ", {}, Role::Command, 0x64, Pid(0xF0, "x")}}),
              (std::vector<std::string>{"fm DL1XYZ to DB0ABC ctl SABM+", "fm DL1XYZ to DB0ABC ctl I32^ pid F0"}));
}

// The operator's log numbers a frame as the client's monitor does: N(S) 8
// in a two-byte field is I..,8, an SREJ names the frame it asks for.
std::vector<std::string> operatorLines;
TEST_F(MonitorTest, TheOperatorsLogDecodesExtendedFramesToo) {
    operatorLines.clear();
    operatorMonitorLog = [](const char* text) { operatorLines.emplace_back(text); };
    FrameLayout sabme{"DB0ABC", "DL1XYZ", {}, Role::Command, 0x7F, {}};
    FrameLayout ua{"DL1XYZ", "DB0ABC", {}, Role::Response, 0x73, {}};
    FrameLayout i8{"DB0ABC", "DL1XYZ", {}, Role::Command, 8 << 1, {3 << 1, 0xF0, 'h', 'i'}};
    FrameLayout srej{"DL1XYZ", "DB0ABC", {}, Role::Response, 0x0D, {9 << 1}};
    FrameLayout multiSrej{"DL1XYZ", "DB0ABC", {}, Role::Response, 0x0D,
                          {9 << 1 | 1, 11 << 1, 120 << 1, 122 << 1 | 1, 125 << 1 | 1, 127 << 1 | 1}};
    (void)Intake({sabme, ua, i8, srej, multiSrej});
    operatorMonitorLog = nullptr;
    ASSERT_EQ(operatorLines.size(), 5u);
    auto after = [](const std::string& line) { return line.substr(line.find(" fm ") + 1); };
    EXPECT_EQ(after(operatorLines[2]), "fm DL1XYZ to DB0ABC ctl I3,8^ pid F0\n  hi");
    EXPECT_EQ(after(operatorLines[3]), "fm DB0ABC to DL1XYZ ctl SREJ9v");
    EXPECT_EQ(after(operatorLines[4]), "fm DB0ABC to DL1XYZ ctl SREJ9- (11 120 122-125 127)") << "the frames it names";
}

TEST_F(MonitorTest, HeaderCarriesTheFrameStampInModeTwoOnly) {
    FrameLayout ui{"CQ", "DL1XYZ", {}, Role::Command, 0x03, Pid(0xF0, "x")};
    const uint8_t stamp[6] = {9, 7, 14, 5, 3, 97};
    std::memcpy(TimeStamp, stamp, 6);
    struct Case {
        uint8_t mode;
        uint8_t dotted;
        const char* header;
    } cases[] = {
        {0, 1, "fm DL1XYZ to CQ ctl UI^ pid F0"},
        {1, 1, "fm DL1XYZ to CQ ctl UI^ pid F0"},
        {2, 1, "fm DL1XYZ to CQ ctl UI^ pid F0 - 05.03.97 14:07:09"},
        {2, 0, "fm DL1XYZ to CQ ctl UI^ pid F0 - 03/05/97 14:07:09"},
    };
    for (const Case& c : cases) {
        settings.timeStampMode = c.mode;
        dottedDates = c.dotted;
        std::vector<std::string> headers = Intake({ui});
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0], c.header) << int{c.mode} << " " << int{c.dotted};
    }
    // The stamp is the one taken at intake, not the clock at output time.
    settings.timeStampMode = 2;
    dottedDates = 1;
    ListAppend(&monitorQueue, FrameMessage(ui));
    MonitorIntake();
    TimeStamp[0] = 59;
    Message* m = AsMessage(ListUnlink(monitorDisplayQueue.next));
    ASSERT_EQ(MonitorFilter(m), 1);
    SendMonitorHeader(m);
    EXPECT_EQ(fake.TakePipeTx(), "fm DL1XYZ to CQ ctl UI^ pid F0 - 05.03.97 14:07:09");
    FreeMessage(m);
}

TEST_F(MonitorTest, TimeStampTextInBothDateOrders) {
    const uint8_t stamp[6] = {9, 7, 14, 5, 3, 97};
    dottedDates = 1;
    EXPECT_STREQ(FormatTimeStamp(stamp), "05.03.97 14:07:09");
    dottedDates = 0;
    EXPECT_STREQ(FormatTimeStamp(stamp), "03/05/97 14:07:09");
    const uint8_t midnight[6] = {0, 0, 0, 31, 12, 0};
    EXPECT_STREQ(FormatTimeStamp(midnight), "12/31/00 00:00:00");
    SendTimeStamp(midnight);
    EXPECT_EQ(fake.TakePipeTx(), " - 12/31/00 00:00:00");
}

TEST_F(MonitorTest, HexBytes) {
    const struct {
        uint8_t b;
        const char* text;
    } cases[] = {{0x00, "00"}, {0x09, "09"}, {0x0A, "0A"}, {0xF0, "F0"}, {0x3C, "3C"}, {0xFF, "FF"}};
    for (const auto& c : cases) {
        SendHexByte(c.b);
        EXPECT_EQ(fake.TakePipeTx(), c.text);
    }
}

TEST_F(MonitorTest, MessageTextFromTheReadPositionWithOptionalLinefeeds) {
    const std::string text = "ab\rcd\r\r";
    for (uint8_t lf : {uint8_t{0}, uint8_t{1}}) {
        settings.autoLinefeed = lf;
        std::vector<uint8_t> bytes = Bytes(text);
        Message* m = MessageFromBytes(bytes.data(), bytes.size());
        GetByte(m);  // the reader has consumed the first byte already
        SendMessageText(m);
        EXPECT_EQ(fake.TakePipeTx(), lf ? "b\r\ncd\r\n\r\n" : "b\rcd\r\r");
        EXPECT_EQ(m->readCount, m->length);
        FreeMessage(m);
    }
}

TEST_F(MonitorTest, IntakeStampsAndKeepsTheOrder) {
    const uint8_t stamp[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(TimeStamp, stamp, 6);
    for (const char* src : {"DL1AA", "DL1BB", "DL1CC"}) {
        ListAppend(&monitorQueue, FrameMessage({"CQ", src, {}, Role::Command, 0x03, Pid(0xF0, "x")}));
    }
    MonitorIntake();
    EXPECT_TRUE(ListEmpty(&monitorQueue));
    std::string order;
    while (!ListEmpty(&monitorDisplayQueue)) {
        Message* m = AsMessage(ListUnlink(monitorDisplayQueue.next));
        EXPECT_EQ(std::memcmp(m->timestamp, stamp, 6), 0);
        ASSERT_EQ(MonitorFilter(m), 1);
        order.push_back(static_cast<char>(rxSource.bytes[3]));
        FreeMessage(m);
    }
    EXPECT_EQ(order, "ABC");
}

// One frame of each kind the filter tells apart.
const FrameLayout kInfo{"DB0ABC", "DL1XYZ", {}, Role::Command, 0x64, {0xF0, 'i'}};
const FrameLayout kUi{"CQ", "DL1XYZ", {}, Role::Command, 0x03, {0xF0, 'u'}};
const FrameLayout kRr{"DL1XYZ", "DB0ABC", {}, Role::Response, 0xA1, {}};
const FrameLayout kSabm{"DB0ABC", "DL1XYZ", {}, Role::Command, 0x3F, {}};
const FrameLayout kUa{"DL1XYZ", "DB0ABC", {}, Role::Response, 0x73, {}};
const FrameLayout kFrmr{"DL1XYZ", "DB0ABC", {}, Role::Response, 0x87, {1, 2, 3}};

std::vector<std::string> CtlTypes(const std::vector<std::string>& headers) {
    std::vector<std::string> out;
    for (const std::string& h : headers) {
        size_t at = h.find(" ctl ") + 5;
        out.push_back(h.substr(at, h.find_first_of(" ^v+-", at) - at));
    }
    return out;
}

TEST_F(MonitorTest, FlagsSelectTheFrameTypes) {
    const std::vector<FrameLayout> mix = {kInfo, kUi, kRr, kSabm, kUa, kFrmr};
    const struct {
        uint8_t flags;
        std::vector<std::string> shown;
    } cases[] = {
        {0x00, {}},
        {0x08, {}},
        {0x01, {"I32"}},
        {0x02, {"UI"}},
        {0x04, {"RR5", "SABM", "UA", "FRMR010203"}},
        {0x07, {"I32", "UI", "RR5", "SABM", "UA", "FRMR010203"}},
        {0x03, {"I32", "UI"}},
    };
    uint16_t freeBefore = freeCount;
    for (const auto& c : cases) {
        settings.monitorFlags = c.flags;
        EXPECT_EQ(CtlTypes(Intake(mix)), c.shown) << "flags " << int{c.flags};
        EXPECT_EQ(freeCount, freeBefore) << "suppressed frames are freed";
    }
}

TEST_F(MonitorTest, ConnectedChannelSilencesTheMonitorUnlessAskedFor) {
    const std::vector<FrameLayout> mix = {kInfo, kUi, kRr, kSabm};
    LinkBlock* link = linkOfChannel(1);
    link->state = InfoTransfer;
    const struct {
        uint8_t channel;
        uint8_t flags;
        size_t shown;
    } cases[] = {
        {1, 0x07, 0},
        {1, 0x0F, 4},
        {1, 0x0A, 1},   // the C bit lets the selected types through, no more
        {0, 0x07, 4},   // channel 0 (host mode runs the intake there) ignores the C bit
        {0, 0x0F, 4},
    };
    for (const auto& c : cases) {
        currentChannel = c.channel;
        currentLink = c.channel == 0 ? nullptr : linkOfChannel(c.channel);
        settings.monitorFlags = c.flags;
        EXPECT_EQ(Intake(mix).size(), c.shown) << "channel " << int{c.channel} << " flags " << int{c.flags};
    }
    // The selected channel decides, wherever the link layer left currentLink.
    currentChannel = 1;
    currentLink = linkOfChannel(2);
    settings.monitorFlags = 0x07;
    EXPECT_TRUE(Intake(mix).empty());

    // A selected channel whose link is idle does not silence anything.
    link->state = Disconnected;
    currentChannel = 1;
    currentLink = link;
    settings.monitorFlags = 0x07;
    EXPECT_EQ(Intake(mix).size(), 4u);
}

TEST_F(MonitorTest, StationFilterLooksAtSourceAndDestinationOnly) {
    settings.monitorFilterList = Path({"DL1ABC"});
    const std::vector<FrameLayout> frames = {
        {"CQ", "DL1ABC-7", {}, Role::Command, 0x03, {0xF0}},               // from it, other SSID
        {"DL1ABC", "DB0XX", {}, Role::Command, 0x3F, {}},                  // to it
        {"CQ", "DB0YY", {"DL1ABC*"}, Role::Command, 0x03, {0xF0}},         // only via it
        {"DB0ZZ", "DL2QQ", {}, Role::Command, 0x03, {0xF0}},               // unrelated
        {"DL1ABD", "DL1AB", {}, Role::Command, 0x03, {0xF0}},              // near misses
    };
    auto sources = [](const std::vector<std::string>& headers) {
        std::vector<std::string> out;
        for (const std::string& h : headers) out.push_back(h.substr(3, h.find(" to ") - 3));
        return out;
    };

    settings.monitorFilterMode = 0;
    EXPECT_EQ(sources(Intake(frames)), (std::vector<std::string>{"DL1ABC-7", "DB0XX", "DB0YY", "DL2QQ", "DL1AB"}));
    settings.monitorFilterMode = 1;
    EXPECT_EQ(sources(Intake(frames)), (std::vector<std::string>{"DL1ABC-7", "DB0XX"}));
    settings.monitorFilterMode = 2;
    EXPECT_EQ(sources(Intake(frames)), (std::vector<std::string>{"DB0YY", "DL2QQ", "DL1AB"}));

    // Show-only with an empty list shows nothing; hide with it hides nothing.
    settings.monitorFilterList = CallsignList{};
    settings.monitorFilterMode = 1;
    EXPECT_TRUE(Intake(frames).empty());
    settings.monitorFilterMode = 2;
    EXPECT_EQ(Intake(frames).size(), frames.size());
}

TEST_F(MonitorTest, FrameThatDoesNotDecodeIsNotShown) {
    // Only the engine's own code puts frames into the monitor queue and all
    // of them decode; one that does not must not be shown with the
    // registers of the frame before it.
    Message* good = FrameMessage(kUi);
    ASSERT_EQ(MonitorFilter(good), 1);
    FreeMessage(good);
    const uint8_t broken[] = {'C' << 1, 'Q' << 1, 0x40, 0x40, 0x40, 0x40, 0xE1};  // end bit on the destination
    Message* m = MessageFromBytes(broken, sizeof broken);
    EXPECT_EQ(MonitorFilter(m), 0);
    FreeMessage(m);
}

}  // namespace
