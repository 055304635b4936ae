// The extra outputs of the command line: JSON, CSV and plots, and a report
// that stays byte for byte what it is without them.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/Outputs.h"
#include "TestFiles.h"

namespace {

// Pastes args into a shell line as they stand, so callers put their own single quotes around
// paths. Both output streams are thrown away; tests that check messages use shell() or build their
// own command. Returns the exit status, or -1 when the shell did not end by a normal exit.
int runCli(const std::string& args) {
    const std::string command = "'" POLYCHORIC_CLI "' --quiet " + args + " >/dev/null 2>&1";
    const int raw = std::system(command.c_str());
    // std::system gives a wait status, not an exit code: on Linux an exit with 2 arrives as 512,
    // which WEXITSTATUS turns back into 2.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Runs the same data with and without the extra outputs, then holds the JSON, the CSV and the
// plots against the plain report and against each other's counts: three variables give 3 * 2 / 2 =
// 3 pairs everywhere.
TEST(Outputs, JsonCsvAndPlotsBesideAnUnchangedReport) {
    TempDir dir;
    const std::string data = FIXTURES "/edges.txt";
    ASSERT_EQ(runCli("'" + data + "' '" + (dir / "plain.txt") + "'"), 0);
    ASSERT_EQ(runCli("--json '" + (dir / "r.json") + "' --csv '" + (dir / "r.csv") + "' --plots '" +
                     (dir / "plots") + "' '" + data + "' '" + (dir / "extra.txt") + "'"),
              0);
    const std::string report = readFile(dir / "plain.txt");
    const std::string withExtras = readFile(dir / "extra.txt");
    // Compares from the first CRLF on, so the reports' first lines are left out. A report with no
    // CRLF at all makes find return npos and substr throw, which also fails the test.
    EXPECT_EQ(withExtras.substr(withExtras.find("\r\n")), report.substr(report.find("\r\n")));

    const auto j = nlohmann::json::parse(readFile(dir / "r.json"));
    EXPECT_EQ(j["schema"], "polychoric-results");
    EXPECT_EQ(j["schema_version"], 1);
    EXPECT_EQ(j["cases"], 200);
    // An ASSERT, since the lines below index into the array; the same goes for the pairs.
    ASSERT_EQ(j["variables"].size(), 3u);
    EXPECT_EQ(j["variables"][0]["thresholds"].size(), 4u);
    ASSERT_EQ(j["pairs"].size(), 3u);
    for (const auto& p : j["pairs"]) {
        // The report's five-decimal mean is the JSON mean rounded.
        char mean[32];
        // The CRLF in the pattern pins the end of the number, so a mean printed with more digits
        // would not match. The search covers the whole report and is not tied to the pair's own
        // section.
        std::snprintf(mean, sizeof mean, "mean = %.5f\r\n", p["mean"].get<double>());
        EXPECT_NE(report.find(mean), std::string::npos) << mean;
        EXPECT_EQ(p["acceptance"].size(), 4u);
        EXPECT_GT(p["sd"].get<double>(), 0.0);
        EXPECT_LT(p["rhat"].get<double>(), 1.05);
        EXPECT_GT(p["ess_bulk"].get<double>(), 100.0);
        EXPECT_GT(p["mle"].get<double>(), -1.0);
        EXPECT_LT(p["mle"].get<double>(), 1.0);
        EXPECT_LE(p["ci95"][0].get<double>(), p["median"].get<double>());
    }
    EXPECT_EQ(j["matrix_of_means"][0][0], 1.0);
    EXPECT_TRUE(j["means_positive_definite"].get<bool>());
    // The smoothed matrix is null here because the matrix of means is positive definite already.
    EXPECT_TRUE(j["means_smoothed"].is_null());

    std::istringstream csv(readFile(dir / "r.csv"));
    std::string line;
    int rows = 0;
    std::getline(csv, line);
    // rfind with position 0 can match only at the start, so this is a prefix test: the first seven
    // columns are fixed, the later ones only counted below.
    EXPECT_EQ(line.rfind("x,y,name_x,name_y,n,mean,sd,", 0), 0u);
    while (std::getline(csv, line)) {
        ++rows;
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 28) << line;  // 29 columns, the names free of commas
    }
    EXPECT_EQ(rows, 3);

    // Plots are named by the variables' positions counted from 0, the smaller first, so three
    // variables give 0-1, 0-2 and 1-2 beside the one heat map.
    for (const char* name : {"heatmap.svg", "pair-0-1.svg", "pair-0-2.svg", "pair-1-2.svg"}) {
        SCOPED_TRACE(name);
        const std::string svg = readFile(dir / (std::string("plots/") + name));
        EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
        EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
    }
    const std::string trace = readFile(dir / "plots/pair-0-1.svg");
    // A cheap check that tags are closed: as many '<' as '>'. std::count returns a signed number,
    // so the difference cannot wrap around when there are more '>'. Text within the plot must not
    // hold a bare '>' or the balance is off.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '<') - std::count(trace.begin(), trace.end(), '>'), 0);
    // Four chain traces and one density curve.
    std::size_t polylines = 0;
    for (std::size_t at = trace.find("<polyline"); at != std::string::npos; at = trace.find("<polyline", at + 1))
        ++polylines;
    EXPECT_EQ(polylines, 5u);
}

// Splits one CSV line at the commas outside quotes and drops the quotes: \"c,d\",x without its
// backslashes gives the two fields c,d and x. A quote only switches the state, so names that
// contain quotes or line breaks are not for this helper. The last field is added after the loop,
// so an empty line gives one empty field and a trailing comma an empty last one.
std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    out.push_back(field);
    return out;
}

// The draws and the matrix read back give exactly the JSON's numbers.
TEST(Outputs, DrawsAndMatrixReadBackAsTheJson) {
    TempDir dir;
    const std::string data = FIXTURES "/edges.txt";
    ASSERT_EQ(runCli("--json '" + (dir / "r.json") + "' --draws '" + (dir / "d.csv") + "' --matrix '" +
                     (dir / "m.csv") + "' '" + data + "' '" + (dir / "r.txt") + "'"),
              0);
    const auto j = nlohmann::json::parse(readFile(dir / "r.json"));
    std::istringstream draws(readFile(dir / "d.csv"));
    std::string line;
    std::getline(draws, line);
    const std::vector<std::string> header = csvFields(line);
    // Three columns that place the draw (chain, iteration within the chain, running number) and
    // one for each of the three pairs. A pair's column is labelled with both names joined by a
    // colon.
    ASSERT_EQ(header.size(), 6u);
    EXPECT_EQ(header[0], ".chain");
    EXPECT_EQ(header[3], std::string(j["pairs"][0]["name_x"]) + ":" + std::string(j["pairs"][0]["name_y"]));
    std::vector<std::vector<double>> columns(3);
    int rows = 0;
    while (std::getline(draws, line)) {
        const auto f = csvFields(line);
        ASSERT_EQ(f.size(), 6u);
        // Counts the row inside the check, so the two lines below already see the new number. Rows
        // are numbered from 1 through all the chains.
        EXPECT_EQ(std::stoi(f[2]), ++rows);
        // With 3000 draws a chain, row 3000 gives 2999 / 3000 + 1 = chain 1 and iteration 3000,
        // and row 3001 gives chain 2 and iteration 1. The 12000 rows expected below are thus four
        // chains, one after the other.
        EXPECT_EQ(std::stoi(f[0]), (rows - 1) / 3000 + 1);
        EXPECT_EQ(std::stoi(f[1]), (rows - 1) % 3000 + 1);
        for (int p = 0; p < 3; ++p) columns[p].push_back(std::strtod(f[3 + p].c_str(), nullptr));
    }
    EXPECT_EQ(rows, 12000);
    for (int p = 0; p < 3; ++p) {
        // Summed as the report sums: in ascending order.
        std::sort(columns[p].begin(), columns[p].end());
        // Floating-point addition depends on the order, and the mean is compared with == and no
        // tolerance. Summing in any other order could differ in the last bits. The equality also
        // needs the CSV to carry enough digits for strtod to give back the very same double.
        double sum = 0.0;
        for (double x : columns[p]) sum += x;
        EXPECT_EQ(sum / 12000.0, j["pairs"][p]["mean"].get<double>());
        // Of 12000 sorted draws the two middle ones have the indices 5999 and 6000. The program's
        // median is the upper one, not the average of both.
        EXPECT_EQ(columns[p][6000], j["pairs"][p]["median"].get<double>());
    }
    std::istringstream matrix(readFile(dir / "m.csv"));
    std::getline(matrix, line);
    const auto names = csvFields(line);
    // The header row starts with an empty corner field above the row names, so three variables
    // make four fields, and column k of the matrix is field k + 1.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(names[i + 1], j["matrix_names"][i]);
    for (int i = 0; std::getline(matrix, line); ++i) {
        const auto f = csvFields(line);
        EXPECT_EQ(f[0], j["matrix_names"][i]);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(std::strtod(f[k + 1].c_str(), nullptr), j["matrix_of_means"][i][k].get<double>());
    }
}

// A fourfold table: with the thresholds at the margins the maximum-likelihood
// cells equal the observed proportions, so -L'' = N phi2(a, b; mle)^2 sum 1/p
// (the second derivatives of the four cells cancel), a closed form.
TEST(Outputs, MleStandardErrorAndTheBoundary) {
    // Takes the standard error from the JSON and compares it with the closed form above, then
    // tries a table whose likelihood has its maximum at the end of the range.
    TempDir dir;
    // Turns the four cell counts into one row per case, runs the command line on them and returns
    // the first pair of the JSON. The deduced return type copies that element, which matters
    // because the parsed document is a temporary that ends with the return statement.
    auto fourfold = [&](const std::string& name, int n11, int n12, int n21, int n22) {
        std::string rows;
        int k = 0;
        const int counts[4] = {n11, n12, n21, n22};
        // c / 2 picks the row and c % 2 the column: c = 2 writes the codes 2 1, n21 times. k runs
        // on through all four cells, so each case has its own identifier.
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < counts[c]; ++i)
                rows += std::to_string(k++) + " " + std::to_string(1 + c / 2) + " " + std::to_string(1 + c % 2) + "\r\n";
        // The sections of a marker file in order: number of variables, categories of each, a label
        // line with the names, then the cases. Each is closed by a line with a slash.
        writeFile(dir / name, "/\r\n2\r\n/\r\n2 2\r\n/\r\nl x y\r\n/\r\n" + rows + "/\r\n");
        EXPECT_EQ(runCli("--json '" + (dir / (name + ".json")) + "' '" + (dir / name) + "' '" + (dir / (name + ".r")) + "'"), 0);
        return nlohmann::json::parse(readFile(dir / (name + ".json")))["pairs"][0];
    };
    const auto p = fourfold("f.txt", 40, 15, 20, 25);
    const double N = 100.0, mle = p["mle"].get<double>();
    // The thresholds are the program's own (checked elsewhere against 40-digit values).
    const auto j = nlohmann::json::parse(readFile(dir / "f.txt.json"));
    // Two categories have one threshold between them, hence index 0 for each variable.
    const double cx = j["variables"][0]["thresholds"][0].get<double>(), cy = j["variables"][1]["thresholds"][0].get<double>();
    const double s = std::sqrt(1.0 - mle * mle);
    // The density of the standard bivariate normal distribution at the two thresholds, with the
    // maximum-likelihood estimate as its correlation.
    const double phi2 = std::exp(-(cx * cx - 2.0 * mle * cx * cy + cy * cy) / (2.0 * s * s)) / (2.0 * M_PI * s);
    // Each proportion is p = n / N, so 1 / p = N / n: 2.5 + 6.667 + 5 + 4 = 18.167 for this table.
    const double sumInverse = N / 40 + N / 15 + N / 20 + N / 25;
    const double expected = 1.0 / std::sqrt(N * phi2 * phi2 * sumInverse);
    // The tolerance is relative, one part in 10,000 of the expected value.
    EXPECT_NEAR(p["mle_se"].get<double>(), expected, 1e-4 * expected);
    EXPECT_FALSE(p["mle_at_boundary"].get<bool>());
    // 17, 0 / 62, 21: the likelihood rises all the way to rho = 1.
    const auto edge = fourfold("b.txt", 17, 0, 62, 21);
    // The estimate is reported as exactly 1 and flagged, and its standard error is null: the
    // curvature formula above holds for a maximum inside the range, not for one at its end.
    EXPECT_TRUE(edge["mle_at_boundary"].get<bool>());
    EXPECT_EQ(edge["mle"].get<double>(), 1.0);
    EXPECT_TRUE(edge["mle_se"].is_null());
}

// Two identical columns: without a seed their pairs with a third column share
// every draw; with one they do not, and the report does not depend on --jobs.
TEST(Outputs, SeedsGiveEveryPairItsOwnStream) {
    // The third file column repeats the second, so the pairs a:b and a2:b have identical tables.
    // Any difference between their means can then come only from the random numbers.
    TempDir dir;
    std::string rows;
    const int codes[][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 2}, {1, 1}, {2, 1}, {3, 3}, {2, 2}};
    for (int k = 0; k < 10; ++k)
        rows += std::to_string(k) + " " + std::to_string(codes[k][0]) + " " + std::to_string(codes[k][0]) + " " +
                std::to_string(codes[k][1]) + "\r\n";
    writeFile(dir / "twins.txt", "/\r\n3\r\n/\r\n3 3 3\r\n/\r\nl a a2 b\r\n/\r\n" + rows + "/\r\n");
    const std::string twins = dir / "twins.txt";
    // Runs the command line with the given options and returns the means of the pairs with index 1
    // and 2. Pairs come in the order 0-1, 0-2, 1-2, so index 0 is a:a2, which is of no use here.
    auto pairMeans = [&](const std::string& args, const std::string& out) {
        EXPECT_EQ(runCli(args + " --json '" + (dir / (out + ".json")) + "' '" + twins + "' '" + (dir / out) + "'"), 0);
        const auto j = nlohmann::json::parse(readFile(dir / (out + ".json")));
        return std::pair{j["pairs"][1]["mean"].get<double>(), j["pairs"][2]["mean"].get<double>()};  // a:b, a2:b
    };
    const auto fixed = pairMeans("--jobs 1", "fixed.txt");
    EXPECT_EQ(fixed.first, fixed.second);
    const auto seeded = pairMeans("--jobs 1 --seed 7", "seeded1.txt");
    EXPECT_NE(seeded.first, seeded.second);
    pairMeans("--jobs 4 --seed 7", "seeded4.txt");
    // Whole files are compared, so the report must not mention its own path or the number of jobs,
    // or this would fail even with equal draws.
    EXPECT_EQ(readFile(dir / "seeded1.txt"), readFile(dir / "seeded4.txt"));
    pairMeans("--jobs 1 --seed 8", "seeded8.txt");
    EXPECT_NE(readFile(dir / "seeded1.txt"), readFile(dir / "seeded8.txt"));
}

// Runs a bash script in dir with $P the command line; stdout and stderr of
// the script land in out.txt and err.txt.
struct Shell {
    // The exit status of the script, or -1 as in runCli, and what it wrote to stderr.
    int status;
    std::string err;
};
// The script stands between single quotes on the outer command line, so it must not contain one
// itself; the scripts below use double quotes. bash finds P in its environment, which is why $P is
// left for it to expand. Relative paths in a script are paths in dir. out.txt and err.txt lie in
// dir too, so a listing of the folder includes them.
Shell shell(const TempDir& dir, const std::string& script) {
    const std::string command = "cd '" + dir.path().string() + "' && P='" POLYCHORIC_CLI "' bash -c '" + script +
                                "' >'" + (dir / "out.txt") + "' 2>'" + (dir / "err.txt") + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(dir / "err.txt")};
}

// The names in a folder (hidden ones too), sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // directory_iterator promises no order; without the sort, comparing with a fixed list would
    // depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

// A marker file of 3 variables and n rows, slow enough with --exact to be caught running.
std::string threeVariables(int n) {
    // The remainders keep every code in 1 to 3 while the three columns follow different patterns.
    // Row k = 7 is 7 2 3 3: 7 % 3 + 1 = 2, (7 / 3) % 3 + 1 = 3 and (3 + 2) % 3 + 1 = 3.
    std::string rows;
    for (int k = 0; k < n; ++k)
        rows += std::to_string(k) + " " + std::to_string(k % 3 + 1) + " " + std::to_string((k / 3) % 3 + 1) + " " +
                std::to_string((k / 2 + k % 5) % 3 + 1) + "\r\n";
    return "/\r\n3\r\n/\r\n3 3 3\r\n/\r\nl a b c\r\n/\r\n" + rows + "/\r\n";
}

// Waits (up to 60 s) until a hidden temporary file of name appears in dir: the run is then past its checks.
const char* kWaitForTemporary = "until ls -a | grep -q \"^\\.%s\\.[0-9]\"; do sleep 0.01; done; ";

// A run ended by a signal removes its temporary files and leaves the earlier
// report: SIGTERM, and a SIGPIPE sent by another process. (A shell starts
// background jobs with SIGINT ignored.)
TEST(Outputs, ASignalLeavesNoTemporaryFile) {
    // One run per signal, each in a fresh folder. The signal is sent only once the temporary file
    // of r.txt is there; sent earlier, the test could pass without there having been anything to
    // clean up.
    for (const char* sig : {"TERM", "PIPE"}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        writeFile(dir / "d.txt", threeVariables(3000));
        writeFile(dir / "r.txt", "an earlier report");
        char wait[256];
        // Puts the report's name into the wait loop. The result looks for names such as .r.txt.
        // followed by a digit, where the process number of the run begins.
        std::snprintf(wait, sizeof wait, kWaitForTemporary, "r.txt");
        // Exact decisions and one job keep it busy long enough to be interrupted.
        const Shell r = shell(dir, "\"$P\" --quiet --exact --jobs 1 --json r.json d.txt r.txt & " + std::string(wait) +
                                       "kill -" + sig + " $!; wait $!");
        // bash's wait returns 128 plus the signal number for a child killed by it, 143 for
        // SIGTERM, and otherwise the child's own exit status. The test accepts either, only not
        // success.
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(readFile(dir / "r.txt"), "an earlier report");
        // The exact list rules out both a hidden temporary file and a half-made r.json. out.txt
        // and err.txt come from shell().
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"d.txt", "err.txt", "out.txt", "r.txt"}));
    }
}

// One row of the table in AllOutputsOrNone. The order is fixed: script prepares the folder, the
// shell runs what it returned, status and gist are checked, then after looks at the files and
// cleanup undoes what would stand in the way of deleting them.
struct SafetyCase {
    const char* what;
    // Prepares dir and returns the script (or "" with *skip set to why it cannot run here).
    std::function<std::string(const TempDir&, std::string* skip)> script;
    int status;
    // Looked for in stderr. An empty string is found in any text, so such a case leaves the
    // message unchecked or checks it in after.
    std::string gist;
    std::function<void(const TempDir&)> after = nullptr;
    // For mounts and file attributes. It is not called for a skipped case, so a script that
    // returns an empty string must leave nothing behind to undo.
    std::function<void(const TempDir&)> cleanup = nullptr;
};

// Files as they were before the run, to compare with afterwards.
void earlier(const TempDir& d, const std::vector<std::string>& names) {
    // The text is made from the name, so unchanged() can work out what to expect without anything
    // being kept between the two, and a file swapped with another is noticed.
    for (const std::string& n : names) writeFile(d / n, "earlier " + n);
}
void unchanged(const TempDir& d, const std::vector<std::string>& names) {
    for (const std::string& n : names) EXPECT_EQ(readFile(d / n), "earlier " + n) << n;
}
// Returns true when the mount worked; otherwise fills in the reason for skipping, and the caller
// returns an empty script. For a bind mount type and options are null and what is the file to show
// at target.
bool mounted(const std::string& what, const std::string& target, const char* type, const char* options,
             std::string* skip, unsigned long flags = 0) {
    if (::mount(what.c_str(), target.c_str(), type, flags, options) == 0) return true;
    *skip = std::string("mount failed (") + std::strerror(errno) + "); needs root";
    return false;
}

// Everything a run with three variables puts into the plots folder, as paths from the test's
// folder.
const std::vector<std::string> kPlots = {"plots/heatmap.svg", "plots/pair-0-1.svg", "plots/pair-0-2.svg",
                                         "plots/pair-1-2.svg"};

// All outputs or none: what the command line leaves when something fails, and
// the cases that must work (devices, descriptors, closed pipes).
TEST(Outputs, AllOutputsOrNone) {
    const std::vector<SafetyCase> cases = {
        {"the report on a full device, with earlier plots and JSON",
         [](const TempDir& d, std::string*) {
             // Writing to /dev/full fails with 'No space left on device'. The plots and the JSON
             // could be written, so the case shows that they are not put in place when the report
             // fails.
             std::filesystem::create_directory(d / "plots");
             earlier(d, kPlots);
             earlier(d, {"r.json"});
             return "\"$P\" -q --plots plots --json r.json d.txt /dev/full";
         },
         2, "cannot write the report /dev/full: No space left on device",
         [](const TempDir& d) {
             unchanged(d, kPlots);
             unchanged(d, {"r.json"});
             // Four names are the earlier plots alone: no temporary file or staging folder is left
             // among them.
             EXPECT_EQ(namesIn(d / "plots").size(), 4u);
         }},
        {"faulty codes leave no plots folder",
         [](const TempDir& d, std::string*) {
             // Case 2 has code 3 for a variable of two categories. Faults in the data end with
             // status 1, unlike the status 2 of the other failures in this table. Neither new nor
             // new/plots exists beforehand, and the run must not leave even the outer folder.
             writeFile(d / "d.txt", "/\r\n1\r\n/\r\n2\r\n/\r\nl a b\r\n/\r\n1 1 1\r\n2 3 2\r\n/\r\n");
             return "\"$P\" -q --plots new/plots d.txt r.txt";
         },
         1, "Input Data Error", [](const TempDir& d) { EXPECT_FALSE(std::filesystem::exists(d / "new")); }},
        {"a full small file system with earlier plots",
         [](const TempDir& d, std::string* skip) {
             // A file system of 48 KiB with a filler of 30 KiB leaves at most 18 KiB for the
             // earlier files and the new outputs together. The filler is written last, so that the
             // earlier files are whole before space gets tight. The data file lies outside and can
             // be read as usual.
             std::filesystem::create_directory(d / "small");
             if (!mounted("tmpfs", d / "small", "tmpfs", "size=48k", skip)) return "";
             std::filesystem::create_directory(d / "small/plots");
             for (const std::string& p : kPlots) writeFile(d / ("small/" + p), "earlier " + p);
             writeFile(d / "small/r.txt", "earlier r.txt");
             writeFile(d / "small/fill", std::string(30 * 1024, 'x'));
             return "\"$P\" -q --plots small/plots d.txt small/r.txt";
         },
         2, "No space left on device",
         [](const TempDir& d) {
             for (const std::string& p : kPlots) EXPECT_EQ(readFile(d / ("small/" + p)), "earlier " + p);
             EXPECT_EQ(readFile(d / "small/r.txt"), "earlier r.txt");
             EXPECT_EQ(namesIn(d / "small/plots").size(), 4u);
             for (const std::string& n : namesIn(d / "small")) EXPECT_NE(n[0], '.') << n;
         },
         [](const TempDir& d) { ::umount((d / "small").c_str()); }},
        {"a bind-mounted report",
         [](const TempDir& d, std::string* skip) {
             // A mount point cannot be replaced by renaming another file over it. While the mount
             // lasts, r.txt shows the contents of volume.txt, which is why the check afterwards
             // looks at volume.txt.
             earlier(d, {"r.txt", "volume.txt", "r.json"});
             if (!mounted(d / "volume.txt", d / "r.txt", nullptr, nullptr, skip, MS_BIND)) return "";
             // Without -q, because the check on stderr below looks for the word 'pairs', and its
             // absence would prove little in a quiet run.
             return "\"$P\" --plots plots --json r.json d.txt r.txt";
         },
         2, "cannot replace the report " ,
         [](const TempDir& d) {
             unchanged(d, {"r.json", "volume.txt"});
             EXPECT_FALSE(std::filesystem::exists(d / "plots"));
             EXPECT_EQ(readFile(d / "err.txt").find("pairs"), std::string::npos);  // refused before the estimation
         },
         [](const TempDir& d) { ::umount((d / "r.txt").c_str()); }},
        {"an immutable JSON file",
         [](const TempDir& d, std::string* skip) {
             earlier(d, {"r.txt", "r.json"});
             // The attribute needs privileges and a file system that knows it; where it cannot be
             // set, the case is skipped. An immutable file cannot be deleted either, so cleanup
             // has to take the attribute off again.
             if (std::system(("chattr +i '" + (d / "r.json") + "' 2>/dev/null").c_str()) != 0) {
                 *skip = "chattr +i failed";
                 return "";
             }
             return "\"$P\" -q --json r.json d.txt r.txt";
         },
         2, "it is immutable", [](const TempDir& d) { unchanged(d, {"r.txt", "r.json"}); },
         [](const TempDir& d) { (void)!std::system(("chattr -i '" + (d / "r.json") + "'").c_str()); }},
        {"the JSON appended to a log through /dev/stdout",
         [](const TempDir& d, std::string*) {
             // The shell opens log for appending and hands it over as stdout. The JSON must be
             // written through that descriptor: replacing or truncating the file behind it would
             // lose the two lines already there.
             writeFile(d / "log", "line 1\nline 2\n");
             return "\"$P\" -q --json /dev/stdout d.txt r.txt >> log";
         },
         0, "was saved",
         [](const TempDir& d) {
             const std::string log = readFile(d / "log");
             EXPECT_EQ(log.rfind("line 1\nline 2\n{", 0), 0u) << log.substr(0, 40);
             EXPECT_NE(log.find("\"schema\": \"polychoric-results\""), std::string::npos);
             EXPECT_FALSE(std::filesystem::is_symlink(d / "log"));
         }},
        {"the report through /dev/fd/3",
         [](const TempDir& d, std::string*) {
             writeFile(d / "log", "kept\n");
             // The same with a descriptor other than the standard ones, here for the report, which
             // must follow the line kept in the log.
             return "\"$P\" -q d.txt /dev/fd/3 3>>log";
         },
         0, "was saved",
         [](const TempDir& d) {
             const std::string log = readFile(d / "log");
             EXPECT_EQ(log.rfind("kept\nInput Data File = ", 0), 0u) << log.substr(0, 40);
         }},
        {"the CSV through /proc/self/fd/4, and a descriptor that is not open",
         [](const TempDir& d, std::string*) {
             writeFile(d / "log", "kept\n");
             earlier(d, {"r.txt"});
             // The first run must succeed with descriptor 4 open; exit 9 keeps its failure from
             // passing for the status 2 expected of the second run, whose descriptor 7 nobody
             // opened.
             return "\"$P\" -q --csv /proc/self/fd/4 d.txt r.txt 4>>log || exit 9; "
                    "\"$P\" -q --json /dev/fd/7 d.txt r.txt";
         },
         2, "cannot create the JSON file /dev/fd/7: Bad file descriptor",
         [](const TempDir& d) {
             EXPECT_EQ(readFile(d / "log").rfind("kept\nx,y,name_x,", 0), 0u) << readFile(d / "log").substr(0, 40);
             EXPECT_NE(readFile(d / "r.txt").find("Input Data File"), std::string::npos);  // the first run's
         }},
        {"stdout and stderr into a pipe closed after one byte",
         [](const TempDir&, std::string*) {
             // head leaves after one byte, so later messages meet a closed pipe. PIPESTATUS[0] is
             // the status of the program itself; the pipeline's own would be that of head. With
             // stderr sent into the pipe, err.txt holds nothing to compare, hence the empty gist.
             return "\"$P\" d.txt r.txt 2>&1 | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}";
         },
         0, "",
         [](const TempDir& d) {
             EXPECT_NE(readFile(d / "r.txt").find("r (means) ..."), std::string::npos);
             for (const std::string& n : namesIn(d.path())) EXPECT_NE(n[0], '.') << n;
         }},
        {"a second run writing the same report",
         [](const TempDir& d, std::string*) {
             // The slow run goes first in the background. Once its temporary file is there, the
             // second run is started on the same report and must be turned away.
             writeFile(d / "slow.txt", threeVariables(3000));
             earlier(d, {"r.txt"});
             char wait[256];
             std::snprintf(wait, sizeof wait, kWaitForTemporary, "r.txt");
             // The second status is saved at once, since wait overwrites $?. Exit 9 tells a
             // failure of the first run apart from the expected refusal of the second.
             return "\"$P\" -q --exact --jobs 1 slow.txt r.txt & " + std::string(wait) +
                    "\"$P\" -q d.txt r.txt; second=$?; wait $! || exit 9; exit $second";
         },
         2, "another run (process ",
         [](const TempDir& d) {
             EXPECT_NE(readFile(d / "r.txt").find("slow.txt"), std::string::npos);  // the first run's report
             for (const std::string& n : namesIn(d.path())) EXPECT_NE(n[0], '.') << n;
         }},
        {"an empty report path", [](const TempDir&, std::string*) { return "\"$P\" -q d.txt \"\""; }, 2,
         "the report path is empty (\"\")"},
        {"a plot named like another output",
         [](const TempDir& d, std::string*) {
             // With three variables the run would itself write plots/pair-0-2.svg, the very path
             // given for the JSON. Like the bind-mount case it runs without -q, so that the
             // missing word 'pairs' shows the refusal came before the estimation.
             std::filesystem::create_directory(d / "plots");
             return "\"$P\" --plots plots --json plots/pair-0-2.svg d.txt r.txt";
         },
         2, "the plot ",
         [](const TempDir& d) {
             EXPECT_NE(readFile(d / "err.txt").find("pair-0-2.svg is also the JSON file"), std::string::npos);
             EXPECT_EQ(readFile(d / "err.txt").find("pairs"), std::string::npos);
             EXPECT_FALSE(std::filesystem::exists(d / "r.txt"));
         }},
        {"the plots folder a dangling link",
         [](const TempDir& d, std::string*) {
             // The link's target does not exist. The run must refuse the link rather than create a
             // folder at the place it points to.
             std::filesystem::create_symlink(d / "gone", d / "plots");
             return "\"$P\" -q --plots plots d.txt r.txt";
         },
         2, "is a symbolic link to ", [](const TempDir& d) { EXPECT_FALSE(std::filesystem::exists(d / "gone")); }},
        {"too few descriptors",
         [](const TempDir&, std::string*) { return "ulimit -n 14; \"$P\" -q --json j --csv c --matrix m d.txt r.txt"; },
         2, "",
         [](const TempDir& d) {
             // Two wordings are possible, depending on where the limit is met, and gist can hold
             // only one, so the message is checked here.
             const std::string err = readFile(d / "err.txt");
             EXPECT_TRUE(err.find("too few file descriptors") != std::string::npos ||
                         err.find("Too many open files") != std::string::npos)
                 << err;
             EXPECT_FALSE(std::filesystem::exists(d / "j"));
         }},
        {"descriptors running out while the outputs are created",
         [](const TempDir&, std::string*) { return "ulimit -n 9; \"$P\" -q --json j --csv c --matrix m d.txt r.txt"; },
         2, "Too many open files",
         [](const TempDir& d) {
             // (Where the descriptors run out depends on how many the build's runtime holds.)
             const std::string err = readFile(d / "err.txt");
             // The hint about ulimit is asked for only when it was an output that could not be
             // created; a failure at another point need only say 'Too many open files'.
             if (err.find("cannot create the") != std::string::npos) {
                 EXPECT_NE(err.find("(too few file descriptors: raise the limit with ulimit -n"), std::string::npos) << err;
             }
             EXPECT_FALSE(std::filesystem::exists(d / "j"));
         }},
        {"stale temporary files of a run that no longer exists",
         [](const TempDir& d, std::string*) {
             // A process that has ended: its number names no process now.
             const std::string gone = std::to_string(::fork());
             // fork returns 0 in the child, which leaves through _exit so that it runs no exit
             // handlers and flushes no buffers copied from the test. The parent then waits for it:
             // an ended child that nobody has waited for still holds its process number and would
             // count as existing.
             if (gone == "0") ::_exit(0);
             ::wait(nullptr);
             // The first two names have the shape of the program's temporary files and a dead
             // owner. The other three must stay: process 1 is alive, long-suffix is not the usual
             // ending, and the last name is not hidden.
             for (const std::string& n : {".r.txt." + gone + ".AbC123", ".r.txt." + gone + ".AbC123.old",
                                          std::string(".r.txt.1.AbC123"), ".r.txt." + gone + ".long-suffix", "r.txt." + gone + ".AbC123"})
                 writeFile(d / n, "x");
             // And a plots folder's staging folder, with a plot in it.
             std::filesystem::create_directories(d / ("plots/.polychoric-staging." + gone + ".AbC123"));
             writeFile(d / ("plots/.polychoric-staging." + gone + ".AbC123/pair-0-1.svg"), "x");
             return "\"$P\" -q --plots plots d.txt r.txt";
         },
         0, "was saved",
         [](const TempDir& d) {
             // Only the dead run's own two are removed: not a live process's, nor names of another shape.
             std::size_t hidden = 0;
             // Adds 1 for each name with the prefix. Four such files were made and two removed,
             // leaving those of process 1 and with the long suffix.
             for (const std::string& n : namesIn(d.path())) hidden += n.rfind(".r.txt.", 0) == 0;
             EXPECT_EQ(hidden, 2u);
             EXPECT_TRUE(std::filesystem::exists(d / ".r.txt.1.AbC123"));
             // The exact list also shows that the dead run's staging folder is gone, together with
             // the plot inside it.
             EXPECT_EQ(namesIn(d / "plots"), (std::vector<std::string>{"heatmap.svg", "pair-0-1.svg", "pair-0-2.svg",
                                                                     "pair-1-2.svg"}));
         }},
    };
    // Each case gets its own folder and a small valid data file, which the script may overwrite
    // before the run.
    for (const SafetyCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "d.txt", crlf({"/", "3", "/", "2 2 2", "/", "l a b c", "/", "1 1 1 2", "2 2 2 1", "3 1 2 2",
                                       "4 2 1 1", "5 1 1 2", "/"}));
        std::string skip;
        const std::string script = c.script(dir, &skip);
        // An empty script means that this machine cannot set the case up. It is printed as skipped
        // and the remaining cases still run.
        if (script.empty()) {
            std::printf("[  SKIPPED ] %s: %s\n", c.what, skip.c_str());
            continue;
        }
        const Shell r = shell(dir, script);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.gist), std::string::npos) << r.err;
        // The checks come before cleanup because some read files on a mounted file system, which
        // are gone after the unmount. Cleanup in turn must come before dir ends. The checks above
        // are EXPECTs, so a failed one does not keep cleanup from running.
        if (c.after) c.after(dir);
        if (c.cleanup) c.cleanup(dir);
    }
}

// The draws spooled pair by pair, in any order and read back a few rows at a
// time, give the same file as all draws held to the end.
TEST(Outputs, SpooledDrawsAreTheDrawsFile) {
    // Calls the output code directly with made-up draws. Four variables give 4 * 3 / 2 = 6 pairs,
    // and the names include one with a comma, which needs quoting, and an empty one.
    polychoric::DataSet d;
    d.NVar = 4;
    d.VarName = {"a", "b", "c,d", ""};
    polychoric::Summary summary;
    polychoric::EstimationResult result;
    double v = 0.1;
    for (int k = 0; k < 6; ++k) {
        polychoric::PairEstimate e;
        for (int c = 0; c < 4; ++c) {
            std::vector<double> chain;
            // A fixed sequence of values with many digits: 0.1 becomes 0.493456789 - 1 =
            // -0.506543211, and so on. fmod keeps the sign, so they lie between -3 and 1; they
            // need not be possible correlations, only the same in both files.
            for (int t = 0; t < 7; ++t) chain.push_back(v = std::fmod(v * 3.7 + 0.123456789, 2.0) - 1.0);
            e.diagnostics.draws.push_back(chain);
        }
        result.pairs.push_back(e);
    }
    const std::string dataPath = "d.txt", reportPath = "r.txt";
    const polychoric::FinishedRun run{dataPath, reportPath, d, summary, result};
    TempDir dir;
    // The file to compare with, written from all draws in memory and committed before it is read.
    polychoric::OutputFile held;
    held.Open(dir / "held.csv", "draws file");
    polychoric::WriteDraws(run, held);
    held.Commit();

    // A copy, because Take empties the draws of the pair it is given.
    polychoric::EstimationResult taken = result;
    polychoric::DrawsSpool spool;
    spool.Open(dir.path().string(), 6, "spooled.csv");
    // Each index from 0 to 5 comes once, out of order, as pairs may finish when several are
    // estimated at a time.
    for (const int k : {3, 0, 5, 1, 4, 2}) spool.Take(static_cast<std::size_t>(k), taken.pairs[static_cast<std::size_t>(k)]);
    EXPECT_TRUE(taken.pairs[0].diagnostics.draws.empty());  // freed as soon as spooled
    const polychoric::FinishedRun after{dataPath, reportPath, d, summary, taken};
    // 1 byte is less than a single value; 6 * 8 * 5 = 240 bytes are five rows of six doubles,
    // which do not divide the 28 rows evenly; 1 MiB is more than all 1344 bytes of draws. The same
    // spool serves all three, so writing it out must not use it up.
    for (const std::size_t block : {std::size_t{1}, std::size_t{6 * 8 * 5}, std::size_t{1} << 20}) {
        SCOPED_TRACE(block);
        polychoric::OutputFile out;
        out.Open(dir / "spooled.csv", "draws file");
        std::uint64_t told = 0;
        // The callback overwrites told rather than adding to it, so it must be given running
        // totals; the last one has to equal the size of the file.
        spool.WriteCsv(after, out, [&](std::uint64_t bytes) { told = bytes; }, block);
        out.Commit();
        EXPECT_EQ(readFile(dir / "spooled.csv"), readFile(dir / "held.csv"));
        EXPECT_EQ(told, readFile(dir / "held.csv").size());
    }
}

// Fixes the limits exactly: an R-hat of 1.0 and a bulk ESS of 400 pass, 1.0101 and 399 each give a
// warning. The message rounds R-hat to three decimals, so 1.0101 appears as 1.010. An empty name
// is shown as (unnamed) with its position.
TEST(Outputs, WarningsForUnconvergedPairs) {
    polychoric::DataSet d;
    d.NVar = 2;
    d.VarName = {"a", ""};
    polychoric::PairEstimate e;
    e.diagnostics.rhat = 1.0;
    e.diagnostics.essBulk = 400.0;
    EXPECT_TRUE(polychoric::PairWarnings(d, 0, 1, e).empty());
    e.diagnostics.rhat = 1.0101;
    e.diagnostics.essBulk = 399.0;
    const auto w = polychoric::PairWarnings(d, 0, 1, e);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "a (1st) and (unnamed) (2nd): R-hat 1.010 exceeds 1.01; the chains may not have converged");
    EXPECT_EQ(w[1], "a (1st) and (unnamed) (2nd): bulk ESS 399 is below 400");
    e.diagnostics.rhat = 1.0;
    // Comparisons with NaN are false, so a plain test for less than 400 would let it through; an
    // ESS that could not be computed must still give its one warning.
    e.diagnostics.essBulk = std::nan("");
    EXPECT_EQ(polychoric::PairWarnings(d, 0, 1, e).size(), 1u);
}

polychoric::DataSet twoNames() {
    polychoric::DataSet d;
    d.NVar = 2;
    d.VarName = {"a", "b"};
    return d;
}

// A pair whose diagnostics raise no warning.
polychoric::PairEstimate converged() {
    // The ESS sits right on the limit that still passes. Tests start from this pair and change one
    // thing, so that a warning can come only from that change.
    polychoric::PairEstimate e;
    e.diagnostics.rhat = 1.0;
    e.diagnostics.essBulk = 400.0;
    return e;
}

// How the steps were decided is no result: the bound note goes to the
// terminal only, so the outputs are the same with and without --exact.
TEST(Outputs, TheBoundNoteIsNoWarning) {
    const polychoric::DataSet d = twoNames();
    polychoric::PairEstimate e = converged();
    // The flag must show up in PairNotes and leave PairWarnings empty.
    e.boundsFailed = true;
    EXPECT_TRUE(polychoric::PairWarnings(d, 0, 1, e).empty());
    const auto n = polychoric::PairNotes(d, 0, 1, e);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_NE(n[0].find("a (1st) and b (2nd): a likelihood bound proved too narrow"), std::string::npos);
}

// Corrected cells change nothing a reader should act on (the likelihood's
// bound holds either way): no warning.
TEST(Outputs, WarningsForIntervalsAgainstTheBoundaryNotForCorrectedCells) {
    const polychoric::DataSet d = twoNames();
    polychoric::PairEstimate e = converged();
    // Both ends are just far enough away: -0.99989 is 1.1e-4 from -1 and 0.9998 is 2e-4 from 1.
    // The corrected cells are set as well and must add nothing.
    e.lower = -0.99989;
    e.upper = 0.9998;
    e.correctedCells = 2;
    EXPECT_TRUE(polychoric::PairWarnings(d, 0, 1, e).empty());
    // Now 0.9e-4 from -1, inside the limit of 1e-4, so exactly one warning is due.
    e.lower = -0.99991;
    const auto w = polychoric::PairWarnings(d, 0, 1, e);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("a (1st) and b (2nd): the 95% interval reaches within 1e-4 of -1"), std::string::npos);
}

// Each of the signs of a posterior the chains may not have found whole, and
// of one the flat prior shapes, with what to do.
TEST(Outputs, WarningsForStuckChainsAndALikelihoodFlatUpToTheBoundary) {
    const polychoric::DataSet d = twoNames();
    // A change to a converged pair and a piece of the warning it must cause. The lambdas capture
    // nothing, so they convert to plain function pointers.
    struct Case {
        void (*set)(polychoric::PairEstimate&);
        const char* text;
    };
    // The sign of flatToBoundary names the end where the likelihood stays high. At -1 the data
    // limit rho only from above, so the advice is the interval's upper end; at 1 it is the lower
    // end. The last two rows check two parts of one message.
    const Case cases[] = {
        {[](polychoric::PairEstimate& e) { e.stagesDisagree = true, e.adaptiveMean = 0.61234; },
         "a (1st) and b (2nd): the adaptive stage's last chain (mean 0.6123) and the main chains (95% interval "
         "0.1000 to 0.3000) sampled different places: the posterior may have several modes or the chains may be "
         "stuck; rerun with another --seed and compare, and look at the traces (--plots)"},
        {[](polychoric::PairEstimate& e) { e.mleOutsideDraws = true, e.diagnostics.mle = -0.8057; },
         "a (1st) and b (2nd): the likelihood's maximum (rho = -0.8057) lies outside all of the chains' draws"},
        {[](polychoric::PairEstimate& e) { e.flatToBoundary = -1; },
         "a (1st) and b (2nd): the likelihood is as high at rho = -1 as at the posterior median (flat or rising up "
         "to that end, as with an empty cell of a 2x2 table), so the flat prior, not the data, shapes the posterior "
         "there: the data bound rho only from above; report the interval's upper end (0.3000) as that bound"},
        {[](polychoric::PairEstimate& e) { e.flatToBoundary = 1; },
         "the likelihood is as high at rho = 1 as at the posterior median"},
        {[](polychoric::PairEstimate& e) { e.flatToBoundary = 1; },
         "the data bound rho only from below; report the interval's lower end (0.1000) as that bound"},
    };
    for (const Case& c : cases) {
        polychoric::PairEstimate e = converged();
        // These ends appear in the messages as 0.1000 and 0.3000, and they are far enough from -1
        // and 1 not to set off the warning about the boundary.
        e.lower = 0.1, e.upper = 0.3;
        c.set(e);
        const auto w = polychoric::PairWarnings(d, 0, 1, e);
        ASSERT_EQ(w.size(), 1u) << c.text;
        EXPECT_NE(w[0].find(c.text), std::string::npos) << w[0];
    }
}

// A floor effect near rho = -1 (x = 2 only with y = 1): the cells are
// corrected in both ways of deciding steps, which give the same JSON and CSV,
// and the warning that the likelihood is flat up to -1 reaches the terminal.
TEST(Outputs, CorrectedCellsGiveTheSameOutputsInBothModes) {
    TempDir dir;
    // Rows are the codes of a, columns those of b: 2000 cases with a = 1, and 80 with a = 2, all
    // of them at b = 1. Six of the 14 cells are empty.
    const int table[2][7] = {{40, 360, 400, 400, 360, 240, 200}, {80, 0, 0, 0, 0, 0, 0}};
    std::string rows;
    int id = 0;
    for (int k = 0; k < 2; ++k)
        for (int h = 0; h < 7; ++h)
            for (int n = 0; n < table[k][h]; ++n)
                rows += std::to_string(++id) + " " + std::to_string(k + 1) + " " + std::to_string(h + 1) + "\r\n";
    writeFile(dir / "d.txt", "/\r\n2\r\n/\r\n2 7\r\n/\r\nl a b\r\n/\r\n" + rows + "/\r\n");
    // Builds its own command instead of using runCli, because the warnings on stderr are to be
    // kept. Both modes write the same r.txt; only the JSON and the CSV have a file for each mode.
    for (const std::string mode : {"default", "exact"}) {
        const std::string command = "'" POLYCHORIC_CLI "' --quiet " + std::string(mode == "exact" ? "--exact " : "") +
                                    "--json '" + (dir / (mode + ".json")) + "' --csv '" + (dir / (mode + ".csv")) +
                                    "' '" + (dir / "d.txt") + "' '" + (dir / "r.txt") + "' 2>'" + (dir / (mode + ".err")) + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string err = readFile(dir / (mode + ".err"));
        EXPECT_NE(err.find("warning: a (1st) and b (2nd): the likelihood is as high at rho = -1"), std::string::npos) << err;
        // The correction of cells must not be mentioned on the terminal, in either mode.
        EXPECT_EQ(err.find("cell probabilities"), std::string::npos) << err;
    }
    // Compared byte for byte, so the way the steps are decided must not change a single printed
    // digit.
    EXPECT_EQ(readFile(dir / "default.json"), readFile(dir / "exact.json"));
    EXPECT_EQ(readFile(dir / "default.csv"), readFile(dir / "exact.csv"));
    const auto j = nlohmann::json::parse(readFile(dir / "default.json"));
    // The exact posterior mean (tools/reference/floor_posteriors.R, floor2x7_1000_2000).
    EXPECT_NEAR(j["pairs"][0]["mean"].get<double>(), -0.994537, 0.002);
}

}  // namespace
