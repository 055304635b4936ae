#include "output/Outputs.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "estimation/Diagnostics.h"
#include "output/OutputFile.h"
#include "run/RunSequence.h"

namespace polychoric {

namespace {

using json = nlohmann::ordered_json;

struct PairRef {
    std::size_t i, j;
    const PairEstimate& e;
};

std::vector<PairRef> pairsOf(const FinishedRun& run) {
    std::vector<PairRef> out;
    std::size_t k = 0;
    const auto nv = static_cast<std::size_t>(run.data.NVar);
    for (std::size_t i = 0; i + 1 < nv; ++i)
        for (std::size_t j = i + 1; j < nv; ++j) out.push_back({i, j, run.result.pairs[k++]});
    return out;
}

json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json matrix(const Matrix& m) {
    json rows = json::array();
    for (const auto& row : m) {
        json r = json::array();
        for (double v : row) r.push_back(number(v));
        rows.push_back(r);
    }
    return rows;
}

std::string fixed(double v, int digits) {
    if (!std::isfinite(v)) return "NA";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// The shortest text that reads back as the same double.
std::string general(double v) {
    if (!std::isfinite(v)) return "NA";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string csvText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string xml(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // XML 1.0 has no control characters but tab, line feed and carriage return.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    out += "\xEF\xBF\xBD";  // U+FFFD
                else
                    out += c;
        }
    }
    return out;
}

std::string label(const DataSet& d, std::size_t i) {
    const std::string& name = d.VarName[i];
    return name.empty() ? "Var-" + std::to_string(i) : name;
}

// About five round values between lo and hi, for axis ticks.
std::vector<double> ticks(double lo, double hi) {
    const double span = hi - lo;
    if (!(span > 0)) return {lo};
    const double raw = span / 5.0, magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double unit = raw / magnitude;
    const double step = (unit < 1.5 ? 1.0 : unit < 3.5 ? 2.0 : unit < 7.5 ? 5.0 : 10.0) * magnitude;
    std::vector<double> out;
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

// Decimals enough to tell neighbouring ticks apart.
int tickDigits(const std::vector<double>& t) {
    if (t.size() < 2) return 2;
    const double step = t[1] - t[0];
    return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

// White at 0, red towards +1, blue towards -1.
std::string colour(double v) {
    if (!std::isfinite(v)) return "#cccccc";
    const double t = std::min(1.0, std::fabs(v));
    const int fade = static_cast<int>(std::lround(255.0 * (1.0 - t)));
    char buf[16];
    if (v >= 0)
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", 255, fade, fade);
    else
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", fade, fade, 255);
    return buf;
}

std::string heatmap(const FinishedRun& run) {
    const auto n = static_cast<std::size_t>(run.data.NVar);
    const int cell = 48, left = 140, top = 140;
    const int width = left + cell * static_cast<int>(n) + 80;
    const int height = std::max(top + cell * static_cast<int>(n) + 20, top + 21 * 8 + 20);
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<title>Posterior means of the polychoric correlations</title>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    for (std::size_t i = 0; i < n; ++i) {
        const int y = top + cell * static_cast<int>(i);
        const int x = left + cell * static_cast<int>(i);
        s << "<text x=\"" << left - 6 << "\" y=\"" << y + cell / 2 + 4 << "\" text-anchor=\"end\">"
          << xml(label(run.data, i)) << "</text>\n";
        s << "<text transform=\"translate(" << x + cell / 2 + 4 << "," << top - 6
          << ") rotate(-60)\" text-anchor=\"start\">" << xml(label(run.data, i)) << "</text>\n";
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double v = run.result.RMean[i][j];
            const int x = left + cell * static_cast<int>(j), y = top + cell * static_cast<int>(i);
            s << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << cell << "\" height=\"" << cell
              << "\" fill=\"" << colour(v) << "\" stroke=\"#888\" stroke-width=\"0.5\"><title>"
              << xml(label(run.data, i)) << " and " << xml(label(run.data, j)) << ": " << fixed(v, 5)
              << "</title></rect>\n"
              << "<text x=\"" << x + cell / 2 << "\" y=\"" << y + cell / 2 + 4 << "\" text-anchor=\"middle\">"
              << fixed(v, 2) << "</text>\n";
        }
    // Colour scale: 21 steps from -1 (bottom) to +1 (top), with labels.
    const int sx = left + cell * static_cast<int>(n) + 24, steps = 21, sh = 8;
    for (int k = 0; k < steps; ++k) {
        const double v = 1.0 - 2.0 * k / (steps - 1);
        s << "<rect x=\"" << sx << "\" y=\"" << top + k * sh << "\" width=\"14\" height=\"" << sh << "\" fill=\""
          << colour(v) << "\"/>\n";
    }
    s << "<rect x=\"" << sx << "\" y=\"" << top << "\" width=\"14\" height=\"" << steps * sh
      << "\" fill=\"none\" stroke=\"#888\" stroke-width=\"0.5\"/>\n";
    for (const auto& [v, text] : {std::pair{1.0, "+1"}, std::pair{0.0, "0"}, std::pair{-1.0, "-1"}})
        s << "<text x=\"" << sx + 18 << "\" y=\"" << top + (1.0 - v) / 2.0 * (steps - 1) * sh + sh / 2 + 4 << "\">" << text
          << "</text>\n";
    s << "<text x=\"" << sx << "\" y=\"" << top - 8 << "\">rho</text>\n";
    s << "</svg>\n";
    return s.str();
}

// Trace of the main chains (left) and the pooled posterior density (right).
std::string pairPlot(const FinishedRun& run, const PairRef& p) {
    static const char* kColours[] = {"#1b9e77", "#d95f02", "#7570b3", "#e7298a"};
    const auto& draws = p.e.diagnostics.draws;
    double lo = 1.0, hi = -1.0;
    std::vector<double> all;
    for (const auto& c : draws)
        for (double v : c) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            all.push_back(v);
        }
    if (!(hi > lo)) {
        lo -= 0.01;
        hi += 0.01;
    }
    const double pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
    const int W = 560, H = 260, gap = 60, DW = 380, m = 45;
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W + gap + DW + 2 * m << "\" height=\"" << H + 2 * m + 40
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << m << "\" y=\"18\" font-size=\"14\">" << xml(label(run.data, p.i)) << " and "
      << xml(label(run.data, p.j)) << ": rho</text>\n";
    // Trace panel.
    const double n = draws.empty() ? 1.0 : static_cast<double>(draws[0].size());
    auto tx = [&](double t) { return m + W * (t / n); };
    auto ty = [&](double v) { return m + 20 + H * (1.0 - (v - lo) / (hi - lo)); };
    s << "<rect x=\"" << m << "\" y=\"" << m + 20 << "\" width=\"" << W << "\" height=\"" << H
      << "\" fill=\"none\" stroke=\"#444\"/>\n";
    for (std::size_t c = 0; c < draws.size(); ++c) {
        const std::size_t step = std::max<std::size_t>(1, draws[c].size() / 1000);
        s << "<polyline fill=\"none\" stroke-width=\"0.8\" stroke=\"" << kColours[c % 4] << "\" points=\"";
        for (std::size_t t = 0; t < draws[c].size(); t += step)
            s << fixed(tx(static_cast<double>(t)), 1) << "," << fixed(ty(draws[c][t]), 1) << " ";
        s << "\"><title>main chain " << c << "</title></polyline>\n";
    }
    // Axes: iterations below, rho on the left, and a legend of the chains.
    const int base = m + 20 + H;
    auto bottomTick = [&](double x, const std::string& text) {
        s << "<line x1=\"" << fixed(x, 1) << "\" x2=\"" << fixed(x, 1) << "\" y1=\"" << base << "\" y2=\"" << base + 5
          << "\" stroke=\"#444\"/>\n<text x=\"" << fixed(x, 1) << "\" y=\"" << base + 17
          << "\" text-anchor=\"middle\">" << text << "</text>\n";
    };
    for (double t : ticks(0.0, n)) bottomTick(tx(t), fixed(t, 0));
    const std::vector<double> rhoTicks = ticks(lo, hi);
    const int rhoDigits = tickDigits(rhoTicks);
    for (double v : rhoTicks)
        s << "<line x1=\"" << m - 5 << "\" x2=\"" << m << "\" y1=\"" << fixed(ty(v), 1) << "\" y2=\"" << fixed(ty(v), 1)
          << "\" stroke=\"#444\"/>\n<text x=\"" << m - 7 << "\" y=\"" << fixed(ty(v) + 4, 1)
          << "\" text-anchor=\"end\">" << fixed(v, rhoDigits) << "</text>\n";
    s << "<text x=\"" << m + W / 2 << "\" y=\"" << base + 32 << "\" text-anchor=\"middle\">iteration</text>\n";
    for (std::size_t c = 0; c < draws.size(); ++c) {
        const int lx = m + 250 + 78 * static_cast<int>(c);
        s << "<line x1=\"" << lx << "\" x2=\"" << lx + 18 << "\" y1=\"" << m + 8 << "\" y2=\"" << m + 8 << "\" stroke=\""
          << kColours[c % 4] << "\" stroke-width=\"2\"/>\n<text x=\"" << lx + 22 << "\" y=\"" << m + 12 << "\">chain " << c + 1
          << "</text>\n";
    }
    // Density panel: Gaussian kernel, Silverman's bandwidth.
    const int X0 = m + W + gap;
    double mean = 0.0;
    for (double v : all) mean += v;
    mean /= static_cast<double>(all.size());
    const double sd = p.e.diagnostics.sd;
    const double iqr = Quantile7(all, 0.75) - Quantile7(all, 0.25);
    double bw = 0.9 * std::min(sd, iqr / 1.34) * std::pow(static_cast<double>(all.size()), -0.2);
    if (!(bw > 0)) bw = (hi - lo) / 100.0;
    const int grid = 200;
    std::vector<double> dens(grid);
    double top = 0.0;
    for (int g = 0; g < grid; ++g) {
        const double x = lo + (hi - lo) * g / (grid - 1);
        double sum = 0.0;
        for (double v : all) sum += std::exp(-0.5 * ((x - v) / bw) * ((x - v) / bw));
        dens[g] = sum;
        top = std::max(top, sum);
    }
    auto dx = [&](double v) { return X0 + DW * (v - lo) / (hi - lo); };
    auto dy = [&](double d) { return m + 20 + H * (1.0 - d / (top > 0 ? top * 1.05 : 1.0)); };
    s << "<rect x=\"" << X0 << "\" y=\"" << m + 20 << "\" width=\"" << DW << "\" height=\"" << H
      << "\" fill=\"none\" stroke=\"#444\"/>\n<polyline fill=\"none\" stroke=\"black\" stroke-width=\"1.5\" points=\"";
    for (int g = 0; g < grid; ++g) s << fixed(dx(lo + (hi - lo) * g / (grid - 1)), 1) << "," << fixed(dy(dens[g]), 1) << " ";
    s << "\"/>\n";
    // A solid line has no dash attribute: some renderers drop a line whose dash array is "none".
    auto mark = [&](double v, const char* what, const char* dash, const char* stroke) {
        s << "<line x1=\"" << fixed(dx(v), 1) << "\" x2=\"" << fixed(dx(v), 1) << "\" y1=\"" << m + 20 << "\" y2=\""
          << m + 20 + H << "\" stroke=\"" << stroke << "\" stroke-width=\"1.5\"";
        if (*dash) s << " stroke-dasharray=\"" << dash << "\"";
        s << "><title>" << what << " " << fixed(v, 5) << "</title></line>\n";
    };
    for (double v : rhoTicks) bottomTick(dx(v), fixed(v, rhoDigits));
    s << "<text x=\"" << X0 + DW / 2 << "\" y=\"" << base + 32 << "\" text-anchor=\"middle\">rho (posterior density)</text>\n";
    mark(p.e.mean, "mean", "", "#d95f02");
    mark(p.e.median, "median", "6,3", "#1b9e77");
    mark(p.e.lower, "95% interval, lower end", "2,3", "#7570b3");
    mark(p.e.upper, "95% interval, upper end", "2,3", "#7570b3");
    s << "<text x=\"" << X0 << "\" y=\"" << m + 4 << "\">mean " << fixed(p.e.mean, 3) << " (solid), median "
      << fixed(p.e.median, 3) << " (dashed)</text>\n<text x=\"" << X0 << "\" y=\"" << m + 18
      << "\">95% interval [" << fixed(p.e.lower, 3) << ", " << fixed(p.e.upper, 3) << "] (dotted)</text>\n</svg>\n";
    return s.str();
}

}  // namespace

std::vector<std::string> PairWarnings(const DataSet& data, std::size_t i, std::size_t j, const PairEstimate& e) {
    std::vector<std::string> w;
    const std::string pair = label(data, i) + " and " + label(data, j);
    if (!(e.diagnostics.rhat <= kRhatLimit))
        w.push_back(pair + ": R-hat " + fixed(e.diagnostics.rhat, 3) + " exceeds 1.01; the chains may not have converged");
    if (!(e.diagnostics.essBulk >= kEssLimit))
        w.push_back(pair + ": bulk ESS " + fixed(e.diagnostics.essBulk, 0) + " is below 400");
    if (e.boundsFailed)
        w.push_back(pair + ": a likelihood bound proved too narrow, so this pair's chains were run with exact "
                           "decisions; the results are unaffected");
    return w;
}

std::vector<std::string> ConvergenceWarnings(const FinishedRun& run) {
    std::vector<std::string> all = run.summary.notes;
    for (const PairRef& p : pairsOf(run))
        for (std::string& w : PairWarnings(run.data, p.i, p.j, p.e)) all.push_back(std::move(w));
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
        v["cumulative_proportions"] = run.summary.Cumx[i];
        v["thresholds"] = run.summary.Cx[i];
        vars.push_back(v);
    }
    j["variables"] = vars;
    j["pearson"] = matrix(run.summary.r);
    json pairs = json::array();
    for (const PairRef& p : pairsOf(run)) {
        const PairDiagnostics& g = p.e.diagnostics;
        json q;
        q["x"] = p.i;
        q["y"] = p.j;
        q["name_x"] = d.VarName[p.i];
        q["name_y"] = d.VarName[p.j];
        q["n"] = p.e.n;
        q["mean"] = number(p.e.mean);
        q["sd"] = number(g.sd);
        q["q1"] = number(p.e.q1);
        q["median"] = number(p.e.median);
        q["q3"] = number(p.e.q3);
        q["ci95"] = {number(p.e.lower), number(p.e.upper)};
        q["mle"] = number(g.mle);
        q["mle_se"] = number(g.mleSe);
        q["mle_at_boundary"] = g.mleAtBoundary;
        q["rhat"] = number(g.rhat);
        q["ess_bulk"] = number(g.essBulk);
        q["ess_tail"] = number(g.essTail);
        q["mcse_mean"] = number(g.mcseMean);
        q["adaptive_chains"] = p.e.adaptiveChains;
        q["proposal_sd"] = number(p.e.sgm_rho);
        q["acceptance"] = g.acceptance;
        q["warnings"] = PairWarnings(d, p.i, p.j, p.e);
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
    std::ostringstream s;
    s << "x,y,name_x,name_y,n,mean,sd,q1,median,q3,ci95_lower,ci95_upper,mle,mle_se,mle_at_boundary,rhat,ess_bulk,"
         "ess_tail,mcse_mean,adaptive_chains,proposal_sd,acceptance_0,acceptance_1,acceptance_2,acceptance_3,warning\n";
    for (const PairRef& p : pairsOf(run)) {
        const PairDiagnostics& g = p.e.diagnostics;
        s << p.i << "," << p.j << "," << csvText(run.data.VarName[p.i]) << "," << csvText(run.data.VarName[p.j]) << ","
          << p.e.n;
        for (double v : {p.e.mean, g.sd, p.e.q1, p.e.median, p.e.q3, p.e.lower, p.e.upper, g.mle, g.mleSe})
            s << "," << general(v);
        s << "," << (g.mleAtBoundary ? "TRUE" : "FALSE");
        for (double v : {g.rhat, g.essBulk, g.essTail, g.mcseMean}) s << "," << general(v);
        s << "," << p.e.adaptiveChains << "," << general(p.e.sgm_rho);
        for (std::size_t c = 0; c < 4; ++c) s << "," << (c < g.acceptance.size() ? general(g.acceptance[c]) : "NA");
        s << "," << (PairWarnings(run.data, p.i, p.j, p.e).empty() ? "FALSE" : "TRUE") << "\n";
    }
    return s.str();
}

void WriteDraws(const FinishedRun& run, OutputFile& out) {
    const std::vector<PairRef> pairs = pairsOf(run);
    std::string text = ".chain,.iteration,.draw";
    for (const PairRef& p : pairs) text += "," + csvText(run.data.VarName[p.i] + ":" + run.data.VarName[p.j]);
    text += "\n";
    if (pairs.empty()) return out.Write(text);
    const std::size_t chains = pairs[0].e.diagnostics.draws.size();
    const std::size_t length = chains ? pairs[0].e.diagnostics.draws[0].size() : 0;
    std::size_t draw = 0;
    for (std::size_t c = 0; c < chains; ++c)
        for (std::size_t t = 0; t < length; ++t) {
            text += std::to_string(c + 1) + "," + std::to_string(t + 1) + "," + std::to_string(++draw);
            for (const PairRef& p : pairs) {
                text += ',';
                text += general(p.e.diagnostics.draws[c][t]);
            }
            text += '\n';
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
    for (std::size_t j = 0; j < n; ++j) text += "," + csvText(run.data.VarName[j]);
    text += "\n";
    for (std::size_t i = 0; i < n; ++i) {
        text += csvText(run.data.VarName[i]);
        for (std::size_t j = 0; j < n; ++j) text += "," + general(run.result.RMean[i][j]);
        text += "\n";
    }
    return text;
}

void WriteTextFile(const std::string& path, const std::string& text, const std::string& what) {
    OutputFile out;
    out.Open(path, what);
    out.Write(text);
    out.Commit();
}

void WritePlots(const FinishedRun& run, const std::string& directory,
                const std::function<void(const std::string&)>& check) {
    PrepareFolder(directory, "plots folder");
    const std::filesystem::path dir(directory);
    auto write = [&](const std::string& path, const std::string& text) {
        if (check) check(path);
        WriteTextFile(path, text, "plot");
    };
    write((dir / "heatmap.svg").string(), heatmap(run));
    for (const PairRef& p : pairsOf(run))
        write((dir / ("pair-" + std::to_string(p.i) + "-" + std::to_string(p.j) + ".svg")).string(), pairPlot(run, p));
}

}  // namespace polychoric
