/*
 * Runs the whole analysis on small data files and checks the returned status and message together
 * with what is left on disk. The tests write a data file into a temporary folder, call RunAnalysis
 * and read the report back; one calls RunSequence's own steps to look between them. Where a run
 * should stop, an earlier report is often put in place first, because its survival shows that
 * nothing was written over it.
 */
#include "run/RunSequence.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../TestFiles.h"
#include "../../mcmc/RecordingProgress.h"

namespace {

using polychoric::RunAnalysis;
using polychoric::RunStatus;

// 2 variables with 2 and 3 categories, 36 cases.
std::string smallData() {
    std::vector<std::string> lines = {"/", "2", "/", "2 3", "/", "id x y", "/"};
    // The twelve rows are used three times over, so their shares hold for all 36 cases: x = 1 in 6
    // of 12 rows is 18 of 36.
    const int pattern[][2] = {{1, 1}, {1, 2}, {1, 1}, {2, 3}, {2, 2}, {1, 1},
                              {2, 3}, {1, 2}, {2, 3}, {2, 1}, {1, 1}, {2, 2}};
    for (int k = 0; k < 36; ++k)
        lines.push_back(std::to_string(k + 1) + " " + std::to_string(pattern[k % 12][0]) + " " +
                        std::to_string(pattern[k % 12][1]));
    lines.push_back("/");
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

class RunTest : public testing::Test {
protected:
    // Declared first because data and report are built from dir, and members are initialised in
    // the order of their declaration.
    TempDir dir;
    std::string data = dir / "data.txt";
    std::string report = dir / "report.txt";
};

TEST_F(RunTest, SmallAnalysisEndToEnd) {
    writeFile(data, smallData());
    const auto outcome = RunAnalysis(data, report, {});
    ASSERT_EQ(outcome.status, RunStatus::Finished) << outcome.message;
    EXPECT_EQ(outcome.message, report + " was saved.");
    const std::string text = readFile(report);

    // Hand count of the pattern: x = 1 in 6 of 12 cases; y = 1 in 5, y <= 2 in 9.
    const std::string number = "-?[0-9]+\\.[0-9]{5}";
    // The head holds the path of the data file, whose dots would be wildcards in a regular
    // expression, so it is compared as plain text.
    std::string head = "Input Data File = " + data + "\r\n\r\n\r\nNumber of variables = 2\r\n\r\n"
                       "Variable Names...\r\n     x     y\r\n\r\nNumber of categories...\r\n    2    3\r\n"
                       "\r\nData...\r\n";
    // rfind from position 0 tests for a prefix. It must hold before substr below, which throws if
    // the text is shorter than the head.
    ASSERT_EQ(text.rfind(head, 0), 0u);
    const std::string rest = text.substr(head.size());
    // The groups tie the numbers together: \1 is the coefficient in r, \2 the mean and \3 the
    // median. Referring back to them demands the same digits in both halves of each matrix, while
    // the estimates themselves are left open.
    const std::string expected =
        "(?:    [0-9]: +[12] +[123]\r\n){10}(?:   [23][0-9]: +[12] +[123]\r\n){9}\r\n"
        "r = \r\n  1\\.00000  (" + number + ")\r\n  \\1  1\\.00000\r\n\r\n"
        "Cumx\\[0\\]\\[0\\] = 0\\.50000\r\n\r\n"
        "Cumx\\[1\\]\\[0\\] = 0\\.41667\r\nCumx\\[1\\]\\[1\\] = 0\\.75000\r\n\r\n\r\n"
        "Cx\\[0\\]\\[0\\] = 0\\.00000\r\n\r\n"
        "Cx\\[1\\]\\[0\\] = -0\\.21043\r\nCx\\[1\\]\\[1\\] = 0\\.67449\r\n\r\n\r\n"
        "Estimation for x and y started\\.\r\n\r\nrho\\.\\.\\.\r\nmean = (" + number + ")\r\n"
        "Q1 = " + number + "   Med = (" + number + ")   Q3 = " + number + "\r\n"
        "95% CI = \\[" + number + ", " + number + "\\]\r\n\r\n"
        "r \\(means\\) \\.\\.\\.\r\n          x         y         \r\n"
        "x         1\\.00000   \\2 *\r\ny         \\2 *1\\.00000   \r\n\r\n"
        "r \\(medians\\) \\.\\.\\.\r\n          x         y         \r\n"
        "x         1\\.00000   \\3 *\r\ny         \\3 *1\\.00000   \r\n";
    EXPECT_TRUE(std::regex_match(rest, std::regex(expected))) << rest;
    // Thresholds: Phi^-1(5/12) = -0.210428..., Phi^-1(3/4) = 0.674490... (tables).
    // The echo shows cases 0-9 and 27-35; case 27 is pattern row 3.
    EXPECT_NE(rest.find("\r\n   27:   2  3\r\n"), std::string::npos);
    EXPECT_EQ(rest.find("\r\n   26: "), std::string::npos);
}

TEST_F(RunTest, TheSameDataGiveTheSameBytes) {
    writeFile(data, smallData());
    ASSERT_EQ(RunAnalysis(data, report, {}).status, RunStatus::Finished);
    const std::string first = readFile(report);
    // The second report goes to another file so that both can be compared. A report that mentioned
    // its own path or the time would differ here.
    ASSERT_EQ(RunAnalysis(data, dir / "again.txt", {}).status, RunStatus::Finished);
    EXPECT_EQ(readFile(dir / "again.txt"),
              std::regex_replace(first, std::regex("Input Data File = [^\r]*"), "Input Data File = " + data));
}

TEST_F(RunTest, FaultyCodesGiveTheDataErrorReport) {
    // Case 2 has 3 and 4 where 2 and 3 are the highest codes, and case 4 has a 0 where codes start
    // at 1. Cases 1 and 3 are valid and must not be listed.
    writeFile(data, "/\r\n2\r\n/\r\n2 3\r\n/\r\nid x y\r\n/\r\n1 1 1\r\n2 3 4\r\n3 2 2\r\n4 0 1\r\n/\r\n");
    const auto outcome = RunAnalysis(data, report, {});
    EXPECT_EQ(outcome.status, RunStatus::DataErrors);
    EXPECT_EQ(outcome.message, "Input Data Error\n" + report + " was saved.");
    EXPECT_EQ(readFile(report), crlf({"Input Data File = " + data, "", "Data error.1",
                                      "             <2 3 4>", "Data error.2", "             <4 0 1>"}));
}

TEST_F(RunTest, StoppedRunsLeaveNoReportAndKeepTheOldOne) {
    struct Row {
        const char* what;
        std::string bytes;
        std::string message;
    };
    // Each message is a part to be found, not the whole text. In the row without a common case, b
    // is missing in cases 1 and 2 and a in cases 3 and 4, so both have two categories but never
    // together.
    const std::vector<Row> rows = {
        // The messages are the reader's and the checks' own tests'; here the stop they cause.
        {"malformed", crlf({"/", "two"}), data + ": line 2: "},
        {"too few codes", crlf({"/", "2", "/", "2 2", "/", "l a b", "/", "1 1", "/"}), data + ": line 8: "},
        {"one category", crlf({"/", "2", "/", "2 1", "/", "l a b", "/", "1 1 1", "2 2 1", "/"}), data + ": variable b (2nd) "},
        {"no case in common", crlf({"/", "2", "/", "2 2", "/", "l a b", "/", "1 1 NA", "2 2 .", "3 NA 1", "4 . 2", "/"}),
         data + ": the pair a (1st) and b (2nd) "},
        {"undecodable", "/\r\n1\r\n/\r\n2\r\n/\r\nl \x82\r\n/\r\n1 1\r\n/\r\n", data + ": line 6: "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        writeFile(data, r.bytes);
        writeFile(report, "an earlier report");
        const auto outcome = RunAnalysis(data, report, {});
        EXPECT_EQ(outcome.status, RunStatus::Stopped);
        EXPECT_NE(outcome.message.find(r.message), std::string::npos) << outcome.message;
        EXPECT_EQ(readFile(report), "an earlier report");
        EXPECT_EQ(readFile(data), r.bytes);
        // Two entries are the data file and the report; a third would be a temporary file left
        // behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    }
}

TEST_F(RunTest, AnOutputThatIsTheDataFileIsRefused) {
    const std::string bytes = smallData();
    writeFile(data, bytes);
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink(data, dir / "link.txt");
    // A hard link is a second name for the same file with no path leading back to data.txt, so
    // comparing resolved paths cannot find it; the identity of the file must be compared.
    std::filesystem::create_hard_link(data, dir / "hard.txt");
    for (const std::string& out : {data, dir / "sub/../data.txt", dir / "./data.txt", dir / "link.txt",
                                   dir / "hard.txt"}) {
        SCOPED_TRACE(out);
        const auto outcome = RunAnalysis(data, out, {});
        EXPECT_EQ(outcome.status, RunStatus::Stopped);
        EXPECT_NE(outcome.message.find("is the data file itself"), std::string::npos);
        EXPECT_EQ(readFile(data), bytes);
    }
    // Relative spelling from the working directory.
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back right after the run,
    // before the checks and the other tests.
    std::filesystem::current_path(dir.path());
    const auto outcome = RunAnalysis("data.txt", "sub/../data.txt", {});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(outcome.status, RunStatus::Stopped);
    EXPECT_EQ(readFile(data), bytes);
}

TEST_F(RunTest, UnusableFilesAndOutputs) {
    writeFile(data, smallData());
    EXPECT_EQ(RunAnalysis(dir / "absent.txt", report, {}).status, RunStatus::Stopped);
    EXPECT_EQ(RunAnalysis(dir.path().string(), report, {}).status, RunStatus::Stopped);
    const auto missing = RunAnalysis(data, dir / "no/such/report.txt", {});
    EXPECT_EQ(missing.status, RunStatus::Stopped);
    EXPECT_NE(missing.message.find("cannot create the report"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(report));
}

TEST_F(RunTest, ScanThenCancelClosesTheDataFile) {
    writeFile(data, smallData());
    polychoric::RunSequence run;
    run.ScanData(data);
    // The scan keeps the data file open while the output is still to be chosen, so giving up the
    // output has to close it.
    EXPECT_TRUE(run.Reader().fin.IsOpen());
    run.CancelOutput();
    EXPECT_FALSE(run.Reader().fin.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(report));
}

}  // namespace

namespace {

std::string threeVariables() {
    std::string s = "/\r\n3\r\n/\r\n2 2 2\r\n/\r\nid a b c\r\n/\r\n";
    for (int k = 0; k < 24; ++k)
        s += std::to_string(k) + " " + std::to_string(k % 2 + 1) + " " + std::to_string((k / 2) % 2 + 1) + " " +
             std::to_string((k * 7 / 3) % 2 + 1) + "\r\n";
    return s + "/\r\n";
}

TEST_F(RunTest, AFailingChainStopsTheRunWithoutAReport) {
    writeFile(data, threeVariables());
    for (int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        writeFile(report, "an earlier report");
        // Inside main chain 1 of a and c once it has shown its first count.
        FaultyProgress faulty(
            [](const MyMCMC::ChainLabel& l) { return l.i == 0 && l.j == 2 && !l.adaptive && l.chain == 1; }, 200,
            [] { throw std::bad_alloc(); });
        polychoric::EstimationOptions options;
        options.progress = &faulty;
        options.jobs = jobs;
        const auto outcome = RunAnalysis(data, report, options);
        EXPECT_EQ(outcome.status, RunStatus::Stopped);
        EXPECT_EQ(outcome.message, "main chain 1 of a (1st) and c (3rd) failed: out of memory");
        EXPECT_EQ(readFile(report), "an earlier report");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    }
}

TEST_F(RunTest, MemoryThatRunsOutIsNamedByTheStep) {
    writeFile(data, threeVariables());
    writeFile(report, "an earlier report");
    // The callback gets the running sequence and throws in the step that writes the outputs; the
    // message must name that step instead of showing the exception's own text.
    const auto outcome = RunAnalysis(data, report, {}, [](polychoric::RunSequence&) { throw std::bad_alloc(); });
    EXPECT_EQ(outcome.status, RunStatus::Stopped);
    EXPECT_EQ(outcome.message.rfind("out of memory while writing the outputs of " + polychoric::FullPath(data), 0), 0u)
        << outcome.message;
    EXPECT_EQ(outcome.message.find("std::bad_alloc"), std::string::npos);
    EXPECT_EQ(readFile(report), "an earlier report");
}

TEST_F(RunTest, ReportsGoToDevicesAsTheyAreAndAFullDiskIsAnError) {
    writeFile(data, "/\r\n1\r\n/\r\n2\r\n/\r\nl a\r\n/\r\n1 1\r\n2 3\r\n/\r\n");
    EXPECT_EQ(RunAnalysis(data, "/dev/null", {}).status, RunStatus::DataErrors);
    // Replacing the output by renaming a finished file onto it would turn the device into a
    // regular file.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // Writing to /dev/full fails for lack of space. Not every system has the device, hence the
    // check that it exists.
    if (std::filesystem::exists("/dev/full")) {
        const auto outcome = RunAnalysis(data, "/dev/full", {});
        EXPECT_EQ(outcome.status, RunStatus::Stopped);
        EXPECT_NE(outcome.message.find("cannot write the report /dev/full: No space left on device"),
                  std::string::npos)
            << outcome.message;
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }
}

}  // namespace
