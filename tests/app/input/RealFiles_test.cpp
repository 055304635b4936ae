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
constexpr std::nullopt_t NA = std::nullopt;
using Rows = std::vector<std::vector<std::optional<std::int32_t>>>;

DataSet readTable(const std::string& name, const std::string& bytes, InputOptions input = {}) {
    DataFileReader r;
    r.input = std::move(input);
    r.ScanBytes(name, bytes);
    return r.data;
}

TEST(TableFile, ReadsWhatSpreadsheetsAndStatisticsProgramsWrite) {
    struct Row {
        const char* what;
        const char* name;
        std::string bytes;
        std::vector<std::string> names;
        Rows dat;                                          // categories, NA for missing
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
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        InputOptions in;
        in.idColumn = r.idColumn;
        const DataSet d = readTable(r.name, r.bytes, in);
        EXPECT_TRUE(d.table);
        EXPECT_EQ(d.VarName, r.names);
        EXPECT_EQ(d.Dat.Rows(), r.dat);
        EXPECT_EQ(d.CodeValues, r.written);
        EXPECT_EQ(d.N, static_cast<std::int32_t>(r.dat.size()));
        EXPECT_EQ(d.CaseId.Kept(), r.ids);
        for (std::size_t j = 0; j < r.written.size(); ++j)
            EXPECT_EQ(d.NCat[j], static_cast<std::int32_t>(r.written[j].size()));
    }
}

TEST(TableFile, MissingCodesAndForcedFormat) {
    InputOptions in;
    in.missingCodes = {-99, 9};
    in.format = InputOptions::Format::Csv;
    const DataSet d = readTable("data.txt", "x,y\n1,9\n-99,2\n2,1\n", in);
    EXPECT_EQ(d.Dat.Rows(), (Rows{{1, NA}, {NA, 2}, {2, 1}}));
}

TEST(TableFile, ErrorsNameTheFileLineAndColumn) {
    struct Row {
        std::string bytes;
        std::string message;
        std::string idColumn = "";
    };
    for (const Row& r : {Row{"x,y\n1,2\n2,two\n", "t.csv: line 3: variable y (2nd): 'two' is neither a whole number"},
                         Row{"x,y\n1,2\n2\n", "t.csv: line 3: 1 fields; the header has 2"},
                         Row{"x,y\n1,2.5\n", "line 2: variable y (2nd): '2.5'"},
                         Row{"x,y\n\"1,2\n", "line 2: a quoted field is not closed"},
                         Row{"x,y\n\"1\"x,2\n", "line 2: unexpected text after the closing quote"},
                         Row{"", "t.csv: the file is empty"},
                         Row{"x,y\n1,2\n", "no column is named 'id'", "id"}}) {
        SCOPED_TRACE(r.bytes);
        InputOptions in;
        in.idColumn = r.idColumn;
        try {
            readTable("t.csv", r.bytes, in);
            ADD_FAILURE() << "accepted";
        } catch (const DataFileError& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

TEST(MarkerFile, MissingValuesAndNotes) {
    DataFileReader r;
    r.input.missingCodes = {9};
    r.ScanBytes("m.txt", crlf({"/", "2", "/", "2 3", "/", "l a", "/", "1 NA 3 7", "2 1 .", "3 9 2", "/", "more"}));
    ASSERT_EQ(r.data.N, 3);
    r.ReopenBytes("m.txt", crlf({"/", "2", "/", "2 3", "/", "l a", "/", "1 NA 3 7", "2 1 .", "3 9 2", "/", "more"}));
    EXPECT_TRUE(r.ReadData().empty());
    EXPECT_EQ(r.data.Dat.Rows(), (Rows{{NA, 3}, {1, NA}, {NA, 2}}));
    // One note per kind: too few names, surplus codes, text after the end.
    ASSERT_EQ(r.notes.size(), 3u);
    EXPECT_NE(r.notes[0].find("line 6: fewer names"), std::string::npos) << r.notes[0];
    EXPECT_NE(r.notes[1].find("line 8: case 1 has more than 2 codes"), std::string::npos) << r.notes[1];
    EXPECT_NE(r.notes[2].find("line 12: text after the closing marker line 11"), std::string::npos) << r.notes[2];
}

// 性別 and 年齢 in UTF-8 and in code page 932.
const std::string kUtf8Names = "\xE6\x80\xA7\xE5\x88\xA5 \xE5\xB9\xB4\xE9\xBD\xA2";
const std::string kCp932Names = "\x90\xAB\x95\xCA \x94\x4E\x97\xEE";

TEST(MarkerFile, Utf8WithoutAByteOrderMarkAndCp932) {
    auto file = [](const std::string& names) { return crlf({"/", "2", "/", "2 2", "/", "l " + names, "/", "1 1 1", "2 2 2", "/"}); };
    for (const auto& [bytes, encoding] : {std::pair{file(kUtf8Names), "UTF-8"}, std::pair{file(kCp932Names), "Shift-JIS"}}) {
        DataFileReader r;
        r.ScanBytes("j.txt", bytes);
        EXPECT_EQ(r.data.VarName, (std::vector<std::string>{"\xE6\x80\xA7\xE5\x88\xA5", "\xE5\xB9\xB4\xE9\xBD\xA2"}));
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_NE(r.notes[0].find(std::string("read as ") + encoding), std::string::npos) << r.notes[0];
    }
    // Forced, no note; UTF-8 bytes forced to code page 932 are another text.
    DataFileReader forced;
    forced.input.encoding = polychoric::TextEncoding::Utf8;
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
    report.OpenMemory();
    const polychoric::Summary s = polychoric::SummariseData(d, report);
    EXPECT_EQ(s.Present, (std::vector<std::int32_t>{5, 5, 5}));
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

std::string pairBlocks(const std::string& report) { return report.substr(report.find("Estimation for")); }

// An unused top category changes nothing but the lines that say so.
TEST(RealFiles, AnUnusedTopCategoryGivesTheEstimatesOfTheFileWithoutIt) {
    TempDir dir;
    std::vector<std::string> rows;
    const int codes[][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 2}, {1, 1}, {2, 1}, {3, 3}, {2, 2}, {1, 2}, {3, 1}};
    std::string body;
    for (std::size_t k = 0; k < std::size(codes); ++k)
        body += std::to_string(k) + " " + std::to_string(codes[k][0]) + " " + std::to_string(codes[k][1]) + "\r\n";
    writeFile(dir / "with.txt", "/\r\n2\r\n/\r\n4 3\r\n/\r\nl a b\r\n/\r\n" + body + "/\r\n");
    writeFile(dir / "without.txt", "/\r\n2\r\n/\r\n3 3\r\n/\r\nl a b\r\n/\r\n" + body + "/\r\n");
    ASSERT_EQ(polychoric::RunAnalysis(dir / "with.txt", dir / "with-report.txt", {}).status, polychoric::RunStatus::Finished);
    ASSERT_EQ(polychoric::RunAnalysis(dir / "without.txt", dir / "without-report.txt", {}).status,
              polychoric::RunStatus::Finished);
    const std::string with = readFile(dir / "with-report.txt"), without = readFile(dir / "without-report.txt");
    EXPECT_EQ(pairBlocks(with), pairBlocks(without));
    EXPECT_NE(with.find("Cumx[0][2] = 1.00000\r\n"), std::string::npos);
    EXPECT_NE(with.find("Cx[0][2] = Infinity (no case in category 4; analysed without it)\r\n"), std::string::npos);
}

// Codes as people write them (from 0, with gaps) give the estimates of the
// same data coded 1..K; a missing value gives the pair its own cases.
TEST(RealFiles, ATableFileAndItsMarkerTwinGiveTheSameEstimates) {
    TempDir dir;
    writeFile(dir / "t.csv", "id,a,b\nc1,0,1\nc2,0,3\nc3,1,3\nc4,1,5\nc5,2,5\nc6,2,3\nc7,0,1\nc8,1,1\nc9,2,5\n");
    writeFile(dir / "m.txt", crlf({"/", "2", "/", "3 3", "/", "l a b", "/", "1 1 1", "2 1 2", "3 2 2", "4 2 3", "5 3 3",
                                   "6 3 2", "7 1 1", "8 2 1", "9 3 3", "/"}));
    polychoric::InputOptions in;
    in.idColumn = "id";
    ASSERT_EQ(polychoric::RunAnalysis(dir / "t.csv", dir / "t.txt", {}, nullptr, in).status,
              polychoric::RunStatus::Finished);
    ASSERT_EQ(polychoric::RunAnalysis(dir / "m.txt", dir / "m-report.txt", {}).status, polychoric::RunStatus::Finished);
    const std::string table = readFile(dir / "t.txt"), marker = readFile(dir / "m-report.txt");
    EXPECT_EQ(pairBlocks(table), pairBlocks(marker));
    EXPECT_NE(table.find("   c4:   1  5\r\n"), std::string::npos);  // the codes as written, by identifier

    writeFile(dir / "na.csv", "a,b\n0,1\n0,3\n1,3\n1,5\n2,5\n2,3\n0,1\n1,1\n2,5\nNA,3\n");
    ASSERT_EQ(polychoric::RunAnalysis(dir / "na.csv", dir / "na.txt", {}).status, polychoric::RunStatus::Finished);
    const std::string na = readFile(dir / "na.txt");
    EXPECT_NE(na.find("    9:  NA  3\r\n"), std::string::npos);
    EXPECT_NE(na.find("Cases with both values = 9\r\n"), std::string::npos);
}

}  // namespace
