// Cost of the likelihood's building blocks: Phi at a quadrature node, one
// interior rectangle, one corner rectangle with a far cut (forced halving,
// 511 quadrature calls at |a| = 5), and a full 5x5 cell table, which is what
// every log-likelihood evaluation of a chain builds, by CalcPxy and by the
// lockstep FastCellTable. Inputs are drawn before
// the timed loop with a fixed seed and cycled.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "BoundedCellTable.h"
#include "CalcPxy.h"
#include "NormalBatch.h"
#include "FastCellTable.h"
#include "NormalFunctions.h"
#include "RectangleProbabilities.h"

namespace {

std::vector<double> points(std::size_t n, double lo, double hi) {
    std::mt19937_64 gen(20261220);
    std::uniform_real_distribution<double> d(lo, hi);
    std::vector<double> v(n);
    for (double& x : v) x = d(gen);
    return v;
}

void BM_CumNormalKC(benchmark::State& state) {
    const auto z = points(4096, -6.0, 6.0);
    std::size_t i = 0;
    for (auto _ : state) {
        double v = z[i++ & 4095];
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(cmmn::Cum_NormalKC(v));
    }
}
BENCHMARK(BM_CumNormalKC);

void BM_CalcPcc(benchmark::State& state) {
    const auto r = points(256, -0.9, 0.9);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(cmmn::CalcPcc(r[i++ & 255], -0.4, 0.3, -0.2, 0.5));
}
BENCHMARK(BM_CalcPcc);

void BM_CalcPnnFarCut(benchmark::State& state) {
    const auto r = points(256, -0.9, 0.9);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(cmmn::CalcPnn(r[i++ & 255], 5.0, 0.3));
}
BENCHMARK(BM_CalcPnnFarCut);

void BM_CalcPxy5x5(benchmark::State& state) {
    const auto r = points(256, -0.9, 0.9);
    const double cx[4] = {-1.2, -0.3, 0.4, 1.1};
    const double cy[4] = {-0.9, -0.1, 0.6, 1.4};
    std::size_t i = 0;
    for (auto _ : state) {
        cmmn::CalcPxy t(r[i++ & 255], 5, 5, cx, cy);
        benchmark::DoNotOptimize(t.Pxy[2][2]);
    }
}
BENCHMARK(BM_CalcPxy5x5);

// The same tables by the lockstep evaluator the chains use (identical doubles).
void BM_FastCellTable5x5(benchmark::State& state) {
    const auto r = points(256, -0.9, 0.9);
    const double cx[4] = {-1.2, -0.3, 0.4, 1.1};
    const double cy[4] = {-0.9, -0.1, 0.6, 1.4};
    cmmn::FastCellTable t(5, 5, cx, cy);
    std::size_t i = 0;
    for (auto _ : state) {
        t.Compute(r[i++ & 255]);
        benchmark::DoNotOptimize(t.Cell(2, 2));
    }
}
BENCHMARK(BM_FastCellTable5x5);

// Phi in batches of 900 arguments (a 5x5 table's nodes come in such batches),
// per instruction-set path; ns per Phi = the time / 900.
void BM_BatchPhi(benchmark::State& state) {
    const auto path = static_cast<cmmn::SimdPath>(state.range(0));
    if (!cmmn::SimdPathAvailable(path)) {
        state.SkipWithError("not available on this processor");
        return;
    }
    const cmmn::SimdPath before = cmmn::CurrentSimdPath();
    cmmn::SetSimdPath(path);
    const auto z = points(900, -6.0, 6.0);
    std::vector<double> out(z.size());
    for (auto _ : state) {
        cmmn::Cum_NormalKC_n(z.data(), out.data(), static_cast<int>(z.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(z.size()));
    state.SetLabel(cmmn::SimdPathName(path));
    cmmn::SetSimdPath(before);
}
BENCHMARK(BM_BatchPhi)->DenseRange(0, 3);

// The bounded tables that decide most chain steps.
void BM_BoundedCellTable5x5(benchmark::State& state) {
    const auto r = points(256, -0.9, 0.9);
    const double cx[4] = {-1.2, -0.3, 0.4, 1.1};
    const double cy[4] = {-0.9, -0.1, 0.6, 1.4};
    cmmn::BoundedCellTable t(5, 5, cx, cy);
    std::size_t i = 0;
    for (auto _ : state) {
        t.Compute(r[i++ & 255]);
        benchmark::DoNotOptimize(t.Cell(2, 2));
    }
}
BENCHMARK(BM_BoundedCellTable5x5);

void BM_FastCellTable3x3(benchmark::State& state) {
    const auto r = points(256, -0.9, 0.9);
    const double cx[2] = {-0.5, 0.6};
    const double cy[2] = {-0.2, 0.9};
    cmmn::FastCellTable t(3, 3, cx, cy);
    std::size_t i = 0;
    for (auto _ : state) {
        t.Compute(r[i++ & 255]);
        benchmark::DoNotOptimize(t.Cell(1, 1));
    }
}
BENCHMARK(BM_FastCellTable3x3);

void BM_BoundedCellTable3x3(benchmark::State& state) {
    const auto r = points(256, -0.9, 0.9);
    const double cx[2] = {-0.5, 0.6};
    const double cy[2] = {-0.2, 0.9};
    cmmn::BoundedCellTable t(3, 3, cx, cy);
    std::size_t i = 0;
    for (auto _ : state) {
        t.Compute(r[i++ & 255]);
        benchmark::DoNotOptimize(t.Cell(1, 1));
    }
}
BENCHMARK(BM_BoundedCellTable3x3);

}  // namespace

BENCHMARK_MAIN();
