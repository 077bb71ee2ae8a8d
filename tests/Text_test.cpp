// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the text conversions: GB18030 for display, UTF-16 element names to UTF-8 and back.
#include "common/Text.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

// Each invalid byte or cut sequence in the cases below turns into exactly one copy of this, so the
// expected strings count the damaged spots: "decoding goes on after damage" has two stray 0xFF
// bytes and so two copies.
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

TEST(Text, GbToUtf8DecodesAndReplacesInvalidBytes) {
    struct Case {
        const char* name;
        std::string gb;
        std::string utf8;
    };
    // A lead byte whose next byte cannot trail it is replaced alone, and that next byte is decoded
    // afresh: in "\xBA\x20ok" the space survives.
    const Case cases[] = {
        {"empty", "", ""},
        {"ascii", "friends.v2k", "friends.v2k"},
        {"two characters", "\xBA\xC3\xD3\xD1", "好友"},
        {"NUL bytes kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"four-byte GB18030", "\x81\x30\x81\x30", "\xC2\x80"},
        {"0x80 alone", "a\x80z", "a" + kReplacement + "z"},
        {"0xFF alone", "\xFF", kReplacement},
        {"lead byte at the end", "\xBA\xC3\xBA", "好" + kReplacement},
        {"lead byte before an invalid trail", "\xBA\x20ok", kReplacement + " ok"},
        {"decoding goes on after damage", "\xFF\xBA\xC3\xFF\xD3\xD1", kReplacement + "好" + kReplacement + "友"},
    };
    // The loop has no SCOPED_TRACE, so the case name streamed here is what tells which case
    // failed.
    for (const Case& c : cases) EXPECT_EQ(gbToUtf8(c.gb), c.utf8) << c.name;
}

TEST(Text, GbToUtf8KeepsLongTextWhole) {
    // Longer than the converter's internal buffer, so the output is collected in several rounds.
    std::string gb, utf8;
    // 2000 rounds give 6000 GB bytes in and 8000 UTF-8 bytes out (three for the character plus
    // "x"). A character split across two rounds of output would show up as a replacement and break
    // the equality.
    for (int i = 0; i < 2000; ++i) {
        gb += "\xBA\xC3x";
        utf8 += "好x";
    }
    EXPECT_EQ(gbToUtf8(gb), utf8);
}

TEST(Text, Utf8ToGbEncodesAndMarksInvalidInput) {
    EXPECT_EQ(utf8ToGb("好友 ok"), "\xBA\xC3\xD3\xD1 ok");
    EXPECT_EQ(utf8ToGb(""), "");
    // An invalid UTF-8 byte becomes '?' in the GB output, not U+FFFD.
    EXPECT_EQ(utf8ToGb("a\xFFz"), "a?z");
    // Encoding then decoding three characters must give them back unchanged.
    EXPECT_EQ(gbToUtf8(utf8ToGb("好友组")), "好友组");
}

// Lone or misordered surrogates come out as three-byte forms, and utf8ToUtf16 must accept exactly
// those forms back, so every unit survives the round trip.
TEST(Text, Utf16RoundTripLosesNoCodeUnit) {
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"ascii", u"Root Entry", "Root Entry"},
        {"control character", u"\x05SummaryInformation", "\x05SummaryInformation"},
        {"NUL inside", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"two-byte form", u"\u00E4", "\xC3\xA4"},
        {"Chinese", u"好友", "好友"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},
        {"lone low surrogate", std::u16string(1, char16_t(0xDFFF)), "\xED\xBF\xBF"},
        {"high surrogate at the end", u"a" + std::u16string(1, char16_t(0xDBFF)), "a\xED\xAF\xBF"},
        {"pair in the wrong order", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80"},
        {"high surrogate before a letter", std::u16string{char16_t(0xD83D), u'x'}, "\xED\xA0\xBDx"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.name;
        std::u16string back;
        // ASSERT ends the test at the first rejection, because comparing `back` after a refusal
        // would say nothing.
        ASSERT_TRUE(utf8ToUtf16(c.utf8, &back)) << c.name;
        EXPECT_EQ(back, c.utf16) << c.name;
    }
}

TEST(Text, Utf8ToUtf16RejectsWhatIsNotUtf8) {
    const std::string cases[] = {
        "\x80",              // a continuation byte alone
        "\xC0\x80",          // overlong NUL
        "\xE0\x80\x80",      // overlong three-byte form
        "\xE4\xBD",          // cut off
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "ok\xFF",
    };
    for (const std::string& c : cases) {
        // The output is filled beforehand so the check below proves that a rejected input leaves
        // it untouched rather than partly written.
        std::u16string out = u"unchanged";
        EXPECT_FALSE(utf8ToUtf16(c, &out)) << testing::PrintToString(c);
        EXPECT_EQ(out, u"unchanged");
    }
}

// Control bytes, DEL, both path separators, C1 controls and three-byte surrogate forms become
// lowercase \xNN escapes. Other UTF-8, including Latin-1 letters and NBSP, passes through as it
// is.
TEST(Text, EscapeElementNameDisarmsTerminalControls) {
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"plain ASCII", "friends.v2k", "friends.v2k"},
        {"Chinese stays readable", "好友", "好友"},
        {"clear screen", "\x1b[2J", "\\x1b[2J"},
        {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"DEL, tab and newline", std::string("a\x7f\tb\n"), "a\\x7f\\x09b\\x0a"},
        {"separators", "a/b\\c", "a\\x2fb\\x5cc"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"C1 CSI",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},
        {"Latin-1 letters stay", "\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
        {"NBSP (U+00A0) is not a control",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"a lone 0xC2 at the end", "a\xc2", "a\xc2"},
        // Units that are not valid UTF-16 (kept as WTF-8 by utf16ToUtf8) come out as valid UTF-8.
        {"lone high surrogate", "a\xed\xa0\x80", "a\\xed\\xa0\\x80"},
        {"lone low surrogate", "\xed\xbf\xbfz", "\\xed\\xbf\\xbfz"},
        {"pair in the wrong order", "\xed\xb0\x80\xed\xa0\x80", "\\xed\\xb0\\x80\\xed\\xa0\\x80"},
        {"valid pair stays", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"Hangul beside a surrogate's lead byte stays", "\xed\x9f\xbb", "\xed\x9f\xbb"},
    };
    // As above, the streamed `what` names the failing case.
    for (const Case& c : cases) EXPECT_EQ(escapeElementName(c.name), c.shown) << c.what;
}

TEST(Text, WithoutLoneSurrogatesReplacesEachUnit) {
    EXPECT_EQ(withoutLoneSurrogates("a\xed\xa0\x80"
                                    "b"),
              "a\xef\xbf\xbd"
              "b");
    // A pair in the wrong order is two lone units, so it becomes two replacements.
    EXPECT_EQ(withoutLoneSurrogates("\xed\xb0\x80\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd");
    // A valid four-byte pair stays, and so does ED 9F BB, whose second byte is below the surrogate
    // range.
    EXPECT_EQ(withoutLoneSurrogates("\xf0\x9f\x98\x80\xed\x9f\xbb"), "\xf0\x9f\x98\x80\xed\x9f\xbb");
}

}  // namespace
}  // namespace varnel
