#include "output/Plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "estimation/Diagnostics.h"
#include "output/Format.h"

namespace polychoric {

namespace {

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

}  // namespace

std::string HeatmapSvg(const DataSet& data, const Matrix& means) {
    const auto n = static_cast<std::size_t>(data.NVar);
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
          << xml(VariableTitle(data, i)) << "</text>\n";
        s << "<text transform=\"translate(" << x + cell / 2 + 4 << "," << top - 6
          << ") rotate(-60)\" text-anchor=\"start\">" << xml(VariableTitle(data, i)) << "</text>\n";
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double v = means[i][j];
            const int x = left + cell * static_cast<int>(j), y = top + cell * static_cast<int>(i);
            s << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << cell << "\" height=\"" << cell
              << "\" fill=\"" << colour(v) << "\" stroke=\"#888\" stroke-width=\"0.5\"><title>"
              << xml(VariableTitle(data, i)) << " and " << xml(VariableTitle(data, j)) << ": " << FixedText(v, 5)
              << "</title></rect>\n"
              << "<text x=\"" << x + cell / 2 << "\" y=\"" << y + cell / 2 + 4 << "\" text-anchor=\"middle\">"
              << FixedText(v, 2) << "</text>\n";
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

std::string PairPlotSvg(const PairView& p) {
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
      << "<text x=\"" << m << "\" y=\"18\" font-size=\"14\">" << xml(VariableTitle(p.data, p.i)) << " and "
      << xml(VariableTitle(p.data, p.j)) << ": rho</text>\n";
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
            s << FixedText(tx(static_cast<double>(t)), 1) << "," << FixedText(ty(draws[c][t]), 1) << " ";
        s << "\"><title>main chain " << c << "</title></polyline>\n";
    }
    // Axes: iterations below, rho on the left, and a legend of the chains.
    const int base = m + 20 + H;
    auto bottomTick = [&](double x, const std::string& text) {
        s << "<line x1=\"" << FixedText(x, 1) << "\" x2=\"" << FixedText(x, 1) << "\" y1=\"" << base << "\" y2=\"" << base + 5
          << "\" stroke=\"#444\"/>\n<text x=\"" << FixedText(x, 1) << "\" y=\"" << base + 17
          << "\" text-anchor=\"middle\">" << text << "</text>\n";
    };
    for (double t : ticks(0.0, n)) bottomTick(tx(t), FixedText(t, 0));
    const std::vector<double> rhoTicks = ticks(lo, hi);
    const int rhoDigits = tickDigits(rhoTicks);
    for (double v : rhoTicks)
        s << "<line x1=\"" << m - 5 << "\" x2=\"" << m << "\" y1=\"" << FixedText(ty(v), 1) << "\" y2=\"" << FixedText(ty(v), 1)
          << "\" stroke=\"#444\"/>\n<text x=\"" << m - 7 << "\" y=\"" << FixedText(ty(v) + 4, 1)
          << "\" text-anchor=\"end\">" << FixedText(v, rhoDigits) << "</text>\n";
    s << "<text x=\"" << m + W / 2 << "\" y=\"" << base + 32 << "\" text-anchor=\"middle\">iteration</text>\n";
    for (std::size_t c = 0; c < draws.size(); ++c) {
        const int lx = m + 250 + 78 * static_cast<int>(c);
        s << "<line x1=\"" << lx << "\" x2=\"" << lx + 18 << "\" y1=\"" << m + 8 << "\" y2=\"" << m + 8 << "\" stroke=\""
          << kColours[c % 4] << "\" stroke-width=\"2\"/>\n<text x=\"" << lx + 22 << "\" y=\"" << m + 12 << "\">chain " << c + 1
          << "</text>\n";
    }
    // Density panel: Gaussian kernel, Silverman's bandwidth.
    const int X0 = m + W + gap;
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
    for (int g = 0; g < grid; ++g) s << FixedText(dx(lo + (hi - lo) * g / (grid - 1)), 1) << "," << FixedText(dy(dens[g]), 1) << " ";
    s << "\"/>\n";
    // A solid line has no dash attribute: some renderers drop a line whose dash array is "none".
    auto mark = [&](double v, const char* what, const char* dash, const char* stroke) {
        s << "<line x1=\"" << FixedText(dx(v), 1) << "\" x2=\"" << FixedText(dx(v), 1) << "\" y1=\"" << m + 20 << "\" y2=\""
          << m + 20 + H << "\" stroke=\"" << stroke << "\" stroke-width=\"1.5\"";
        if (*dash) s << " stroke-dasharray=\"" << dash << "\"";
        s << "><title>" << what << " " << FixedText(v, 5) << "</title></line>\n";
    };
    for (double v : rhoTicks) bottomTick(dx(v), FixedText(v, rhoDigits));
    s << "<text x=\"" << X0 + DW / 2 << "\" y=\"" << base + 32 << "\" text-anchor=\"middle\">rho (posterior density)</text>\n";
    mark(p.e.mean, "mean", "", "#d95f02");
    mark(p.e.median, "median", "6,3", "#1b9e77");
    mark(p.e.lower, "95% interval, lower end", "2,3", "#7570b3");
    mark(p.e.upper, "95% interval, upper end", "2,3", "#7570b3");
    s << "<text x=\"" << X0 << "\" y=\"" << m + 4 << "\">mean " << FixedText(p.e.mean, 3) << " (solid), median "
      << FixedText(p.e.median, 3) << " (dashed)</text>\n<text x=\"" << X0 << "\" y=\"" << m + 18
      << "\">95% interval [" << FixedText(p.e.lower, 3) << ", " << FixedText(p.e.upper, 3) << "] (dotted)</text>\n</svg>\n";
    return s.str();
}


}  // namespace polychoric
