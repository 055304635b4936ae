/*
 * Drives the report writer through its calls and compares the resulting file byte for byte, in
 * code page 932 with CR LF line ends. A report goes through Open, the Write calls and Close; until
 * Close the target path keeps its earlier content, and destroying the writer first leaves it so.
 * The later tests cover that life cycle, links and paths that cannot be opened. Each test works in
 * its own temporary folder.
 */
#include "output/ResultReport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/Format.h"
#include "../../TestData.h"
#include "../TestFiles.h"

namespace {

using polychoric::ResultReport;

// A report written by the given calls, as bytes.
template <class F>
std::string reportOf(F calls) {
    TempDir dir;
    ResultReport r;
    r.Open(dir / "r.txt");
    calls(r);
    // Close has to come before the read, since the report is not at its path until then.
    r.Close();
    return readFile(dir / "r.txt");
}

TEST(ResultReport, EverySectionLiteralByLiteral) {
    const std::string sjisName = "\x96\x9e\x91\xab\x93\x78";  // 満足度 in code page 932
    const std::vector<std::string> names = {"満足度", "b"};
    const std::vector<std::int32_t> ncat = {2, 3};
    const polychoric::CodeTable dat = testdata::CodesOf({{1, 2}, {2, 3}, {1, 1}}, 2);
    const std::string bytes = reportOf([&](ResultReport& r) {
        r.WriteHead("/data/in.txt");
        r.WriteDataSummary(2, names, ncat, 3, dat);
        r.WriteCorrelations({{1.0, -0.5}, {-0.5, 1.0}});
        r.WriteCumulative(ncat, {{0.5}, {0.25, 0.75}});
        // A variable with k categories has k - 1 entries here and in the cumulative proportions:
        // one for 2 categories, two for 3. The thresholds are the standard normal quantiles of
        // those proportions, so 0.25 gives -0.67449 and 0.5 gives 0.
        r.WriteThresholds(ncat, {{0.0}, {-0.674489750196082, 0.674489750196082}});
        r.WritePairStart(names[0], names[1]);
        // The arguments are mean, Q1, median, Q3, lower and upper limit. The lower limit -0.000001
        // rounds to zero and must print without a sign.
        r.WritePairSummary(0.123455, -0.1, 0.2, 0.3, -0.000001, 0.99);
        r.WriteMatrix("r (means) ...", names, {{1.0, -0.5}, {-0.5, 1.0}});
    });
    // Matrix cells are padded to ten characters, counted before encoding: the Japanese name has
    // three characters, so seven blanks follow it, although it takes six bytes in the file. The
    // correlations after "r = " just have two blanks before each value, so a minus sign shifts the
    // rest of the line.
    const std::string expected = crlf({
        "Input Data File = /data/in.txt",
        "",
        "",
        "Number of variables = 2",
        "",
        "Variable Names...",
        "     " + sjisName + "     b",
        "",
        "Number of categories...",
        "    2    3",
        "",
        "Data...",
        "    0:   1  2",
        "    1:   2  3",
        "    2:   1  1",
        "",
        "r = ",
        "  1.00000  -0.50000",
        "  -0.50000  1.00000",
        "",
        "Cumx[0][0] = 0.50000",
        "",
        "Cumx[1][0] = 0.25000",
        "Cumx[1][1] = 0.75000",
        "",
        "",
        "Cx[0][0] = 0.00000",
        "",
        "Cx[1][0] = -0.67449",
        "Cx[1][1] = 0.67449",
        "",
        "",
        "Estimation for " + sjisName + " and b started.",
        "",
        "rho...",
        "mean = 0.12346",
        "Q1 = -0.10000   Med = 0.20000   Q3 = 0.30000",
        "95% CI = [0.00000, 0.99000]",
        "",
        "r (means) ...",
        "          " + sjisName + "       b         ",
        sjisName + "       1.00000   -0.50000  ",
        "b         -0.50000  1.00000   ",
    });
    EXPECT_EQ(bytes, expected);
}

TEST(ResultReport, EchoesTheFirstTenAndTheLastNineCases) {
    struct Row {
        int n;
        std::vector<int> shown;
    };
    auto range = [](int a, int b) {
        std::vector<int> v;
        for (int k = a; k <= b; ++k) v.push_back(k);
        return v;
    };
    // Up to 19 cases the two ranges cover everything. With 20 cases only index 10 is left out;
    // with 25 the tail starts at 25 - 9 = 16, so 10 to 15 are missing.
    std::vector<int> twenty = range(0, 9), twentyFive = range(0, 9);
    for (int k : range(11, 19)) twenty.push_back(k);
    for (int k : range(16, 24)) twentyFive.push_back(k);
    for (const Row& row : {Row{19, range(0, 18)}, Row{20, twenty}, Row{25, twentyFive}}) {
        SCOPED_TRACE(row.n);
        const polychoric::CodeTable dat =
            testdata::CodesOf(std::vector<std::vector<std::optional<std::int32_t>>>(static_cast<std::size_t>(row.n), {1}), 1);
        const std::string bytes = reportOf([&](ResultReport& r) {
            r.WriteDataSummary(1, {"v"}, {2}, row.n, dat);
        });
        std::string echo;
        for (int k : row.shown) echo += polychoric::padL(std::to_string(k) + ": ", 7) + "  1\r\n";
        EXPECT_NE(bytes.find("Data...\r\n" + echo), std::string::npos);
        // The 9 is the length of "Data..." with its CR LF. The size check also shows that the echo
        // ends the section, without a closing blank line.
        EXPECT_EQ(bytes.size(), bytes.find("Data...\r\n") + 9 + echo.size());  // nothing after
    }
}

TEST(ResultReport, OneVariableMatrixAndLongNames) {
    const std::string one = reportOf([](ResultReport& r) { r.WriteMatrix("r (medians) ...", {"x"}, {{1.0}}); });
    EXPECT_EQ(one, crlf({"", "r (medians) ...", "          x         ", "x         1.00000   "}));
    const std::string wide = reportOf([](ResultReport& r) {
        r.WriteMatrix("r (means) ...", {"satisfaction", "y"}, {{1.0, 0.25}, {0.25, 1.0}});
    });
    // A name of twelve characters overflows its ten-character cell and is not cut, so the first
    // value follows it with no blank between and the row moves right by two.
    EXPECT_NE(wide.find("\r\nsatisfaction1.00000   0.25000   \r\n"), std::string::npos);
    EXPECT_NE(wide.find("\r\n          satisfactiony         \r\n"), std::string::npos);
}

TEST(ResultReport, DataErrorReportHoldsOnlyHeadAndEntries) {
    const std::string bytes = reportOf([](ResultReport& r) {
        r.WriteHead("/d.txt");
        r.WriteDataError(1, "7 0 3");
        r.WriteDataError(2, "9,\t5  2");
    });
    EXPECT_EQ(bytes, crlf({"Input Data File = /d.txt", "", "Data error.1", "             <7 0 3>",
                           "Data error.2", "             <9,\t5  2>"}));
}

TEST(ResultReport, UnrepresentableCharactersBecomeQuestionMarks) {
    // C3 AB is one character (ë) and becomes one question mark; the stray FF byte becomes another.
    const std::string bytes = reportOf([](ResultReport& r) { r.WriteHead("/home/zo\xC3\xAB/\xFF.txt"); });
    EXPECT_EQ(bytes, crlf({"Input Data File = /home/zo?/?.txt", ""}));
}

TEST(ResultReport, NothingAppearsUntilCloseAndAbandonKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir / "report.txt";
    writeFile(path, "previous report");
    {
        ResultReport r;
        r.Open(path);
        r.WriteHead("/x");
        EXPECT_EQ(readFile(path), "previous report");
    }  // destroyed without Close
    EXPECT_EQ(readFile(path), "previous report");
    // One entry in the folder means the abandoned writer also removed whatever temporary file it
    // had made there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    ResultReport r;
    r.Open(path);
    r.WriteHead("/x");
    r.Close();
    EXPECT_EQ(readFile(path), crlf({"Input Data File = /x", ""}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ResultReport, WritesThroughASymbolicLink) {
    TempDir dir;
    writeFile(dir / "real.txt", "old");
    std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");
    ResultReport r;
    r.Open(dir / "link.txt");
    r.WriteHead("/x");
    r.Close();
    // The new content has to reach the link's target: a rename onto the link's own path would turn
    // the link into a regular file and leave real.txt old.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(readFile(dir / "real.txt"), crlf({"Input Data File = /x", ""}));
}

TEST(ResultReport, OpenFailuresAreReportErrors) {
    TempDir dir;
    ResultReport r;
    EXPECT_THROW(r.Open(dir / "missing/report.txt"), polychoric::ReportError);
    std::filesystem::create_directory(dir / "folder");
    EXPECT_THROW(r.Open(dir / "folder"), polychoric::ReportError);
    if (::geteuid() != 0) {  // root writes anywhere
        std::filesystem::create_directory(dir / "ro");
        ::chmod((dir / "ro").c_str(), 0500);
        // Mode 0500 still lets the folder be entered and listed, but no file can be created in it,
        // so Open itself has to fail.
        EXPECT_THROW(r.Open(dir / "ro/report.txt"), polychoric::ReportError);
    }
    try {
        r.Open(dir / "missing/report.txt");
    } catch (const polychoric::ReportError& e) {
        // The message must carry both the path and the system's reason. The same writer is used
        // again here after its earlier failed Open calls.
        EXPECT_NE(std::string(e.what()).find("missing/report.txt"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
    }
}

}  // namespace
