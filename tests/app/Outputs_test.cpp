// The extra outputs of the command line: JSON, CSV and plots, and a report
// that stays byte for byte what it is without them.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "output/Outputs.h"
#include "TestFiles.h"

namespace {

int runCli(const std::string& args) {
    const std::string command = "'" POLYCHORIC_CLI "' --quiet " + args + " >/dev/null 2>&1";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(Outputs, JsonCsvAndPlotsBesideAnUnchangedReport) {
    TempDir dir;
    const std::string data = FIXTURES "/edges.txt";
    ASSERT_EQ(runCli("'" + data + "' '" + (dir / "plain.txt") + "'"), 0);
    ASSERT_EQ(runCli("--json '" + (dir / "r.json") + "' --csv '" + (dir / "r.csv") + "' --plots '" +
                     (dir / "plots") + "' '" + data + "' '" + (dir / "extra.txt") + "'"),
              0);
    const std::string report = readFile(dir / "plain.txt");
    const std::string withExtras = readFile(dir / "extra.txt");
    EXPECT_EQ(withExtras.substr(withExtras.find("\r\n")), report.substr(report.find("\r\n")));

    const auto j = nlohmann::json::parse(readFile(dir / "r.json"));
    EXPECT_EQ(j["schema"], "polychoric-results");
    EXPECT_EQ(j["schema_version"], 1);
    EXPECT_EQ(j["cases"], 200);
    ASSERT_EQ(j["variables"].size(), 3u);
    EXPECT_EQ(j["variables"][0]["thresholds"].size(), 4u);
    ASSERT_EQ(j["pairs"].size(), 3u);
    for (const auto& p : j["pairs"]) {
        // The report's five-decimal mean is the JSON mean rounded.
        char mean[32];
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
    EXPECT_TRUE(j["means_smoothed"].is_null());

    std::istringstream csv(readFile(dir / "r.csv"));
    std::string line;
    int rows = 0;
    std::getline(csv, line);
    EXPECT_EQ(line.rfind("x,y,name_x,name_y,n,mean,sd,", 0), 0u);
    while (std::getline(csv, line)) {
        ++rows;
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 26) << line;  // 27 columns, the names free of commas
    }
    EXPECT_EQ(rows, 3);

    for (const char* name : {"heatmap.svg", "pair-0-1.svg", "pair-0-2.svg", "pair-1-2.svg"}) {
        SCOPED_TRACE(name);
        const std::string svg = readFile(dir / (std::string("plots/") + name));
        EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
        EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
    }
    const std::string trace = readFile(dir / "plots/pair-0-1.svg");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '<') - std::count(trace.begin(), trace.end(), '>'), 0);
    // Four chain traces and one density curve.
    std::size_t polylines = 0;
    for (std::size_t at = trace.find("<polyline"); at != std::string::npos; at = trace.find("<polyline", at + 1))
        ++polylines;
    EXPECT_EQ(polylines, 5u);
}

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
    ASSERT_EQ(header.size(), 6u);
    EXPECT_EQ(header[0], ".chain");
    EXPECT_EQ(header[3], std::string(j["pairs"][0]["name_x"]) + ":" + std::string(j["pairs"][0]["name_y"]));
    std::vector<std::vector<double>> columns(3);
    int rows = 0;
    while (std::getline(draws, line)) {
        const auto f = csvFields(line);
        ASSERT_EQ(f.size(), 6u);
        EXPECT_EQ(std::stoi(f[2]), ++rows);
        EXPECT_EQ(std::stoi(f[0]), (rows - 1) / 3000 + 1);
        EXPECT_EQ(std::stoi(f[1]), (rows - 1) % 3000 + 1);
        for (int p = 0; p < 3; ++p) columns[p].push_back(std::strtod(f[3 + p].c_str(), nullptr));
    }
    EXPECT_EQ(rows, 12000);
    for (int p = 0; p < 3; ++p) {
        // Summed as the report sums: in ascending order.
        std::sort(columns[p].begin(), columns[p].end());
        double sum = 0.0;
        for (double x : columns[p]) sum += x;
        EXPECT_EQ(sum / 12000.0, j["pairs"][p]["mean"].get<double>());
        EXPECT_EQ(columns[p][6000], j["pairs"][p]["median"].get<double>());
    }
    std::istringstream matrix(readFile(dir / "m.csv"));
    std::getline(matrix, line);
    const auto names = csvFields(line);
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
    TempDir dir;
    auto fourfold = [&](const std::string& name, int n11, int n12, int n21, int n22) {
        std::string rows;
        int k = 0;
        const int counts[4] = {n11, n12, n21, n22};
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < counts[c]; ++i)
                rows += std::to_string(k++) + " " + std::to_string(1 + c / 2) + " " + std::to_string(1 + c % 2) + "\r\n";
        writeFile(dir / name, "/\r\n2\r\n/\r\n2 2\r\n/\r\nl x y\r\n/\r\n" + rows + "/\r\n");
        EXPECT_EQ(runCli("--json '" + (dir / (name + ".json")) + "' '" + (dir / name) + "' '" + (dir / (name + ".r")) + "'"), 0);
        return nlohmann::json::parse(readFile(dir / (name + ".json")))["pairs"][0];
    };
    const auto p = fourfold("f.txt", 40, 15, 20, 25);
    const double N = 100.0, mle = p["mle"].get<double>();
    // The thresholds are the program's own (checked elsewhere against 40-digit values).
    const auto j = nlohmann::json::parse(readFile(dir / "f.txt.json"));
    const double cx = j["variables"][0]["thresholds"][0].get<double>(), cy = j["variables"][1]["thresholds"][0].get<double>();
    const double s = std::sqrt(1.0 - mle * mle);
    const double phi2 = std::exp(-(cx * cx - 2.0 * mle * cx * cy + cy * cy) / (2.0 * s * s)) / (2.0 * M_PI * s);
    const double sumInverse = N / 40 + N / 15 + N / 20 + N / 25;
    const double expected = 1.0 / std::sqrt(N * phi2 * phi2 * sumInverse);
    EXPECT_NEAR(p["mle_se"].get<double>(), expected, 1e-4 * expected);
    EXPECT_FALSE(p["mle_at_boundary"].get<bool>());
    // 17, 0 / 62, 21: the likelihood rises all the way to rho = 1.
    const auto edge = fourfold("b.txt", 17, 0, 62, 21);
    EXPECT_TRUE(edge["mle_at_boundary"].get<bool>());
    EXPECT_EQ(edge["mle"].get<double>(), 1.0);
    EXPECT_TRUE(edge["mle_se"].is_null());
}

// Two identical columns: without a seed their pairs with a third column share
// every draw; with one they do not, and the report does not depend on --jobs.
TEST(Outputs, SeedsGiveEveryPairItsOwnStream) {
    TempDir dir;
    std::string rows;
    const int codes[][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 2}, {1, 1}, {2, 1}, {3, 3}, {2, 2}};
    for (int k = 0; k < 10; ++k)
        rows += std::to_string(k) + " " + std::to_string(codes[k][0]) + " " + std::to_string(codes[k][0]) + " " +
                std::to_string(codes[k][1]) + "\r\n";
    writeFile(dir / "twins.txt", "/\r\n3\r\n/\r\n3 3 3\r\n/\r\nl a a2 b\r\n/\r\n" + rows + "/\r\n");
    const std::string twins = dir / "twins.txt";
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
    EXPECT_EQ(readFile(dir / "seeded1.txt"), readFile(dir / "seeded4.txt"));
    pairMeans("--jobs 1 --seed 8", "seeded8.txt");
    EXPECT_NE(readFile(dir / "seeded1.txt"), readFile(dir / "seeded8.txt"));
}

// A run ended by a signal removes its temporary files and leaves the earlier
// report. (SIGTERM: a shell starts background jobs with SIGINT ignored.)
TEST(Outputs, ASignalLeavesNoTemporaryFile) {
    TempDir dir;
    std::string rows;
    for (int k = 0; k < 3000; ++k)
        rows += std::to_string(k) + " " + std::to_string(k % 3 + 1) + " " + std::to_string((k / 3) % 3 + 1) + " " +
                std::to_string((k / 2 + k % 5) % 3 + 1) + "\r\n";
    writeFile(dir / "d.txt", "/\r\n3\r\n/\r\n3 3 3\r\n/\r\nl a b c\r\n/\r\n" + rows + "/\r\n");
    writeFile(dir / "r.txt", "an earlier report");
    // Exact decisions and one job keep it busy long enough to be interrupted.
    const std::string command = "'" POLYCHORIC_CLI "' --quiet --exact --jobs 1 --json '" + (dir / "r.json") + "' '" +
                                (dir / "d.txt") + "' '" + (dir / "r.txt") + "' 2>/dev/null & sleep 0.5; kill -TERM $!; wait $!";
    const int raw = std::system(command.c_str());
    EXPECT_NE(WEXITSTATUS(raw), 0);
    EXPECT_EQ(readFile(dir / "r.txt"), "an earlier report");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d.txt", "r.txt"}));
}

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
    EXPECT_EQ(w[0], "a and Var-1: R-hat 1.010 exceeds 1.01; the chains may not have converged");
    EXPECT_EQ(w[1], "a and Var-1: bulk ESS 399 is below 400");
    e.diagnostics.rhat = 1.0;
    e.diagnostics.essBulk = std::nan("");
    EXPECT_EQ(polychoric::PairWarnings(d, 0, 1, e).size(), 1u);
}

}  // namespace
