// Data as researchers have them: CSV and TSV tables, missing values,
// UTF-8 without a byte-order mark, unused end categories.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input/DataFile.h"
#include "output/ResultReport.h"
#include "run/RunSequence.h"
#include "run/Stages.h"
#include "estimation/Summary.h"
#include "../../TestData.h"
#include "../TestFiles.h"

namespace {

using polychoric::DataFileError;
using polychoric::DataFileReader;
using polychoric::DataSet;
using polychoric::InputOptions;
// An empty optional under a short name: in the expected rows {1, NA, 2} means that the second
// variable has no value for that case.
constexpr std::nullopt_t NA = std::nullopt;
using Rows = std::vector<std::vector<std::optional<std::int32_t>>>;

// Each call uses a new reader, so no options, data or notes carry over from an earlier call. The
// reader is gone on return and its notes with it, which is why the tests that check notes build a
// DataFileReader themselves. The name matters even though the bytes come from memory, because
// error messages begin with it.
DataSet readTable(const std::string& name, const std::string& bytes, InputOptions input = {}) {
    DataFileReader r;
    // The options must be in place before the scan, as they decide which columns are chosen and
    // which codes count as missing.
    r.input = std::move(input);
    r.ScanBytes(name, bytes);
    return r.data;
}

// Each row gives a file's bytes and what should come out of them: names, category numbers, the
// codes behind the categories and the identifiers. The bytes vary one or two habits of exporting
// programs at a time, so a failing row points to the habit concerned.
TEST(TableFile, ReadsWhatSpreadsheetsAndStatisticsProgramsWrite) {
    struct Row {
        const char* what;
        const char* name;
        std::string bytes;
        std::vector<std::string> names;
        Rows dat;                                          // categories, NA for missing
        // Codes stand in ascending order and category k is the k-th of them. In "codes from 0 and
        // a gap" x holds 0, 4, 2, so this list is {0, 2, 4} and the column reads 1, 3, 2 in dat.
        std::vector<std::vector<std::int32_t>> written;    // the value of each category
        std::string idColumn = "";
        std::vector<std::string> ids = {};
    };
    const std::vector<Row> rows = {
        {"plain, LF", "a.csv", "x,y\n1,2\n2,1\n", {"x", "y"}, {{1, 2}, {2, 1}}, {{1, 2}, {1, 2}}},
        {"CR LF and quoted names with a comma and a quote", "a.csv", "\"a, b\",\"say \"\"hi\"\"\"\r\n1,2\r\n2,1\r\n",
         {"a, b", "say \"hi\""}, {{1, 2}, {2, 1}}, {{1, 2}, {1, 2}}},
        {"empty fields, NA and . are missing", "a.csv", "x,y,z\n1,,3\nNA,2,.\n2,1,1\n", {"x", "y", "z"},
         {{1, NA, 2}, {NA, 2, NA}, {2, 1, 1}}, {{1, 2}, {1, 2}, {1, 3}}},
        {"codes from 0 and a gap", "a.csv", "x,y\n0,1\n4,2\n2,4\n", {"x", "y"}, {{1, 1}, {3, 2}, {2, 3}},
         {{0, 2, 4}, {1, 2, 4}}},
        {"an id column, anywhere", "a.csv", "x,pid,y\n1,p7,2\n2,p9,1\n", {"x", "y"}, {{1, 2}, {2, 1}},
         {{1, 2}, {1, 2}}, "pid", {"p7", "p9"}},
        {"a byte-order mark, a blank last line, a decimal export", "a.csv", "\xEF\xBB\xBFx,y\n1.00,2\n2,1.0\n\n",
         {"x", "y"}, {{1, 2}, {2, 1}}, {{1, 2}, {1, 2}}},
        {"TSV with a quoted tab", "a.TSV", "\"x\ty\"\tz\n1\t2\n3\t1\n", {"x\ty", "z"}, {{1, 2}, {2, 1}},
         {{1, 3}, {1, 2}}},
        {"a line end inside quotes", "a.csv", "\"x\ny\",z\n1,2\n2,1\n", {"x\ny", "z"}, {{1, 2}, {2, 1}},
         {{1, 2}, {1, 2}}},
        {"every 32-bit value a code, the lowest too", "a.csv", "x,y\n-2147483648,\n2147483647,-2147483648\n,0\n",
         {"x", "y"}, {{1, NA}, {2, 1}, {NA, 2}}, {{-2147483648, 2147483647}, {-2147483648, 0}}},
        {"a first case missing, the mask made from there", "a.csv", "x,y\n,1\n1,2\n2,\n", {"x", "y"},
         {{NA, 1}, {1, 2}, {2, NA}}, {{1, 2}, {1, 2}}},
    };
    // The checks below are EXPECTs, so one failing row does not keep the later ones from running;
    // the trace names the row in the failure output.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        InputOptions in;
        in.idColumn = r.idColumn;
        const DataSet d = readTable(r.name, r.bytes, in);
        EXPECT_TRUE(d.table);
        EXPECT_EQ(d.VarName, r.names);
        // Two empty optionals compare equal, so this checks where values are missing as well as
        // the categories that are present.
        EXPECT_EQ(d.Dat.Rows(), r.dat);
        EXPECT_EQ(d.CodeValues, r.written);
        // Counts data rows, not lines: neither the header nor the blank last line of the
        // byte-order mark row makes a case.
        EXPECT_EQ(d.N, static_cast<std::int32_t>(r.dat.size()));
        // Rows without an identifier column expect an empty list here: the reader makes up no
        // identifiers for them.
        EXPECT_EQ(d.CaseId.Kept(), r.ids);
        // The number of categories is the number of distinct codes found, not the range they span:
        // codes 0, 2 and 4 make three categories, not five.
        for (std::size_t j = 0; j < r.written.size(); ++j)
            EXPECT_EQ(d.NCat[j], static_cast<std::int32_t>(r.written[j].size()));
    }
}

// Missing codes hold for all variables at once: 9 is found in y and -99 in x, and both come out as
// NA.
TEST(TableFile, MissingCodesAndForcedFormat) {
    InputOptions in;
    in.missingCodes = {-99, 9};
    // The name ends in .txt, so the layout is given here instead of being left to the reader.
    in.format = InputOptions::Format::Csv;
    const DataSet d = readTable("data.txt", "x,y\n1,9\n-99,2\n2,1\n", in);
    // The missing codes take no category of their own. If -99 stayed in x, it would be the lowest
    // code and push 1 and 2 up to categories 2 and 3.
    EXPECT_EQ(d.Dat.Rows(), (Rows{{1, NA}, {NA, 2}, {2, 1}}));
}

TEST(TableFile, ErrorsNameTheFileLineAndColumn) {
    struct Row {
        std::string bytes;
        std::string message;
        std::string idColumn = "";
        // Both take names or numbers counted from 1, as text. In the row with {"x", "1"} the two
        // entries mean the same column, which is refused as a duplicate.
        std::vector<std::string> columns = {}, drop = {};
    };
    for (const Row& r : {Row{"x,y\n1,2\n2,two\n", "t.csv: line 3: variable y (2nd): 'two' is neither a whole number"},
                         Row{"x,y\n1,2\n2\n", "t.csv: line 3: 1 fields; the header has 2"},
                         Row{"x,y\n1,2.5\n", "line 2: variable y (2nd): '2.5'"},
                         Row{"x,y\n\"1,2\n", "line 2: a quoted field is not closed"},
                         Row{"x,y\n\"1\"x,2\n", "line 2: unexpected text after the closing quote"},
                         Row{"", "t.csv: the file is empty"},
                         Row{"a,b\n", "t.csv: line 1: the header is all there is; the file has no data rows"},
                         Row{"a,b\nr1,1,2\nr2,2\n", "t.csv: line 3: 2 fields; expected 3 (row names and the header's 2 names)"},
                         Row{"x,y\n1,2147483648\n", "line 2: variable y (2nd): '2147483648' is outside the 32-bit range"},
                         Row{"x,y\n1,2\n", "--columns: no variable is named 'z'", "", {"z"}},
                         Row{"x,y\n1,2\n", "--columns: there is no variable 3; there are 2", "", {"3"}},
                         Row{"x,y\n1,2\n", "--columns: variable x (1st) is named twice", "", {"x", "1"}},
                         Row{"x,y\n1,2\n", "--drop leaves no variable to analyse", "", {}, {"x", "y"}},
                         Row{"x,y\n1,2\n", "no column is named 'id'", "id"}}) {
        SCOPED_TRACE(r.bytes);
        // Fresh options for each row, so that a column choice from one row cannot cause the error
        // expected in the next.
        InputOptions in;
        in.idColumn = r.idColumn;
        in.columns = r.columns;
        in.drop = r.drop;
        try {
            readTable("t.csv", r.bytes, in);
            // Reached when no exception came. Without it, a file that is wrongly accepted would
            // pass the test unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const DataFileError& e) {
            // Looks for the part anywhere in the text and prints the whole message on failure.
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

// The variables are chosen before the values are read: free text, dates and
// identifiers left out are never parsed; a text column chosen is refused as ever.
TEST(TableFile, ColumnsLeftOutAreNeverParsed) {
    const std::string survey =
        "StartDate,ResponseId,q1,note,q2\n"
        "2024-03-01 10:02,R_3kX9,1,hello,2\n"
        "2024-03-01 10:05,R_7pQ2,2,\"a, b\",1\n"
        "2024-03-02 09:00,R_1zZ8,3,,3\n";
    struct Row {
        std::vector<std::string> columns, drop;
        std::vector<std::string> names;  // read, or empty when refused
        std::string message = "";
    };
    // --columns sets the order as well as the choice: {"q2", "3"} gives q2 and then q1, the third
    // column of the file. --drop keeps the file's order. Among the refused rows, the first bad
    // column still included is the one reported: note once the two before it are dropped,
    // StartDate when only note is.
    for (const Row& r : {Row{{}, {"StartDate", "ResponseId", "note"}, {"q1", "q2"}},
                         Row{{"q2", "3"}, {}, {"q2", "q1"}},
                         Row{{}, {"1", "2", "4"}, {"q1", "q2"}},
                         Row{{}, {"StartDate", "ResponseId"}, {},
                             "t.csv: line 2: variable note (4th): 'hello' is neither a whole number"},
                         Row{{}, {"note"}, {}, "t.csv: line 2: variable StartDate (1st): '2024-03-01 10:02' is neither"},
                         Row{{}, {"nothere"}, {}, "t.csv: --drop: no variable is named 'nothere'"}}) {
        // The rows have no description, so the printed option lists identify them in a failure.
        SCOPED_TRACE(::testing::PrintToString(r.drop) + ::testing::PrintToString(r.columns));
        InputOptions in;
        in.columns = r.columns;
        in.drop = r.drop;
        try {
            const DataSet d = readTable("t.csv", survey, in);
            // This also catches a row that should have been refused but was read: its names list
            // is empty and cannot equal the names found.
            EXPECT_EQ(d.VarName, r.names);
            EXPECT_EQ(d.N, 3);
        } catch (const DataFileError& e) {
            // The counterpart of the names check above: an exception is right just for rows that
            // list no names, so an unexpected refusal fails here.
            EXPECT_TRUE(r.names.empty()) << e.what();
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

// The shapes R, pandas, SPSS exports and spreadsheets write, each holding the
// plain table "id,a,b / p1,1,2 / p2,2,1 / p3,3,3": the same data, the note
// that says what was assumed (bytes as R 4.2's write.csv, write.csv2 and
// write.table and pandas 1.5's to_csv write them).
TEST(TableFile, ExportShapesGiveThePlainTable) {
    struct Row {
        const char* what;
        const char* name;
        std::string bytes;
        std::string note;  // part of a note expected, "" for none at all
        // When false, the identifiers are expected to be 0, 1, 2, the index that the pandas row
        // holds in its first column.
        bool ids = true;   // the identifiers are p1..p3 (else the row names 1..3)
        InputOptions in = {};
    };
    // Shared by the rows whose identifiers stand in a named column; rows with unnamed or row-name
    // columns use the default options, so the reader has to find the identifiers itself.
    InputOptions id;
    id.idColumn = "id";
    const std::vector<Row> rows = {
        {"the plain table", "t.csv", "id,a,b\np1,1,2\np2,2,1\np3,3,3\n", "", true, id},
        {"write.csv with row names", "t.csv", "\"\",\"a\",\"b\"\n\"p1\",1,2\n\"p2\",2,1\n\"p3\",3,3\n",
         "line 1: the first column has no name (row names"},
        {"pandas to_csv with its index", "t.csv", ",a,b\n0,1,2\n1,2,1\n2,3,3\n", "the first column has no name", false},
        {"pandas' index read back and written again", "t.csv", "Unnamed: 0,a,b\np1,1,2\np2,2,1\np3,3,3\n",
         "named 'Unnamed: 0'"},
        {"write.table: the header one field short", "t.csv", "\"a\",\"b\"\n\"p1\",1,2\n\"p2\",2,1\n\"p3\",3,3\n",
         "the header has one name fewer than the rows"},
        {"write.csv2: semicolons, decimal commas", "t.csv", "\"\";\"a\";\"b\"\n\"p1\";1;2,0\n\"p2\";2;1\n\"p3\";3;3\n",
         "semicolons between fields and ',' as the decimal mark"},
        {"a tab-delimited .txt", "t.txt", "id\ta\tb\np1\t1\t2\np2\t2\t1\np3\t3\t3\n", "no line begins with \"/\"", true, id},
        {"a tab-delimited .dat, CR LF", "t.DAT", "id\ta\tb\r\np1\t1\t2\r\np2\t2\t1\r\np3\t3\t3\r\n",
         "read as a table with tabs between fields", true, id},
        {"write.table's default: spaces, quoted names, row names", "t.txt",
         "\"a\" \"b\"\n\"p1\" 1 2\n\"p2\" 2 1\n\"p3\" 3 3\n", "read as a table with spaces between fields"},
        {"bars", "t.csv", "id|a|b\np1|1|2\np2|2|1\np3|3|3\n", "bars ('|') between fields", true, id},
        {"a forced delimiter: no note", "t.csv", "id;a;b\np1;1;2\np2;2;1\np3;3;3\n", "", true,
         [] { InputOptions i; i.idColumn = "id"; i.delimiter = ';'; return i; }()},
        {"row names beside an --id column", "t.csv", ",id,a,b\n1,p1,1,2\n2,p2,2,1\n3,p3,3,3\n",
         "the first column is left out (--id id names the case identifiers)", true, id},
        {"--columns picks and orders, --drop leaves out", "t.csv", "id,b,x,a\np1,2,7,1\np2,1,8,2\np3,3,9,3\n", "", true,
         [] { InputOptions i; i.idColumn = "id"; i.columns = {"a", "1", "x"}; i.drop = {"2"}; return i; }()},
        {"--drop by name", "t.csv", "id,a,age,b\np1,1,31,2\np2,2,45,1\np3,3,28,3\n", "", true,
         [] { InputOptions i; i.idColumn = "id"; i.drop = {"age"}; return i; }()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Built here and not through readTable, because the notes are checked along with the data.
        DataFileReader reader;
        reader.input = r.in;
        reader.ScanBytes(r.name, r.bytes);
        const DataSet& d = reader.data;
        EXPECT_EQ(d.VarName, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(d.Dat.Rows(), (Rows{{1, 2}, {2, 1}, {3, 3}}));
        EXPECT_EQ(d.CaseId.Kept(), r.ids ? (std::vector<std::string>{"p1", "p2", "p3"}) : (std::vector<std::string>{"0", "1", "2"}));
        if (r.note.empty()) {
            // The streamed text is evaluated only if the check fails, so notes[0] is not touched
            // when the list is empty.
            EXPECT_TRUE(reader.notes.empty()) << reader.notes[0];
        } else {
            // An ASSERT, since the message after the loop below reads notes[0]. It ends the whole
            // test, so the rows after a failing one are not tried.
            ASSERT_FALSE(reader.notes.empty());
            bool found = false;
            for (const std::string& n : reader.notes) {
                // The expected part may be in any of the notes. The loop goes on after a match so
                // that the prefix check below covers them all.
                found = found || n.find(r.note) != std::string::npos;
                // rfind with position 0 can match only at the start, so this asks whether the note
                // begins with the file name and a colon.
                EXPECT_EQ(n.rfind(std::string(r.name) + ": ", 0), 0u) << n;
            }
            EXPECT_TRUE(found) << reader.notes[0];
        }
    }
}

TEST(TableFile, RowNamesOffAndLogicalColumns) {
    InputOptions off;
    // By default a first column with an empty header field is taken as row names, as in the pandas
    // row of the test above. Turned off, it stays in the data and has to hold codes like any other
    // variable.
    off.rowNames = false;
    // Without the guess the unnamed first column is a variable.
    const DataSet d = readTable("t.csv", ",a\n1,2\n2,1\n", off);
    EXPECT_EQ(d.VarName, (std::vector<std::string>{"", "a"}));
    // TRUE and FALSE in any case: FALSE below TRUE, two categories.
    const DataSet l = readTable("t.csv", "x,y\nTRUE,1\nfalse,2\nFalse,2\ntrue,1\n");
    // Case is ignored, so the four spellings give two codes. FALSE becomes 0 and thus category 1,
    // TRUE becomes 1 and category 2: TRUE, false, False, true read as 2, 1, 1, 2.
    EXPECT_EQ(l.Dat.Rows(), (Rows{{2, 1}, {1, 2}, {1, 2}, {2, 1}}));
    EXPECT_EQ(l.CodeValues[0], (std::vector<std::int32_t>{0, 1}));
}

// Goes one past the limit to get the error, then follows the advice in the message and reads the
// same bytes again.
TEST(TableFile, TooManyDistinctValuesPointToDrop) {
    std::string bytes = "a,b\n";
    // b runs from 0 to 1000, which is 1001 distinct values, one more than the limit; a alternates
    // between 0 and 1 and is within it.
    for (int k = 0; k < 1001; ++k) bytes += std::to_string(k % 2) + "," + std::to_string(k) + "\n";
    try {
        readTable("t.csv", bytes);
        ADD_FAILURE() << "accepted";
    } catch (const DataFileError& e) {
        // Compared as a whole, unlike the partial matches elsewhere, so any change in wording has
        // to be made here too.
        EXPECT_EQ(std::string(e.what()), "t.csv: variable b (2nd) has 1001 distinct values; at most 1000 categories are "
                                         "supported (--drop leaves a variable out)");
    }
    InputOptions in;
    // The limit applies to the variables kept, so the file is accepted once b is left out.
    in.drop = {"b"};
    EXPECT_EQ(readTable("t.csv", bytes, in).VarName, std::vector<std::string>{"a"});
}

// None of these files is refused; the reader accepts the data and says in its notes what may need
// another option. Both the number of notes and their order are checked.
TEST(TableFile, NotesThatPointToTheFix) {
    struct Row {
        const char* what;
        std::string bytes;
        std::vector<std::string> notes;  // parts of the notes expected, in order
    };
    std::string many = "a,age\n";
    // age takes 20 to 36, which is 17 distinct codes, and all of them occur within the 40 rows; a
    // stays at 1 to 3 and draws no note.
    for (int k = 0; k < 40; ++k) many += std::to_string(k % 3 + 1) + "," + std::to_string(20 + k % 17) + "\n";
    std::string apart = "a,b,c\n";
    // -99 is in b for k = 0 and 1 and in c for k = 7, which makes the three cases that the note
    // counts over both variables. 9 occurs once, in c for k = 8. The remaining codes run from 1 to
    // 4 in b and from 1 to 5 in c.
    for (int k = 0; k < 40; ++k) apart += std::to_string(k % 5 + 1) + "," + (k < 2 ? "-99" : std::to_string(k % 4 + 1)) + "," + (k == 7 ? "-99" : k == 8 ? "9" : std::to_string(k % 5 + 1)) + "\n";
    const std::vector<Row> rows = {
        {"17 distinct codes", many,
         {"variable age (2nd) has 17 distinct codes; it may be continuous rather than ordinal (--drop age leaves it out)"}},
        {"missing codes left in, one note per code",
         apart,
         {"code -99 stands apart from the other codes of variables b (2nd) and c (3rd) (3 cases); if it means a missing "
          "answer, --missing -99 says so",
          "code 9 stands apart from the other codes of variable c (3rd) (1 case); if it means a missing answer, "
          "--missing 9 says so"}},
        {"names the Shift-JIS report cannot hold", "Zufriedenheit_\xC3\xA4,confiance_\xC3\xA9,confiance_\xC3\xA8,a\xC3\xB1o\n1,2,1,2\n2,1,2,1\n",
         {"variable Zufriedenheit_\xC3\xA4 (1st): the Shift-JIS report cannot hold every character of its name and shows "
          "it as 'Zufriedenheit_?' (the JSON, CSV and matrix files keep it exact)",
          "variable confiance_\xC3\xA9 (2nd)", "variable confiance_\xC3\xA8 (3rd)", "variable a\xC3\xB1o (4th)",
          "variables confiance_\xC3\xA9 (2nd) and confiance_\xC3\xA8 (3rd) both appear as 'confiance_?' in the report"}},
    };
    // With --columns the notes still count the file's variables, as --drop does.
    DataFileReader chosen;
    // age is now the first variable read, yet the note must call it the 2nd, its place in the
    // file, so that the number still fits what the user sees there.
    chosen.input.columns = {"age", "a"};
    chosen.ScanBytes("t.csv", many);
    ASSERT_EQ(chosen.notes.size(), 1u);
    EXPECT_NE(chosen.notes[0].find("variable age (2nd) has 17 distinct codes"), std::string::npos) << chosen.notes[0];
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        DataFileReader reader;
        // A forced encoding brings no note of its own, as the marker-file test below checks. A
        // note on the encoding guessed for the accented names would upset the exact count.
        reader.input.encoding = polychoric::TextEncoding::Utf8;
        reader.ScanBytes("t.csv", r.bytes);
        // An ASSERT, because the loop below indexes reader.notes by the expected list and would
        // run past the end if there were fewer.
        ASSERT_EQ(reader.notes.size(), r.notes.size()) << (reader.notes.empty() ? "" : reader.notes[0]);
        for (std::size_t k = 0; k < r.notes.size(); ++k)
            EXPECT_NE(reader.notes[k].find(r.notes[k]), std::string::npos) << reader.notes[k];
    }
}

// Reads a marker file in two steps: the scan finds the number of cases, then the same bytes are
// reopened and ReadData fills in the values. Both steps must be given the same content.
TEST(MarkerFile, MissingValuesAndNotes) {
    DataFileReader r;
    r.input.missingCodes = {9};
    r.ScanBytes("m.txt", crlf({"/", "2", "/", "2 3", "/", "l a", "/", "1 NA 3 7", "2 1 .", "3 9 2", "/", "more"}));
    ASSERT_EQ(r.data.N, 3);
    r.ReopenBytes("m.txt", crlf({"/", "2", "/", "2 3", "/", "l a", "/", "1 NA 3 7", "2 1 .", "3 9 2", "/", "more"}));
    EXPECT_TRUE(r.ReadData().empty());
    // The first number on a data line is the case's own, not a value. Line "1 NA 3 7" gives NA and
    // 3, with the surplus 7 ignored; in "3 9 2" the 9 is a missing code. The codes are category
    // numbers already, so 3 stays 3 although no 2 stands beside it in the first case's column.
    EXPECT_EQ(r.data.Dat.Rows(), (Rows{{NA, 3}, {1, NA}, {NA, 2}}));
    // One note per kind: too few names, surplus codes, text after the end.
    ASSERT_EQ(r.notes.size(), 3u);
    EXPECT_NE(r.notes[0].find("line 6: fewer names"), std::string::npos) << r.notes[0];
    EXPECT_NE(r.notes[1].find("line 8: case 1 has more than 2 codes"), std::string::npos) << r.notes[1];
    EXPECT_NE(r.notes[2].find("line 12: text after the closing marker line 11"), std::string::npos) << r.notes[2];
}

// 性別 and 年齢 in UTF-8 and in code page 932.
const std::string kUtf8Names = "\xE6\x80\xA7\xE5\x88\xA5 \xE5\xB9\xB4\xE9\xBD\xA2";
// The space between the names is the same byte in both encodings, so the "l" line splits in the
// same place.
const std::string kCp932Names = "\x90\xAB\x95\xCA \x94\x4E\x97\xEE";

TEST(MarkerFile, Utf8WithoutAByteOrderMarkAndCp932) {
    // Both files differ in the bytes of the names alone, so a difference in the result comes from
    // the decoding.
    auto file = [](const std::string& names) { return crlf({"/", "2", "/", "2 2", "/", "l " + names, "/", "1 1 1", "2 2 2", "/"}); };
    for (const auto& [bytes, encoding] : {std::pair{file(kUtf8Names), "UTF-8"}, std::pair{file(kCp932Names), "Shift-JIS"}}) {
        DataFileReader r;
        r.ScanBytes("j.txt", bytes);
        // Names are held in UTF-8 whichever encoding the file had, so one expected list serves
        // both.
        EXPECT_EQ(r.data.VarName, (std::vector<std::string>{"\xE6\x80\xA7\xE5\x88\xA5", "\xE5\xB9\xB4\xE9\xBD\xA2"}));
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_NE(r.notes[0].find(std::string("read as ") + encoding), std::string::npos) << r.notes[0];
    }
    // Forced, no note; UTF-8 bytes forced to code page 932 are another text.
    DataFileReader forced;
    forced.input.encoding = polychoric::TextEncoding::Utf8;
    // 0x90, the first byte of these names, can only continue a UTF-8 sequence and not begin one,
    // so decoding has to fail. The same reader is then used again with the other encoding, so a
    // failed scan must not spoil the next.
    EXPECT_THROW(forced.ScanBytes("j.txt", file(kCp932Names)), DataFileError);
    forced.input.encoding = polychoric::TextEncoding::Cp932;
    forced.ScanBytes("j.txt", file(kUtf8Names));
    EXPECT_NE(forced.data.VarName[0], "\xE6\x80\xA7\xE5\x88\xA5");
    EXPECT_TRUE(forced.notes.empty());
}

// Pairwise deletion on a fixture counted by hand:
//   case  x  y  z
//   1     1  1  2
//   2     2  NA 1
//   3     2  2  NA
//   4     NA 2  2
//   5     1  1  1
//   6     2  2  2
TEST(Summary, ProportionsFromPresentCasesAndPairsFromCommonCases) {
    const DataSet d = testdata::DataOf({2, 2, 2}, {{1, 1, 2}, {2, NA, 1}, {2, 2, NA}, {NA, 2, 2}, {1, 1, 1}, {2, 2, 2}},
                                       {"x", "y", "z"});
    polychoric::ResultReport report;
    // The report has to be open before the summary is made, since SummariseData writes its lines
    // there; Text() gives them back for the last check.
    report.OpenMemory();
    const polychoric::Summary s = polychoric::SummariseData(d, report);
    // Counted for each variable by itself: x lacks case 4, y case 2 and z case 3, which leaves
    // five of six each.
    EXPECT_EQ(s.Present, (std::vector<std::int32_t>{5, 5, 5}));
    // Exact comparison works because the expected value is the same division of whole numbers. The
    // divisor is the five cases present, not all six.
    EXPECT_EQ(s.Cumx[0][0], 2.0 / 5.0);  // x: 1 1 of 1 2 2 1 2
    EXPECT_EQ(s.Cumx[1][0], 2.0 / 5.0);  // y: cases 1 and 5 of five
    EXPECT_EQ(s.Cumx[2][0], 2.0 / 5.0);  // z: cases 2 and 5 of five
    EXPECT_EQ(polychoric::PairCases(s, 0, 1), 4);  // cases 1, 3, 5, 6
    EXPECT_EQ(polychoric::PairCases(s, 0, 2), 4);  // 1, 2, 5, 6
    EXPECT_EQ(polychoric::PairCases(s, 1, 2), 4);  // 1, 4, 5, 6
    // x and y agree on their four common cases: a Pearson correlation of 1.
    EXPECT_NEAR(s.r[0][1], 1.0, 1e-15);
    // x, z on cases 1, 2, 5, 6: (1,2) (2,1) (1,1) (2,2): uncorrelated.
    EXPECT_NEAR(s.r[0][2], 0.0, 1e-15);
    EXPECT_NE(report.Text().find("Cumx[0][0] = 0.40000"), std::string::npos);
}

// Cuts off the head of the report, where the files may differ in category lines and in how the
// data are listed. If the heading is not found, substr throws, so the test fails instead of
// comparing two empty texts.
std::string pairBlocks(const std::string& report) { return report.substr(report.find("Estimation for")); }

// An unused top category changes nothing but the lines that say so.
TEST(RealFiles, AnUnusedTopCategoryGivesTheEstimatesOfTheFileWithoutIt) {
    TempDir dir;
    std::vector<std::string> rows;
    // Both columns use codes 1 to 3 only, which leaves a fourth category empty when the file
    // declares one for a.
    const int codes[][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 2}, {1, 1}, {2, 1}, {3, 3}, {2, 2}, {1, 2}, {3, 1}};
    std::string body;
    for (std::size_t k = 0; k < std::size(codes); ++k)
        body += std::to_string(k) + " " + std::to_string(codes[k][0]) + " " + std::to_string(codes[k][1]) + "\r\n";
    // The two files differ in the declared category counts alone: 4 3 here and 3 3 in the next.
    writeFile(dir / "with.txt", "/\r\n2\r\n/\r\n4 3\r\n/\r\nl a b\r\n/\r\n" + body + "/\r\n");
    writeFile(dir / "without.txt", "/\r\n2\r\n/\r\n3 3\r\n/\r\nl a b\r\n/\r\n" + body + "/\r\n");
    // ASSERTs, because the reports read next exist in full only after a finished run.
    ASSERT_EQ(polychoric::RunAnalysis(dir / "with.txt", dir / "with-report.txt", {}).status, polychoric::RunStatus::Finished);
    ASSERT_EQ(polychoric::RunAnalysis(dir / "without.txt", dir / "without-report.txt", {}).status,
              polychoric::RunStatus::Finished);
    const std::string with = readFile(dir / "with-report.txt"), without = readFile(dir / "without-report.txt");
    EXPECT_EQ(pairBlocks(with), pairBlocks(without));
    // Index 2 is the third category. As no case is in the fourth, the cumulative proportion
    // already reaches 1 there, and the line checked next is therefore infinite.
    EXPECT_NE(with.find("Cumx[0][2] = 1.00000\r\n"), std::string::npos);
    EXPECT_NE(with.find("Cx[0][2] = Infinity (no case in category 4; analysed without it)\r\n"), std::string::npos);
}

// Codes as people write them (from 0, with gaps) give the estimates of the
// same data coded 1..K; a missing value gives the pair its own cases.
TEST(RealFiles, ATableFileAndItsMarkerTwinGiveTheSameEstimates) {
    TempDir dir;
    // a has codes 0, 1, 2 and b has 1, 3, 5, which become categories 1, 2, 3 in both. Case c4 with
    // 1 and 5 is thus the line "4 2 3" of the marker file, and the other cases match in the same
    // way.
    writeFile(dir / "t.csv", "id,a,b\nc1,0,1\nc2,0,3\nc3,1,3\nc4,1,5\nc5,2,5\nc6,2,3\nc7,0,1\nc8,1,1\nc9,2,5\n");
    writeFile(dir / "m.txt", crlf({"/", "2", "/", "3 3", "/", "l a b", "/", "1 1 1", "2 1 2", "3 2 2", "4 2 3", "5 3 3",
                                   "6 3 2", "7 1 1", "8 2 1", "9 3 3", "/"}));
    polychoric::InputOptions in;
    in.idColumn = "id";
    ASSERT_EQ(polychoric::RunAnalysis(dir / "t.csv", dir / "t.txt", {}, nullptr, in).status,
              polychoric::RunStatus::Finished);
    ASSERT_EQ(polychoric::RunAnalysis(dir / "m.txt", dir / "m-report.txt", {}).status, polychoric::RunStatus::Finished);
    const std::string table = readFile(dir / "t.txt"), marker = readFile(dir / "m-report.txt");
    // The text must agree to the last digit printed, since both files lead to the same categories.
    EXPECT_EQ(pairBlocks(table), pairBlocks(marker));
    EXPECT_NE(table.find("   c4:   1  5\r\n"), std::string::npos);  // the codes as written, by identifier

    // The same nine cases without identifiers, and a tenth that lacks a.
    writeFile(dir / "na.csv", "a,b\n0,1\n0,3\n1,3\n1,5\n2,5\n2,3\n0,1\n1,1\n2,5\nNA,3\n");
    ASSERT_EQ(polychoric::RunAnalysis(dir / "na.csv", dir / "na.txt", {}).status, polychoric::RunStatus::Finished);
    const std::string na = readFile(dir / "na.txt");
    // Without identifiers the cases are listed by number from 0, so the tenth row appears as 9.
    EXPECT_NE(na.find("    9:  NA  3\r\n"), std::string::npos);
    // The tenth case is left out of the pair, not filled in, so nine of the ten remain.
    EXPECT_NE(na.find("Cases with both values = 9\r\n"), std::string::npos);
}

}  // namespace
