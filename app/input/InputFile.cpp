/*
 * Loads a data file within bounds on its size and line length, settles which format to read it in,
 * and turns its bytes into decoded text. ReadFileBytes works on raw bytes, so its line check runs
 * before any encoding is known; DecodeDataFile takes such bytes over and gives a decoding failure
 * the file's name and line. The remaining functions are small parsers and tests, for tokens,
 * integers, missing marks and quoted fields, which keep no record of earlier calls.
 */
#include "input/InputFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>

namespace polychoric {

std::string QuotedField(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // Compared as unsigned: where char is signed, the bytes of a UTF-8 character are negative
        // and would all pass for control characters. From 0x80 up they are copied unchanged.
        if (b < 0x20 || b == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The match is exact, in case and white space, so a caller trims the field first: " NA" and "na"
// are not marks.
bool IsMissingMark(const std::string& field) { return field == "NA" || field == "."; }

bool InputOptions::IsMissingCode(std::int32_t v) const {
    return std::find(missingCodes.begin(), missingCodes.end(), v) != missingCodes.end();
}

void ReleaseConsumed(std::string& text, std::size_t upTo, std::size_t& released) {
    // Only in steps of a few megabytes: each is one system call.
    constexpr std::size_t kStep = std::size_t{4} << 20;
    if (upTo < released + kStep) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(text.data());
    // The start is rounded up and the end down, so only pages wholly inside the consumed range go.
    // The page that holds upTo still has unread text, and the first may hold other heap data. With
    // 4096-byte pages, text starting 16 bytes into a page, released 0 and upTo 4 MiB, this drops
    // 1023 pages.
    const std::uintptr_t from = (base + released + page - 1) / page * page, to = (base + upTo) / page * page;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    released = upTo;
}

DecodedText DecodeDataFile(const std::string& name, std::string bytes, TextEncoding encoding) {
    try {
        return DecodeText(std::move(bytes), encoding);
    } catch (const DecodeError& e) {
        std::string also;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        if (encoding == TextEncoding::Detect && e.encoding().rfind("Shift-JIS", 0) == 0) {
            // Shift-JIS is the fallback: say where UTF-8, tried first, failed too
            // (a decoding that fails leaves the bytes as they were).
            const std::vector<std::string> lines = SplitLines(bytes);
            std::size_t bad = 0;
            while (bad < lines.size() && IsValidUtf8(lines[bad])) ++bad;
            also = "; nor is the file UTF-8, which was tried first (line " + std::to_string(bad + 1) +
                   "), nor clearly Windows-1252 (Latin-1); --encoding " + EncodingNames() + " says which it is";
        }
        throw DataFileError(name + ": line " + std::to_string(e.line()) + ": " + e.what() + also);
    }
}

std::string LowerExtension(const std::string& path) {
    // Only the last dot counts, and a name that is nothing but ".csv" has no extension, so
    // FormatOf gives it the marker format.
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

InputOptions::Format FormatOf(const std::string& path, const InputOptions& input) {
    using Format = InputOptions::Format;
    // A format the user named wins over the extension, whatever the file is called.
    if (input.format != Format::Auto) return input.format;
    const std::string ext = LowerExtension(path);
    if (ext == ".csv") return Format::Csv;
    if (ext == ".tsv") return Format::Tsv;
    if (ext == ".sav" || ext == ".zsav") return Format::Sav;
    if (ext == ".dta") return Format::Dta;
    if (ext == ".sas7bdat") return Format::Sas7bdat;
    if (ext == ".xpt" || ext == ".xport") return Format::Xpt;
    if (ext == ".por") return Format::Por;
    if (ext == ".xlsx" || ext == ".xlsm") return Format::Xlsx;
    if (ext == ".ods") return Format::Ods;
    return Format::Marker;
}

std::uint64_t DataFileLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for what it cannot tell; the quarter is then 0 and the clamp lifts it to
    // 256 MiB. A machine with 4 GiB gets a limit of 1 GiB, one with 16 GiB the ceiling of 2 GiB.
    const std::uint64_t quarter = pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) / 4 : 0;
    return std::clamp<std::uint64_t>(quarter, std::uint64_t{256} << 20, std::uint64_t{2} << 30);
}

std::string ReadFileBytes(const std::string& path, const std::string& display, FileIdentity* identity) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw DataFileError(display + ": cannot open the data file: " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw DataFileError(display + ": cannot read the data file: it is a directory");
    }
    // Taken from the open descriptor, not from the path, so it describes the very file whose bytes
    // are read below.
    if (identity) *identity = {st.st_dev, st.st_ino, ""};
    const std::uint64_t limit = DataFileLimit();
    // Closes the descriptor and hands back the exception for the caller to throw, so it may be
    // called only while fd is open.
    auto tooLarge = [&] {
        ::close(fd);
        return DataFileError(display + ": the data file is larger than " + std::to_string(limit >> 20) +
                             " MiB; is it the right file?");
    };
    std::string bytes;
    // A file's size is known before a byte is read: one too large (even a
    // sparse one, which would read as zeros) is refused at once, and the rest
    // are read into room for exactly their size.
    if (S_ISREG(st.st_mode)) {
        if (static_cast<std::uint64_t>(st.st_size) > limit) throw tooLarge();
        try {
            bytes.reserve(static_cast<std::size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            ::close(fd);
            throw DataFileError(display + ": the data file (" + std::to_string(st.st_size >> 20) +
                                " MiB) does not fit in the memory this process may use");
        }
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal arrived before any byte was read; nothing is lost and the read is repeated.
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            throw DataFileError(display + ": cannot read the data file: " + std::strerror(err));
        }
        if (n == 0) break;
        // Needed besides the check on st_size: a pipe has no size to check, and a regular file may
        // have grown since fstat.
        if (bytes.size() + static_cast<std::size_t>(n) > limit) throw tooLarge();
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A line beyond the bound is no questionnaire either.
    std::size_t line = 1, start = 0;
    // Runs one step past the last byte, so that a last line without a line end is measured too.
    for (std::size_t i = 0; i <= bytes.size(); ++i)
        if (i == bytes.size() || bytes[i] == '\n' || bytes[i] == '\r') {
            if (i - start > kLineLimit)
                throw DataFileError(display + ": line " + std::to_string(line) + " is longer than " +
                                    std::to_string(kLineLimit >> 20) + " MiB; is it the right file?");
            if (i < bytes.size() && bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            ++line;
            start = i + 1;
        }
    return bytes;
}

std::vector<std::string_view> Tokens(const std::string& str) {
    static const std::string kIdeographicSpace = "\xE3\x80\x80";  // U+3000 in UTF-8
    // The views point into str, which must outlive them unchanged; a temporary must not be passed.
    std::vector<std::string_view> out;
    // The length in bytes of the separator at a position, 0 for none. Runs of separators are
    // skipped whole, so "1,,2" gives two tokens and no empty one.
    auto separatorAt = [&](std::size_t at) -> std::size_t {
        const char c = str[at];
        if (c == ' ' || c == '\t' || c == ',' || c == '/') return 1;
        if (str.compare(at, 3, kIdeographicSpace) == 0) return 3;
        return 0;
    };
    std::size_t i = 0;
    while (i < str.size()) {
        if (std::size_t n = separatorAt(i)) {
            i += n;
            continue;
        }
        std::size_t end = i;
        while (end < str.size() && separatorAt(end) == 0) ++end;
        out.emplace_back(str.data() + i, end - i);
        i = end;
    }
    return out;
}

bool ParseInt32(const std::string& text, std::int32_t& value) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t i = 0, end = text.size();
    while (i < end && space(text[i])) ++i;
    while (end > i && space(text[end - 1])) --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Refuses blank text and a sign on its own. On every refusal value is left untouched.
    if (i == end) return false;
    std::int64_t v = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Lets 2147483648 through, one above the largest value, because "-2147483648" reaches it
        // before the sign is applied; without a minus the range check below refuses it. Stopping
        // here also keeps v far from overflowing on long digit strings.
        if (v > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return false;
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace polychoric
