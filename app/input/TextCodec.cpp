#include "input/TextCodec.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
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

namespace {

const char* const kCp932 = "Shift-JIS (code page 932)";
const char* const kLatin1 = "Latin-1 (ISO-8859-1)";
const char* const kCp1252 = "Windows-1252";
const char* const kWestern = "Windows-1252 (Latin-1)";  // found, where the two agree on every byte in use

bool asciiOnly(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool latinLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// UTF-16 without a mark: in the first few kilobytes nearly every pair has a
// zero byte on one side and almost none on the other, as Latin text in
// UTF-16 has (a file in any other encoding holds no zero bytes). 0 when not;
// else 'L' or 'B'.
char utf16Order(const std::string& bytes) {
    const std::size_t pairs = std::min<std::size_t>(bytes.size(), 4096) / 2;
    if (pairs < 2) return 0;
    std::size_t even = 0, odd = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
        even += bytes[2 * k] == 0;
        odd += bytes[2 * k + 1] == 0;
    }
    if (odd * 4 >= pairs * 3 && even * 16 <= pairs) return 'L';
    if (even * 4 >= pairs * 3 && odd * 16 <= pairs) return 'B';
    return 0;
}

// Whether bytes that are not UTF-8 are a Western (Windows-1252, Latin-1)
// text rather than Shift-JIS: every run of non-ASCII bytes is an accented
// letter or two within a word (or a lone sign such as a degree or the euro), at
// least one is in a word, and read as
// Shift-JIS (when it is Shift-JIS at all) the text would hold what Japanese
// text does not: a lone half-width katakana or kanji against Latin letters
// ("Fr駲uence"), private-use characters, and nothing that Japanese text does
// (two Japanese characters together, kana, full-width signs).
bool westernRatherThanShiftJis(const std::string& bytes, bool shiftJis) {
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t i) { return i < n ? static_cast<unsigned char>(bytes[i]) : 0u; };
    std::size_t inWords = 0;
    for (std::size_t i = 0; i < n;) {
        if (at(i) < 0x80) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && at(end) >= 0x80) ++end;
        const bool touchesLetter = (i > 0 && latinLetter(at(i - 1))) || latinLetter(at(end));
        if (end - i > 3 || (!touchesLetter && (end - i > 1 || (at(i) < 0xA0 && at(i) != 0x80)))) return false;
        inWords += touchesLetter;
        i = end;
    }
    if (inWords == 0) return false;  // signs alone say nothing
    if (!shiftJis) return true;
    int unlikely = 0, likely = 0;
    // The characters as Shift-JIS: 'a' ASCII, 'k' half-width katakana, 'j' any other.
    char before = 'a';
    unsigned char lastAscii = 0;
    for (std::size_t i = 0; i < n;) {
        const unsigned b = at(i);
        if (b < 0x80) {
            before = 'a';
            lastAscii = static_cast<unsigned char>(b);
            ++i;
            continue;
        }
        const bool kana = b >= 0xA1 && b <= 0xDF;
        const std::size_t len = kana ? 1 : 2;
        const unsigned trail = at(i + 1);
        const bool nextAscii = at(i + len) < 0x80;
        const bool alone = before == 'a' && nextAscii;
        const bool afterLetter = before == 'a' && latinLetter(lastAscii);
        if (b >= 0xF0 && b <= 0xF9) {
            ++unlikely;  // the private-use area
        } else if (!alone) {
            ++likely;  // Japanese characters together
        } else if (kana) {
            if (afterLetter || latinLetter(at(i + 1))) ++unlikely;
        } else if (b >= 0x81 && b <= 0x84) {
            ++likely;  // kana and full-width signs
        } else if (afterLetter && latinLetter(static_cast<unsigned char>(trail))) {
            ++unlikely;
        }
        before = kana ? 'k' : 'j';
        i += len;
    }
    return unlikely > 0 && likely == 0;
}

}  // namespace

DecodedText DecodeText(const std::string& bytes, TextEncoding encoding) {
    auto starts = [&](const char* mark, std::size_t n) { return bytes.compare(0, n, mark, n) == 0; };
    // UTF-32LE before UTF-16LE: its mark begins with the UTF-16LE mark.
    if (starts("\xEF\xBB\xBF", 3)) return {convertStrict(bytes.substr(3), "UTF-8", "UTF-8"), "UTF-8", false};
    if (starts("\xFF\xFE\x00\x00", 4)) return {convertStrict(bytes.substr(4), "UTF-32LE", "UTF-32"), "UTF-32", false};
    if (starts("\x00\x00\xFE\xFF", 4)) return {convertStrict(bytes.substr(4), "UTF-32BE", "UTF-32"), "UTF-32", false};
    if (starts("\xFF\xFE", 2)) return {convertStrict(bytes.substr(2), "UTF-16LE", "UTF-16"), "UTF-16", false};
    if (starts("\xFE\xFF", 2)) return {convertStrict(bytes.substr(2), "UTF-16BE", "UTF-16"), "UTF-16", false};
    switch (encoding) {
        case TextEncoding::Utf8: return {convertStrict(bytes, "UTF-8", "UTF-8"), "UTF-8", false};
        case TextEncoding::Cp932: return {convertStrict(bytes, "CP932", kCp932), kCp932, false};
        case TextEncoding::Latin1: return {convertStrict(bytes, "ISO-8859-1", kLatin1), kLatin1, false};
        case TextEncoding::Cp1252: return {convertStrict(bytes, "CP1252", kCp1252), kCp1252, false};
        case TextEncoding::Utf16:
            return {convertStrict(bytes, utf16Order(bytes) == 'B' ? "UTF-16BE" : "UTF-16LE", "UTF-16"), "UTF-16", false};
        case TextEncoding::Detect: break;
    }
    if (const char order = utf16Order(bytes))
        return {convertStrict(bytes, order == 'B' ? "UTF-16BE" : "UTF-16LE", "UTF-16"), "UTF-16", true};
    const bool ascii = asciiOnly(bytes);
    if (!ascii && IsValidUtf8(bytes)) return {bytes, "UTF-8", true};
    std::string text;
    bool shiftJis = true;
    try {
        text = convertStrict(bytes, "CP932", kCp932);
    } catch (const DecodeError&) {
        shiftJis = false;
    }
    if (!ascii && westernRatherThanShiftJis(bytes, shiftJis)) {
        try {
            return {convertStrict(bytes, "CP1252", kWestern), kWestern, true};
        } catch (const DecodeError&) {
            // bytes that Windows-1252 leaves undefined: no Western text either
        }
    }
    if (!shiftJis) text = convertStrict(bytes, "CP932", kCp932);  // throws, naming the line
    return {std::move(text), kCp932, !ascii};
}

DecodedText DecodeText(std::string&& bytes, TextEncoding encoding) {
    // Without a byte-order mark, ASCII reads the same in every encoding but
    // UTF-16, and valid UTF-8 as itself: the bytes are the text, and no copy is made.
    const auto lead = static_cast<unsigned char>(bytes.empty() ? 0 : bytes[0]);
    const bool mark = lead == 0xEF || lead == 0xFF || lead == 0xFE || lead == 0x00;
    // (UTF-16 without a mark is told by zero bytes among the first few kilobytes.)
    const bool zeros = bytes.find('\0') < std::min<std::size_t>(bytes.size(), 4096);
    if (!mark && encoding != TextEncoding::Utf16 && !zeros) {
        if (asciiOnly(bytes)) {
            const char* label = encoding == TextEncoding::Utf8     ? "UTF-8"
                                : encoding == TextEncoding::Latin1 ? kLatin1
                                : encoding == TextEncoding::Cp1252 ? kCp1252
                                                                   : kCp932;
            return {std::move(bytes), label, false};
        }
        if (encoding == TextEncoding::Detect && IsValidUtf8(bytes)) return {std::move(bytes), "UTF-8", true};
    }
    return DecodeText(static_cast<const std::string&>(bytes), encoding);
}

const std::vector<EncodingChoice>& EncodingChoices() {
    static const std::vector<EncodingChoice> choices = {
        {TextEncoding::Detect, "auto", "As detected"},
        {TextEncoding::Utf8, "utf-8", "UTF-8"},
        {TextEncoding::Cp932, "cp932", "Shift-JIS (CP932)"},
        {TextEncoding::Latin1, "latin1", "Latin-1 (ISO-8859-1)"},
        {TextEncoding::Cp1252, "cp1252", "Windows-1252"},
        {TextEncoding::Utf16, "utf-16", "UTF-16"},
    };
    return choices;
}

bool EncodingByName(const std::string& name, TextEncoding& encoding) {
    std::string key;
    for (char c : name)
        if (c != '-' && c != '_' && c != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::vector<std::pair<const char*, TextEncoding>> names = {
        {"auto", TextEncoding::Detect},      {"utf8", TextEncoding::Utf8},        {"cp932", TextEncoding::Cp932},
        {"shiftjis", TextEncoding::Cp932},   {"sjis", TextEncoding::Cp932},       {"windows31j", TextEncoding::Cp932},
        {"latin1", TextEncoding::Latin1},    {"iso88591", TextEncoding::Latin1},  {"l1", TextEncoding::Latin1},
        {"cp1252", TextEncoding::Cp1252},    {"windows1252", TextEncoding::Cp1252}, {"utf16", TextEncoding::Utf16},
        {"utf16le", TextEncoding::Utf16},    {"utf16be", TextEncoding::Utf16},
    };
    for (const auto& [n, e] : names)
        if (key == n) {
            encoding = e;
            return true;
        }
    return false;
}

std::string EncodingNames() {
    const std::vector<EncodingChoice>& c = EncodingChoices();
    std::string out;
    for (std::size_t k = 1; k < c.size(); ++k) out += std::string(k == 1 ? "" : k + 1 == c.size() ? " or " : ", ") + c[k].name;
    return out;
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
