#include <gtest/gtest.h>

#include "air_text.h"
#include "charset.h"

namespace zterm {
namespace {

std::string Screen(AirTextDecoder& d, std::string_view bytes) { return ToUtf8(d.Decode(bytes)); }

TEST(AirText, LineEndsFromTheAirBecomeNewlines) {
    AirTextDecoder d;
    EXPECT_EQ(Screen(d, "one\rtwo\r\nthree\nfour"), "one\ntwo\nthree\nfour");
    // A CR LF cut between two frames is still one line end.
    EXPECT_EQ(Screen(d, "\r"), "\n");
    EXPECT_EQ(Screen(d, "\nfive"), "five");
    EXPECT_EQ(Screen(d, "\r\r"), "\n\n");
}

TEST(AirText, TabsGoToTheNextEighthColumn) {
    AirTextDecoder d;
    EXPECT_EQ(Screen(d, "ab\tc\r\tx"), "ab      c\n        x");
}

// Nothing that could act on a terminal may come through: every byte of
// every case must come out printable, whatever the character set.
struct Hostile {
    const char* name;
    std::string bytes;
    std::string latin1;  // what the screen shows
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

class Sanitiser : public ::testing::TestWithParam<Hostile> {};

bool PrintableOnly(const std::u32string& text) {
    for (char32_t c : text) {
        if (c == U'\n') continue;
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
        if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return false;
    }
    return true;
}

TEST_P(Sanitiser, ControlsBecomeVisiblePlaceholders) {
    const Hostile& h = GetParam();
    for (Charset cs : {Charset::Latin1, Charset::Cp437, Charset::Utf8}) {
        for (PlaceholderStyle style : {PlaceholderStyle::Pictures, PlaceholderStyle::Caret}) {
            AirTextDecoder d(cs, style);
            EXPECT_TRUE(PrintableOnly(d.Decode(h.bytes))) << CharsetName(cs);
            EXPECT_TRUE(PrintableOnly(SanitizeLine(h.bytes, cs, style))) << CharsetName(cs);
        }
    }
    AirTextDecoder d(Charset::Latin1, PlaceholderStyle::Pictures);
    EXPECT_EQ(ToUtf8(d.Decode(h.bytes)), h.latin1);
}

INSTANTIATE_TEST_SUITE_P(
    FromTheAir, Sanitiser,
    ::testing::Values(
        Hostile{"cursor_move", "\x1b[2J\x1b[H", "\u241b[2J\u241b[H"},
        Hostile{"title", "\x1b]0;owned\x07", "\u241b]0;owned\u2407"},
        Hostile{"c1_csi", "\x9b" "31m", "<9B>31m"},
        Hostile{"nul_del_bs", std::string("a\0b\x7f\x08", 5), "a\u2400b\u2421\u2408"},
        Hostile{"utf8_bidi_override", "\xe2\x80\xae" "evil", "\u00e2<80>\u00ae" "evil"}),
    [](const auto& info) { return info.param.name; });

TEST(AirText, CaretPlaceholdersForAScreenWithoutUnicode) {
    AirTextDecoder d(Charset::Latin1, PlaceholderStyle::Caret);
    EXPECT_EQ(Screen(d, "\x1b[1m\x7f"), "^[[1m^?");
}

TEST(AirText, Utf8ChannelDecodesAcrossFramesAndShowsFormattingMarks) {
    AirTextDecoder d(Charset::Utf8);
    // "é" cut between two frames.
    EXPECT_EQ(Screen(d, "caf\xc3"), "caf");
    EXPECT_EQ(Screen(d, "\xa9!"), "\u00e9!");
    EXPECT_EQ(Screen(d, "\xe2\x80\xae"), "<U+202E>");
    EXPECT_EQ(Screen(d, "\xc2\x9b"), "<9B>");
    // Broken and overlong sequences are replacement characters, not controls.
    EXPECT_EQ(Screen(d, "\xc0\x9b"), "\ufffd");
    EXPECT_EQ(Screen(d, "\xe2(x"), "\ufffd(x");
}

TEST(Charset, EightBitSetsShowTheirOwnLetters) {
    AirTextDecoder latin(Charset::Latin1), dos(Charset::Cp437);
    EXPECT_EQ(Screen(latin, "\xe9\xfc"), "\u00e9\u00fc");
    EXPECT_EQ(Screen(dos, "\x82\x81\xc9\xcd\xbb"), "\u00e9\u00fc\u2554\u2550\u2557");
}

TEST(Charset, TypedTextGoesOutInTheChannelsSet) {
    std::u32string typed = U"Gr\u00fc\u00dfe \u2554\u20ac";
    EXPECT_EQ(EncodeForAir(typed, Charset::Latin1), "Gr\xfc\xdf" "e ??");
    EXPECT_EQ(EncodeForAir(typed, Charset::Cp437), "Gr\x81\xe1" "e \xc9?");
    EXPECT_EQ(EncodeForAir(typed, Charset::Utf8), ToUtf8(typed));
    EXPECT_EQ(FromUtf8(ToUtf8(typed)), typed);
}

TEST(Charset, NamesAsTheSettingsWriteThem) {
    EXPECT_EQ(CharsetFromName("Latin-1"), Charset::Latin1);
    EXPECT_EQ(CharsetFromName("CP437"), Charset::Cp437);
    EXPECT_EQ(CharsetFromName("utf-8"), Charset::Utf8);
    EXPECT_FALSE(CharsetFromName("ebcdic").has_value());
}

}  // namespace
}  // namespace zterm
