#include "BivariateNormal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "BoundedCellTable.h"
#include "CalcPxy.h"
#include "EverySimdPath.h"
#include "RandomCuts.h"

namespace {

// 40-digit values from tools/reference/bivariate_normal_reference.py, on both
// sides of the 0.3, 0.75 and 0.925 branch points and close to |r| = 1.
struct Case {
    double h, k, r, value;
};
const Case kCases[] = {
    {-1.5, 0.7, 0.3, 0.060721148169518627187},     {0.2, 0.2, -0.74, 0.21262481563762099016},
    {-3, -2.2, 0.9, 0.0012703568852633935959},     {1.1, -0.3, 0.93, 0.38208553600058198032},
    {-0.8, 1.9, -0.95, 0.18314203836699817641},    {2.6, 2.6, 0.9999, 0.99526218195710680315},
    {-4.3, -4.3, 0.99, 6.3971612878402980313e-6},  {0, 0, 0.5, 0.33333333333333333333},
    {0.7, -0.8, -0.999, 0.000059369178396539254267}, {-2.2, 3.4, 0.76, 0.013903447513498601498},
    {4.5, -1.5, -0.29, 0.066805693800228384505},   {-6, 0.2, 0.6, 9.8658701847823181362e-10},
};

TEST(BivariateNormal, MatchesHighPrecisionValuesWithinItsBound) {
    for (const Case& c : kCases)
        EXPECT_NEAR(cmmn::BivariateNormalLower(c.h, c.k, c.r), c.value, cmmn::kBivariateNormalError / 10)
            << c.h << " " << c.k << " " << c.r;
}

// The corner of a 2x2 table is the distribution function at its thresholds,
// computed with the vector exps where the arcsine form applies.
TEST(BoundedCellTable, CornerMatchesHighPrecisionValuesWithinItsErrorOnEverySimdPath) {
    OnEverySimdPath([] {
        for (const Case& c : kCases) {
            cmmn::BoundedCellTable table(2, 2, &c.h, &c.k);
            table.Compute(c.r);
            EXPECT_NEAR(table.Cell(0, 0), c.value, table.Error(0, 0) / 10) << c.h << " " << c.k << " " << c.r;
            EXPECT_NEAR(table.Cell(0, 0), cmmn::BivariateNormalLower(c.h, c.k, c.r), 1e-15);
        }
    });
}

// Closed forms: independence, and the orthant 1/4 + asin(r) / (2 pi).
TEST(BivariateNormal, ClosedForms) {
    for (double r : {-0.99, -0.93, -0.5, -0.1, 0.2, 0.8, 0.95, 0.9999})
        EXPECT_NEAR(cmmn::BivariateNormalLower(0.0, 0.0, r), 0.25 + std::asin(r) / (2.0 * M_PI), 1e-15) << r;
    for (double h : {-2.0, 0.3, 1.7})
        for (double k : {-1.1, 0.0, 2.4})
            EXPECT_NEAR(cmmn::BivariateNormalLower(h, k, 0.0), cmmn::NormalLower(h) * cmmn::NormalLower(k), 1e-16);
}

// CalcPxy's cells, which
// are within about 1e-9 of the truth where the quadrature converges, lie
// close to them.
TEST(BoundedCellTable, CellsAgreeWithCalcPxyAndSumToOne) {
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> cut(-1.8, 1.8), unit(-0.98, 0.98);
    for (int rep = 0; rep < 40; ++rep) {
        const int Kx = 2 + rep % 6, Ky = 2 + (rep / 6) % 6;
        auto [cx, cy] = RandomCuts(gen, cut, Kx, Ky);
        cmmn::BoundedCellTable table(Kx, Ky, cx.data(), cy.data());
        const double rho = unit(gen);
        table.Compute(rho);
        const cmmn::CalcPxy exact(rho, Kx, Ky, cx.data(), cy.data());
        double sum = 0.0;
        for (int k = 0; k < Kx; ++k)
            for (int h = 0; h < Ky; ++h) {
                EXPECT_LT(table.Error(k, h), 1e-13);
                EXPECT_NEAR(table.Cell(k, h), exact.Pxy[k][h], 1e-7) << rep << " " << k << " " << h;
                sum += table.Cell(k, h);
            }
        EXPECT_NEAR(sum, 1.0, 1e-14);
    }
}

// Wanted cells, from only the corners they need: the full table's values and
// bounds (the corners are the same computations).
TEST(BoundedCellTable, WantedCellsGetTheFullTablesValues) {
    std::mt19937_64 gen(26);
    std::uniform_real_distribution<double> cut(-2.5, 2.5), unit(-0.98, 0.98), coin(0.0, 1.0);
    OnEverySimdPath([&] {
        for (int rep = 0; rep < 30; ++rep) {
            const int Kx = 2 + rep % 9, Ky = 2 + (rep * 7) % 20;
            auto [cx, cy] = RandomCuts(gen, cut, Kx, Ky);
            std::vector<bool> wanted(static_cast<std::size_t>(Kx * Ky));
            for (std::size_t c = 0; c < wanted.size(); ++c) wanted[c] = coin(gen) < 0.2;
            cmmn::BoundedCellTable full(Kx, Ky, cx.data(), cy.data()), part(Kx, Ky, cx.data(), cy.data());
            part.SetWanted(wanted);
            for (double rho : {unit(gen), 0.95, -0.1}) {
                full.Compute(rho);
                part.Compute(rho);
                for (int k = 0; k < Kx; ++k)
                    for (int h = 0; h < Ky; ++h)
                        if (wanted[static_cast<std::size_t>(k * Ky + h)]) {
                            ASSERT_EQ(part.Cell(k, h), full.Cell(k, h)) << rep << " " << k << " " << h;
                            ASSERT_EQ(part.Error(k, h), full.Error(k, h));
                        }
            }
        }
    });
}

}  // namespace
