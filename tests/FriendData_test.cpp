// SPDX-License-Identifier: GPL-3.0-or-later
// The friend data format: records, kinds, padding and list entries.
#include "friends/FriendData.h"

#include <gtest/gtest.h>

#include "support/FriendRecords.h"

namespace varnel {
namespace {

using test::friendData;
using test::friendRecord;
using test::groupRecord;

std::string blanks(std::size_t n) { return std::string(n, ' '); }

TEST(FriendData, PadTo12) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", blanks(12)},
        {"abc", "abc" + blanks(9)},
        {"abcdefghijk", "abcdefghijk "},
        {"abcdefghijkl", "abcdefghijkl"},
        {"abcdefghijklm", "abcdefghijklm"},
        {"\xd5\xc5\xc8\xfd", "\xd5\xc5\xc8\xfd" + blanks(8)},  // two GB2312 characters count 4 bytes
        {std::string("a\0b", 3), std::string("a\0b", 3) + blanks(9)},
    };
    for (const Case& c : cases) EXPECT_EQ(PadTo12(c.in), c.out) << c.in;
}

TEST(FriendData, FieldText) {
    const std::string data("ab\0cd", 5);
    EXPECT_EQ(fieldText(data, 0, 5), "ab");
    EXPECT_EQ(fieldText(data, 3, 5), "cd");  // the end of the data ends the text
    EXPECT_EQ(fieldText(data, 3, 1), "c");   // a field without NUL is taken whole
    EXPECT_EQ(fieldText(data, 5, 5), "");
    EXPECT_EQ(fieldText(data, 100, 5), "");
    EXPECT_EQ(byteAt(data, 4), 'd');
    EXPECT_EQ(byteAt(data, 5), 0);
}

struct ParseCase {
    const char* what;
    std::string data;
    int friendRecordLength;
    std::vector<std::string> entries;
    int friendCount;
};

std::vector<ParseCase> parseCases() {
    const std::string name54(54, 'N');
    const std::string gbName = "\xd5\xc5\xc8\xfd\xc0\xee\xcb\xc4\xcd\xf5\xce\xe5";  // 张三李四王五: 12 bytes
    const std::string bracket = "\xb1\xb8\xd7\xa2";                                 // 备注
    std::vector<ParseCase> cases = {
        {"empty data", "", 1500, {}, 0},
        {"one byte", "H", 1500, {}, 0},
        {"head only", friendData({}), 1500, {}, 0},
        {"face 0", friendData({friendRecord("abc", 0, "", 1500)}), 1500, {"1 abc" + blanks(9) + blanks(6) + "[]"}, 1},
        {"face 1", friendData({friendRecord("abc", 1, "", 1500)}), 1500, {"1 abc" + blanks(9) + blanks(6) + "[]"}, 1},
        {"face 2", friendData({friendRecord("abc", 2, "", 1500)}), 1500, {"1 abc" + blanks(9) + blanks(6) + "[]"}, 1},
        {"face 3", friendData({friendRecord("abc", 3, "", 1500)}), 1500, {"2 abc" + blanks(9) + blanks(6) + "[]"}, 1},
        {"face 9", friendData({friendRecord("abc", 9, "", 1500)}), 1500, {"4 abc" + blanks(9) + blanks(6) + "[]"}, 1},
        {"face 255",
         friendData({friendRecord("abc", 255, "x", 1500)}),
         1500,
         {"86 abc" + blanks(9) + blanks(6) + "[x]"},
         1},
        {"name of 11 bytes",
         friendData({friendRecord("abcdefghijk", 0, "", 1230)}),
         1230,
         {"1 abcdefghijk " + blanks(6) + "[]"},
         1},
        {"GB2312 name of 12 bytes and bracket text",
         friendData({friendRecord(gbName, 6, bracket, 1230)}),
         1230,
         {"3 " + gbName + blanks(6) + "[" + bracket + "]"},
         1},
        {"name of 13 bytes",
         friendData({friendRecord("abcdefghijklm", 0, "", 1230)}),
         1230,
         {"1 abcdefghijklm" + blanks(6) + "[]"},
         1},
        {"54-byte name without NUL",
         friendData({friendRecord(name54, 0, std::string(51, 'B'), 1500)}),
         1500,
         {"1 " + name54 + blanks(6) + "[" + std::string(51, 'B') + "]"},
         1},
        {"empty name and empty check name: a friend",
         friendData({friendRecord("", 0, "", 1500)}),
         1500,
         {"1 " + blanks(12) + blanks(6) + "[]"},
         1},
        {"two friend records of 1230 bytes",
         friendData({friendRecord("a", 0, "", 1230), friendRecord("b", 3, "", 1230)}),
         1230,
         {"1 a" + blanks(11) + blanks(6) + "[]", "2 b" + blanks(11) + blanks(6) + "[]"},
         2},
        // Read with the wrong length, the second record starts inside padding and makes no entry
        // of its own: the length decides where the next record starts.
        {"1230-byte records read as 1500",
         friendData({friendRecord("a", 0, "", 1230), friendRecord("b", 3, "", 1230)}),
         1500,
         {"1 a" + blanks(11) + blanks(6) + "[]", "1 " + blanks(12) + blanks(6) + "[]"},
         2},
        // The group's kind test reads 62 bytes from offset 106, which is offset 48 of the next
        // record: here the friend's name is short, so that window holds an empty text.
        {"group then friend",
         friendData({groupRecord("G1"), friendRecord("f", 0, "", 1500)}),
         1500,
         {"0 G1" + blanks(10), "1 f" + blanks(11) + blanks(6) + "[]"},
         1},
        // The friend's name reaches byte 48, so the window holds "xy": a group named "xy" passes
        // the test as a friend record of 1500 bytes, its bracket text read from the next record,
        // and the friend record's zero tail is read as one more (empty) friend.
        {"group whose name equals the window into the next record",
         friendData({groupRecord("xy"), friendRecord(std::string(48, 'a') + "xy", 0, "", 1500)}),
         1500,
         {"1 xy" + blanks(10) + blanks(6) + "[" + std::string(44, 'a') + "xy]", "1 " + blanks(18) + "[]"},
         2},
        {"group whose name differs from the window into the next record",
         friendData({groupRecord("xz"), friendRecord(std::string(48, 'a') + "xy", 0, "", 1500)}),
         1500,
         {"0 xz" + blanks(10), "1 " + std::string(48, 'a') + "xy" + blanks(6) + "[]"},
         1},
        // Two empty texts are equal: the group becomes a friend record and the real friend's tail
        // one more.
        {"empty group name before a short-named friend reads as a friend",
         friendData({groupRecord(""), friendRecord("f", 0, "", 1500)}),
         1500,
         {"1 " + blanks(18) + "[]", "1 " + blanks(18) + "[]"},
         2},
        {"two groups at the end",
         friendData({groupRecord("G1"), groupRecord("G2")}),
         1500,
         {"0 G1" + blanks(10), "0 G2" + blanks(10)},
         0},
        // Cut records: bytes beyond the end read as 0. A record taken as a group advances only 58
        // bytes, so what is left of it is read as a further record.
        {"one byte of a record", friendData({}) + "Q", 1500, {"0 Q" + blanks(11)}, 0},
        {"record cut inside Name", friendData({}) + "Qrs", 1500, {"0 Qrs" + blanks(9)}, 0},
        {"friend record cut before its check name",
         friendData({friendRecord("abc", 9, "", 1500).substr(0, 100)}),
         1500,
         {"0 abc" + blanks(9), "1 " + blanks(18) + "[]"},
         1},
        {"friend record cut inside its check name",
         friendData({friendRecord("abcdef", 9, "", 1500).substr(0, 109)}),
         1500,
         {"0 abcdef" + blanks(6), "1 " + blanks(18) + "[]"},
         1},
        {"friend record cut after its check name",
         friendData({friendRecord("abc", 9, "", 1500).substr(0, 110)}),
         1500,
         {"4 abc" + blanks(9) + blanks(6) + "[]"},
         1},
        {"friend record cut inside its bracket text",
         friendData({friendRecord("abc", 9, "remark", 1500).substr(0, 171)}),
         1500,
         {"4 abc" + blanks(9) + blanks(6) + "[rem]"},
         1},
        {"friend record cut at its face: face 0",
         friendData({friendRecord("", 200, "", 1500).substr(0, 54)}),
         1500,
         {"1 " + blanks(12) + blanks(6) + "[]"},
         1},
        {"whole friend then a cut friend",
         friendData({friendRecord("a", 3, "", 1500), friendRecord("b", 6, "", 1500).substr(0, 300)}),
         1500,
         {"2 a" + blanks(11) + blanks(6) + "[]", "3 b" + blanks(11) + blanks(6) + "[]"},
         2},
    };
    return cases;
}

TEST(FriendData, GroupOrFriendEntry) {
    struct Case {
        std::string entry;
        bool group;
    };
    const Case cases[] = {
        {groupEntry("G"), true},
        {groupEntry(""), true},
        {"0 ", true},
        {friendEntry(0, "a", "b"), false},
        {"0", false},
        {"00 x", false},
        {"10 x", false},
        {"", false},
        {" 0 x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isGroupEntry(c.entry), c.group) << c.entry;
}

TEST(FriendData, Parse) {
    for (const ParseCase& c : parseCases()) {
        ParsedFriendData parsed = parseFriendData(c.data, c.friendRecordLength);
        EXPECT_EQ(parsed.entries, c.entries) << c.what;
        EXPECT_EQ(parsed.friendCount, c.friendCount) << c.what;
    }
}

TEST(FriendData, ShortDataGivesNothing) {
    for (std::size_t n = 0; n <= 8; ++n) {
        const std::string data(n, 'x');
        EXPECT_TRUE(parseFriendData(data, 1500).entries.empty()) << n;
        EXPECT_TRUE(parseFriendData(data, 1230).entries.empty()) << n;
    }
}

TEST(FriendData, ReadsNothingBeyondTheData) {
    // The data sits at the end of a larger buffer whose next bytes would make the record a
    // friend if they were read.
    std::string record = friendRecord("abc", 9, "remark", 1500);
    std::string buffer = friendData({}) + record;
    const std::size_t cut = 8 + 108;  // two bytes of CheckName
    std::string_view data(buffer.data(), cut);
    ParsedFriendData parsed = parseFriendData(data, 1500);
    const std::vector<std::string> expected{"0 abc" + blanks(9), "1 " + blanks(12) + blanks(6) + "[]"};
    EXPECT_EQ(parsed.entries, expected);
}

}  // namespace
}  // namespace varnel
