#include "host_codec.h"

#include <gtest/gtest.h>

namespace zterm {
namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

TEST(HostCodec, FramesCarryLengthMinusOne) {
    EXPECT_EQ(EncodeCommand(255, "G"), Bytes({255, 1, 0, 'G'}));
    EXPECT_EQ(EncodeCommand(3, "C QQ1ABC"), Bytes({3, 1, 7}) + "C QQ1ABC");
    // An empty command still carries a byte: the station has no frame without data.
    EXPECT_EQ(EncodeCommand(0, ""), Bytes({0, 1, 0, ' '}));
    std::string full(256, 'x');
    std::string frame = EncodeInfo(2, full);
    ASSERT_EQ(frame.size(), 259u);
    EXPECT_EQ(static_cast<uint8_t>(frame[2]), 255);
    EXPECT_EQ(EncodeInfo(1, "hi\r"), Bytes({1, 0, 2}) + "hi\r");
}

TEST(HostCodec, PollAnswerNamesChannelsPlusOne) {
    EXPECT_EQ(PollChannels(Bytes({1, 4})), (std::vector<int>{0, 3}));
    EXPECT_TRUE(PollChannels("").empty());
}

struct Split {
    const char* name;
    std::string stream;
    std::vector<HostReply> want;
};

void PrintTo(const Split& s, std::ostream* os) { *os << s.name; }

class ReplyParserTest : public ::testing::TestWithParam<Split> {};

TEST_P(ReplyParserTest, TakesApartWhateverTheReadBoundaries) {
    const Split& c = GetParam();
    // Every way of cutting the stream in two gives the same answers.
    for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
        ReplyParser p;
        std::vector<HostReply> got;
        ASSERT_TRUE(p.Feed(reinterpret_cast<const uint8_t*>(c.stream.data()), cut, &got));
        ASSERT_TRUE(p.Feed(reinterpret_cast<const uint8_t*>(c.stream.data()) + cut, c.stream.size() - cut, &got));
        ASSERT_EQ(got.size(), c.want.size()) << "cut at " << cut;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].channel, c.want[i].channel);
            EXPECT_EQ(got[i].code, c.want[i].code);
            EXPECT_EQ(got[i].body, c.want[i].body);
        }
        EXPECT_FALSE(p.Partial());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplyParserTest,
    ::testing::Values(
        Split{"ok", Bytes({2, 0}), {{2, 0, ""}}},
        Split{"poll", Bytes({255, 1, 1, 4, 0}), {{255, 1, Bytes({1, 4})}}},
        Split{"error_then_ok", Bytes({255, 2}) + "INVALID CHANNEL NUMBER" + Bytes({0, 1, 0}),
              {{255, 2, "INVALID CHANNEL NUMBER"}, {1, 0, ""}}},
        Split{"status", Bytes({1, 3}) + "(1) CONNECTED to QQ1ABC" + Bytes({0}), {{1, 3, "(1) CONNECTED to QQ1ABC"}}},
        // Information may hold zero bytes; only its count ends it.
        Split{"info_with_zero", Bytes({3, 7, 3, 'a', 0, '\r', 'b'}), {{3, 7, Bytes({'a', 0, '\r', 'b'})}}},
        Split{"monitor_pair", Bytes({0, 5}) + "fm A to B ctl UI^ pid F0" + Bytes({0, 0, 6, 1, 'h', 'i'}),
              {{0, 5, "fm A to B ctl UI^ pid F0"}, {0, 6, "hi"}}}),
    [](const auto& info) { return info.param.name; });

TEST(HostCodec, LongestInformationIs256Bytes) {
    std::string stream = Bytes({1, 7, 255}) + std::string(256, 'z') + Bytes({1, 0});
    ReplyParser p;
    std::vector<HostReply> got;
    ASSERT_TRUE(p.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), &got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body.size(), 256u);
    EXPECT_EQ(got[1].code, 0);
}

TEST(HostCodec, UnknownCodeMeansOutOfStep) {
    std::string stream = Bytes({1, 9, 0, 0});
    ReplyParser p;
    std::vector<HostReply> got;
    EXPECT_FALSE(p.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), &got));
}

}  // namespace
}  // namespace zterm
