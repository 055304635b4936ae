// One pair from its adaptive stage to its summaries, with exact and with
// bounded decisions: CPU seconds (all threads), bulk ESS per CPU second,
// and the share of steps that needed exact tables. Data: a 3x3 and a 5x5
// table of 1,000 cases drawn from a latent correlation of 0.5 (fixed seed).
// usage: pair_bench [REPEATS [exact|bounded]]
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "estimation/PairRun.h"
#include "NormalFunctions.h"

namespace {

// Fills by hand the summary that EstimatePair is given. The correlation is the latent 0.5 of the
// drawn data, not one computed from the sample.
polychoric::Summary summaryOf(const polychoric::DataSet& d) {
    polychoric::Summary s;
    s.Cx.resize(2);
    s.r = {{1.0, 0.5}, {0.5, 1.0}};
    for (int v = 0; v < 2; ++v) {
        s.Xcol.push_back(d.Dat.Column(static_cast<std::size_t>(v)));
        std::vector<double> count(d.NCat[v], 0.0);
        for (std::int32_t c : s.Xcol[v]) count[c - 1] += 1.0;
        double cum = 0.0;
        // K categories have K - 1 thresholds: counts of 200, 500 and 300 in 1,000 cases give
        // cumulative shares 0.2 and 0.7. The last share would be 1, whose normal quantile is
        // infinite, so the loop stops before it.
        for (int c = 0; c + 1 < d.NCat[v]; ++c) {
            cum += count[c] / d.N;
            s.Cx[v].push_back(calcC::calc_z_normal(cum));
        }
    }
    return s;
}

polychoric::DataSet data(int K) {
    std::mt19937_64 gen(20261220);
    std::normal_distribution<double> z;
    polychoric::DataSet d;
    d.NVar = 2;
    d.NCat = {K, K};
    d.VarName = {"x", "y"};
    d.N = 1000;
    std::vector<std::int32_t> x, y;
    for (int k = 0; k < d.N; ++k) {
        // The variance of b is 0.25 + 0.75 = 1 and its covariance with a is 0.5, so the
        // correlation is 0.5 as well.
        const double a = z(gen), b = 0.5 * a + std::sqrt(0.75) * z(gen);
        // Cuts -1.6 to 1.6 into K - 2 equal categories, with the tails as the first and last. For
        // K = 5, v = 0 gives 0.5 * 3 + 1 = 2.5, floored to 2, so code 3. The clamp keeps far
        // values within 1 to K, which summaryOf relies on when it indexes by code - 1.
        auto cat = [K](double v) { return 1 + std::min(K - 1, std::max(0, static_cast<int>(std::floor((v + 1.6) / 3.2 * (K - 2) + 1)))); };
        x.push_back(cat(a));
        y.push_back(cat(b));
    }
    d.Dat = polychoric::CodeTable({polychoric::CodeColumn(std::move(x)), polychoric::CodeColumn(std::move(y))});
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
    for (int K : {3, 5}) {
        const polychoric::DataSet d = data(K);
        const polychoric::Summary s = summaryOf(d);
        for (bool exact : {true, false}) {
            // Without a second argument both modes run; a word other than the two skips both.
            if (!only.empty() && only != (exact ? "exact" : "bounded")) continue;
            polychoric::EstimationOptions o;
            o.exact = exact;
            o.diagnostics = true;
            double cpu = 0.0, ess = 0.0;
            std::int64_t exactSteps = 0, boundedSteps = 0, exactTables = 0, boundedTables = 0;
            for (int r = 0; r < repeats; ++r) {
                // On Linux std::clock counts the CPU time of the whole process, so spreading the
                // work over threads does not make a pair look cheaper.
                const std::clock_t start = std::clock();
                const polychoric::PairEstimate e = polychoric::EstimatePair(0, 1, d, s, o);
                cpu += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
                // Only cpu is summed over the repeats; the ESS and the counts are overwritten and
                // so describe the last repeat.
                ess = e.diagnostics.essBulk;
                exactSteps = e.exactSteps;
                boundedSteps = e.boundedSteps;
                exactTables = e.exactTables;
                boundedTables = e.boundedTables;
            }
            cpu /= repeats;
            // ESS per CPU second divides the last repeat's ESS by the mean time of one pair. The
            // step total is raised to at least 1, so a run that counted no steps prints 0%.
            std::printf("%dx%d %-7s: %.4f CPU s per pair, bulk ESS %.0f, %.0f ESS per CPU s, exact steps %.2f%%, "
                        "exact tables %lld of %lld\n", K, K, exact ? "exact" : "bounded", cpu, ess, ess / cpu,
                        100.0 * exactSteps / std::max<std::int64_t>(1, exactSteps + boundedSteps),
                        static_cast<long long>(exactTables), static_cast<long long>(exactTables + boundedTables));
        }
    }
}
