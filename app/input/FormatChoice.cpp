// DataFileReader's choice among the formats: a marker file, a table (with
// its delimiter found) or a statistics package's file. It sits above the
// formats so that none of them includes another.
#include <utility>

#include "input/DataFile.h"
#include "input/Delimiter.h"
#include "input/StatFile.h"
#include "input/TableFile.h"

namespace polychoric {

namespace {

// Any line beginning with "/" makes a .txt or .dat file a marker file.
bool hasMarkerLine(const std::string& text) {
    if (!text.empty() && text[0] == '/') return true;
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string::npos; at = text.find_first_of("\r\n", at + 1))
        if (at + 1 < text.size() && text[at + 1] == '/') return true;
    return false;
}

// The codes the user calls missing (--missing), beside those the file declares.
void markMissingCodes(RawTable& raw, const InputOptions& input) {
    if (input.missingCodes.empty()) return;
    for (std::size_t j = 0; j < raw.values.size(); ++j) {
        const std::vector<std::int32_t>& values = raw.values[j];
        std::vector<bool>& missing = raw.missing[j];
        for (std::size_t k = 0; k < values.size(); ++k) {
            if ((k < missing.size() && missing[k]) || !input.IsMissingCode(values[k])) continue;
            missing.resize(values.size(), false);
            missing[k] = true;
        }
    }
}

}  // namespace

Delimiter TextTableDelimiter(const std::string& name, const std::string& text, const InputOptions& input) {
    const std::string ext = LowerExtension(name);
    if (input.format != InputOptions::Format::Auto || (ext != ".txt" && ext != ".dat") || hasMarkerLine(text)) return {};
    return input.delimiter ? Delimiter{input.delimiter, false} : SniffDelimiter(text);
}

void DataFileReader::noteEncoding(const std::string& name, const std::string& encoding, bool assumed) {
    if (assumed)
        notes.push_back(name + ": read as " + encoding + " (no byte-order mark; --encoding " + EncodingNames() + " says which)");
}

void DataFileReader::ScanFile(const std::string& path) {
    scanDecoded(path, DecodeDataFile(path, ReadFileBytes(path, path), input.encoding), false);
}

void DataFileReader::ScanBytes(const std::string& name, const std::string& bytes) {
    if (scanStatFile(name, bytes)) return;
    scanDecoded(name, DecodeDataFile(name, bytes, input.encoding), false);
}

void DataFileReader::ScanBytes(const std::string& name, std::string&& bytes) {
    if (scanStatFile(name, bytes)) return;
    scanDecoded(name, DecodeDataFile(name, std::move(bytes), input.encoding), true);
}

bool DataFileReader::scanStatFile(const std::string& name, const std::string& bytes) {
    using Format = InputOptions::Format;
    const Format format = FormatOf(name, input);
    if (format != Format::Sav && format != Format::Dta && format != Format::Sas7bdat) return false;
    data = DataSet{};
    notes.clear();
    kept_ = {};
    table_ = true;  // read whole at once, as a table
    const StatFormat kind = format == Format::Sav ? StatFormat::Sav : format == Format::Dta ? StatFormat::Dta : StatFormat::Sas7bdat;
    RawTable raw = ReadStatBytes(name, bytes, kind, input.idColumn);
    markMissingCodes(raw, input);
    FinishTable(name, std::move(raw), input, data, notes);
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
        const Delimiter found = TextTableDelimiter(name, decoded.text, input);
        if (found.separator) {
            delimiter = found;
            table_ = true;
            notes.push_back(name + ": no line begins with \"/\", so the file is read as a table with " +
                            DelimiterName(delimiter.separator) + " between fields (--format and --delimiter say otherwise)");
        }
    } else if (table_ && !delimiter.separator) {
        delimiter = SniffDelimiter(decoded.text);
        const char usual = format == Format::Tsv ? '\t' : ',';
        if (!delimiter.separator)
            delimiter.separator = usual;  // its messages will say what does not fit
        else if (delimiter.separator != usual)
            notes.push_back(name + ": read with " + DelimiterName(delimiter.separator) + " between fields" +
                            (delimiter.decimalComma ? " and ',' as the decimal mark" : "") + " (--delimiter says otherwise)");
    }
    if (table_) {
        if (input.delimiter == ';') delimiter.decimalComma = HasDecimalCommas(decoded.text);
        ReadTable(name, std::move(decoded.text), delimiter, input, data, notes);
        return;
    }
    fin.LoadDecoded(name, std::move(decoded));
    scan();
    if (keep) {
        keptName_ = name;
        kept_ = fin.TakeText();
    }
    fin.Close();
}

}  // namespace polychoric
