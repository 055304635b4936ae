// DataFileReader's choice among the formats: a marker file, a table (with
// its delimiter found), a statistics package's file or a workbook; and the
// files that are no tables, told by their first bytes. It sits above the
// formats so that none of them includes another.
#include <optional>
#include <utility>

#include "input/DataFile.h"
#include "input/Delimiter.h"
#include "input/StatFile.h"
#include "input/TableFile.h"
#include "input/Workbook.h"

namespace polychoric {

namespace {

// Any line beginning with "/" makes a .txt or .dat file a marker file.
bool hasMarkerLine(const std::string& text) {
    // The loop below only looks behind line ends, so a marker on the very first line needs this
    // check of its own.
    if (!text.empty() && text[0] == '/') return true;
    // Stops at every CR and LF alike, so all three line-end styles work: in "a\r\n/b" the CR is
    // followed by LF and does not match, then the LF is followed by "/" and does. A "/" further
    // into a line does not count.
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string::npos; at = text.find_first_of("\r\n", at + 1))
        if (at + 1 < text.size() && text[at + 1] == '/') return true;
    return false;
}

// The codes the user calls missing (--missing), beside those the file declares.
void markMissingCodes(RawTable& raw, const InputOptions& input) {
    // Expects raw.missing to have an entry for each variable in raw.values; an entry may itself be
    // empty or shorter than its column, which means that the remaining cases are not missing.
    if (input.missingCodes.empty()) return;
    for (std::size_t j = 0; j < raw.values.size(); ++j) {
        const std::vector<std::int32_t>& values = raw.values[j];
        std::vector<bool>& missing = raw.missing[j];
        for (std::size_t k = 0; k < values.size(); ++k) {
            // The size test comes first because the flags may be shorter than the values; a case
            // already flagged stays as it is.
            if ((k < missing.size() && missing[k]) || !input.IsMissingCode(values[k])) continue;
            // Grown only on the first match, so a variable without such codes keeps its flags as
            // they came. Later calls for the same variable change nothing.
            missing.resize(values.size(), false);
            missing[k] = true;
        }
    }
}

// The length is passed explicitly because some signatures contain NUL bytes, at which a plain C
// string would end. Input shorter than n compares unequal, so short and empty files need no
// separate check.
bool startsWith(const std::string& bytes, const char* magic, std::size_t n) { return bytes.compare(0, n, magic, n) == 0; }

// Files that are no text tables, by their first bytes: throws a message
// saying what the file is and what to do. ZIP archives are the workbooks'
// to tell apart.
void refuseNonTable(const std::string& name, const std::string& bytes) {
    const std::string ext = LowerExtension(name);
    const bool rName = ext == ".rds" || ext == ".rdata" || ext == ".rda";
    const char* const kRAdvice = "save it as CSV with write.csv, or read it in R and call polychoric()";
    // The xz literal is split after \xFD because the 7 would otherwise be taken as another hex
    // digit of the escape. "BZh" alone could begin an ordinary header, so it counts only when a
    // digit from 1 to 9 follows.
    const char* compression = startsWith(bytes, "\x1F\x8B", 2)                 ? "gzip"
                              : startsWith(bytes, "\xFD" "7zXZ\0", 6)           ? "xz"
                              : startsWith(bytes, "BZh", 3) && bytes.size() > 3 && bytes[3] >= '1' && bytes[3] <= '9' ? "bzip2"
                                                                               : nullptr;
    // The "X\n" signature is accepted only together with one of R's file extensions; the longer
    // ones are enough by themselves.
    const bool rData = startsWith(bytes, "RDX2\n", 5) || startsWith(bytes, "RDX3\n", 5) || startsWith(bytes, "RDA2\n", 5) ||
                       startsWith(bytes, "RDA3\n", 5) || (rName && startsWith(bytes, "X\n\0\0\0", 5));
    std::string what, todo;
    // Compression alone does not show what is inside, so the extension decides: gzip bytes named
    // x.rds are reported as R's data, the same bytes named x.csv as a compressed file.
    if (rData || (compression && rName)) {
        what = "R's own data file (as saveRDS or save write it)";
        todo = kRAdvice;
    } else if (compression) {
        what = std::string("a compressed file (") + compression + ")";
        todo = std::string("unpack it first; if it is R's data (saveRDS, save), ") + kRAdvice;
    } else if (startsWith(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
        what = "an Excel 97-2003 workbook (.xls) or another older Office file";
        todo = "save the sheet as .xlsx or CSV (File > Save As)";
    } else if (startsWith(bytes, "%PDF-", 5)) {
        what = "a PDF document";
        todo = "export the data as CSV from the program that made it";
    } else if (startsWith(bytes, "$FL2", 4) || startsWith(bytes, "$FL3", 4)) {
        what = "an SPSS data file";
        todo = "name it .sav, or say --format sav";
    } else if (startsWith(bytes, "HEADER RECORD*******LIB", 23)) {
        what = "a SAS transport file";
        todo = "name it .xpt, or say --format xpt";
    } else if (bytes.size() >= 32 && bytes.compare(12, 8, "\xC2\xEA\x81\x60\xB3\x14\x11\xCF", 8) == 0 &&
               bytes.find_first_not_of('\0') == 12) {
        what = "a SAS data file";
        todo = "name it .sas7bdat, or say --format sas7bdat";
    } else if (startsWith(bytes, "<stata_dta>", 11)) {
        what = "a Stata data file";
        // This text is looked for anywhere in the first 512 bytes, since it does not stand at the
        // very start of the file.
        todo = "name it .dta, or say --format dta";
    } else if (bytes.substr(0, 512).find("SPSS PORT FILE") != std::string::npos) {
        what = "an SPSS portable file";
        todo = "name it .por, or say --format por";
    } else {
        // Nothing recognised: the caller goes on to treat the bytes as text.
        return;
    }
    throw DataFileError(name + ": this is " + what + ", not a table this program reads as text: " + todo);
}

// A reader's line in a message or note ("f.xlsx: line 3: ") as the sheet's row.
std::string sheetRows(const std::string& text, const std::string& name, const Sheet& sheet,
                      const std::vector<std::size_t>& rowOfLine) {
    const std::string lead = name + ": line ";
    if (text.compare(0, lead.size(), lead) != 0) return text;
    std::size_t at = lead.size(), line = 0;
    // Stops once the number exceeds the lines known, so a long run of digits cannot overflow; the
    // check after the loop then returns the text as it was.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && line < rowOfLine.size() + 1)
        line = line * 10 + static_cast<std::size_t>(text[at++] - '0');
    if (line == 0 || line > rowOfLine.size() || text.compare(at, 2, ": ") != 0) return text;
    return name + ": sheet " + QuotedField(sheet.name) + ", row " + std::to_string(rowOfLine[line - 1]) + text.substr(at);
}

// nullopt stands for every format that is not a statistics package's: text, workbooks and Auto.
std::optional<StatFormat> statFormat(InputOptions::Format format) {
    using Format = InputOptions::Format;
    switch (format) {
        case Format::Sav: return StatFormat::Sav;
        case Format::Dta: return StatFormat::Dta;
        case Format::Sas7bdat: return StatFormat::Sas7bdat;
        case Format::Xpt: return StatFormat::Xpt;
        case Format::Por: return StatFormat::Por;
        default: return std::nullopt;
    }
}

}  // namespace

Delimiter TextTableDelimiter(const std::string& name, const std::string& text, const InputOptions& input) {
    const std::string ext = LowerExtension(name);
    // The marker search comes last, so the text is scanned only for .txt and .dat files whose
    // format was left open.
    if (input.format != InputOptions::Format::Auto || (ext != ".txt" && ext != ".dat") || hasMarkerLine(text)) return {};
    // A delimiter given by the user is returned without looking for decimal commas; scanDecoded
    // settles that for the semicolon.
    return input.delimiter ? Delimiter{input.delimiter, false} : SniffDelimiter(text);
}

void DataFileReader::noteEncoding(const std::string& name, const std::string& encoding, bool assumed) {
    if (assumed)
        notes.push_back(name + ": read as " + encoding + " (no byte-order mark; --encoding " + EncodingNames() + " says which)");
}

void DataFileReader::ScanFile(const std::string& path) {
    std::string bytes = ReadFileBytes(path, path);
    // Goes first, on the raw bytes, because these formats are binary and must not be decoded as
    // text. It only reads the bytes, so they can still be moved into the decoder when it returns
    // false.
    if (scanStatFile(path, bytes)) return;
    scanDecoded(path, DecodeDataFile(path, std::move(bytes), input.encoding), false);
}

void DataFileReader::ScanBytes(const std::string& name, const std::string& bytes) {
    if (scanStatFile(name, bytes)) return;
    scanDecoded(name, DecodeDataFile(name, bytes, input.encoding), false);
}

void DataFileReader::ScanBytes(const std::string& name, std::string&& bytes) {
    if (scanStatFile(name, bytes)) return;
    // Passing true for keep is what lets ReopenKept run the second pass without the caller holding
    // the bytes any longer.
    scanDecoded(name, DecodeDataFile(name, std::move(bytes), input.encoding), true);
}

bool DataFileReader::scanStatFile(const std::string& name, const std::string& bytes) {
    using Format = InputOptions::Format;
    const Format format = FormatOf(name, input);
    const std::optional<StatFormat> stat = statFormat(format);
    std::optional<WorkbookFormat> book;
    if (format == Format::Xlsx) book = WorkbookFormat::Xlsx;
    if (format == Format::Ods) book = WorkbookFormat::Ods;
    // Runs for any format that is neither a statistics package's nor a workbook's, so a workbook
    // named .csv is still read as a workbook, while another ZIP archive ends in an error.
    if (!stat && !book && startsWith(bytes, "PK\x03\x04", 4)) {
        WorkbookFormat found;
        std::string what;
        if (!ZipWorkbook(bytes, found, what))
            throw DataFileError(name + ": this is " + what + ", not a table: save the data as CSV");
        book = found;  // a workbook by its contents, whatever its name
    }
    if (!stat && !book) {
        refuseNonTable(name, bytes);
        // Reached only for text, where a sheet name has no meaning; it is reported instead of
        // being silently ignored.
        if (!input.sheet.empty())
            throw DataFileError(name + ": --sheet " + input.sheet + " chooses a sheet of a workbook (.xlsx, .ods); "
                                "this file is read as text");
        return false;
    }
    // State is reset only once the file is known to belong here; on the false return above,
    // scanDecoded does its own reset.
    data = DataSet{};
    notes.clear();
    kept_ = {};
    table_ = true;  // read whole at once, as a table
    if (stat) {
        RawTable raw = ReadStatBytes(name, bytes, *stat, input.idColumn);
        // Has to happen before FinishTable, which takes raw over and builds the data from it.
        markMissingCodes(raw, input);
        FinishTable(name, std::move(raw), input, data, notes);
        return true;
    }
    // A sheet is read as the same sheet saved as CSV would be, its rows named in messages.
    const Sheet sheet = ReadWorkbookSheet(name, bytes, *book, input.sheet);
    if (sheet.records.empty())
        throw DataFileError(name + ": the sheet " + QuotedField(sheet.name) +
                            " is empty; expected a header row of variable names" +
                            (sheet.sheets > 1 ? " (--sheet chooses another sheet)" : ""));
    std::vector<std::size_t> rowOfLine;
    std::string csv = SheetAsCsv(sheet, rowOfLine);
    try {
        ReadTable(name, std::move(csv), Delimiter{',', false}, input, data, notes);
    } catch (const DataFileError& e) {
        // When the user chose no sheet and there are several, the error may simply come from
        // reading the wrong one, so the message mentions the choice.
        const bool first = sheet.sheets > 1 && input.sheet.empty();
        throw DataFileError(sheetRows(e.what(), name, sheet, rowOfLine) +
                            (first ? " (the first of " + std::to_string(sheet.sheets) +
                                         " sheets; --sheet chooses another by name or position)"
                                   : ""));
    }
    // The notes were cleared above, so those here come from ReadTable and count lines of the
    // intermediate CSV, which the user never sees.
    for (std::string& n : notes) n = sheetRows(n, name, sheet, rowOfLine);
    if (sheet.sheets > 1 && input.sheet.empty())
        notes.push_back(name + ": read the first of its " + std::to_string(sheet.sheets) + " sheets, " +
                        QuotedField(sheet.name) + " (--sheet chooses another by name or position)");
    return true;
}

void DataFileReader::scanDecoded(const std::string& name, DecodedText decoded, bool keep) {
    data = DataSet{};
    notes.clear();
    markersSeen_ = 0;
    surplusNoted_ = false;
    kept_ = {};
    using Format = InputOptions::Format;
    const Format format = FormatOf(name, input);
    // A table is read whole at once: there are no codes to check against declared counts.
    table_ = format != Format::Marker;
    noteEncoding(name, decoded.encoding, decoded.assumed);
    Delimiter delimiter{input.delimiter, false};
    if (!table_) {
        // Asked only when FormatOf answered Marker, which a .txt or .dat file without marker lines
        // may turn out not to be. Separator 0 leaves it a marker file.
        const Delimiter found = TextTableDelimiter(name, decoded.text, input);
        if (found.separator) {
            delimiter = found;
            table_ = true;
            notes.push_back(name + ": no line begins with \"/\", so the file is read as a table with " +
                            DelimiterName(delimiter.separator) + " between fields (--format and --delimiter say otherwise)");
        }
    } else if (table_ && !delimiter.separator) {
        // For the header "a;b" and the row "1,5;2", the comma gives 1 and 2 fields and scores 4,
        // the semicolon gives 2 and 2 and scores 5. The semicolon wins, with decimal commas, and a
        // note says so because a comma was expected.
        delimiter = SniffDelimiter(decoded.text);
        const char usual = format == Format::Tsv ? '\t' : ',';
        if (!delimiter.separator)
            delimiter.separator = usual;  // its messages will say what does not fit
        else if (delimiter.separator != usual)
            notes.push_back(name + ": read with " + DelimiterName(delimiter.separator) + " between fields" +
                            (delimiter.decimalComma ? " and ',' as the decimal mark" : "") + " (--delimiter says otherwise)");
    }
    if (table_) {
        // SniffDelimiter sets decimalComma itself, but a semicolon from --delimiter arrives
        // without it. This must precede the next statement, which moves the text away.
        if (input.delimiter == ';') delimiter.decimalComma = HasDecimalCommas(decoded.text);
        ReadTable(name, std::move(decoded.text), delimiter, input, data, notes);
        return;
    }
    fin.LoadDecoded(name, std::move(decoded));
    scan();
    // Only marker files get here: a table is complete after ReadTable and needs no second pass.
    // The text is taken after scan has finished with it and before fin is closed.
    if (keep) {
        keptName_ = name;
        kept_ = fin.TakeText();
    }
    fin.Close();
}

}  // namespace polychoric
