#include "output/Outputs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "estimation/Diagnostics.h"
#include "input/TableFile.h"
#include "output/OutputFile.h"
#include "output/Plots.h"

namespace polychoric {

namespace {

using json = nlohmann::ordered_json;

// Matches the k-th pair of AllPairs with the k-th entry of result.pairs, so the estimates must be
// stored in exactly that order and there must be one for each pair.
std::vector<PairView> pairsOf(const FinishedRun& run) {
    std::vector<PairView> out;
    std::size_t k = 0;
    for (const auto& [i, j] : AllPairs(run.data.NVar))
        out.push_back({static_cast<std::size_t>(i), static_cast<std::size_t>(j), run.data, run.result.pairs[k++]});
    return out;
}

// JSON has no NaN or infinity, so both become null.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// A field's value; a number that is not finite is null.
json value(const FieldValue& v) {
    if (const double* x = std::get_if<double>(&v)) return number(*x);
    // Lists are converted element by element, so one non-finite entry becomes null without losing
    // the rest.
    if (const auto* xs = std::get_if<std::vector<double>>(&v)) {
        json out = json::array();
        for (double x : *xs) out.push_back(number(x));
        return out;
    }
    return std::visit([](const auto& x) { return json(x); }, v);
}

json matrix(const Matrix& m) {
    json rows = json::array();
    for (const auto& row : m) {
        json r = json::array();
        for (double v : row) r.push_back(number(v));
        rows.push_back(r);
    }
    return rows;
}

// The shortest text that reads back as the same double.
std::string general(double v) {
    // NA rather than "nan" or "inf", which is how R marks a missing value.
    if (!std::isfinite(v)) return "NA";
    char buf[64];
    // Without a precision argument to_chars gives the shortest round-trip form, whatever the
    // locale: 0.1 gives "0.1". That form takes at most 24 characters for a double, so the buffer
    // cannot run out and the error code is not looked at.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Always quotes the text and doubles the quotes inside it, so a name with a comma, a quote or a
// line break stays one field: a"b becomes "a""b".
std::string csvText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

// The notes of the summary come first, then each pair's warnings in pair order. The same list goes
// into the JSON document as "warnings".
std::vector<std::string> ConvergenceWarnings(const FinishedRun& run) {
    std::vector<std::string> all = run.summary.notes;
    for (const PairView& p : pairsOf(run))
        for (std::string& w : PairWarnings(run.data, p.i, p.j, p.e)) all.push_back(std::move(w));
    return all;
}

std::vector<std::string> RunNotes(const FinishedRun& run) {
    std::vector<std::string> all;
    for (const PairView& p : pairsOf(run))
        for (std::string& n : PairNotes(run.data, p.i, p.j, p.e)) all.push_back(std::move(n));
    return all;
}

std::string ResultsJson(const FinishedRun& run) {
    const DataSet& d = run.data;
    json j;
    j["schema"] = "polychoric-results";
    j["schema_version"] = 1;
    j["data_file"] = run.dataPath;
    j["report_file"] = run.reportPath;
    j["cases"] = d.N;
    json vars = json::array();
    for (std::size_t i = 0; i < static_cast<std::size_t>(d.NVar); ++i) {
        json v;
        v["index"] = i;
        v["name"] = d.VarName[i];
        v["categories"] = d.NCat[i];
        std::vector<std::int32_t> codes;
        for (std::int32_t c = 1; c <= d.NCat[i]; ++c) codes.push_back(d.Written(i, c));
        v["codes"] = codes;
        v["counts"] = run.summary.Nk[i];
        if (!run.summary.Present.empty()) v["present"] = run.summary.Present[i];
        if (!run.summary.Low.empty()) {
            // Unused end categories are left out of the proportions and thresholds.
            std::vector<std::int32_t> unused;
            const std::int32_t low = run.summary.Low[i], high = low + run.summary.K[i] - 1;
            for (std::int32_t c = 1; c <= d.NCat[i]; ++c)
                if (c < low || c > high) unused.push_back(d.Written(i, c));
            if (!unused.empty()) v["unused_categories"] = unused;
        }
        if (i < d.ValueLabels.size() && !d.ValueLabels[i].empty()) {
            json labels = json::array();
            for (const auto& [code, label] : d.ValueLabels[i]) labels.push_back({{"code", code}, {"label", label}});
            v["labels"] = labels;
        }
        v["cumulative_proportions"] = run.summary.Cumx[i];
        v["thresholds"] = run.summary.Cx[i];
        vars.push_back(v);
    }
    j["variables"] = vars;
    j["pearson"] = matrix(run.summary.r);
    json pairs = json::array();
    for (const PairView& p : pairsOf(run)) {
        json q;
        for (const PairField& f : PairFields())
            if (Shown(f, p.e)) q[f.name] = value(f.read(p));
        pairs.push_back(q);
    }
    j["pairs"] = pairs;
    j["matrix_names"] = d.VarName;
    j["matrix_of_means"] = matrix(run.result.RMean);
    j["matrix_of_medians"] = matrix(run.result.RMed);
    const MatrixCheck check = CheckCorrelationMatrix(run.result.RMean);
    j["means_positive_definite"] = check.positiveDefinite;
    j["means_smallest_eigenvalue"] = number(check.smallestEigenvalue);
    j["means_smoothed"] = check.positiveDefinite ? json(nullptr) : matrix(check.smoothed);
    j["warnings"] = ConvergenceWarnings(run);
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string ResultsCsv(const FinishedRun& run) {
    const std::vector<FlatColumn> columns = FlatColumns(!run.result.pairs.empty() && run.result.pairs[0].joint.sampled);
    std::string text;
    for (const FlatColumn& c : columns) text += (text.empty() ? "" : ",") + c.name;
    text += "\n";
    for (const PairView& p : pairsOf(run)) {
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k > 0) text += ',';
            text += std::visit(
                [](const auto& v) -> std::string {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
                    else if constexpr (std::is_same_v<T, double>) return general(v);
                    else if constexpr (std::is_same_v<T, bool>) return v ? "TRUE" : "FALSE";
                    else if constexpr (std::is_same_v<T, std::string>) return csvText(v);
                    else throw std::logic_error("a flat column holds one value");
                },
                FlatValue(columns[k], p));
        }
        text += "\n";
    }
    return text;
}

// Works from the draws still held in the estimates. After DrawsSpool::Take has emptied them, the
// chain count here is 0 and only the header would be written.
void WriteDraws(const FinishedRun& run, OutputFile& out) {
    const std::vector<PairView> pairs = pairsOf(run);
    std::string text = ".chain,.iteration,.draw";
    for (const PairView& p : pairs) text += "," + csvText(PairLabel(run.data.VarName[p.i], run.data.VarName[p.j]));
    text += "\n";
    if (pairs.empty()) return out.Write(text);
    // The first pair sets the number of chains and their length for the whole table, so each other
    // pair must hold at least as many.
    const std::size_t chains = pairs[0].e.diagnostics.draws.size();
    const std::size_t length = chains ? pairs[0].e.diagnostics.draws[0].size() : 0;
    std::size_t draw = 0;
    for (std::size_t c = 0; c < chains; ++c)
        for (std::size_t t = 0; t < length; ++t) {
            // Chain and iteration count from 1, while the draw number runs on across chains: with
            // chains of 1000, the first row of chain 2 is 2,1,1001.
            text += std::to_string(c + 1) + "," + std::to_string(t + 1) + "," + std::to_string(++draw);
            for (const PairView& p : pairs) {
                text += ',';
                text += general(p.e.diagnostics.draws[c][t]);
            }
            text += '\n';
            // Hands the text over once it passes 1 MiB, so a long run does not build the whole
            // table in memory.
            if (text.size() > (1u << 20)) {
                out.Write(text);
                text.clear();
            }
        }
    out.Write(text);
}

std::string MatrixCsv(const FinishedRun& run) {
    const auto n = static_cast<std::size_t>(run.data.NVar);
    std::string text;
    // Each name is preceded by a comma, which leaves the corner cell above the row names empty:
    // two variables give ,"A","B".
    for (std::size_t j = 0; j < n; ++j) text += "," + csvText(run.data.VarName[j]);
    text += "\n";
    for (std::size_t i = 0; i < n; ++i) {
        text += csvText(run.data.VarName[i]);
        for (std::size_t j = 0; j < n; ++j) text += "," + general(run.result.RMean[i][j]);
        text += "\n";
    }
    return text;
}

// If writing or committing throws, the destructor of out abandons the output.
void WriteTextFile(const std::string& path, const std::string& text, const std::string& what) {
    OutputFile out;
    out.Open(path, what);
    out.Write(text);
    out.Commit();
}

// Must give the same names as WriteHeatmap and WritePairPlot use. Indices count from 0 with i < j:
// three variables give the heatmap, then pair-0-1, pair-0-2 and pair-1-2; fewer than two give the
// heatmap alone.
std::vector<std::string> PlotNames(std::int32_t nvar) {
    std::vector<std::string> names = {"heatmap.svg"};
    for (std::int32_t i = 0; i + 1 < nvar; ++i)
        for (std::int32_t j = i + 1; j < nvar; ++j)
            names.push_back("pair-" + std::to_string(i) + "-" + std::to_string(j) + ".svg");
    return names;
}

bool IsPlotName(const std::string& name) {
    if (name == "heatmap.svg") return true;
    // pair-I-J.svg, I < J written without leading zeros.
    const auto number = [&](std::size_t& at, long& v) {
        const std::size_t start = at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
        if (at == start || at - start > 9 || (name[start] == '0' && at - start > 1)) return false;
        v = std::stol(name.substr(start, at - start));
        return true;
    };
    if (name.rfind("pair-", 0) != 0) return false;
    std::size_t at = 5;
    long i = 0, j = 0;
    if (!number(at, i) || at >= name.size() || name[at++] != '-' || !number(at, j)) return false;
    return i < j && name.compare(at, std::string::npos, ".svg") == 0;
}

void WritePlots(const FinishedRun& run, StagedFolder& folder) {
    WriteHeatmap(run, folder);
    for (const PairView& p : pairsOf(run)) WritePairPlot(run.data, p.i, p.j, p.e, folder);
}

void WriteHeatmap(const FinishedRun& run, StagedFolder& folder) {
    folder.Put("heatmap.svg", HeatmapSvg(run.data, run.result.RMean), "plot");
}

void WritePairPlot(const DataSet& data, std::size_t i, std::size_t j, const PairEstimate& e, StagedFolder& folder) {
    folder.Put("pair-" + std::to_string(i) + "-" + std::to_string(j) + ".svg", PairPlotSvg({i, j, data, e}), "plot");
}

// The spool has no name, so closing it also removes its contents.
DrawsSpool::~DrawsSpool() {
    if (fd_ >= 0) ::close(fd_);
}

void DrawsSpool::Open(const std::string& folder, std::size_t pairs, const std::string& display) {
    display_ = display;
    pairs_ = pairs;
    fd_ = OpenSpoolFile(folder);
    if (fd_ < 0) throw OutputError("cannot create the draws file " + display + ": " + std::strerror(errno));
}

void DrawsSpool::Take(std::size_t k, PairEstimate& e) {
    std::vector<std::vector<double>> draws;
    draws.swap(e.diagnostics.draws);
    {
        const std::lock_guard<std::mutex> hold(sizing_);
        if (chains_ == 0 && !draws.empty()) {
            chains_ = draws.size();
            length_ = draws[0].size();
        }
    }
    // Pair k's draws at k * chains * length, chain after chain: the draws file's rows in order.
    for (std::size_t c = 0; c < draws.size(); ++c) {
        if (draws.size() != chains_ || draws[c].size() != length_)
            throw OutputError("cannot write the draws file " + display_ + ": the pairs' chains differ in length");
        const auto at = static_cast<off_t>(((k * chains_ + c) * length_) * sizeof(double));
        const std::size_t bytes = length_ * sizeof(double);
        const char* data = reinterpret_cast<const char*>(draws[c].data());
        for (std::size_t done = 0; done < bytes;) {
            const ssize_t n = ::pwrite(fd_, data + done, bytes - done, at + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw OutputError("cannot write the draws file " + display_ + ": " + WriteFailureReason(n < 0 ? errno : EIO));
            done += static_cast<std::size_t>(n);
        }
    }
}

// Needs the Take of every pair to have finished, and the run to have as many pairs as Open was
// told: the header follows the run, the columns follow pairs_.
void DrawsSpool::WriteCsv(const FinishedRun& run, OutputFile& out, const std::function<void(std::uint64_t)>& progress,
                          std::size_t blockBytes) const {
    const std::vector<PairView> pairs = pairsOf(run);
    std::string text = ".chain,.iteration,.draw";
    for (const PairView& p : pairs) text += "," + csvText(run.data.VarName[p.i] + ":" + run.data.VarName[p.j]);
    text += "\n";
    const std::size_t rows = chains_ * length_;
    // A block of rows of every pair at a time: the same memory whatever the number of pairs.
    const std::size_t block =
        std::max<std::size_t>(1, std::min(rows, blockBytes / sizeof(double) / std::max<std::size_t>(1, pairs_)));
    std::vector<double> values(block * pairs_);
    std::uint64_t written = 0;
    // progress receives the running total of CSV bytes handed over, header included, not the size
    // of the latest piece.
    const auto drain = [&] {
        out.Write(text);
        written += text.size();
        text.clear();
        if (progress) progress(written);
    };
    for (std::size_t r0 = 0; r0 < rows; r0 += block) {
        const std::size_t n = std::min(block, rows - r0);
        for (std::size_t k = 0; k < pairs_; ++k) {
            // Pair k's part of the buffer starts at k * block even in a shorter last block; the
            // lookup while writing the rows uses the same stride.
            char* into = reinterpret_cast<char*>(values.data() + k * block);
            const auto at = static_cast<off_t>((k * rows + r0) * sizeof(double));
            const std::size_t bytes = n * sizeof(double);
            for (std::size_t done = 0; done < bytes;) {
                const ssize_t got = ::pread(fd_, into + done, bytes - done, at + static_cast<off_t>(done));
                if (got < 0 && errno == EINTR) continue;
                // A result of 0 means the spool ended before the expected draws, which is reported
                // as EIO rather than read as values.
                if (got <= 0)
                    throw OutputError("cannot write the draws file " + display_ + ": " +
                                      std::strerror(got < 0 ? errno : EIO));
                done += static_cast<std::size_t>(got);
            }
        }
        for (std::size_t r = r0; r < r0 + n; ++r) {
            // Recovers chain and iteration from the overall row: with chains of 1000, row 2500 is
            // chain 3, iteration 501, draw 2501. A length of 0 gives no rows, so the division is
            // not reached.
            text += std::to_string(r / length_ + 1) + "," + std::to_string(r % length_ + 1) + "," + std::to_string(r + 1);
            for (std::size_t k = 0; k < pairs_; ++k) {
                text += ',';
                text += general(values[k * block + (r - r0)]);
            }
            text += '\n';
            if (text.size() > (1u << 20)) drain();
        }
    }
    // Writes what is left since the last full piece; without any rows that is the header alone.
    drain();
}

}  // namespace polychoric
