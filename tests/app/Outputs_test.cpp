// The extra outputs of the command line: JSON, CSV and plots, and a report
// that stays byte for byte what it is without them.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "Outputs.h"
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
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 23) << line;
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
