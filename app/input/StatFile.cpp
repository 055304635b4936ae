#include "input/StatFile.h"

namespace polychoric {

const char* StatFormatName(StatFormat format) {
    switch (format) {
        case StatFormat::Sav: return "an SPSS";
        case StatFormat::Dta: return "a Stata";
        case StatFormat::Sas7bdat: return "a SAS";
        case StatFormat::Xpt: return "a SAS transport";
        case StatFormat::Por: return "an SPSS portable";
    }
    return "a statistics";
}

}  // namespace polychoric

#if defined(POLYCHORIC_WITHOUT_READSTAT)
// A package built where ReadStat is not installed (R and Python read such
// files themselves and hand over the columns).
#include "input/InputFile.h"

namespace polychoric {

namespace {
// Marked noreturn so that the two functions below may end in this call without returning a value.
[[noreturn]] void unsupported(const std::string& name) {
    throw DataFileError(name + ": this build reads no SPSS, Stata or SAS files (it was built without ReadStat); "
                               "export the data as CSV");
}
}  // namespace

RawTable ReadStatBytes(const std::string& name, const std::string&, StatFormat, const std::string&) { unsupported(name); }
StatText ReadStatText(const std::string& name, const std::string&, StatFormat) { unsupported(name); }

}  // namespace polychoric

#else
#include <readstat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "input/InputFile.h"

namespace polychoric {

namespace {

// ReadStat reads through these from the bytes already in memory, so the file
// is opened once, as for the text formats.
struct Memory {
    // Borrowed, not owned: the bytes must stay in place for the whole parse.
    const std::string* bytes;
    // Kept between 0 and the size of the bytes by seekMemory and readMemory.
    readstat_off_t at = 0;
};

int openMemory(const char*, void*) { return 0; }
int closeMemory(void*) { return 0; }
readstat_off_t seekMemory(readstat_off_t offset, readstat_io_flags_t whence, void* ctx) {
    auto* m = static_cast<Memory*>(ctx);
    const auto size = static_cast<readstat_off_t>(m->bytes->size());
    const readstat_off_t base = whence == READSTAT_SEEK_SET ? 0 : whence == READSTAT_SEEK_CUR ? m->at : size;
    const readstat_off_t to = base + offset;
    if (to < 0 || to > size) return -1;
    return m->at = to;
}
ssize_t readMemory(void* buffer, size_t n, void* ctx) {
    auto* m = static_cast<Memory*>(ctx);
    const std::size_t at = static_cast<std::size_t>(m->at), size = m->bytes->size();
    const std::size_t k = at < size ? std::min(n, size - at) : 0;
    if (k > 0) std::memcpy(buffer, m->bytes->data() + at, k);  // ReadStat asks for nothing with a null buffer
    m->at += static_cast<readstat_off_t>(k);
    return static_cast<ssize_t>(k);
}
readstat_error_t updateMemory(long, readstat_progress_handler, void*, void*) { return READSTAT_OK; }

// The label sets by name, as a file's variables refer to them.
using LabelSets = std::map<std::string, std::vector<std::pair<std::int32_t, std::string>>>;

// How many bytes a Stata file gives a label set's name: ReadStat hands out
// the file's fixed-width field, which a damaged file may fill without a
// terminating NUL (the last one then ends at the buffer's end). Other
// formats' names are terminated.
struct NameWidths {
    std::size_t labelList = std::string::npos;   // a variable's label set
    std::size_t labelTable = std::string::npos;  // a value-label table's name
};

NameWidths stataNameWidths(const std::string& bytes) {
    NameWidths w;
    int version = 0;
    static const std::string xmlish = "<stata_dta><header><release>";
    if (bytes.compare(0, xmlish.size(), xmlish) == 0 && bytes.size() >= xmlish.size() + 3)
        version = std::atoi(bytes.substr(xmlish.size(), 3).c_str());
    else if (!bytes.empty())
        version = static_cast<unsigned char>(bytes[0]);
    // The narrowest where the version is unknown: a name is then cut, never overrun.
    w.labelList = version >= 118 ? 129 : version >= 110 ? 33 : 9;
    w.labelTable = version >= 118 ? 129 : version >= 105 ? 33 : 12;
    return w;
}

std::string bounded(const char* s, std::size_t width) { return s ? std::string(s, strnlen(s, width)) : std::string(); }

struct Reading {
    NameWidths widths;
    const std::string* idColumn;
    RawTable table;
    std::vector<int> column;              // by the file's variable index: the table's variable, -1 for none
    int idIndex = -1;                     // the file's index of the identifier
    std::vector<std::string> labelSet;    // by the table's variable
    std::vector<std::string> ids;         // the identifiers, by case
    LabelSets sets;
    std::string error;                    // what stopped the parse
};

// What ReadStatText gathers.
struct TextReading {
    NameWidths widths;
    std::vector<std::string> labelSet;  // by variable
    std::vector<std::vector<std::string>> records{1};
    LabelSets sets;
    std::string error;
};

// ReadStat is C: nothing may be thrown through its frames. Each handler runs
// its work through this, which keeps what went wrong (first come, first
// kept) and tells ReadStat to stop.
template <class R, class F>
int guarded(void* ctx, F&& work) {
    R& r = *static_cast<R*>(ctx);
    try {
        return work(r);
    } catch (const std::bad_alloc&) {
        if (r.error.empty()) r.error = "out of memory";
    } catch (const std::exception& e) {
        if (r.error.empty()) r.error = e.what();
    } catch (...) {
        if (r.error.empty()) r.error = "an unexpected failure while reading";
    }
    return READSTAT_HANDLER_ABORT;
}

std::string valueText(double v) {
    char text[40];
    // Fifteen significant digits without trailing zeros: 3.0 becomes "3" and 0.1 stays "0.1".
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// The variable's name; a variable without one stops the reading.
template <class R>
bool nameOf(readstat_variable_t* variable, int index, R& r, std::string& name) {
    const char* raw = readstat_variable_get_name(variable);
    if (raw) {
        name = raw;
        return true;
    }
    if (r.error.empty()) r.error = "variable " + std::to_string(index + 1) + " has no name";
    return false;
}

int onVariable(int, readstat_variable_t* variable, const char* labels, void* ctx) {
    return guarded<Reading>(ctx, [&](Reading& r) {
        const int index = readstat_variable_get_index(variable);
        std::string name;
        if (index < 0 || !nameOf(variable, index, r, name)) return READSTAT_HANDLER_ABORT;
        if (static_cast<std::size_t>(index) >= r.column.size()) r.column.resize(static_cast<std::size_t>(index) + 1, -1);
        if (!r.idColumn->empty() && name == *r.idColumn) {
            r.idIndex = index;
            return READSTAT_HANDLER_OK;
        }
        // Text is refused later, when the variable is among those chosen.
        const bool text = readstat_variable_get_type_class(variable) == READSTAT_TYPE_CLASS_STRING;
        r.column[static_cast<std::size_t>(index)] = text ? -1 : static_cast<int>(r.table.names.size());
        r.table.text.push_back(text);
        r.table.names.push_back(name);
        r.table.values.emplace_back();
        r.table.missing.emplace_back();
        r.labelSet.push_back(bounded(labels, r.widths.labelList));
        return READSTAT_HANDLER_OK;
    });
}

int onValue(int row, readstat_variable_t* variable, readstat_value_t value, void* ctx) {
    return guarded<Reading>(ctx, [&](Reading& r) {
        const int index = readstat_variable_get_index(variable);
        if (row < 0 || index < 0) return READSTAT_HANDLER_ABORT;
        const auto k = static_cast<std::size_t>(row);
        if (index == r.idIndex) {
            if (r.ids.size() <= k) r.ids.resize(k + 1);
            if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
                const char* s = readstat_string_value(value);
                r.ids[k] = s ? s : "";
            } else if (!readstat_value_is_system_missing(value)) {
                r.ids[k] = valueText(readstat_double_value(value));
            }
            return READSTAT_HANDLER_OK;
        }
        if (static_cast<std::size_t>(index) >= r.column.size()) return READSTAT_HANDLER_OK;  // a variable never announced
        const int j = r.column[static_cast<std::size_t>(index)];
        if (j < 0) return READSTAT_HANDLER_OK;
        std::vector<std::int32_t>& column = r.table.values[static_cast<std::size_t>(j)];
        std::vector<bool>& missing = r.table.missing[static_cast<std::size_t>(j)];
        // Cases without a call are missing until their value comes.
        if (column.size() <= k) column.resize(k + 1, 0), missing.resize(k + 1, true);
        if (readstat_value_is_missing(value, variable)) return READSTAT_HANDLER_OK;
        // Judged and worded as the same number in a table or a front end's column;
        // --missing codes apply later, to every format alike.
        const double v = readstat_double_value(value);
        std::int32_t code = 0;
        const ValueKind kind = NumberValue(v, InputOptions{}, code);
        if (kind == ValueKind::Wrong) {
            r.error = "variable " + VariableLabel(r.table.names[static_cast<std::size_t>(j)], static_cast<std::size_t>(j)) +
                      ", case " + std::to_string(row + 1) + ": " + WrongNumber(v) + " (--drop leaves a variable out)";
            return READSTAT_HANDLER_ABORT;
        }
        if (kind == ValueKind::Missing) return READSTAT_HANDLER_OK;
        column[k] = code;
        missing[k] = false;
        return READSTAT_HANDLER_OK;
    });
}

template <class R>
int onValueLabel(const char* set, readstat_value_t value, const char* label, void* ctx) {
    return guarded<R>(ctx, [&](R& r) {
        if (!set || readstat_value_type_class(value) != READSTAT_TYPE_CLASS_NUMERIC ||
            readstat_value_is_system_missing(value) || readstat_value_is_tagged_missing(value))
            return READSTAT_HANDLER_OK;
        const double v = readstat_double_value(value);
        if (v == std::floor(v) && std::fabs(v) <= 2147483647.0)
            r.sets[bounded(set, r.widths.labelTable)].push_back({static_cast<std::int32_t>(v), label ? label : ""});
        return READSTAT_HANDLER_OK;
    });
}

// Parses bytes with these handlers; throws for a file that cannot be read
// (error: what a handler found wrong, which comes first).
void parse(const std::string& name, const std::string& bytes, StatFormat format, readstat_variable_handler onVar,
           readstat_value_handler onVal, readstat_value_label_handler onLabel, void* ctx, const std::string& error) {
    Memory memory{&bytes};
    std::unique_ptr<readstat_parser_t, void (*)(readstat_parser_t*)> parser(readstat_parser_init(),
                                                                           readstat_parser_free);
    if (!parser) throw DataFileError(name + ": out of memory");
    readstat_set_open_handler(parser.get(), openMemory);
    readstat_set_close_handler(parser.get(), closeMemory);
    readstat_set_seek_handler(parser.get(), seekMemory);
    readstat_set_read_handler(parser.get(), readMemory);
    readstat_set_update_handler(parser.get(), updateMemory);
    readstat_set_io_ctx(parser.get(), &memory);
    readstat_set_variable_handler(parser.get(), onVar);
    readstat_set_value_handler(parser.get(), onVal);
    readstat_set_value_label_handler(parser.get(), onLabel);
    readstat_error_t status = READSTAT_OK;
    switch (format) {
        case StatFormat::Sav: status = readstat_parse_sav(parser.get(), name.c_str(), ctx); break;
        case StatFormat::Dta: status = readstat_parse_dta(parser.get(), name.c_str(), ctx); break;
        case StatFormat::Sas7bdat: status = readstat_parse_sas7bdat(parser.get(), name.c_str(), ctx); break;
        case StatFormat::Xpt: status = readstat_parse_xport(parser.get(), name.c_str(), ctx); break;
        case StatFormat::Por: status = readstat_parse_por(parser.get(), name.c_str(), ctx); break;
    }
    if (!error.empty()) throw DataFileError(name + ": " + error);
    if (status != READSTAT_OK)
        throw DataFileError(name + ": cannot be read as " + StatFormatName(format) +
                            " data file: " + readstat_error_message(status));
}

int onTextVariable(int, readstat_variable_t* variable, const char* labels, void* ctx) {
    return guarded<TextReading>(ctx, [&](TextReading& r) {
        const int index = readstat_variable_get_index(variable);
        std::string name;
        if (!nameOf(variable, index, r, name)) return READSTAT_HANDLER_ABORT;
        r.records[0].push_back(std::move(name));
        r.labelSet.push_back(bounded(labels, r.widths.labelList));
        return READSTAT_HANDLER_OK;
    });
}

int onTextValue(int row, readstat_variable_t* variable, readstat_value_t value, void* ctx) {
    return guarded<TextReading>(ctx, [&](TextReading& r) {
        const int index = readstat_variable_get_index(variable);
        if (row < 0 || index < 0 || static_cast<std::size_t>(index) >= r.records[0].size())
            return READSTAT_HANDLER_OK;  // a variable never announced
        const auto k = static_cast<std::size_t>(row) + 1;
        if (r.records.size() <= k) r.records.resize(k + 1);
        std::vector<std::string>& record = r.records[k];
        record.resize(r.records[0].size());
        std::string& field = record[static_cast<std::size_t>(index)];
        if (readstat_value_is_missing(value, variable)) return READSTAT_HANDLER_OK;
        if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
            const char* s = readstat_string_value(value);
            field = s ? s : "";
        } else {
            field = valueText(readstat_double_value(value));
        }
        return READSTAT_HANDLER_OK;
    });
}

// The labels of each variable from its label set's name.
std::vector<std::vector<std::pair<std::int32_t, std::string>>> labelsOf(const std::vector<std::string>& labelSet,
                                                                         const LabelSets& sets) {
    std::vector<std::vector<std::pair<std::int32_t, std::string>>> labels(labelSet.size());
    for (std::size_t j = 0; j < labelSet.size(); ++j) {
        const auto set = sets.find(labelSet[j]);
        // Copied, not moved, since several variables may refer to the same set. A variable whose
        // set is not found keeps an empty list.
        if (set != sets.end()) labels[j] = set->second;
    }
    return labels;
}

}  // namespace

StatText ReadStatText(const std::string& name, const std::string& bytes, StatFormat format) {
    TextReading r;
    if (format == StatFormat::Dta) r.widths = stataNameWidths(bytes);
    parse(name, bytes, format, onTextVariable, onTextValue, onValueLabel<TextReading>, &r, r.error);
    for (std::vector<std::string>& record : r.records) record.resize(r.records[0].size());
    return {std::move(r.records), labelsOf(r.labelSet, r.sets)};
}

RawTable ReadStatBytes(const std::string& name, const std::string& bytes, StatFormat format,
                       const std::string& idColumn) {
    Reading r;
    if (format == StatFormat::Dta) r.widths = stataNameWidths(bytes);
    r.idColumn = &idColumn;
    parse(name, bytes, format, onVariable, onValue, onValueLabel<Reading>, &r, r.error);
    if (!idColumn.empty() && r.idIndex < 0)
        throw DataFileError(name + ": no variable is named " + QuotedField(idColumn) + " (the --id column)");
    // Every column as long as the longest (a trailing missing value may have no call).
    std::size_t rows = r.ids.size();
    for (const auto& c : r.table.values) rows = std::max(rows, c.size());
    for (std::size_t j = 0; j < r.table.values.size(); ++j) {
        r.table.values[j].resize(rows, 0);
        std::vector<bool>& missing = r.table.missing[j];
        missing.resize(rows, true);
        if (std::find(missing.begin(), missing.end(), true) == missing.end()) missing.clear();  // none is
    }
    if (r.idIndex >= 0) {
        r.ids.resize(rows);
        for (std::string& id : r.ids) r.table.caseIds.Add(std::move(id));
    }
    r.table.labels = labelsOf(r.labelSet, r.sets);
    return r.table;
}

}  // namespace polychoric

#endif  // POLYCHORIC_WITHOUT_READSTAT
