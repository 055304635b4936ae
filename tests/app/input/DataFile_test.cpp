/*
 * Checks the tokenizer, the integer parser and the two-pass reader of data files whose sections
 * are set off by lines beginning with "/". The first pass, ScanFile, finds the variable count,
 * category counts, names and number of rows, and throws DataFileError on a malformed file. The
 * second, ReadData, runs after Reopen on the same reader and path; it stores the codes and counts
 * the rows with a code out of range, which it reports instead of throwing. Tests that use only the
 * fixture's scan therefore see the head and the row count, and those that need codes or the report
 * call read afterwards.
 */
#include "input/DataFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "output/ResultReport.h"
#include "run/Stages.h"
#include "../TestFiles.h"

namespace {

using polychoric::DataFileError;
using polychoric::DataFileReader;
using polychoric::SeekStr;

// Asks for token 0, 1, 2 and so on until SeekStr gives an empty string. That is the loop's only
// way out, so SeekStr has to answer an index past the last token with an empty string.
std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> t;
    for (std::int32_t i = 0;; ++i) {
        std::string s = SeekStr(line, i);
        if (s.empty()) return t;
        t.push_back(s);
    }
}

TEST(SeekStr, SeparatorsAndRuns) {
    const std::vector<std::string> abc = {"7", "1", "2", "3"};
    // All spellings must give the same four tokens: a run of separators counts as one, and
    // separators at either end add no empty token. The ideographic space, three bytes in UTF-8, is
    // written in split literals because a hex escape would otherwise take in the digit after it.
    for (const char* line : {"7 1 2 3", "7   1  2 3", "7\t1\t2\t3", "7,1,2,3", "7, 1 ,2 , 3",
                             "7\xE3\x80\x80" "1\xE3\x80\x80\xE3\x80\x80" "2 3", "  7 1 2 3 , ",
                             ",7,,1,2,3,"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(tokens(line), abc);
    }
    EXPECT_EQ(tokens("id/7 1 2"), (std::vector<std::string>{"id", "7", "1", "2"}));  // solidus splits
    // Two tokens have indexes 0 and 1, so index 2 is the first past the end.
    EXPECT_EQ(SeekStr("a b", 2), "");
    EXPECT_EQ(SeekStr("", 0), "");
    EXPECT_EQ(SeekStr("名前 年齢", 1), "年齢");
}

// The whole text must be one decimal integer. Blanks around it, one sign and leading zeros are
// allowed; a blank after the sign, a fraction, an exponent or a hexadecimal prefix is refused, and
// so is a value beyond 32 bits, which is not clamped.
TEST(ParseInt32, TheIntegerRule) {
    struct Row {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int
    // before the minus is applied.
    for (const Row& r : {Row{"3", true, 3}, Row{" 12 ", true, 12}, Row{"+7", true, 7}, Row{"-4", true, -4},
                         Row{"007", true, 7}, Row{"2147483647", true, 2147483647},
                         Row{"-2147483648", true, -2147483647 - 1}, Row{"2147483648", false, 0},
                         Row{"-2147483649", false, 0}, Row{"99999999999999999999", false, 0},
                         Row{"", false, 0}, Row{"  ", false, 0}, Row{"+", false, 0}, Row{"1.5", false, 0},
                         Row{"1e3", false, 0}, Row{"abc", false, 0}, Row{"3 4", false, 0},
                         Row{"- 3", false, 0}, Row{"0x10", false, 0}}) {
        SCOPED_TRACE(r.text);
        std::int32_t v = 0;
        EXPECT_EQ(polychoric::ParseInt32(r.text, v), r.ok);
        // The output is compared only after success; what a refused text leaves in v is not laid
        // down here.
        if (r.ok) {
            EXPECT_EQ(v, r.value);
        }
    }
}

// Gives each test its own temporary directory. scan and read share one path, so a later scan in
// the same test overwrites the file that an earlier reader would reopen.
class DataFileTest : public testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "data.txt";

    // Runs the first pass only. An exception from ScanFile passes through to the caller, which the
    // malformed-file test relies on.
    DataFileReader scan(const std::string& bytes) {
        writeFile(path, bytes);
        DataFileReader reader;
        reader.ScanFile(path);
        return reader;
    }
    // Both passes; returns the error count and leaves the report's text in reportText.
    std::int32_t read(DataFileReader& reader) {
        polychoric::ResultReport report;
        report.Open(dir / "report.txt");
        // The first pass leaves its file closed, so the second has to open it again.
        reader.Reopen(path);
        const std::int32_t n = polychoric::ReadData(reader, report);
        // Closed before the text is read back, so that nothing written is still in a buffer.
        report.Close();
        reportText = readFile(dir / "report.txt");
        return n;
    }
    std::string reportText;
};

// Text after the "/" of a marker line is free, and the lines before the first marker are skipped.
// Each data row starts with an identifier: "2 3 2" is case 2 with codes 3 and 2, within the limits
// 3 and 4.
const std::string kBasic = crlf({"a heading", "", "/ variables", "2", "/", "3 4", "/names",
                                 "label first second", "/data", "1 1 4", "2 3 2", "3 2 1", "/end"});

TEST_F(DataFileTest, FirstPassReadsHeadNamesAndCountsRows) {
    const DataFileReader r = scan(kBasic);
    EXPECT_EQ(r.data.NVar, 2);
    EXPECT_EQ(r.data.NCat, (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(r.data.VarName, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(r.data.N, 3);
    EXPECT_FALSE(r.fin.IsOpen());
}

TEST_F(DataFileTest, LineEndsDoNotMatter) {
    std::string lf = kBasic, cr = kBasic;
    for (std::string* s : {&lf, &cr}) {
        std::string out;
        for (std::size_t i = 0; i < s->size(); ++i) {
            // Dropping each CR first leaves a lone LF per line, which is then kept for one copy
            // and turned into a lone CR for the other.
            if ((*s)[i] == '\r') continue;
            out += (*s)[i] == '\n' ? (s == &lf ? '\n' : '\r') : (*s)[i];
        }
        *s = out;
    }
    lf.pop_back();  // no line end after the last line
    for (const std::string& bytes : {lf, cr}) {
        DataFileReader r = scan(bytes);
        EXPECT_EQ(r.data.N, 3);
        EXPECT_EQ(read(r), 0);
        // The third row is "3 2 1"; its identifier 3 is not stored, which leaves the codes 2 and
        // 1.
        EXPECT_EQ(r.data.Dat.Rows()[2], (std::vector<std::optional<std::int32_t>>{2, 1}));
    }
}

TEST_F(DataFileTest, IgnoredLinesAndNames) {
    // Lines between a section's content and the next marker are skipped, as are the two 9s beyond
    // the three counts needed. The names line gives one name after its label, so the other two
    // variables get empty names.
    const DataFileReader r = scan(crlf({"/", "3", "comment after the count", "", "/", "2 2 2 9 9",
                                        "ignored", "/", "label only_one", "more", "/data", "x 1 1 2",
                                        "/closing marker", "4 2 2 2", "text"}));
    EXPECT_EQ(r.data.NVar, 3);
    EXPECT_EQ(r.data.NCat, (std::vector<std::int32_t>{2, 2, 2}));
    EXPECT_EQ(r.data.VarName, (std::vector<std::string>{"only_one", "", ""}));
    EXPECT_EQ(r.data.N, 1);  // rows after the closing marker are not counted
    // With one variable, the names b and c are surplus and dropped.
    const DataFileReader more = scan(crlf({"/", "1", "/", "2", "/", "l a b c", "/", "1 1", "/"}));
    EXPECT_EQ(more.data.VarName, (std::vector<std::string>{"a"}));
}

TEST_F(DataFileTest, BlankThenSolidusIsNotAMarker) {
    // The first line counts as heading text. Taken as a marker, it would make the next line, "/",
    // the number of variables, and the scan would fail.
    const DataFileReader r = scan(crlf({" /not a marker", "/", "1", "/", "2", "/", "l v", "/", "1 1", "/"}));
    EXPECT_EQ(r.data.NVar, 1);
    EXPECT_EQ(r.data.N, 1);
}

TEST_F(DataFileTest, SecondPassListsEveryFaultyRowOnce) {
    // The limits are 3 and 4. "2 0 5" breaks both but counts as one faulty row, and "4 4 2" breaks
    // the first, so the total is 2. "5 1 1" passes because its 5 is the identifier.
    DataFileReader r = scan(crlf({"/", "2", "/", "3 4", "/", "l a b", "/", "1 1 4", "2 0 5", "3 3 1",
                                  "4 4 2", "5 1 1", "/"}));
    EXPECT_EQ(read(r), 2);
    EXPECT_NE(reportText.find("Data error.1\r\n             <2 0 5>\r\nData error.2\r\n             <4 4 2>\r\n"),
              std::string::npos);
    EXPECT_EQ(reportText.find("Data error.3"), std::string::npos);
    EXPECT_FALSE(r.fin.IsOpen());
}

TEST_F(DataFileTest, CodeRangeBoundaries) {
    struct Row {
        const char* row;
        std::int32_t errors;
    };
    // Codes run from 1 to the variable's own count, ends included: "1 3 4" sits on both upper
    // limits and passes, while in "1 4 2" the 4 is too high for the first variable though the
    // second would take it.
    for (const Row& c : {Row{"1 1 1", 0}, Row{"1 3 4", 0}, Row{"1 0 2", 1}, Row{"1 4 2", 1},
                         Row{"1 2 5", 1}, Row{"1 -1 2", 1},
                         // The lowest 32-bit value is a code like any other, and out of range.
                         Row{"1 -2147483648 2", 1}, Row{"1 1 -2147483648", 1}}) {
        SCOPED_TRACE(c.row);
        DataFileReader r = scan(crlf({"/", "2", "/", "3 4", "/", "l a b", "/", c.row, "/"}));
        EXPECT_EQ(read(r), c.errors);
    }
}

TEST_F(DataFileTest, FaultyRowsAreNotedWithTheFirstOnesLine) {
    struct Row {
        std::vector<std::string> rows;
        std::string note;
    };
    for (const Row& c : {Row{{"1 1 5"}, "line 8: case 1: variable b (2nd) has code 5, outside its categories 1 to 4 (if it means a missing answer, --missing 5 says so); the report lists the row"},
                         Row{{"1 1 1", "2 0 9", "3 7 1"},
                             "line 9: case 2: variable a (1st) has code 0, outside its categories 1 to 3 (if it means a missing answer, --missing 0 says so); the report lists it and the 1 other such row"}}) {
        std::string bytes = crlf({"/", "2", "/", "3 4", "/", "l a b", "/"});
        for (const std::string& row : c.rows) bytes += row + "\r\n";
        DataFileReader r = scan(bytes + "/\r\n");
        EXPECT_GT(read(r), 0);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_EQ(r.notes[0], path + ": " + c.note);
    }
}

TEST_F(DataFileTest, ColumnsAndDropChooseTheVariables) {
    const std::string file = crlf({"/", "3", "/", "2 3 4", "/", "l a b c", "/", "1 1 2 3", "2 2 3 4", "/"});
    DataFileReader r;
    // The choice must be set before ScanFile, so this test builds its reader itself. A variable
    // can be given by name or by position counted from 1, and the order given is the order stored:
    // row "1 1 2 3" becomes c = 3, a = 1.
    r.input.columns = {"c", "1"};
    writeFile(path, file);
    r.ScanFile(path);
    EXPECT_EQ(read(r), 0);
    EXPECT_EQ(r.data.NVar, 2);
    EXPECT_EQ(r.data.VarName, (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(r.data.NCat, (std::vector<std::int32_t>{4, 2}));
    EXPECT_EQ(r.data.Dat.Rows(), (std::vector<std::vector<std::optional<std::int32_t>>>{{3, 1}, {4, 2}}));
    DataFileReader wrong;
    wrong.input.drop = {"d"};
    try {
        wrong.ScanFile(path);
        ADD_FAILURE() << "accepted";
    } catch (const DataFileError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": --drop: no variable is named 'd'");
    }
}

TEST_F(DataFileTest, SolidusInTheIdentifierShiftsTheCodes) {
    // The identifier splits into "case" and "3", so 3 and 5 become the codes and 7 is left over.
    // Nine categories each keep the shifted codes in range, so no error is counted.
    DataFileReader r = scan(crlf({"/", "2", "/", "9 9", "/", "l a b", "/", "case/3 5 7", "/"}));
    EXPECT_EQ(read(r), 0);
    EXPECT_EQ(r.data.Dat.Rows()[0], (std::vector<std::optional<std::int32_t>>{3, 5}));
}

TEST_F(DataFileTest, MalformedFilesNameTheLineAndTheProblem) {
    struct Row {
        const char* what;
        std::string bytes;
        std::string message;  // expected part of the message, after the path
    };
    // Two entries share the same bytes to check separate parts of one long message. The name with
    // a NUL byte is built with an explicit length of 7, since a plain C string would end at the
    // NUL.
    const std::vector<Row> rows = {
        {"no markers", crlf({"2", "3 3"}), "end of file: marker line 1"},
        {"missing marker 3", crlf({"/", "2", "/", "3 3"}), "end of file: marker line 3"},
        {"missing closing marker", crlf({"/", "1", "/", "2", "/", "l a", "/", "1 1"}),
         "end of file: expected the closing marker line 5"},
        {"end after a marker", crlf({"/", "1", "/"}), "end of file: expected the category counts"},
        {"empty line after a marker", crlf({"/", "", "2"}), "line 2: empty line after a marker line"},
        {"empty line in the data", crlf({"/", "1", "/", "2", "/", "l a", "/", "1 1", "", "2 2", "/"}),
         "line 9: empty line inside the data block (case 2)"},
        {"NVar not an integer", crlf({"/", "abc"}), "line 2: expected the number of variables, found 'abc'"},
        {"NVar with a second token", crlf({"/", "2 3"}), "line 2: expected the number of variables, found '2 3'"},
        {"negative NVar", crlf({"/", "-2"}), "line 2: the number of variables is negative"},
        {"zero NVar", crlf({"/", "0"}), "line 2: the number of variables is 0"},
        {"NVar beyond 32 bits", crlf({"/", "4294967296"}), "line 2: expected the number of variables"},
        {"too few counts", crlf({"/", "3", "/", "2 2"}), "line 4: expected 3 category counts, found 2"},
        {"count not an integer", crlf({"/", "2", "/", "2 x"}),
         "line 4: the category count of the 2nd variable is not a 32-bit integer: 'x'"},
        {"negative count", crlf({"/", "2", "/", "3 -4"}),
         "line 4: the category count of the 2nd variable is negative: '-4'"},
        {"huge count", crlf({"/", "1", "/", "2000000000"}),
         "line 4: the 1st variable has 2000000000 categories; at most 1000 are supported"},
        {"too few codes", crlf({"/", "2", "/", "2 2", "/", "l a b", "/", "1 1 1", "2 1", "/"}),
         "line 9: case 2 has 1 codes after its identifier; expected 2"},
        {"code not an integer", crlf({"/", "2", "/", "2 2", "/", "l a b", "/", "1 1 1.0", "/"}),
         "line 8: the code of variable b (2nd) in case 1 is not a 32-bit integer: '1.0'"},
        {"code beyond 32 bits", crlf({"/", "1", "/", "2", "/", "l a", "/", "1 2147483648", "/"}),
         "line 8: the code of variable a (1st) in case 1 is not a 32-bit integer: '2147483648'"},
        {"undecodable bytes", "/\r\n1\r\n/\r\n\x81\xFF\r\n", "line 4: bytes that are not valid Shift-JIS"},
        {"neither Shift-JIS nor UTF-8", "/\r\n1\r\n/\r\n\x81\xFF\r\n",
         "text; nor is the file UTF-8, which was tried first (line 4), nor clearly Windows-1252 (Latin-1); "
         "--encoding utf-8, cp932, latin1, cp1252 or utf-16 says which it is"},
        {"no marker lines and no delimiter that fits", "a b\r\n1 2\r\n",
         "marker line 1 (a line beginning with \"/\") is missing; if the file is a table with a header row, "
         "--format csv and --delimiter read it"},
        {"a NUL byte in a name", crlf({"/", "2", "/", "2 2", "/", std::string("l a b\0c", 7), "/", "1 1 2", "/"}),
         "line 6: the name of variable 2nd, 'b\\x00c', holds a NUL byte; rename the variable"},
        {"a character cut off at the end of a line", "/\r\n1\r\n/\r\n2\r\n/\r\nl \x82\xA0\x82\r\n/\r\n1 1\r\n/\r\n",
         "line 6: bytes that are not valid Shift-JIS"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        try {
            // The first pass alone must throw, even for a bad code deep in the data, so no
            // estimate can start on such a file.
            scan(r.bytes);
            ADD_FAILURE() << "no error";
        } catch (const DataFileError& e) {
            // rfind with position 0 matches only at the start, so this requires the message to
            // begin with the path.
            EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(DataFileTest, UnreadableFiles) {
    DataFileReader r;
    EXPECT_THROW(r.ScanFile(dir / "absent.txt"), DataFileError);
    EXPECT_THROW(r.ScanFile(dir.path().string()), DataFileError);
    try {
        // EXPECT_THROW swallows the exception it checks, so the scan is repeated to look at the
        // message.
        r.ScanFile(dir.path().string());
    } catch (const DataFileError& e) {
        EXPECT_NE(std::string(e.what()).find("is a directory"), std::string::npos);
    }
}

TEST_F(DataFileTest, ByteOrderMarkFile) {
    // The byte order mark stands before the first "/". If it were kept as text, that line would
    // not begin with "/" and would not count as the first marker.
    const std::string utf8 = "\xEF\xBB\xBF" + crlf({"/", "1", "/", "2", "/", "l 名前", "/", "1 2", "/"});
    const DataFileReader r = scan(utf8);
    EXPECT_EQ(r.data.VarName[0], "名前");
}

}  // namespace
