// Workbooks built here part by part (the XML as Excel and LibreOffice write
// it, zipped with libzip), files that are no tables, and Western text: each
// read as the plain CSV of the same data reads, or refused with a message
// that says what the file is and what to do.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../ZipParts.h"
#include "input/DataFile.h"
#include "input/Workbook.h"

namespace {

using polychoric::DataFileError;
using polychoric::DataFileReader;
using polychoric::InputOptions;
using Parts = std::vector<std::pair<std::string, std::string>>;

// Holds the whole attribute with its quotes, ready to be pasted into a start tag.
const char* const kMain = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

// An .xlsx of two sheets, "notes" and "data"; sheet is the data sheet's cells.
Parts xlsxParts(const std::string& sheet, const std::string& workbook = "") {
    // Used twice: as the namespace behind r:id in the workbook, and as the beginning of each
    // relationship's type.
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // A workbook text given by the caller replaces xl/workbook.xml whole; the other parts stay.
    // "notes" comes first by default, so the data must be asked for. One sheet's target is
    // relative to xl/ and the other starts at the archive's root, so both forms get resolved. The
    // shared strings count from 0: id, q1, p1, abc. The second is joined from two runs, and its
    // phonetic text must be left out. The sheet's XML goes in unchecked, which lets a caller
    // insert broken rows.
    return {
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"xl/workbook.xml",
         workbook.empty() ? std::string("<?xml version=\"1.0\"?><workbook ") + kMain + " xmlns:r=\"" + rel +
                                "\"><sheets><sheet name=\"notes\" sheetId=\"1\" r:id=\"rId1\"/>"
                                "<sheet name=\"data\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"
                          : workbook},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"" + rel + "/worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/>"
         "<Relationship Id=\"rId3\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml",
         std::string("<sst ") + kMain + " count=\"4\"><si><t>id</t></si><si><r><t>q</t></r><r><t>1</t></r>"
         "<rPh><t>phonetic</t></rPh></si><si><t>p1</t></si><si><t xml:space=\"preserve\">abc</t></si></sst>"},
        {"xl/worksheets/sheet1.xml", std::string("<worksheet ") + kMain +
                                         "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>just notes</t>"
                                         "</is></c></row></sheetData></worksheet>"},
        {"xl/worksheets/sheet2.xml", std::string("<worksheet ") + kMain + "><sheetData>" + sheet + "</sheetData></worksheet>"},
    };
}

// Shared, inline and formula strings, numbers, logical cells, a missing
// cell, a short row, rows and cells without their numbers, an empty row.
const std::string kSheet =
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
    "<c r=\"C1\" t=\"inlineStr\"><is><t>q2</t></is></c><c r=\"D1\" t=\"str\"><f>\"q3\"</f><v>q3</v></c></row>"
    "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\"><v>1</v></c><c r=\"D2\" t=\"b\"><v>1</v></c></row>"
    "<row><c t=\"inlineStr\"><is><t>p2</t></is></c><c t=\"n\"><v>2</v></c><c><v>3</v></c><c t=\"b\"><v>0</v></c></row>"
    "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t>p3</t></is></c><c r=\"B5\"><v>3</v></c><c r=\"C5\"><v>1.0</v></c></row>"
    "<row r=\"6\"><c r=\"A6\" t=\"inlineStr\"><is><t>p4</t></is></c><c r=\"B6\"><v>1</v></c><c r=\"C6\"><v>3</v></c>"
    "<c r=\"D6\" t=\"b\"><v>1</v></c></row>";
// The same as a CSV.
const std::string kCsv = "id,q1,q2,q3\np1,1,,TRUE\np2,2,3,FALSE\np3,3,1,\np4,1,3,TRUE\n";

// An .ods of one sheet: repeated cells and rows, a covered cell, a value
// shown otherwise than stored, text in spans, and the empty rows
// LibreOffice repeats to the sheet's end.
std::string odsContent(const std::string& rows) {
    // rows is pasted in as it stands, and the prefixes that cell() and the row strings use are
    // declared here on the root element.
    return "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
           "<table:table table:name=\"Sheet1\">" + rows + "</table:table></office:spreadsheet></office:body></office:document-content>";
}
// value is what is stored and shown is what the sheet displays; a reader should take the stored
// one, so a percentage stored as 3 and shown as 300% is 3. shown is not escaped, so markup such as
// text:span can be passed in it.
std::string cell(const std::string& type, const std::string& value, const std::string& shown, int repeat = 1) {
    std::string c = "<table:table-cell";
    if (repeat > 1) c += " table:number-columns-repeated=\"" + std::to_string(repeat) + "\"";
    // OpenDocument keeps a logical value in an attribute of its own, boolean-value, not in value.
    if (type == "boolean") c += " office:value-type=\"boolean\" office:boolean-value=\"" + value + "\"";
    else if (!type.empty()) c += " office:value-type=\"" + type + "\"" + (type == "string" ? "" : " office:value=\"" + value + "\"");
    return c + ">" + (shown.empty() ? "" : "<text:p>" + shown + "</text:p>") + "</table:table-cell>";
}
// The header's q1 is split by a span. A float 2 repeated over two columns, in a row repeated
// twice, gives two lines "2,2,FALSE". The covered cell holds its place as a missing value, so the
// last data row is "3,,1". The long repeats at the end of that row and of the sheet are empty and
// must add neither columns nor cases.
const std::string kOdsRows =
    "<table:table-row>" + cell("string", "", "q<text:span>1</text:span>") + cell("string", "", "q2") +
    cell("string", "", "q3") + "</table:table-row>"
    "<table:table-row>" + cell("float", "1", "1.00") + cell("", "", "") + cell("boolean", "true", "TRUE") +
    "</table:table-row><table:table-row table:number-rows-repeated=\"2\">" + cell("float", "2", "2", 2) +
    cell("boolean", "false", "FALSE") + "</table:table-row>"
    "<table:table-row>" + cell("percentage", "3", "300%") + "<table:covered-table-cell/>" + cell("float", "1", "1") +
    "<table:table-cell table:number-columns-repeated=\"1021\"/></table:table-row>"
    "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell table:number-columns-repeated=\"1024\"/>"
    "</table:table-row>";
// Must be kept in step with kOdsRows by hand; the sheet has no identifier column, so it is read
// without one.
const std::string kOdsCsv = "q1,q2,q3\n1,,TRUE\n2,2,FALSE\n2,2,FALSE\n3,,1\n";

// Another type makes a package that is OpenDocument but not a spreadsheet, which the refusals
// further down need.
Parts odsParts(const std::string& content, const std::string& type = "application/vnd.oasis.opendocument.spreadsheet") {
    return {{"mimetype", type}, {"content.xml", content}, {"META-INF/manifest.xml", "<manifest/>"}};
}

// Text and workbooks go through the same ScanBytes call, so the two readings compared differ only
// in name, bytes and options. A refusal leaves here as a DataFileError.
DataFileReader read(const std::string& name, const std::string& bytes, InputOptions input = {}) {
    DataFileReader r;
    r.input = std::move(input);
    r.ScanBytes(name, bytes);
    return r;
}

// Notes are left out of the comparison, since a workbook may bring remarks, such as which sheet
// was read, that a CSV does not. The checks are non-fatal, so one run shows every part that
// differs.
void expectSameData(const DataFileReader& a, const DataFileReader& b) {
    EXPECT_EQ(a.data.VarName, b.data.VarName);
    EXPECT_EQ(a.data.Dat.Rows(), b.data.Dat.Rows());
    EXPECT_EQ(a.data.CodeValues, b.data.CodeValues);
    EXPECT_EQ(a.data.CaseId.Kept(), b.data.CaseId.Kept());
}

// In kSheet the absent cell C2 becomes the gap in "p1,1,,TRUE". The row without a number follows
// row 2 and its cells fill A to D in turn, giving "p2,2,3,FALSE". Row 4 does not exist and makes
// no case, 1.0 in row 5 counts as the whole number 1, and that row's absent D5 is a missing value
// at its end.
TEST(Workbook, ASheetReadsAsTheSameDataSavedAsCsv) {
    InputOptions byId;
    byId.idColumn = "id";
    // Copied from byId so that each variant keeps the identifier column and adds only its own
    // choice.
    InputOptions second = byId;
    second.sheet = "2";
    InputOptions named = byId;
    named.sheet = "data";
    InputOptions forced = byId;
    forced.format = InputOptions::Format::Xlsx;
    struct Row {
        const char* what;
        const char* name;
        std::string bytes;
        InputOptions input;
        std::string csv;
    };
    const std::string xlsx = ZipOf(xlsxParts(kSheet));
    // The name in capitals and the one ending in .bin hold the same bytes as the first row: the
    // extension's case must not matter, and a workbook must be recognised by its contents.
    // Position "2" and name "data" lead to the same sheet.
    const std::vector<Row> rows = {
        {"an .xlsx, its sheet by position", "w.xlsx", xlsx, second, kCsv},
        {"an .xlsx, its sheet by name", "w.XLSX", xlsx, named, kCsv},
        {"an .xlsx by its contents, whatever its name", "export.bin", xlsx, named, kCsv},
        {"an .ods", "w.ods", ZipOf(odsParts(odsContent(kOdsRows))), {}, kOdsCsv},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The CSV gets the row's options without the sheet, because asking for a sheet of a text
        // file is refused.
        InputOptions text = r.input;
        text.sheet.clear();
        text.format = InputOptions::Format::Auto;
        const DataFileReader csv = read("plain.csv", r.csv, text);
        const DataFileReader book = read(r.name, r.bytes, r.input);
        EXPECT_TRUE(book.data.table);
        expectSameData(book, csv);
    }
    // The first of several sheets, in the workbook's order, is said to be the one read.
    const DataFileReader first = read(
        "w.xlsx",
        ZipOf(xlsxParts(kSheet, std::string("<workbook ") + kMain +
                                    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                                    "<sheet name=\"data\" r:id=\"rId2\"/><sheet name=\"notes\" r:id=\"rId1\"/></sheets></workbook>")),
        byId);
    // No sheet was chosen. The workbook lists "data" first although it has the id rId2 and lies in
    // sheet2.xml, so the order must come from the workbook's list and not from ids or part names.
    expectSameData(first, read("plain.csv", kCsv, byId));
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(first.notes.empty());
    EXPECT_EQ(first.notes.back(), "w.xlsx: read the first of its 2 sheets, 'data' (--sheet chooses another by name or position)");
}

TEST(Workbook, DamagedWorkbooksAndWrongChoicesNameWhatIsWrong) {
    // Shared by most rows, so that their fault is met on the right sheet; rows about choosing a
    // sheet build their own options in place.
    InputOptions data;
    data.sheet = "data";
    data.idColumn = "id";
    const std::string good = ZipOf(xlsxParts(kSheet));
    // The part's name has no run of x's, so the first "xxxx" lies in its contents, and ten bytes
    // further on is still contents. The changed byte no longer agrees with the checksum. This
    // works only while ZipOf stores the part uncompressed.
    std::string badCrc = ZipOf({{"xl/workbook.xml", std::string(2000, 'x')}});
    badCrc[badCrc.find("xxxx") + 10] = 'y';  // stored, so the text is there to damage
    struct Row {
        const char* what;
        const char* name;
        std::string bytes;
        InputOptions input;
        std::string message;
    };
    // Index 7 is refused because the shared strings run from 0 to 3. "Data" is refused beside
    // "data", so sheet names keep their case. Text in row 9 is reported by the sheet's own number,
    // not by its place among the rows present, and C7 is q2, the 2nd variable, because the
    // identifier is not counted. The repeated float would make 1048576 times 16384 cells, over 17
    // thousand million, from a few bytes, so it must be stopped by a limit and not by running out
    // of memory.
    const std::vector<Row> rows = {
        {"cut off", "w.xlsx", good.substr(0, good.size() / 2), data,
         "w.xlsx: cannot be read as an Excel workbook (.xlsx): it is not a ZIP archive that can be read ("},
        {"a damaged part", "w.xlsx", badCrc, data, "w.xlsx: cannot be read as an Excel workbook (.xlsx): xl/workbook.xml: "},
        {"not well-formed", "w.xlsx", ZipOf(xlsxParts("<row><c><v>1</v></row>")), data,
         "w.xlsx: cannot be read as an Excel workbook (.xlsx): xl/worksheets/sheet2.xml: line 1: mismatched tag"},
        {"a document type with entities", "w.xlsx",
         ZipOf(xlsxParts(kSheet, "<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><workbook>&b;</workbook>")),
         data, "xl/workbook.xml: it declares a document type, which no workbook part has"},
        {"a shared string that is not there", "w.xlsx", ZipOf(xlsxParts("<row r=\"1\"><c r=\"B1\" t=\"s\"><v>7</v></c></row>")),
         data, "xl/worksheets/sheet2.xml: cell B1 refers to shared string '7' of 4"},
        {"rows out of order", "w.xlsx",
         ZipOf(xlsxParts("<row r=\"3\"><c><v>1</v></c></row><row r=\"2\"><c><v>1</v></c></row>")), data,
         "xl/worksheets/sheet2.xml: row 2 comes after row 3"},
        {"text among the codes, named by its row", "w.xlsx",
         ZipOf(xlsxParts(kSheet + "<row r=\"9\"><c r=\"A9\" t=\"inlineStr\"><is><t>p9</t></is></c><c r=\"B9\" t=\"s\"><v>3</v></c></row>")),
         data, "w.xlsx: sheet 'data', row 9: variable q1 (1st): 'abc' is neither a whole number nor a missing value"},
        {"an error cell", "w.xlsx", ZipOf(xlsxParts(kSheet + "<row r=\"7\"><c r=\"A7\" t=\"inlineStr\"><is><t>p7</t></is></c>"
                                                    "<c r=\"C7\" t=\"e\"><v>#N/A</v></c></row>")),
         data, "w.xlsx: sheet 'data', row 7: variable q2 (2nd): '#N/A' is neither"},
        {"no such sheet", "w.xlsx", good, [] { InputOptions i; i.sheet = "Data"; return i; }(),
         "w.xlsx: no sheet 'Data'; the sheets are 1 'notes', 2 'data' (--sheet chooses one by name or by position from 1)"},
        {"no such position", "w.ods", ZipOf(odsParts(odsContent(kOdsRows))), [] { InputOptions i; i.sheet = "2"; return i; }(),
         "w.ods: no sheet '2'; the sheets are 1 'Sheet1'"},
        {"the first sheet is not the data", "w.xlsx", good, [] { InputOptions i; i.idColumn = "id"; return i; }(),
         "no column is named 'id' (the --id column) (the first of 2 sheets; --sheet chooses another by name or position)"},
        {"repeats without end", "w.ods",
         ZipOf(odsParts(odsContent("<table:table-row table:number-rows-repeated=\"1048576\">" + cell("float", "1", "1", 16384) +
                                   "</table:table-row>"))),
         {}, "w.ods: cannot be read as an OpenDocument spreadsheet (.ods): content.xml: the sheet has more than "},
        {"an empty sheet", "w.ods", ZipOf(odsParts(odsContent("<table:table-row><table:table-cell/></table:table-row>"))), {},
         "w.ods: the sheet 'Sheet1' is empty; expected a header row of variable names"},
        {"an OpenDocument text", "w.ods",
         ZipOf(odsParts("<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\">"
                        "<office:body><office:text/></office:body></office:document-content>",
                        "application/vnd.oasis.opendocument.text")),
         {}, "w.ods: cannot be read as an OpenDocument spreadsheet (.ods): it holds no sheet"},
        {"an OpenDocument text by its contents", "w.dat",
         ZipOf(odsParts("<x/>", "application/vnd.oasis.opendocument.text")), {},
         "w.dat: this is an OpenDocument file that is not a spreadsheet ('application/vnd.oasis.opendocument.text'), not a table"},
        {"a Word document by its name", "w.csv", ZipOf({{"word/document.xml", "<w/>"}}), {},
         "w.csv: this is a Word document (.docx), not a table: save the data as CSV"},
        {"another archive", "w.txt", ZipOf({{"a.txt", "x"}}), {}, "w.txt: this is a ZIP archive, not a table"},
        {"--sheet for a text file", "w.csv", "x,y\n1,2\n", data,
         "w.csv: --sheet data chooses a sheet of a workbook (.xlsx, .ods); this file is read as text"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        try {
            // The row's message may be any part of the error, so rows can leave out text that
            // comes from the ZIP library or depends on a limit.
            read(r.name, r.bytes, r.input);
            ADD_FAILURE() << "accepted";
        } catch (const DataFileError& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

// A workbook cut off or overwritten at random (a fixed seed): read or
// refused with the reader's message, never anything else.
TEST(Workbook, DamagedBytesAreReadOrRefusedWithAMessage) {
    // The generator runs on from the .xlsx to the .ods, so a change to the first workbook's size
    // or trials also changes the damage done to the second.
    std::mt19937 random(32);
    for (const auto& [name, intact] : std::vector<std::pair<const char*, std::string>>{
             {"w.xlsx", ZipOf(xlsxParts(kSheet))}, {"w.ods", ZipOf(odsParts(odsContent(kOdsRows)))}}) {
        SCOPED_TRACE(name);
        for (int trial = 0; trial < 200; ++trial) {
            // A fresh copy each time, so a failure comes from this trial's damage alone.
            std::string bytes = intact;
            // From 1 to 6 bytes are overwritten at places that may coincide; n is drawn once,
            // before the loop runs.
            for (int k = 0, n = 1 + static_cast<int>(random() % 6); k < n; ++k)
                bytes[random() % bytes.size()] = static_cast<char>(random());
            // Every eighth trial, 25 of the 200, is also cut to a random shorter length, which may
            // be zero.
            if (trial % 8 == 0) bytes.resize(random() % bytes.size());
            try {
                // Nothing is checked when the read succeeds: damage may fall where it does no
                // harm. Only a refusal has a rule to keep, that its message starts with the file's
                // name.
                read(name, bytes);
            } catch (const DataFileError& e) {
                EXPECT_EQ(std::string(e.what()).rfind(name, 0), 0u) << e.what();
            }
        }
    }
}

TEST(Workbook, FilesThatAreNoTablesSayWhatTheyAreAndWhatToDo) {
    // The advice that ends both the message for R's own files and the one for a gzip file of
    // unknown origin.
    const std::string r = "save it as CSV with write.csv, or read it in R and call polychoric()";
    struct Row {
        const char* name;
        std::string bytes, message;
    };
    // The same gzip bytes give different advice by name: .rds is taken as R's data, .txt as some
    // compressed file. A row given as a plain literal ends at its first zero byte, so the gzip
    // rows hold three bytes and the .xls row eight; the "7zXZ" row adds its zero separately to
    // keep it. "\xFD" stands apart because the 7 after it would be read as part of the escape.
    const std::vector<Row> rows = {
        {"d.rds", "\x1F\x8B\x08\x00\x00\x00", "d.rds: this is R's own data file (as saveRDS or save write it), not a table this program reads as text: " + r},
        {"d.RData", "\xFD" "7zXZ" + std::string(1, '\0') + "xx", "R's own data file"},
        {"d.rda", "BZh91AY&SY", "R's own data file"},
        {"d.RData", "RDX3\nX\n", "R's own data file"},
        {"d.txt", "\x1F\x8B\x08\x00", "d.txt: this is a compressed file (gzip), not a table this program reads as text: unpack it "
                                     "first; if it is R's data (saveRDS, save), " + r},
        {"d.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00", "d.xls: this is an Excel 97-2003 workbook (.xls) or another older "
                                                             "Office file, not a table this program reads as text: save the "
                                                             "sheet as .xlsx or CSV (File > Save As)"},
        {"d.csv", "%PDF-1.7\n", "d.csv: this is a PDF document, not a table"},
        {"d.dat", "$FL2@(#) SPSS DATA FILE", "d.dat: this is an SPSS data file, not a table this program reads as text: name it .sav, or say --format sav"},
        {"d.txt", "HEADER RECORD*******LIBRARY HEADER RECORD!!!!!!!", "name it .xpt, or say --format xpt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            // Read with default options, so nothing but the name and the bytes can tell what the
            // file is.
            read(row.name, row.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const DataFileError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        }
    }
}

// Latin-1 and Windows-1252 names (Python: "...".encode("cp1252")), and
// UTF-16 with its mark: the plain ASCII table's data, the names decoded, a
// note on the encoding assumed and on the names the report cannot hold.
TEST(Workbook, WesternAndUtf16TablesReadAsThePlainOne) {
    // Only its rows and codes are compared with those of the others, since the first variable's
    // name differs in the Western tables.
    const DataFileReader plain = read("p.csv", "a,b\n1,2\n2,1\n1,1\n");
    struct Row {
        const char* what;
        std::string bytes, first;
        std::string encodingNote;
    };
    // Writes the little-endian mark and then each character followed by a zero byte: "a," becomes
    // FF FE 61 00 2C 00. That is right for ASCII only. The braces make a two-character string, so
    // the zero is kept.
    auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    // first is the expected UTF-8 name of the first variable. An empty encodingNote means that no
    // note of any kind may appear.
    const std::vector<Row> rows = {
        {"Latin-1", "Fr\xE9quence,Ann\xE9" "e\n1,2\n2,1\n1,1\n", "Fr\xC3\xA9quence",
         "p.csv: read as Windows-1252 (Latin-1) (no byte-order mark; --encoding utf-8, cp932, latin1, cp1252 or utf-16 says which)"},
        {"Windows-1252", "\x84Stra\xDF" "e\x93,b\n1,2\n2,1\n1,1\n", "\xE2\x80\x9EStra\xC3\x9F" "e\xE2\x80\x9C",
         "p.csv: read as Windows-1252 (Latin-1)"},
        {"UTF-16 with its mark", utf16("a,b\r\n1,2\r\n2,1\r\n1,1\r\n"), "a", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const DataFileReader d = read("p.csv", r.bytes);
        EXPECT_EQ(d.data.Dat.Rows(), plain.data.Dat.Rows());
        EXPECT_EQ(d.data.CodeValues, plain.data.CodeValues);
        // Fatal, because the next line reads the first name.
        ASSERT_FALSE(d.data.VarName.empty());
        EXPECT_EQ(d.data.VarName[0], r.first);
        // All notes are joined, so the checks do not depend on how many there are or in what order
        // they come.
        std::string notes;
        for (const std::string& n : d.notes) notes += n + "\n";
        // A Western table must bring two notes: one on the encoding that was assumed, and one
        // because names with é or ß cannot be written in Shift-JIS. The UTF-16 table has a mark
        // and plain ASCII names, so it gives cause for neither.
        if (!r.encodingNote.empty()) {
            EXPECT_NE(notes.find(r.encodingNote), std::string::npos) << notes;
            EXPECT_NE(notes.find("the Shift-JIS report cannot hold every character"), std::string::npos) << notes;
        } else {
            EXPECT_EQ(notes, "");
        }
    }
}

}  // namespace
