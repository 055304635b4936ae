/*
 * Draws a finished analysis as SVG text: a heat map of the correlation matrix and, for one pair,
 * the chains' traces next to a kernel density of the pooled draws. Both drawings append elements
 * to a string stream, on a layout of fixed pixel sizes, and escape variable names on the way. The
 * pair plot works through members that its steps fill in turn: pooling sets the rho range, the
 * trace panel the iteration scale, and the axes the rho ticks that the density panel uses again.
 * These steps must keep their order, and the density panel closes the document.
 */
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

// Quotes are replaced too, so the result fits element text and double-quoted attributes alike. The
// cast to unsigned char keeps bytes from 0x80 up, the parts of UTF-8 characters, from counting as
// control characters where char is signed.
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
    // Written as a negation so that a NaN span ends here too; an empty range gets a single tick.
    if (!(span > 0)) return {lo};
    // The raw step is split into a power of ten and a factor from 1 up to 10, which is then
    // rounded to 1, 2, 5 or 10. For 0.32 to 0.58 the raw step is 0.052, so magnitude 0.01 and
    // factor 5.2 give a step of 0.05 and ticks 0.35, 0.40, 0.45, 0.50 and 0.55.
    const double raw = span / 5.0, magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double unit = raw / magnitude;
    const double step = (unit < 1.5 ? 1.0 : unit < 3.5 ? 2.0 : unit < 7.5 ? 5.0 : 10.0) * magnitude;
    std::vector<double> out;
    // Starts at the first multiple of step not below lo. Repeated addition gathers rounding error,
    // so a tick a hair above hi still counts, and one a hair from zero becomes exactly 0, which
    // keeps a label like "-0.0" away.
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

// Decimals enough to tell neighbouring ticks apart.
int tickDigits(const std::vector<double>& t) {
    if (t.size() < 2) return 2;
    const double step = t[1] - t[0];
    // A step of 0.05 gives ceil(1.30) = 2 decimals, a step of 200 none. The 1e-9 keeps a step that
    // comes out just under 0.1 from asking for a second decimal.
    return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

// White at 0, red towards +1, blue towards -1.
std::string colour(double v) {
    // A correlation that is not finite gets grey, a shade the scale itself does not contain.
    if (!std::isfinite(v)) return "#cccccc";
    const double t = std::min(1.0, std::fabs(v));
    // The two channels other than the leading one fade together: 0.5 gives lround(127.5) = 128, so
    // #ff8080, and -0.5 gives #8080ff. The clamp above keeps fade within 0 to 255, two hex digits
    // each.
    const int fade = static_cast<int>(std::lround(255.0 * (1.0 - t)));
    char buf[16];
    if (v >= 0)
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", 255, fade, fade);
    else
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", fade, fade, 255);
    return buf;
}

}  // namespace

// means must have at least NVar rows and columns; both triangles and the diagonal are read from it
// as they stand.
std::string HeatmapSvg(const DataSet& data, const Matrix& means) {
    const auto n = static_cast<std::size_t>(data.NVar);
    const int cell = 48, left = 140, top = 140;
    const int width = left + cell * static_cast<int>(n) + 80;
    // The colour scale is 21 steps of 8 pixels high, so for few variables it, not the grid,
    // decides the height: with two variables the grid needs 256 pixels and the scale 328. The 21
    // and 8 must match steps and sh below.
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
        // The text is placed by translate and not by x and y, so that the rotation turns it about
        // its own start just above the column.
        s << "<text transform=\"translate(" << x + cell / 2 + 4 << "," << top - 6
          << ") rotate(-60)\" text-anchor=\"start\">" << xml(VariableTitle(data, i)) << "</text>\n";
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double v = means[i][j];
            const int x = left + cell * static_cast<int>(j), y = top + cell * static_cast<int>(i);
            // The cell shows two decimals; its title element, which viewers show as a tooltip,
            // carries both names and five decimals.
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
        // Dividing by steps - 1 puts both ends on the scale: k = 0 gives +1, k = 10 gives 0 and k
        // = 20 gives -1.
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

namespace {

// A pair's plot: the trace panel of the main chains on the left, the
// pooled posterior density on the right, over one range of rho.
class PairPlot {
public:
    // Keeps references only, to the view and to the draws inside its estimate, so both must
    // outlive this object.
    explicit PairPlot(const PairView& p) : p_(p), draws_(p.e.diagnostics.draws) {}

    // For one call per object: the stream and the pooled draws are added to and not reset.
    std::string Svg() {
        poolDraws();
        heading();
        tracePanel();
        traceAxes();
        densityPanel();
        return s_.str();
    }

private:
    // Indexed by chain number modulo 4, in the traces and the legend alike, so that a chain has
    // the same colour in both.
    static constexpr const char* kColours[] = {"#1b9e77", "#d95f02", "#7570b3", "#e7298a"};
    static constexpr int W = 560, H = 260, gap = 60, DW = 380, m = 45;
    // The y of both panels' bottom edge, 45 + 20 + 260 = 325, from which ticks and axis titles are
    // placed.
    static constexpr int base = m + 20 + H;

    // Every draw, and the range they span padded by 5%.
    void poolDraws() {
        for (const auto& c : draws_)
            for (double v : c) {
                lo_ = std::min(lo_, v);
                hi_ = std::max(hi_, v);
                all_.push_back(v);
            }
        // When all draws are equal the range has no width, and the scales would divide by zero.
        // Draws all at 0.5 give 0.49 to 0.51, and with the padding 0.489 to 0.511.
        if (!(hi_ > lo_)) {
            lo_ -= 0.01;
            hi_ += 0.01;
        }
        const double pad = (hi_ - lo_) * 0.05;
        lo_ -= pad;
        hi_ += pad;
    }

    void heading() {
        s_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W + gap + DW + 2 * m << "\" height=\"" << H + 2 * m + 40
           << "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
           << "<text x=\"" << m << "\" y=\"18\" font-size=\"14\">" << xml(VariableTitle(p_.data, p_.i)) << " and "
           << xml(VariableTitle(p_.data, p_.j)) << ": rho</text>\n";
    }

    // Uses n_, which tracePanel sets before its first call.
    double tx(double t) const { return m + W * (t / n_); }
    // SVG's y grows downwards, hence the 1 minus: hi_ lies on the panel's top edge and lo_ on its
    // bottom edge.
    double ty(double v) const { return m + 20 + H * (1.0 - (v - lo_) / (hi_ - lo_)); }

    // Trace panel.
    void tracePanel() {
        // The first chain's length sets the iteration scale for all chains.
        n_ = draws_.empty() ? 1.0 : static_cast<double>(draws_[0].size());
        s_ << "<rect x=\"" << m << "\" y=\"" << m + 20 << "\" width=\"" << W << "\" height=\"" << H
           << "\" fill=\"none\" stroke=\"#444\"/>\n";
        for (std::size_t c = 0; c < draws_.size(); ++c) {
            // Thins long chains to keep the file small: 10000 draws are drawn at every 10th, as
            // 1000 points. The whole-number division leaves up to 1999 draws unthinned, so a line
            // stays below 2000 points.
            const std::size_t step = std::max<std::size_t>(1, draws_[c].size() / 1000);
            s_ << "<polyline fill=\"none\" stroke-width=\"0.8\" stroke=\"" << kColours[c % 4] << "\" points=\"";
            for (std::size_t t = 0; t < draws_[c].size(); t += step)
                s_ << FixedText(tx(static_cast<double>(t)), 1) << "," << FixedText(ty(draws_[c][t]), 1) << " ";
            s_ << "\"><title>main chain " << c << "</title></polyline>\n";
        }
    }

    void bottomTick(double x, const std::string& text) {
        s_ << "<line x1=\"" << FixedText(x, 1) << "\" x2=\"" << FixedText(x, 1) << "\" y1=\"" << base << "\" y2=\"" << base + 5
           << "\" stroke=\"#444\"/>\n<text x=\"" << FixedText(x, 1) << "\" y=\"" << base + 17
           << "\" text-anchor=\"middle\">" << text << "</text>\n";
    }

    // Axes: iterations below, rho on the left, and a legend of the chains.
    void traceAxes() {
        for (double t : ticks(0.0, n_)) bottomTick(tx(t), FixedText(t, 0));
        // Kept in members because densityPanel labels its horizontal axis with the same ticks and
        // decimals.
        rhoTicks_ = ticks(lo_, hi_);
        rhoDigits_ = tickDigits(rhoTicks_);
        for (double v : rhoTicks_)
            s_ << "<line x1=\"" << m - 5 << "\" x2=\"" << m << "\" y1=\"" << FixedText(ty(v), 1) << "\" y2=\"" << FixedText(ty(v), 1)
               << "\" stroke=\"#444\"/>\n<text x=\"" << m - 7 << "\" y=\"" << FixedText(ty(v) + 4, 1)
               << "\" text-anchor=\"end\">" << FixedText(v, rhoDigits_) << "</text>\n";
        s_ << "<text x=\"" << m + W / 2 << "\" y=\"" << base + 32 << "\" text-anchor=\"middle\">iteration</text>\n";
        for (std::size_t c = 0; c < draws_.size(); ++c) {
            const int lx = m + 250 + 78 * static_cast<int>(c);
            s_ << "<line x1=\"" << lx << "\" x2=\"" << lx + 18 << "\" y1=\"" << m + 8 << "\" y2=\"" << m + 8 << "\" stroke=\""
               << kColours[c % 4] << "\" stroke-width=\"2\"/>\n<text x=\"" << lx + 22 << "\" y=\"" << m + 12 << "\">chain " << c + 1
               << "</text>\n";
        }
    }

    // Gaussian kernel, Silverman's bandwidth, on a grid over the range.
    void estimateDensity() {
        const double sd = p_.e.diagnostics.sd;
        const double iqr = Quantile7(all_, 0.75) - Quantile7(all_, 0.25);
        double bw = 0.9 * std::min(sd, iqr / 1.34) * std::pow(static_cast<double>(all_.size()), -0.2);
        // The bandwidth is zero when the middle half of the draws coincide, and NaN when sd is;
        // either would spoil the kernel, so a hundredth of the range stands in.
        if (!(bw > 0)) bw = (hi_ - lo_) / 100.0;
        dens_.assign(grid, 0.0);
        for (int g = 0; g < grid; ++g) {
            const double x = lo_ + (hi_ - lo_) * g / (grid - 1);
            double sum = 0.0;
            for (double v : all_) sum += std::exp(-0.5 * ((x - v) / bw) * ((x - v) / bw));
            // The sum is left without its constant factor: dy divides by the highest sum, so only
            // the curve's shape matters. The work is 200 kernel values per draw.
            dens_[g] = sum;
            top_ = std::max(top_, sum);
        }
    }

    double dx(double v) const { return X0 + DW * (v - lo_) / (hi_ - lo_); }
    // The 1.05 leaves the peak about 12 pixels below the top edge. With no positive sum the
    // divisor is 1, and the curve lies on the bottom edge.
    double dy(double d) const { return m + 20 + H * (1.0 - d / (top_ > 0 ? top_ * 1.05 : 1.0)); }

    // A solid line has no dash attribute: some renderers drop a line whose dash array is "none".
    void mark(double v, const char* what, const char* dash, const char* stroke) {
        s_ << "<line x1=\"" << FixedText(dx(v), 1) << "\" x2=\"" << FixedText(dx(v), 1) << "\" y1=\"" << m + 20 << "\" y2=\""
           << m + 20 + H << "\" stroke=\"" << stroke << "\" stroke-width=\"1.5\"";
        if (*dash) s_ << " stroke-dasharray=\"" << dash << "\"";
        s_ << "><title>" << what << " " << FixedText(v, 5) << "</title></line>\n";
    }

    // Density panel, with the mean, median and 95% interval marked.
    void densityPanel() {
        // Must come before the curve is written, since dy needs the final top_.
        estimateDensity();
        s_ << "<rect x=\"" << X0 << "\" y=\"" << m + 20 << "\" width=\"" << DW << "\" height=\"" << H
           << "\" fill=\"none\" stroke=\"#444\"/>\n<polyline fill=\"none\" stroke=\"black\" stroke-width=\"1.5\" points=\"";
        for (int g = 0; g < grid; ++g) s_ << FixedText(dx(lo_ + (hi_ - lo_) * g / (grid - 1)), 1) << "," << FixedText(dy(dens_[g]), 1) << " ";
        s_ << "\"/>\n";
        for (double v : rhoTicks_) bottomTick(dx(v), FixedText(v, rhoDigits_));
        s_ << "<text x=\"" << X0 + DW / 2 << "\" y=\"" << base + 32 << "\" text-anchor=\"middle\">rho (posterior density)</text>\n";
        mark(p_.e.mean, "mean", "", "#d95f02");
        mark(p_.e.median, "median", "6,3", "#1b9e77");
        mark(p_.e.lower, "95% interval, lower end", "2,3", "#7570b3");
        mark(p_.e.upper, "95% interval, upper end", "2,3", "#7570b3");
        s_ << "<text x=\"" << X0 << "\" y=\"" << m + 4 << "\">mean " << FixedText(p_.e.mean, 3) << " (solid), median "
           << FixedText(p_.e.median, 3) << " (dashed)</text>\n<text x=\"" << X0 << "\" y=\"" << m + 18
           << "\">95% interval [" << FixedText(p_.e.lower, 3) << ", " << FixedText(p_.e.upper, 3) << "] (dotted)</text>\n</svg>\n";
    }

    // The density panel's left edge: 45 + 560 + 60 = 665.
    static constexpr int X0 = m + W + gap;
    static constexpr int grid = 200;

    const PairView& p_;
    const Chains& draws_;
    std::ostringstream s_;
    // lo_ and hi_ start at the opposite ends of rho's range, so the first draw replaces both.
    double lo_ = 1.0, hi_ = -1.0, n_ = 1.0, top_ = 0.0;
    std::vector<double> all_, dens_, rhoTicks_;
    int rhoDigits_ = 0;
};

}  // namespace

// The temporary PairPlot lives until its string is returned, so its references into p stay valid.
std::string PairPlotSvg(const PairView& p) { return PairPlot(p).Svg(); }


}  // namespace polychoric
