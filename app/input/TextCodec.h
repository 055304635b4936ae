#pragma once
// Conversion between the files' encodings and the program's internal UTF-8.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace polychoric {

// Raised when input bytes are not valid text in their encoding.
class DecodeError : public std::runtime_error {
public:
    DecodeError(std::string encoding, std::size_t line)
        : std::runtime_error("bytes that are not valid " + encoding + " text"),
          encoding_(std::move(encoding)), line_(line) {}
    const std::string& encoding() const { return encoding_; }
    std::size_t line() const { return line_; }  // 1-based line of the bad bytes

private:
    std::string encoding_;
    std::size_t line_;
};

// How a data file's bytes are to be read: as found (see DecodeText), or as
// the user said.
enum class TextEncoding { Detect, Utf8, Cp932, Latin1, Cp1252, Utf16 };

// The encodings a user can choose, for every front end's list: the name an
// option takes ("latin1"), what a menu shows ("Latin-1 (ISO-8859-1)").
struct EncodingChoice {
    TextEncoding encoding;
    const char* name;
    const char* label;
};
// Detect ("auto") first.
const std::vector<EncodingChoice>& EncodingChoices();
// The encoding of a name in any case, with the usual other spellings
// ("UTF8", "latin-1", "ISO-8859-1", "windows-1252", "shift_jis", "utf-16le");
// false for a name that is none of them.
bool EncodingByName(const std::string& name, TextEncoding& encoding);
// "utf-8, cp932, latin1, cp1252 or utf-16": the names to choose from.
std::string EncodingNames();

struct DecodedText {
    std::string text;      // UTF-8
    std::string encoding;  // "UTF-8", "Shift-JIS (CP932)", "UTF-16", ...
    bool assumed = false;  // neither a byte-order mark nor the user said so, and the bytes are not plain ASCII
};

// Decodes a data file to UTF-8. A UTF-8, UTF-16 or UTF-32 byte-order mark
// selects that encoding (the mark itself is dropped); otherwise the forced
// encoding (UTF-16 without a mark: little-endian unless the zero bytes say
// big); otherwise, found from the bytes: UTF-16 when every other byte is
// zero, UTF-8 when the bytes hold non-ASCII characters and are valid UTF-8
// throughout, Windows-1252 (Latin-1) when Shift-JIS would give unlikely text
// (a lone half-width katakana or kanji between Latin letters, private-use
// characters, or no Shift-JIS at all) and every non-ASCII byte sits in a
// word of Latin letters, and Shift-JIS (code page 932) else. A DecodeError
// then names every encoding tried.
DecodedText DecodeText(const std::string& bytes, TextEncoding encoding = TextEncoding::Detect);
// The same, taking the bytes over: no copy where they are the text already.
DecodedText DecodeText(std::string&& bytes, TextEncoding encoding = TextEncoding::Detect);
inline std::string DecodeDataBytes(const std::string& bytes) { return DecodeText(bytes).text; }

// Valid UTF-8 throughout (no overlong forms, surrogates or values beyond U+10FFFF).
bool IsValidUtf8(const std::string& bytes);

// Splits at CR LF, lone LF and lone CR. The end of the text ends the last line:
// a text ending in a line end has no empty line after it.
std::vector<std::string> SplitLines(const std::string& text);

// Encodes UTF-8 text as code page 932. A character that code page 932 cannot
// represent, and a byte that is not valid UTF-8, is written as "?".
std::string EncodeCp932(const std::string& utf8);

// Number of characters (code points) of UTF-8 text; an invalid byte counts as one.
std::size_t CharCount(const std::string& utf8);

}  // namespace polychoric
