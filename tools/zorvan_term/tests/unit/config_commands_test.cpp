#include <gtest/gtest.h>

#include "commands.h"
#include "config.h"

namespace zterm {
namespace {

TEST(Config, ReadsEverySettingAndReportsWhatItCannotTake) {
    TermConfig c;
    auto problems = ParseConfig(
        "# comment\n"
        "callsign = qq1abc-7   # mine\n"
        "charset = cp437\n"
        "charset.3 = utf8\n"
        "download_dir = ~/dl\n"
        "monitor_log = yes\n"
        "monitor = IUS\n"
        "colour.own = magenta\n"
        "color.error = default\n"
        "key.help = F1\n"
        "poll_idle_ms = 250\n"
        "leave_host_mode = on\n"
        "\n"
        "charset.4 = klingon\n"
        "paclen = 300\n"
        "nonsense\n"
        "frobnicate = 1\n",
        &c);
    EXPECT_EQ(c.callsign, "QQ1ABC-7");
    EXPECT_EQ(c.charset, Charset::Cp437);
    EXPECT_EQ(c.channelCharset.at(3), Charset::Utf8);
    EXPECT_EQ(c.channelCharset.count(4), 0u);
    EXPECT_EQ(c.downloadDir, "~/dl");
    EXPECT_TRUE(c.monitorLog);
    EXPECT_EQ(c.monitor, "IUS");
    EXPECT_EQ(c.colours.own, 5);
    EXPECT_EQ(c.colours.error, -1);
    EXPECT_EQ(c.keys.at("help"), "F1");
    EXPECT_EQ(c.pollIdleMs, 250);
    EXPECT_TRUE(c.leaveHostMode);
    EXPECT_EQ(c.paclen, 200);  // 300 refused, the default stays
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_EQ(problems[0].rfind("line 14:", 0), 0u);
    EXPECT_EQ(problems[1].rfind("line 15:", 0), 0u);
    EXPECT_EQ(problems[2].rfind("line 16:", 0), 0u);
    EXPECT_EQ(problems[3].rfind("line 17:", 0), 0u);
}

TEST(Config, TheFirstStartsFileReadsBack) {
    TermConfig c;
    EXPECT_TRUE(ParseConfig(FirstConfigText("QQ9ZZZ"), &c).empty());
    EXPECT_EQ(c.callsign, "QQ9ZZZ");
}

TEST(Config, Callsigns) {
    EXPECT_EQ(NormalizeCallsign(" qq1abc "), "QQ1ABC");
    EXPECT_EQ(NormalizeCallsign("QQ1ABC-0"), "QQ1ABC");
    EXPECT_EQ(NormalizeCallsign("QQ1ABC-15"), "QQ1ABC-15");
    for (const char* bad : {"", "QQ1ABCD", "QQ1ABC-16", "QQ1ABC-", "QQ 1", "-3", "QQ1\x1b"}) {
        EXPECT_EQ(NormalizeCallsign(bad), "") << bad;
    }
}

struct Typed {
    const char* line;
    Command::Kind kind;
    const char* arg;
};

// The test's name in listings: the line as typed, not the struct's bytes.
void PrintTo(const Typed& t, std::ostream* os) { *os << '"' << t.line << '"'; }

class InputLine : public ::testing::TestWithParam<Typed> {};

TEST_P(InputLine, IsTextOrACommand) {
    Command c = ParseInput(GetParam().line);
    EXPECT_EQ(c.kind, GetParam().kind) << GetParam().line;
    if (c.kind != Command::Kind::Invalid) {
        EXPECT_EQ(c.arg, GetParam().arg);
    }
}

using CK = Command::Kind;
INSTANTIATE_TEST_SUITE_P(
    Lines, InputLine,
    ::testing::Values(Typed{"hello", CK::Text, "hello"}, Typed{"", CK::Text, ""},
                      Typed{"::colon", CK::Text, ":colon"}, Typed{":c QQ1ABC via QQ2XYZ", CK::Station, "c QQ1ABC via QQ2XYZ"},
                      Typed{":d", CK::Station, "d"}, Typed{":m IUSC", CK::Station, "m IUSC"},
                      Typed{":i QQ1ABC", CK::Station, "i QQ1ABC"}, Typed{":o 7", CK::Station, "o 7"},
                      Typed{":@b", CK::Station, "@b"}, Typed{":chan 12", CK::Channel, "12"},
                      Typed{":mon only", CK::Monitor, "only"}, Typed{":cs utf8", CK::Charset, "utf8"},
                      Typed{":find QQ1", CK::Find, "QQ1"}, Typed{":bin /tmp/x.bin", CK::SendBin, "/tmp/x.bin"},
                      Typed{":yapp f", CK::SendYapp, "f"}, Typed{":send notes.txt", CK::SendText, "notes.txt"},
                      Typed{":abort", CK::Abort, ""}, Typed{":help", CK::Help, ""}, Typed{":q", CK::Quit, ""},
                      // G and J would pull the terminal's own conversation out from under it.
                      Typed{":g", CK::Invalid, ""}, Typed{":jhost0", CK::Invalid, ""},
                      Typed{":chan x", CK::Invalid, ""}, Typed{":bin", CK::Invalid, ""}, Typed{":", CK::Invalid, ""}));

}  // namespace
}  // namespace zterm
