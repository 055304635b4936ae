/*
 * Compares the codec's functions with literal bytes: input bytes become UTF-8, text is split into
 * lines, and UTF-8 goes back to code page 932. The tests call free functions and share only two
 * constants. Undecodable input throws on decoding, whereas encoding puts a question mark and goes
 * on.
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
const std::string kNameUtf8 = "満足度";

TEST(TextCodec, DecodesShiftJisByDefault) {
    EXPECT_EQ(DecodeDataBytes("a " + kNameCp932 + "\r\n"), "a " + kNameUtf8 + "\r\n");
    EXPECT_EQ(DecodeDataBytes("\x81\x40"), "\xE3\x80\x80");  // ideographic space
}

TEST(TextCodec, ByteOrderMarksSelectTheirEncoding) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    // Lengths are passed because a string built from a bare literal ends at its first zero byte.
    // The UTF-32LE mark begins with the UTF-16LE one, so the longer mark has to win.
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

TEST(TextCodec, UndecodableBytesNameTheirLine) {
    try {
        DecodeDataBytes("/\r\n2\n\r\x81\xFF\r\n");  // 0x81 0xFF is not a CP932 character
        FAIL();
    } catch (const polychoric::DecodeError& e) {
        EXPECT_EQ(e.line(), 4u);
    }
    EXPECT_THROW(DecodeDataBytes("\xEF\xBB\xBF" "ok\n\xC3"), polychoric::DecodeError);
}

TEST(TextCodec, ThreeLineEndsAndTheEndOfTheText) {
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\r\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(SplitLines("a\n\nb\r\r"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(SplitLines("\n\r\n"), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(SplitLines("").empty());
}

TEST(TextCodec, EncodesShiftJisWithQuestionMarksForTheRest) {
    EXPECT_EQ(EncodeCp932("x " + kNameUtf8), "x " + kNameCp932);
    EXPECT_EQ(EncodeCp932("caf\xC3\xA9/\xF0\x9F\x98\x80!"), "caf?/?!");  // é and an emoji
    // The literal is split because b is a hex digit and would extend the escape. E6 BA lacks its
    // third byte and gives one mark, not two.
    EXPECT_EQ(EncodeCp932("a\xFF" "b\xE6\xBA"), "a?b?");                // stray and cut-off bytes
}

TEST(TextCodec, CountsCharactersNotBytes) {
    EXPECT_EQ(polychoric::CharCount(kNameUtf8), 3u);
    EXPECT_EQ(polychoric::CharCount("ab\xFF"), 3u);
    EXPECT_EQ(polychoric::CharCount(""), 0u);
}

}  // namespace
