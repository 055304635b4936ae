#pragma once
// Pairs as a chain takes them, shared by the chain, summary and estimation
// tests.

#include <cstdint>
#include <string>
#include <vector>

#include "MCMCPolyChoric.h"
#include "RNP2to191.h"

namespace testdata {

// One pair as a chain takes it: codes from 1, category counts, thresholds.
struct PairTable {
    std::int32_t Kx = 0, Ky = 0;
    std::vector<std::int32_t> x, y;
    std::vector<double> cx, cy;

    std::int32_t N() const { return static_cast<std::int32_t>(x.size()); }
    void Init(MyMCMC::MCMCPolyChoric& c, std::int32_t jumps, std::int32_t n, double start, double sgm,
              const std::string& header = "For Var-0 and Var-1\nMain MCMC-0") const {
        c.Init(header, jumps, n, Kx, Ky, N(), x.data(), y.data(), start, cx.data(), cy.data(), sgm);
    }
};

// A 2x3 table of 12 cases, small enough to count by hand.
inline PairTable SmallTable() {
    return PairTable{2, 3, {1, 1, 2, 2, 1, 2, 2, 1, 2, 2, 1, 2}, {1, 2, 3, 2, 1, 3, 3, 1, 2, 1, 2, 3}, {-0.2},
                     {-0.5, 0.4}};
}

// A 3x3 table of 40 cases with correlation 0.6, from the generator's fixed start.
inline PairTable CorrelatedTable() {
    PairTable t{3, 3, {}, {}, {-0.4, 0.5}, {-0.3, 0.6}};
    rnp2to191::RNP2to191 g;
    for (int k = 0; k < 40; ++k) {
        const double a = g.normal(), b = 0.6 * a + 0.8 * g.normal();
        t.x.push_back(a < -0.4 ? 1 : a < 0.5 ? 2 : 3);
        t.y.push_back(b < -0.3 ? 1 : b < 0.6 ? 2 : 3);
    }
    return t;
}

}  // namespace testdata
