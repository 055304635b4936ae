/*
 * Reads one sheet of an .xlsx or .ods workbook held in memory into a Sheet, recognises such
 * workbooks by their parts, and writes a Sheet out as CSV. ReadWorkbookSheet opens an Archive,
 * whose Parse streams a part through expat into an XmlHandler; the sheet handlers pass each
 * finished cell to Cells, which checks order and bounds and fills the Sheet. What a handler throws
 * is kept in Parsing and leaves Parse as a DataFileError naming the part. With
 * POLYCHORIC_WITHOUT_WORKBOOKS defined, reading throws and ZipWorkbook returns false, while
 * SheetAsCsv stays the same.
 */
#include "input/Workbook.h"

#if defined(POLYCHORIC_WITHOUT_WORKBOOKS)
// A package built where libzip or expat is not installed (R and Python read
// workbooks themselves and hand over the columns).
#include "input/InputFile.h"

namespace polychoric {

// Has the signature of the full reader, so callers compile and link unchanged and learn at run
// time, through a DataFileError, that workbooks are not read.
Sheet ReadWorkbookSheet(const std::string& name, const std::string&, WorkbookFormat, const std::string&) {
    throw DataFileError(name + ": this build reads no .xlsx or .ods workbooks (it was built without libzip and "
                               "expat); save the sheet as CSV");
}

}  // namespace polychoric

#else
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "input/InputFile.h"

namespace polychoric {

namespace {

// A cell held as text takes some 32 bytes beside what it holds, and the CSV
// made of the sheet more: one cell per 128 bytes of the largest data file
// (16 million at most, far beyond any questionnaire) keeps the reading
// within that file's size. The bound keeps a sheet whose repeats would
// expand without end (an OpenDocument row repeated a million times) from
// exhausting memory.
std::size_t maxCells() { return static_cast<std::size_t>(DataFileLimit() / 128); }
constexpr std::size_t kMaxColumns = 16384, kMaxRows = 1048576;  // a spreadsheet's own bounds

// What the parts' handlers see of an element: its local name (namespaces
// are told apart by the name's place, not by the prefix a file chose).
std::string localName(const XML_Char* name) {
    // The parser is created with '|' as its namespace separator, so a name arrives as "uri|local",
    // or bare when it has no namespace. The last bar is the one that counts.
    const char* bar = std::strrchr(name, '|');
    return bar ? bar + 1 : name;
}

// Finds an attribute by its local name in expat's list of name and value pointers, which a null
// name ends. The first match wins, whatever its namespace; nullptr means that the attribute is
// absent, which callers tell apart from an empty value.
const char* attribute(const XML_Char** attrs, const char* local) {
    for (std::size_t k = 0; attrs[k]; k += 2) {
        const char* bar = std::strrchr(attrs[k], '|');
        if (std::strcmp(bar ? bar + 1 : attrs[k], local) == 0) return attrs[k + 1];
    }
    return nullptr;
}

// One XML part's reader. A handler that finds the part wrong throws
// DataFileError's text as std::runtime_error; the trampolines below keep it
// and stop expat, which is C: nothing is thrown through its frames.
struct XmlHandler {
    virtual ~XmlHandler() = default;
    virtual void Start(const std::string& local, const XML_Char** attrs) = 0;
    virtual void End(const std::string& local) = 0;
    virtual void Text(const char*, int) {}
};

// The user data of one parse, shared by the callbacks and Archive::Parse. A non-empty error means
// that the parse has failed.
struct Parsing {
    XML_Parser parser;
    XmlHandler* handler;
    std::string error;
    void Fail(std::string what) {
        // The first failure is kept, as later ones may just follow from it. XML_FALSE makes the
        // stop final, not a pause to resume from.
        if (error.empty()) error = std::move(what);
        XML_StopParser(parser, XML_FALSE);
    }
};

// Runs a handler's work for a callback and turns every exception into Parsing's error, so none
// unwinds through expat's C frames.
template <class F>
void guarded(void* data, F&& work) {
    auto* p = static_cast<Parsing*>(data);
    // Expat may still deliver some callbacks after XML_StopParser; the handler must not see them
    // once it has failed.
    if (!p->error.empty()) return;
    try {
        work(*p->handler);
    } catch (const std::bad_alloc&) {
        p->Fail("out of memory");
    } catch (const std::exception& e) {
        p->Fail(e.what());
    } catch (...) {
        p->Fail("an unexpected failure while reading");
    }
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    guarded(data, [&](XmlHandler& h) { h.Start(localName(name), attrs); });
}
void XMLCALL onEnd(void* data, const XML_Char* name) {
    guarded(data, [&](XmlHandler& h) { h.End(localName(name)); });
}
void XMLCALL onText(void* data, const XML_Char* s, int n) {
    guarded(data, [&](XmlHandler& h) { h.Text(s, n); });
}
// Workbook parts have no document type; one with a declaration (and its
// entities, which can expand beyond any bound) is refused.
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    // This callback comes before the declaration's internal entities are read, so the parse stops
    // before any can be defined.
    static_cast<Parsing*>(data)->Fail("it declares a document type, which no workbook part has");
}

// The ZIP archive of a workbook, read from the bytes in memory.
class Archive {
public:
    // The 0 passed to zip_source_buffer_create leaves the buffer with the caller: libzip neither
    // copies nor frees it, so bytes must outlive the Archive.
    Archive(const std::string& bytes, std::string prefix) : prefix_(std::move(prefix)) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source) {
            zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            // A successful open hands the source over to the archive; after a failed one it still
            // belongs to this code.
            if (!zip_) zip_source_free(source);
        }
        if (!zip_) {
            // The message belongs to the error object, so it is copied before zip_error_fini
            // releases it.
            const std::string what = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw DataFileError(prefix_ + "it is not a ZIP archive that can be read (" + what + ")");
        }
        zip_error_fini(&error);
    }
    // Closes without writing anything back. A constructor that throws never gets here, so zip_ is
    // not null.
    ~Archive() { zip_discard(zip_); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool Has(const std::string& entry) const { return zip_name_locate(zip_, entry.c_str(), 0) >= 0; }

    // The part's bytes, within the data files' bound.
    std::string Read(const std::string& entry) const {
        std::string out;
        stream(entry, [&](const char* chunk, std::size_t n) { out.append(chunk, n); });
        return out;
    }

    // Parses the part with handler. Throws DataFileError naming the part
    // and, for XML that is not well-formed, its line.
    void Parse(const std::string& entry, XmlHandler& handler) const {
        // The unique_ptr frees the parser also when check or stream throws midway. The '|' must
        // match the separator that localName and attribute look for.
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, '|'),
                                                                                     XML_ParserFree);
        if (!parser) throw std::bad_alloc();
        // Lives on this frame, as does the parser that points to it, so the callbacks have it for
        // the whole parse.
        Parsing p{parser.get(), &handler, ""};
        XML_SetUserData(parser.get(), &p);
        XML_SetElementHandler(parser.get(), onStart, onEnd);
        XML_SetCharacterDataHandler(parser.get(), onText);
        XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
        auto check = [&](XML_Status status) {
            // A handler's own failure comes first: after XML_StopParser expat reports an error as
            // well, but merely that parsing was aborted.
            if (!p.error.empty()) throw DataFileError(prefix_ + entry + ": " + p.error);
            if (status != XML_STATUS_OK)
                throw DataFileError(prefix_ + entry + ": line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                                    ": " + XML_ErrorString(XML_GetErrorCode(parser.get())));
        };
        stream(entry, [&](const char* chunk, std::size_t n) {
            check(XML_Parse(parser.get(), chunk, static_cast<int>(n), XML_FALSE));
        });
        // The empty final call tells expat that the part has ended; a part cut off inside an
        // element is found wrong here.
        check(XML_Parse(parser.get(), "", 0, XML_TRUE));
    }

private:
    // Unpacks a part in pieces of up to 64 KiB and gives each to take, for Read and Parse alike,
    // so an XML part is never held whole in memory. An exception from take passes through, and
    // closing still closes the entry.
    template <class F>
    void stream(const std::string& entry, F&& take) const {
        const zip_int64_t index = zip_name_locate(zip_, entry.c_str(), 0);
        if (index < 0) throw DataFileError(prefix_ + "the archive has no part " + entry);
        zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
        if (!file) throw DataFileError(prefix_ + entry + ": " + zip_strerror(zip_));
        const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closing(file, zip_fclose);
        const std::uint64_t limit = DataFileLimit();
        std::uint64_t total = 0;
        char buffer[1 << 16];
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
            if (n < 0) throw DataFileError(prefix_ + entry + ": " + zip_file_strerror(file));
            if (n == 0) break;
            // Counts the bytes really unpacked, not the size that the archive states, and checks
            // the bound before the piece is passed on.
            total += static_cast<std::uint64_t>(n);
            if (total > limit)
                throw DataFileError(prefix_ + entry + " unpacks to more than " + std::to_string(limit >> 20) +
                                    " MiB; is it the right file?");
            take(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string prefix_;
    zip_t* zip_ = nullptr;
};

// The cells as they come, row by row, with the bounds checked.
class Cells {
public:
    explicit Cells(Sheet& sheet) : sheet_(sheet) {}
    // Cell (row, column), both from 0, in the order of the file: a row or
    // column that goes back is a damaged sheet.
    void Put(std::size_t row, std::size_t column, std::string text) {
        if (row >= kMaxRows || column >= kMaxColumns)
            throw std::runtime_error("a cell lies beyond row " + std::to_string(kMaxRows) + " or column " +
                                     std::to_string(kMaxColumns));
        // An empty cell is dropped after the bounds check. Gaps are filled when a later cell of
        // the row arrives, and a row of nothing but empty cells gets no record.
        if (text.empty()) return;
        // Sheet::rows holds row numbers from 1 in step with records, so the current record belongs
        // to row + 1 or a new one is begun. Cells in rows 1 and 3 give two records with rows 1 and
        // 3.
        if (sheet_.rows.empty() || sheet_.rows.back() != row + 1) {
            if (!sheet_.rows.empty() && sheet_.rows.back() > row + 1)
                throw std::runtime_error("row " + std::to_string(row + 1) + " comes after row " +
                                         std::to_string(sheet_.rows.back()));
            sheet_.records.emplace_back();
            sheet_.rows.push_back(row + 1);
        }
        std::vector<std::string>& record = sheet_.records.back();
        // A record ends at its last filled column, so this refuses a repeated column and also one
        // that goes back: after cells in A and C the size is 3, and B (column 1) is refused.
        if (column < record.size())
            throw std::runtime_error("row " + std::to_string(row + 1) + " has two cells in column " +
                                     std::to_string(column + 1));
        // Counts the padding too, and before it is allocated. A cell in column 3 of a record of
        // size 1 adds 3 cells: two empty ones and the text.
        Room(column + 1 - record.size(), text.size());
        record.resize(column);
        record.push_back(std::move(text));
    }

    // Counts cells and their text about to be stored; throws beyond the bounds.
    void Room(std::uint64_t cells, std::uint64_t bytes) {
        // The totals grow before the test and stay grown when it throws. OdsContent relies on this
        // by calling Room on a copy when it just wants to ask.
        cells_ += cells;
        bytes_ += bytes;
        if (cells_ > maxCells())
            throw std::runtime_error("the sheet has more than " + std::to_string(maxCells() / 1000000) +
                                     " million cells; is it the right sheet?");
        if (bytes_ > DataFileLimit())
            throw std::runtime_error("the sheet's text is larger than " + std::to_string(DataFileLimit() >> 20) +
                                     " MiB; is it the right sheet?");
    }

private:
    Sheet& sheet_;
    std::uint64_t cells_ = 0;
    std::uint64_t bytes_ = 0;  // of the cells' text (a shared string counts each time it is used)
};

// ---- Excel (.xlsx) ----

// The workbook's sheets in order, with their parts.
struct SheetEntry {
    std::string name, id, part;
};

// Collects the sheets in the workbook's order, which gives them their positions. A sheet without a
// name or id is kept with empty strings, so that those after it keep their places.
struct XlsxSheets : XmlHandler {
    std::vector<SheetEntry> sheets;
    void Start(const std::string& local, const XML_Char** attrs) override {
        if (local != "sheet") return;
        const char* name = attribute(attrs, "name");
        const char* id = attribute(attrs, "id");
        sheets.push_back({name ? name : "", id ? id : "", ""});
    }
    void End(const std::string&) override {}
};

// Maps each relationship's id to the archive path of its part, which is how a sheet entry leads to
// its cells. An id given twice keeps the later path.
struct XlsxRelations : XmlHandler {
    std::map<std::string, std::string> targets;  // by id
    std::string sharedStrings;
    void Start(const std::string& local, const XML_Char** attrs) override {
        if (local != "Relationship") return;
        const char* id = attribute(attrs, "Id");
        const char* target = attribute(attrs, "Target");
        const char* type = attribute(attrs, "Type");
        if (!id || !target) return;
        // A target is either absolute within the archive or relative to xl/:
        // "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" both become
        // "xl/worksheets/sheet1.xml".
        std::string path = target[0] == '/' ? std::string(target + 1) : "xl/" + std::string(target);
        targets[id] = path;
        const std::string t = type ? type : "";
        // Just the last 14 characters of the type are compared, so the namespace in front of them
        // does not matter.
        if (t.size() >= 14 && t.compare(t.size() - 14, 14, "/sharedStrings") == 0) sharedStrings = path;
    }
    void End(const std::string&) override {}
};

// Text runs of a string item (<t>), leaving out phonetic guides (<rPh>).
struct RunText {
    std::string text;
    int inT = 0, inPhonetic = 0;
    bool Start(const std::string& local) {
        if (local == "rPh") ++inPhonetic;
        else if (local == "t") ++inT;
        else return false;
        return true;
    }
    bool End(const std::string& local) {
        if (local == "rPh") --inPhonetic;
        else if (local == "t") --inT;
        else return false;
        return true;
    }
    void Take(const char* s, int n) {
        if (inT > 0 && inPhonetic == 0) text.append(s, static_cast<std::size_t>(n));
    }
};

// Builds the table that cells refer to by index. Every <si> adds one string, an empty one too,
// since a skipped item would shift all the indexes after it.
struct XlsxSharedStrings : XmlHandler {
    std::vector<std::string> strings;
    RunText run;
    bool inItem = false;
    void Start(const std::string& local, const XML_Char**) override {
        if (local == "si") {
            inItem = true;
            run = {};
        } else if (inItem) {
            run.Start(local);
        }
    }
    void End(const std::string& local) override {
        if (local == "si") {
            strings.push_back(std::move(run.text));
            inItem = false;
        } else if (inItem) {
            run.End(local);
        }
    }
    void Text(const char* s, int n) override {
        if (inItem) run.Take(s, n);
    }
};

// "BC12" -> column 54 (from 0); false for a reference without letters.
bool referenceColumn(const char* ref, std::size_t& column) {
    std::size_t c = 0, letters = 0;
    for (; ref[letters] >= 'A' && ref[letters] <= 'Z'; ++letters) {
        // Letters are digits from 1 to 26 in base 26: "BC" gives 2, then 2 * 26 + 3 = 55, so
        // column 54. Reading stops at the first character that is not a capital letter, so the row
        // digits are not looked at.
        c = c * 26 + static_cast<std::size_t>(ref[letters] - 'A' + 1);
        // Tested at each letter, so a long run of letters cannot overflow c. "XFD" gives 16384 and
        // is the last column let through.
        if (c > kMaxColumns) return false;
    }
    if (letters == 0) return false;
    column = c - 1;
    return true;
}

// Decimal digits up to bound.
bool number(const char* text, std::size_t bound, std::size_t& value) {
    // Null and empty text fail, as do signs, blanks and points. On false value keeps what it held,
    // and callers use that for their defaults.
    if (!text || !*text) return false;
    std::size_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<std::size_t>(*p - '0');
        // Stopping at the first digit that passes the bound keeps v small, so a long string of
        // digits cannot wrap round.
        if (v > bound) return false;
    }
    value = v;
    return true;
}

bool positiveNumber(const char* text, std::size_t bound, std::size_t& value) {
    return number(text, bound, value) && value > 0;
}

// Turns a worksheet's rows and cells into calls of Cells::Put. It holds references to the shared
// strings and the Sheet, which must outlive it, and the strings have to be complete before the
// sheet is parsed.
struct XlsxSheet : XmlHandler {
    const std::vector<std::string>& strings;
    Cells cells;
    std::size_t row = 0, column = 0;  // the next cell's place (from 0)
    bool started = false;             // a row was begun
    bool inRow = false, inCell = false, inValue = false, inInline = false;
    std::string type, value;
    RunText run;

    XlsxSheet(const std::vector<std::string>& s, Sheet& sheet) : strings(s), cells(sheet) {}

    void Start(const std::string& local, const XML_Char** attrs) override {
        if (local == "row") {
            std::size_t r = 0;
            const char* at = attribute(attrs, "r");
            if (at) {
                if (!positiveNumber(at, kMaxRows, r)) throw std::runtime_error("a row's number is " + QuotedField(at));
                // Numbers in the file start at 1: a row marked 5 sets row to 4, and an unmarked
                // one after it becomes 5. The first row, if unmarked, stays at 0.
                row = r - 1;
            } else if (started) {
                ++row;  // a row without its number follows the one before
            }
            started = true;
            inRow = true;
            column = 0;
        } else if (local == "c") {
            const char* ref = attribute(attrs, "r");
            // Sets column from the reference's letters; the row is taken from the enclosing row
            // element. A cell without a reference keeps the column that the previous cell's end
            // left.
            if (ref && !referenceColumn(ref, column)) throw std::runtime_error("a cell's reference is " + QuotedField(ref));
            const char* t = attribute(attrs, "t");
            type = t ? t : "n";
            // The members serve every cell in turn, so what the last one left has to be cleared,
            // or a cell without a value would repeat it.
            value.clear();
            run = {};
            inCell = true;
        } else if (inCell && local == "v") {
            inValue = true;
        } else if (inCell && local == "is") {
            inInline = true;
        } else if (inInline) {
            run.Start(local);
        }
    }

    void End(const std::string& local) override {
        if (local == "row") {
            inRow = false;
        } else if (local == "c" && inCell) {
            // Put comes before column moves on, as both the cell's place and where() in an error
            // message depend on it.
            cells.Put(row, column, cellText());
            inCell = false;
            ++column;
        } else if (local == "v") {
            inValue = false;
        } else if (local == "is") {
            inInline = false;
        } else if (inInline) {
            run.End(local);
        }
    }

    void Text(const char* s, int n) override {
        // Expat may deliver one text in several pieces, hence the appending. Text elsewhere in a
        // cell, such as a formula, is not taken.
        if (inValue) value.append(s, static_cast<std::size_t>(n));
        else if (inInline) run.Take(s, n);
    }

    std::string cellText() {
        if (type == "inlineStr") return std::move(run.text);
        if (type == "s") {
            std::size_t k = 0;
            // number lets through a value equal to its bound, so the second test is needed: with
            // 10 strings, 10 passes the first and is out of range. An empty value fails as well.
            if (!number(value.c_str(), strings.size(), k) || k >= strings.size())
                throw std::runtime_error(where() + "refers to shared string " + QuotedField(value) + " of " +
                                         std::to_string(strings.size()));
            // Copied, not moved, since other cells may refer to the same string.
            return strings[k];
        }
        // Spelled as words so that the table rules read the cell as a logical, not as the number 1
        // or 0.
        if (type == "b") return value == "1" ? "TRUE" : value == "0" ? "FALSE" : value;
        return std::move(value);
    }

    std::string where() const {
        std::string letters;
        // The reverse of referenceColumn, taking letters from the last: column 54 gives c = 55, so
        // 'C', then c = 2, so 'B', which makes "BC".
        for (std::size_t c = column + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
        return "cell " + letters + std::to_string(row + 1) + " ";
    }
};

// The sheet asked for among those there: by name, else by position from 1.
std::size_t chooseSheet(const std::vector<std::string>& names, const std::string& choice, const std::string& name,
                        const std::string& prefix) {
    if (names.empty()) throw DataFileError(prefix + "it holds no sheet");
    // No choice means the first sheet.
    if (choice.empty()) return 0;
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k] == choice) return k;
    std::size_t n = 0;
    // Tried after the names, so a sheet named "2" is found before the second sheet. The result
    // counts from 0.
    if (positiveNumber(choice.c_str(), names.size(), n)) return n - 1;
    std::string list;
    for (std::size_t k = 0; k < names.size(); ++k) list += (k ? ", " : "") + std::to_string(k + 1) + " " + QuotedField(names[k]);
    throw DataFileError(name + ": no sheet " + QuotedField(choice) + "; the sheets are " + list +
                        " (--sheet chooses one by name or by position from 1)");
}

// Follows the workbook's own links: the sheet list gives an id, the relations turn it into a part,
// and the shared strings are loaded before that part because its cells refer to them by index.
Sheet readXlsx(const Archive& zip, const std::string& choice, const std::string& name, const std::string& prefix) {
    XlsxSheets list;
    zip.Parse("xl/workbook.xml", list);
    XlsxRelations relations;
    if (zip.Has("xl/_rels/workbook.xml.rels")) zip.Parse("xl/_rels/workbook.xml.rels", relations);
    std::vector<std::string> names;
    for (const SheetEntry& s : list.sheets) names.push_back(s.name);
    const SheetEntry& chosen = list.sheets[chooseSheet(names, choice, name, prefix)];
    const auto target = relations.targets.find(chosen.id);
    if (target == relations.targets.end())
        throw DataFileError(prefix + "the sheet " + QuotedField(chosen.name) + " has no part in the archive");
    XlsxSharedStrings shared;
    // The path named by the relations comes first, the usual one otherwise. A workbook may have no
    // such part; then the table stays empty, and a cell that refers to it is refused.
    const std::string sharedPart = relations.sharedStrings.empty() ? "xl/sharedStrings.xml" : relations.sharedStrings;
    if (zip.Has(sharedPart)) zip.Parse(sharedPart, shared);
    Sheet sheet;
    sheet.name = chosen.name;
    sheet.sheets = names.size();
    sheet.names = names;
    XlsxSheet reader(shared.strings, sheet);
    zip.Parse(target->second, reader);
    return sheet;
}

// ---- OpenDocument (.ods) ----

struct OdsContent : XmlHandler {
    const std::string& choice;
    std::vector<std::string> names;  // of the tables so far
    bool known = false;              // the chosen table was found
    Sheet& sheet;
    Cells cells;
    int depth = 0;                   // of tables: a table inside a cell is part of that cell
    bool active = false;             // within the chosen table
    std::size_t row = 0, column = 0, rowRepeat = 1, cellRepeat = 1;
    bool inCell = false, rowHasContent = false;
    int paragraphs = 0, inParagraph = 0;
    std::string value, text;
    std::vector<std::pair<std::size_t, std::string>> rowCells;  // (column, text) of the row being read

    OdsContent(const std::string& c, Sheet& s) : choice(c), sheet(s), cells(s) {}

    void Start(const std::string& local, const XML_Char** attrs) override {
        if (local == "table") {
            // Only an outermost table is a sheet. A nested one raises depth and nothing else, so
            // it takes no position in names.
            if (depth++ > 0) return;
            const char* name = attribute(attrs, "name");
            names.push_back(name ? name : "");
            const std::size_t position = names.size() - 1;
            std::size_t n = 0;
            // Decided as the table opens, since the part is not read twice. Once known is set no
            // later table becomes active.
            active = !known && (choice.empty() ? position == 0
                                               : names.back() == choice ||
                                                     (positiveNumber(choice.c_str(), kMaxRows, n) && n - 1 == position));
            if (active) {
                known = true;
                sheet.name = names.back();
            }
            return;
        }
        if (!active || depth != 1) {
            // Within a nested table just the text counts; its rows and cells must not disturb the
            // place in the outer one.
            if (active && inCell) textStart(local, attrs);
            return;
        }
        if (local == "table-row") {
            const char* repeat = attribute(attrs, "number-rows-repeated");
            rowRepeat = 1;
            // A repeat that is not a number from 1 to the bound counts as the bound. For empty
            // rows that merely moves the place on; rows with content still meet the checks of
            // Cells.
            if (repeat && !positiveNumber(repeat, kMaxRows, rowRepeat)) rowRepeat = kMaxRows;
            column = 0;
            rowCells.clear();
        } else if (local == "table-cell" || local == "covered-table-cell") {
            const char* repeat = attribute(attrs, "number-columns-repeated");
            cellRepeat = 1;
            if (repeat && !positiveNumber(repeat, kMaxColumns, cellRepeat)) cellRepeat = kMaxColumns;
            const char* type = attribute(attrs, "value-type");
            const std::string t = type ? type : "";
            // A typed cell is taken from its value attribute, not from the text displayed: a
            // number shown as "3.0" with the value 3 gives "3". A string cell without string-value
            // falls back to its paragraphs, as does a cell without a type.
            const char* v = t == "boolean" ? attribute(attrs, "boolean-value")
                            : t == "date"  ? attribute(attrs, "date-value")
                            : t == "time"  ? attribute(attrs, "time-value")
                            : t == "string" ? attribute(attrs, "string-value")
                            : t.empty()     ? nullptr
                                            : attribute(attrs, "value");
            value = v ? v : "";
            // OpenDocument writes logicals in small letters; this gives the same words as an .xlsx
            // cell.
            if (t == "boolean") value = value == "true" ? "TRUE" : value == "false" ? "FALSE" : value;
            const bool fromValue = v != nullptr;
            inCell = true;
            text.clear();
            paragraphs = fromValue ? -1 : 0;  // -1: the value attribute says it, not the text
        } else if (inCell) {
            textStart(local, attrs);
        }
    }

    // Adds what an element inside a cell contributes beyond its characters. Paragraphs are joined
    // by a line feed, so "a" and "b" give two lines in one cell, and blanks, tabs and line breaks
    // come as elements of their own.
    void textStart(const std::string& local, const XML_Char** attrs) {
        if (paragraphs < 0) return;
        if (local == "p" || local == "h") {
            if (paragraphs++ > 0) text += '\n';
            ++inParagraph;
        } else if (inParagraph > 0 && local == "s") {
            std::size_t n = 1;
            const char* c = attribute(attrs, "c");
            // A count that is malformed or above 1024 is taken as a single blank.
            if (c && !positiveNumber(c, 1024, n)) n = 1;
            text.append(n, ' ');
            // Checked here because a short element can stand for many blanks, so the text may grow
            // far faster than the part that holds it.
            if (text.size() > kLineLimit) throw std::runtime_error("a cell holds more than " + std::to_string(kLineLimit >> 20) + " MiB of text");
        } else if (inParagraph > 0 && local == "tab") {
            text += '\t';
        } else if (inParagraph > 0 && local == "line-break") {
            text += '\n';
        }
    }

    void End(const std::string& local) override {
        if (local == "table") {
            if (--depth == 0) active = false;
            return;
        }
        if (!active || depth != 1) {
            // Paragraphs in a nested table were counted by textStart and are closed here. The test
            // for above zero covers cells with a value attribute, whose paragraphs were never
            // counted.
            if (active && inCell && (local == "p" || local == "h") && inParagraph > 0) --inParagraph;
            return;
        }
        if (local == "table-cell" || local == "covered-table-cell") {
            std::string t = paragraphs < 0 ? std::move(value) : std::move(text);
            if (!t.empty()) {
                if (cellRepeat > 1) {
                    // A copy of Cells shares the Sheet but has its own totals, so asking it
                    // changes nothing in the real count; Put counts the cells later. The question
                    // comes before the copies are made: 16384 repeats of 1 MiB of text would take
                    // 16 GiB.
                    Cells probe = cells;
                    probe.Room(rowCells.size() + cellRepeat, t.size() * cellRepeat);
                }
                for (std::size_t k = 0; k < cellRepeat; ++k) rowCells.emplace_back(column + k, t);
            }
            // Empty cells are not gathered but still move the place on, so the next cell lands in
            // its true column.
            column += cellRepeat;
            inCell = false;
        } else if (local == "table-row") {
            // Empty rows, repeated or not, only move the place on: a sheet's
            // last row is often repeated to the sheet's end.
            if (!rowCells.empty() && rowRepeat > 1) {
                // Refused before a row repeated beyond the bounds is made.
                std::uint64_t bytes = 0;
                for (const auto& [c, t] : rowCells) bytes += t.size();
                Cells probe = cells;
                // The columns in rowCells ascend, so the last one gives the width. A row whose
                // last cell is in column 2, repeated 1000 times, asks for 999 * 3 = 2997 cells
                // beyond its first copy, which Put checks itself.
                probe.Room((rowRepeat - 1) * (rowCells.back().first + 1), (rowRepeat - 1) * bytes);
            }
            if (!rowCells.empty())
                for (std::size_t k = 0; k < rowRepeat; ++k)
                    for (const auto& [c, t] : rowCells) cells.Put(row + k, c, t);
            // Moves past all the repeats, so rows after a gap keep their spreadsheet numbers in
            // Sheet::rows.
            row += rowRepeat;
        } else if (inCell && (local == "p" || local == "h") && inParagraph > 0) {
            --inParagraph;
        }
    }

    void Text(const char* s, int n) override {
        // Takes characters inside a paragraph and drops the white space that lies between
        // elements.
        if (active && inCell && inParagraph > 0 && paragraphs >= 0) text.append(s, static_cast<std::size_t>(n));
    }
};

Sheet readOds(const Archive& zip, const std::string& choice, const std::string& name, const std::string& prefix) {
    Sheet sheet;
    OdsContent content(choice, sheet);
    // Fills sheet through the handler's reference as the part is read; the table's names are
    // complete once Parse returns.
    zip.Parse("content.xml", content);
    if (!content.known) chooseSheet(content.names, choice, name, prefix);  // throws: none, or not there
    sheet.sheets = content.names.size();
    sheet.names = content.names;
    return sheet;
}

}  // namespace

// Opens the archive, reads the chosen sheet by format and checks the size it will have once
// padded. Running out of memory on the way is reported as a DataFileError, like the other
// failures.
Sheet ReadWorkbookSheet(const std::string& name, const std::string& bytes, WorkbookFormat format,
                        const std::string& choice) {
    const std::string prefix = name + ": cannot be read as " + WorkbookFormatName(format) + ": ";
    try {
        const Archive zip(bytes, prefix);
        Sheet sheet = format == WorkbookFormat::Xlsx ? readXlsx(zip, choice, name, prefix) : readOds(zip, choice, name, prefix);
        // Every row is made as wide as the widest.
        std::size_t width = 0;
        for (const auto& r : sheet.records) width = std::max(width, r.size());
        // Cells counts each row up to its own last cell, but SheetAsCsv pads to the widest. One
        // row of 16384 columns among 10000 short ones makes 163840000 places, so the product is
        // tested as well, in 64 bits.
        if (static_cast<std::uint64_t>(width) * sheet.records.size() > maxCells())
            throw DataFileError(prefix + "the sheet has more than " + std::to_string(maxCells() / 1000000) + " million cells (" +
                                std::to_string(sheet.records.size()) + " rows of up to " + std::to_string(width) +
                                " columns); is it the right sheet?");
        return sheet;
    } catch (const std::bad_alloc&) {
        throw DataFileError(name + ": the sheet does not fit in the memory this process may use");
    }
}

// Recognises the format by the parts present, not by a file name. On true format is set and what
// is left alone; on false what describes the file for a message and format is unchanged.
bool ZipWorkbook(const std::string& bytes, WorkbookFormat& format, std::string& what) {
    try {
        // No prefix is needed, since the messages of this Archive are caught below and not shown.
        const Archive zip(bytes, "");
        if (zip.Has("xl/workbook.xml")) {
            format = WorkbookFormat::Xlsx;
            return true;
        }
        if (zip.Has("content.xml") && zip.Has("mimetype")) {
            const std::string type = zip.Read("mimetype");
            // Compares the beginning alone, so longer types that start this way, such as a
            // template's, are taken too.
            if (type.rfind("application/vnd.oasis.opendocument.spreadsheet", 0) == 0) {
                format = WorkbookFormat::Ods;
                return true;
            }
            // At most 80 bytes of the part are quoted, as it can hold anything up to the data
            // files' bound.
            what = "an OpenDocument file that is not a spreadsheet (" + QuotedField(type.substr(0, 80)) + ")";
            return false;
        }
        what = zip.Has("word/document.xml") ? "a Word document (.docx)"
               : zip.Has("ppt/presentation.xml") ? "a PowerPoint presentation (.pptx)"
                                                 : "a ZIP archive";
    } catch (const DataFileError&) {
        what = "a ZIP archive that cannot be read";
    }
    return false;
}

}  // namespace polychoric

#endif  // POLYCHORIC_WITHOUT_WORKBOOKS

namespace polychoric {

const char* WorkbookFormatName(WorkbookFormat format) {
    return format == WorkbookFormat::Xlsx ? "an Excel workbook (.xlsx)" : "an OpenDocument spreadsheet (.ods)";
}

#if defined(POLYCHORIC_WITHOUT_WORKBOOKS)
// Nothing is examined here, so format is never set and the description stays general.
bool ZipWorkbook(const std::string&, WorkbookFormat&, std::string& what) {
    what = "a ZIP archive (perhaps a workbook, which this build does not read)";
    return false;
}
#endif

// Writes each record as one CSV row, padded with empty fields to the widest. rowOfLine gets one
// entry per line of the text, holding the spreadsheet's row number, so that a message about a line
// can name the row. It is cleared first.
std::string SheetAsCsv(const Sheet& sheet, std::vector<std::size_t>& rowOfLine) {
    std::size_t width = 0;
    for (const auto& r : sheet.records) width = std::max(width, r.size());
    std::string out;
    rowOfLine.clear();
    for (std::size_t k = 0; k < sheet.records.size(); ++k) {
        const std::vector<std::string>& record = sheet.records[k];
        rowOfLine.push_back(sheet.rows[k]);
        for (std::size_t c = 0; c < width; ++c) {
            if (c) out += ',';
            // The comma is already written, so a short record ends in empty fields: "a" in a sheet
            // three columns wide gives "a,,".
            if (c >= record.size()) continue;
            const std::string& f = record[c];
            // Only a comma, a quote or a line end calls for quoting; other fields go out as they
            // are.
            if (f.find_first_of(",\"\r\n") == std::string::npos) {
                out += f;
                continue;
            }
            out += '"';
            for (std::size_t i = 0; i < f.size(); ++i) {
                // A quote inside a quoted field is doubled: a"b is written as "a""b".
                if (f[i] == '"') out += '"';
                // Line ends count as SplitLines counts them: LF, a lone CR, and CR LF once, at its
                // LF. A cell of two lines in row 7 therefore gives two entries of 7.
                out += f[i];
                // A line end inside a cell moves the text's lines on, not the sheet's rows.
                if (f[i] == '\n' || (f[i] == '\r' && (i + 1 == f.size() || f[i + 1] != '\n')))
                    rowOfLine.push_back(sheet.rows[k]);
            }
            out += '"';
        }
        out += '\n';
    }
    return out;
}

}  // namespace polychoric
