/*
 * Turns file bytes of unknown encoding into UTF-8 text, and UTF-8 back into code page 932.
 * Decoding looks first for a byte-order mark, then at the caller's choice of encoding, and only
 * then guesses from the bytes. Conversion to UTF-8 is strict and stops at the first bad sequence
 * with its line number, while encoding is lenient and puts "?" for what the target lacks. Each
 * conversion opens its own iconv descriptor, so calls share no state.
 */
#include "input/TextCodec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace polychoric {

namespace {

// Owns one iconv descriptor. When opening fails the constructor throws, so the destructor never
// runs on the invalid value; copying is deleted because two copies would close the same
// descriptor.
struct IconvHandle {
    iconv_t cd;
    IconvHandle(const char* to, const char* from) : cd(iconv_open(to, from)) {
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("text conversion from ") + from + " to " + to +
                                     " is not available");
    }
    ~IconvHandle() { iconv_close(cd); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
};

// Line number (1-based) of the end of UTF-8 text decoded so far.
std::size_t lineAtEnd(const std::string& text) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // CR LF counts once, at its LF; a lone CR counts by itself, also as the last character.
        // "a\r\nb" gives 2.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    }
    return line;
}

// Length of the UTF-8 sequence that starts with byte b, or 0 when b cannot start one.
std::size_t utf8Length(unsigned char b) {
    if (b < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms of ASCII, and bytes
    // above F4 because they would pass U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// Bytes of the character at pos; a stray or truncated sequence counts as one byte.
std::size_t charLength(const std::string& s, std::size_t pos) {
    std::size_t n = utf8Length(static_cast<unsigned char>(s[pos]));
    if (n == 0) return 1;
    if (pos + n > s.size()) n = s.size() - pos;
    // A sequence cut short ends before the first byte that does not continue it: E3 81 41 gives 2,
    // so the "A" is kept as a character of its own. The result is at least 1, which keeps the
    // callers' loops moving; pos must lie inside s.
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[pos + k]) & 0xC0) != 0x80) return k;
    return n;
}

// Converting from UTF-8 to UTF-8 is not idle: it is how marked or declared UTF-8 gets checked.
std::string convertStrict(const std::string& in, const char* from, const std::string& label) {
    IconvHandle h("UTF-8", from);
    std::string out;
    char buf[4096];
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    while (left > 0) {
        char* dst = buf;
        std::size_t room = sizeof buf;
        const std::size_t rc = iconv(h.cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG)
            throw DecodeError(label, lineAtEnd(out));
    }
    return out;
}

}  // namespace

bool IsValidUtf8(const std::string& bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::size_t len = utf8Length(b);
        if (len == 0 || i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        // Lead and continuation bytes can look right and still encode a forbidden value, which the
        // second byte reveals: E0 9F BF would be U+07FF, which belongs in two bytes.
        if (len >= 3) {
            const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
            if (b == 0xE0 && b1 < 0xA0) return false;  // overlong
            if (b == 0xED && b1 >= 0xA0) return false;  // surrogates
            if (b == 0xF0 && b1 < 0x90) return false;  // overlong
            if (b == 0xF4 && b1 >= 0x90) return false;  // beyond U+10FFFF
        }
        i += len;
    }
    return true;
}

DecodedText DecodeText(const std::string& bytes, TextEncoding encoding) {
    // The length is passed because some marks contain zero bytes; input shorter than the mark
    // simply does not match.
    auto starts = [&](const char* mark, std::size_t n) { return bytes.compare(0, n, mark, n) == 0; };
    // UTF-32LE before UTF-16LE: its mark begins with the UTF-16LE mark.
    if (starts("\xEF\xBB\xBF", 3)) return {convertStrict(bytes.substr(3), "UTF-8", "UTF-8"), "UTF-8", false};
    // A mark outranks the encoding asked for. It is cut off before conversion, since a converter
    // named with its byte order would keep it as a character at the start of the text.
    if (starts("\xFF\xFE\x00\x00", 4)) return {convertStrict(bytes.substr(4), "UTF-32LE", "UTF-32"), "UTF-32", false};
    if (starts("\x00\x00\xFE\xFF", 4)) return {convertStrict(bytes.substr(4), "UTF-32BE", "UTF-32"), "UTF-32", false};
    if (starts("\xFF\xFE", 2)) return {convertStrict(bytes.substr(2), "UTF-16LE", "UTF-16"), "UTF-16", false};
    if (starts("\xFE\xFF", 2)) return {convertStrict(bytes.substr(2), "UTF-16BE", "UTF-16"), "UTF-16", false};
    const char* const kCp932 = "Shift-JIS (code page 932)";
    if (encoding == TextEncoding::Utf8) return {convertStrict(bytes, "UTF-8", "UTF-8"), "UTF-8", false};
    if (encoding == TextEncoding::Cp932) return {convertStrict(bytes, "CP932", kCp932), kCp932, false};
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // UTF-8 is tried first because its rules are strict enough that code page 932 text seldom
    // meets them: 82 A0 fails at once, as 82 cannot start a sequence. The last member is true only
    // where non-ASCII bytes had their encoding guessed.
    if (!ascii && IsValidUtf8(bytes)) return {bytes, "UTF-8", true};
    return {convertStrict(bytes, "CP932", kCp932), kCp932, !ascii};
}

DecodedText DecodeText(std::string&& bytes, TextEncoding encoding) {
    // Without a byte-order mark, ASCII reads the same in every encoding and
    // valid UTF-8 as itself: the bytes are the text, and no copy is made.
    const auto lead = static_cast<unsigned char>(bytes.empty() ? 0 : bytes[0]);
    // Only the first byte is tested, so this may suspect a mark where there is none; that costs a
    // copy, as the other overload compares the whole mark. Empty input goes that way too.
    const bool mark = lead == 0xEF || lead == 0xFF || lead == 0xFE || lead == 0x00;
    if (!mark) {
        const bool ascii =
            std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // The name and flag match what the copying overload gives for ASCII under the same
        // setting; change them together.
        if (ascii)
            return {std::move(bytes), encoding == TextEncoding::Utf8 ? "UTF-8" : "Shift-JIS (code page 932)", false};
        if (encoding == TextEncoding::Detect && IsValidUtf8(bytes)) return {std::move(bytes), "UTF-8", true};
    }
    return DecodeText(static_cast<const std::string&>(bytes), encoding);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    bool pending = false;  // characters or an unfinished line since the last line end
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            pending = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += c;
            pending = true;
        }
    }
    // A line end closes a line rather than opening another: "a\n" gives one line, "a\n\nb" gives
    // three with an empty one between, and empty text gives none.
    if (pending) lines.push_back(current);
    return lines;
}

std::string EncodeCp932(const std::string& utf8) {
    IconvHandle h("CP932", "UTF-8");
    std::string out;
    std::size_t pos = 0;
    char buf[4096];
    while (pos < utf8.size()) {
        char* src = const_cast<char*>(utf8.data() + pos);
        std::size_t left = utf8.size() - pos;
        char* dst = buf;
        std::size_t room = sizeof buf;
        const std::size_t rc = iconv(h.cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        // Whatever iconv consumed is done with, so pos now stands at the end, at the rest left by
        // a full buffer, or at the character that failed.
        pos = utf8.size() - left;
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // Not representable, or not UTF-8: one "?" for the character (or the stray byte).
        out += '?';
        pos += charLength(utf8, pos);
        // Returns the descriptor to its initial state after the error, before conversion resumes
        // behind the skipped character.
        iconv(h.cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Counts code points, not bytes or display columns: a three-byte kana is 1, and so is a stray
// byte.
std::size_t CharCount(const std::string& utf8) {
    std::size_t count = 0, i = 0;
    while (i < utf8.size()) {
        i += charLength(utf8, i);
        ++count;
    }
    return count;
}

}  // namespace polychoric
