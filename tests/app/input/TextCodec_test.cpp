/*
 * Checks how the bytes of a data file become UTF-8 text, how that text is cut into lines, written
 * back as code page 932 and counted in characters. Most cases are rows of a table, with
 * SCOPED_TRACE naming the row that fails. Expected text is mostly spelt as bytes; a literal is
 * split after an escape when the next letter is a hex digit, since "\xE9e" would be read as one
 * escape. The tests share two constants and no changing state, so their order does not matter.
 */
#include "input/TextCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using polychoric::DecodeDataBytes;
using polychoric::EncodeCp932;
using polychoric::SplitLines;

// "満足度" in code page 932 and in UTF-8 (Python: "満足度".encode("cp932")).
const std::string kNameCp932 = "\x96\x9e\x91\xab\x93\x78";
// Written as characters, so it equals the expected nine bytes only when the compiler reads and
// stores this source as UTF-8.
const std::string kNameUtf8 = "満足度";

// The carriage return and line feed come through unchanged: decoding does not touch line ends.
TEST(TextCodec, DecodesShiftJisByDefault) {
    EXPECT_EQ(DecodeDataBytes("a " + kNameCp932 + "\r\n"), "a " + kNameUtf8 + "\r\n");
    EXPECT_EQ(DecodeDataBytes("\x81\x40"), "\xE3\x80\x80");  // ideographic space
}

TEST(TextCodec, ByteOrderMarksSelectTheirEncoding) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    // Lengths are given because a string built from a plain literal stops at the first zero byte.
    // The UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark FF FE, so a decoder that tried
    // the shorter one first would misread that row.
    const std::vector<Row> rows = {
        {"UTF-8", std::string("\xEF\xBB\xBF") + "x\xE6\xBA\x80"},
        {"UTF-16LE", std::string("\xFF\xFE" "x\0\x80\x6E", 6)},
        {"UTF-16BE", std::string("\xFE\xFF\0x\x6E\x80", 6)},
        {"UTF-32LE", std::string("\xFF\xFE\0\0x\0\0\0\x80\x6E\0\0", 12)},
        {"UTF-32BE", std::string("\0\0\xFE\xFF\0\0\0x\0\0\x6E\x80", 12)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(DecodeDataBytes(r.bytes), "x\xE6\xBA\x80");  // "x満"
    }
}

// Without a mark or --encoding: what each kind of file is read as. The bytes
// are Python's "...".encode("cp1252" / "cp932" / "utf-16-le").
TEST(TextCodec, FindsWesternAndUtf16FilesAndKeepsShiftJis) {
    using polychoric::DecodeText;
    // assumed is expected to be true where the bytes alone decided the encoding, and false for
    // ASCII, which reads the same either way.
    struct Row {
        const char* what;
        std::string bytes, text, encoding;
        bool assumed;
    };
    const std::string western = "Windows-1252 (Latin-1)", sjis = "Shift-JIS (code page 932)";
    // The surroundings decide: E9 71 in "Fr\xE9quence" is also a valid Shift-JIS kanji, but alone
    // between letters it counts as Western, while 93 78 between letters stays a kanji because
    // Japanese text stands beside it.
    const std::vector<Row> rows = {
        {"Latin-1 whose Shift-JIS reading is a kanji between letters", "Fr\xE9quence,Ann\xE9" "e\n1,2\n",
         "Fr\xC3\xA9quence,Ann\xC3\xA9" "e\n1,2\n", western, true},
        {"a lone half-width katakana between letters (\xC3\x9F)", "Stra\xDF" "e\n", "Stra\xC3\x9F" "e\n", western, true},
        {"private-use characters (\xC3\xB6\xC3\x9F)", "Gr\xF6\xDF" "e\n", "Gr\xC3\xB6\xC3\x9F" "e\n", western, true},
        {"not Shift-JIS at all (\xC3\xBC before a space)", "M\xFC ller\n", "M\xC3\xBC ller\n", western, true},
        {"Windows-1252 quotes and the euro", "\x93" "a\x94 \x80\n", "\xE2\x80\x9C" "a\xE2\x80\x9D \xE2\x82\xAC\n", western, true},
        {"Japanese names", "Q1" + kNameCp932 + "\n", "Q1" + kNameUtf8 + "\n", sjis, true},
        {"half-width katakana words", "\xB1\xDD\xB9\xB0\xC4,x\n", "\xEF\xBD\xB1\xEF\xBE\x9D\xEF\xBD\xB9\xEF\xBD\xB0\xEF\xBE\x84,x\n",
         sjis, true},
        {"a kanji between letters beside Japanese text", "a\x93x," + kNameCp932 + "\n",
         "a\xE5\xBA\xA6," + kNameUtf8 + "\n", sjis, true},
        {"UTF-16LE without a mark", std::string("x\0,\0\xE9\0\n\0", 8), "x,\xC3\xA9\n", "UTF-16", true},
        {"UTF-16BE without a mark", std::string("\0x\0,\0\xE9\0\n", 8), "x,\xC3\xA9\n", "UTF-16", true},
        {"ASCII", "x,y\n", "x,y\n", sjis, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Run once with a string given away by std::move and once with a constant one; the result
        // must not depend on which. A fresh copy is moved, so the row stays whole for its
        // messages.
        for (bool handed : {false, true}) {
            std::string bytes = r.bytes;
            const polychoric::DecodedText d = handed ? DecodeText(std::move(bytes)) : DecodeText(r.bytes);
            EXPECT_EQ(d.text, r.text);
            EXPECT_EQ(d.encoding, r.encoding);
            EXPECT_EQ(d.assumed, r.assumed);
        }
    }
}

TEST(TextCodec, TheEncodingsAUserCanName) {
    using polychoric::TextEncoding;
    struct Row {
        std::string name, bytes, text;
        bool valid;
    };
    // Byte 80 tells the two Western encodings apart: U+0080 in latin1, the euro sign in cp1252.
    const std::vector<Row> rows = {
        {"latin1", "\xE9\x80", "\xC3\xA9\xC2\x80", true},         // every byte is a Latin-1 character
        {"ISO-8859-1", "\xFC", "\xC3\xBC", true},
        {"cp1252", "\xE9\x80", "\xC3\xA9\xE2\x82\xAC", true},
        {"Windows-1252", "\x81", "", false},                  // undefined in Windows-1252
        {"utf-16", std::string("x\0\x80\x6E", 4), "x\xE6\xBA\x80", true},
        {"UTF8", "\xE6\xBA\x80", "\xE6\xBA\x80", true},
        {"shift_jis", kNameCp932, kNameUtf8, true},
        {"cp932", "Fr\xE9quence", "Fr\xE9\xA7\xB2uence", true},  // said, so read so: "Fr駲uence"
        {"utf-8", "\xEF\xBB\xBFx", "x", true},              // a mark wins
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TextEncoding e = TextEncoding::Detect;
        // Fatal, because e would otherwise still be Detect and the row would try the wrong thing.
        ASSERT_TRUE(polychoric::EncodingByName(r.name, e));
        if (!r.valid) {
            EXPECT_THROW(polychoric::DecodeText(r.bytes, e), polychoric::DecodeError);
            continue;
        }
        const polychoric::DecodedText d = polychoric::DecodeText(r.bytes, e);
        EXPECT_EQ(d.text, r.text);
        // An encoding named by the user is no guess, so nothing is reported as assumed.
        EXPECT_FALSE(d.assumed);
    }
    TextEncoding e;
    EXPECT_FALSE(polychoric::EncodingByName("ebcdic", e));
    EXPECT_EQ(polychoric::EncodingNames(), "utf-8, cp932, latin1, cp1252 or utf-16");
    // Each name offered to the user must lead back to its own encoding.
    for (const polychoric::EncodingChoice& c : polychoric::EncodingChoices()) {
        ASSERT_TRUE(polychoric::EncodingByName(c.name, e));
        EXPECT_EQ(e, c.encoding);
    }
}

TEST(TextCodec, UndecodableBytesNameTheirLine) {
    try {
        DecodeDataBytes("/\r\n2\n\r\x81\xFF\r\n");  // 0x81 0xFF is not a CP932 character
        FAIL();
    } catch (const polychoric::DecodeError& e) {
        EXPECT_EQ(e.line(), 4u);
    }
    // Once a mark has said UTF-8, a cut-off character is an error and no other encoding is tried.
    EXPECT_THROW(DecodeDataBytes("\xEF\xBB\xBF" "ok\n\xC3"), polychoric::DecodeError);
}

// A line end closes a line and does not open another: "a\r\n" is one line, while the second CR in
// "b\r\r" closes an empty one.
TEST(TextCodec, ThreeLineEndsAndTheEndOfTheText) {
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\r\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(SplitLines("a\n\nb\r\r"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(SplitLines("\n\r\n"), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(SplitLines("").empty());
}

// One question mark stands for one character, not one byte: two bytes of é, four of the emoji and
// the cut-off pair E6 BA each give a single mark.
TEST(TextCodec, EncodesShiftJisWithQuestionMarksForTheRest) {
    EXPECT_EQ(EncodeCp932("x " + kNameUtf8), "x " + kNameCp932);
    EXPECT_EQ(EncodeCp932("caf\xC3\xA9/\xF0\x9F\x98\x80!"), "caf?/?!");  // é and an emoji
    EXPECT_EQ(EncodeCp932("a\xFF" "b\xE6\xBA"), "a?b?");                // stray and cut-off bytes
}

TEST(TextCodec, CountsCharactersNotBytes) {
    EXPECT_EQ(polychoric::CharCount(kNameUtf8), 3u);
    // A byte that is not valid UTF-8 counts as one character.
    EXPECT_EQ(polychoric::CharCount("ab\xFF"), 3u);
    EXPECT_EQ(polychoric::CharCount(""), 0u);
}

}  // namespace
