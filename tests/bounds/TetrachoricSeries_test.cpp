#include "TetrachoricSeries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "BivariateNormal.h"
#include "BoundedCellTable.h"
#include "EverySimdPath.h"

namespace {

// 40-digit values from tools/reference/bivariate_normal_reference.py
// --series: every band of rho the series serves, thresholds far out, rho
// just below its limit.
struct Case {
    double h, k, r, value;
};
const Case kCases[] = {
    {-1.5, 0.7, 0.3, 0.060721148169518627187},      {0.2, 0.2, -0.74, 0.21262481563762099016},
    {-3, -2.2, 0.9, 0.0012703568852633935959},      {1.1, -0.3, 0.9248, 0.38208313684982322005},
    {-0.8, 1.9, -0.9249, 0.18317983665119564135},   {0, 0, 0.5, 0.33333333333333333333},
    {-2.2, 3.4, 0.76, 0.013903447513498601498},     {4.5, -1.5, -0.29, 0.066805693800228384505},
    {-6, 0.2, 0.6, 9.8658701847823181362e-10},      {8, -7.5, 0.92, 3.1908916729108962278e-14},
    {-12, -11, 0.85, 1.5061492562511754223e-34},    {25, -28, -0.9, 2.4239581653640434838e-173},
    {0.3, -0.4, 0.0005, 0.2129890664645420062},     {1.3, 1.3, 0, 0.81576936464478831741},
    {-0.5, 2.5, 0.45, 0.30838326967190644798},      {-2.9, -3.1, -0.6, 5.5620818012815425562e-13},
    {5.5, 5.5, 0.915, 0.99999996643459629326},
};

// One corner through the class, with the margins' product as the bounded table forms it.
bool lower(const Case& c, double& value, double& error) {
    cmmn::TetrachoricSeries series({c.h}, {c.k}, {0}, {0}, {cmmn::NormalLower(c.h) * cmmn::NormalLower(c.k)});
    return series.Lower(c.r, &value, error);
}

TEST(TetrachoricSeries, MatchesHighPrecisionValuesWithinItsBoundOnEverySimdPath) {
    OnEverySimdPath([] {
        for (const Case& c : kCases) {
            double value = 0.0, error = 0.0;
            ASSERT_TRUE(lower(c, value, error)) << c.r;
            // The margins' product is within 2 kBivariateNormalError; the
            // bound must also be small enough to decide steps with.
            EXPECT_NEAR(value, c.value, error + 2.0 * cmmn::kBivariateNormalError) << c.h << " " << c.k << " " << c.r;
            EXPECT_LT(error, 1e-10) << c.r;
        }
    });
}

// Beyond its limit the series declines, and the table falls back to the
// quadrature: the same doubles as a table without the series. So does a
// table whose coefficients would take too much memory at that rho.
TEST(TetrachoricSeries, DeclinesWhereItWouldNeedTooManyTermsAndTheTableFallsBack) {
    double value = 0.0, error = 0.0;
    for (double r : {0.925, -0.93, 0.99})
        EXPECT_FALSE(lower({0.3, -0.2, r, 0.0}, value, error)) << r;
    EXPECT_TRUE(lower({0.3, -0.2, 0.9249, 0.0}, value, error));

    std::vector<double> cuts;
    for (int i = 0; i < 59; ++i) cuts.push_back(-2.5 + i * 5.0 / 58);  // 60 categories, 3,481 corners
    for (int K : {4, 60}) {
        const std::vector<double> c(cuts.begin() + (K == 4 ? 28 : 0), cuts.begin() + (K == 4 ? 31 : 59));
        cmmn::BoundedCellTable plain(K, K, c.data(), c.data()), series(K, K, c.data(), c.data());
        series.UseSeries();
        for (double r : {0.2, 0.9, 0.95}) {
            plain.Compute(r);
            series.Compute(r);
            // Far above the memory allowed (2^17 coefficients) for 3,481 corners only at high rho.
            const bool quadrature = r >= 0.925 || (K == 60 && r > 0.5);
            for (int k = 0; k < K; ++k)
                for (int h = 0; h < K; ++h) {
                    if (quadrature) {
                        ASSERT_EQ(series.Cell(k, h), plain.Cell(k, h)) << K << " " << r;
                        ASSERT_EQ(series.Error(k, h), plain.Error(k, h));
                    } else {
                        ASSERT_NEAR(series.Cell(k, h), plain.Cell(k, h), series.Error(k, h) + plain.Error(k, h)) << K << " " << r;
                    }
                }
        }
    }
}

// Thousands of corners over random thresholds and rho against the
// quadrature, which is within kBivariateNormalError of the truth: the two
// brackets always overlap, and as the coefficients grow with rho (they are
// kept between tables) values do not depend on the order of the rhos.
TEST(TetrachoricSeries, AgreesWithTheQuadratureOnRandomCornersInAnyOrderOfRho) {
    std::mt19937_64 gen(2026);
    std::uniform_real_distribution<double> cut(-4.0, 4.0), rho(-0.924, 0.924);
    std::vector<double> x(6), y(5);
    for (double& v : x) v = cut(gen);
    for (double& v : y) v = cut(gen);
    std::vector<std::int32_t> cx, cy;
    std::vector<double> phiPhi;
    for (std::int32_t i = 0; i < 6; ++i)
        for (std::int32_t j = 0; j < 5; ++j) {
            cx.push_back(i), cy.push_back(j);
            phiPhi.push_back(cmmn::NormalLower(x[i]) * cmmn::NormalLower(y[j]));
        }
    cmmn::TetrachoricSeries growing(x, y, cx, cy, phiPhi);
    std::vector<double> values(30), fresh(30);
    for (int t = 0; t < 400; ++t) {
        const double r = rho(gen);
        double error = 0.0, freshError = 0.0;
        ASSERT_TRUE(growing.Lower(r, values.data(), error));
        cmmn::TetrachoricSeries once(x, y, cx, cy, phiPhi);
        ASSERT_TRUE(once.Lower(r, fresh.data(), freshError));
        ASSERT_EQ(error, freshError);
        for (std::size_t c = 0; c < 30; ++c) {
            ASSERT_EQ(values[c], fresh[c]);
            ASSERT_NEAR(values[c], cmmn::BivariateNormalLower(x[cx[c]], y[cy[c]], r),
                        error + 3.0 * cmmn::kBivariateNormalError)
                << x[cx[c]] << " " << y[cy[c]] << " " << r;
        }
    }
}

}  // namespace
