#include "TailCells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CheckedCells.h"
#include "FastCellTable.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Every cell type (the nine rectangles of a 3 x 3 table) at |r| from 0.9 to
// 0.99999 of both signs, thresholds of both signs up to 4.
struct Table {
    double r, a1, a2, b1, b2;
    double logs[9];
};
const Table kTables[] = {
#include "TailCellsReference.inc"
};

double edge(int i, double c1, double c2) { return i == 0 ? -kInf : i == 1 ? c1 : i == 2 ? c2 : kInf; }

TEST(TailCells, LogRectangleProbabilityMatchesMpmathInRelativeTerms) {
    int checked = 0;
    for (const Table& t : kTables)
        for (int k = 0; k < 3; ++k)
            for (int h = 0; h < 3; ++h) {
                const double want = t.logs[3 * k + h];
                const double got = cmmn::LogRectangleProbability(edge(k, t.a1, t.a2), edge(k + 1, t.a1, t.a2),
                                                                 edge(h, t.b1, t.b2), edge(h + 1, t.b1, t.b2), t.r);
                if (want < -700.0) {
                    // Beyond what a double holds as a probability: far below it too.
                    EXPECT_LT(got, -690.0) << t.r << " " << t.a1 << " " << t.a2 << " " << t.b1 << " " << t.b2;
                    continue;
                }
                // |log p - log q| bounds the relative error of p.
                EXPECT_NEAR(got, want, cmmn::kTailCellError) << t.r << " " << t.a1 << " " << t.a2 << " " << t.b1
                                                            << " " << t.b2 << " cell " << k << h;
                ++checked;
            }
    EXPECT_GT(checked, 700);
}

// What the likelihood uses: the exact table's cell where it holds within the
// tolerance, an accurate one elsewhere, so that every cell with a case is
// within the tolerance of the truth, tiny ones included, never 0.
TEST(CheckedCells, EveryCheckedCellIsWithinTheToleranceOfMpmath) {
    std::int64_t corrected = 0;
    for (const Table& t : kTables) {
        const double cx[2] = {t.a1, t.a2}, cy[2] = {t.b1, t.b2};
        cmmn::FastCellTable fast(3, 3, cx, cy);
        cmmn::BoundedCellTable bounded(3, 3, cx, cy);
        cmmn::CheckedCells checked(3, 3, cx, cy, bounded);
        fast.Compute(t.r);
        checked.Begin(t.r);
        for (int k = 0; k < 3; ++k)
            for (int h = 0; h < 3; ++h) {
                const double want = t.logs[3 * k + h];
                const double p = checked.Checked(k, h, fast.Cell(k, h));
                if (want < -700.0) continue;
                EXPECT_GT(p, 0.0);
                EXPECT_NEAR(std::log(p), want, cmmn::CheckedCells::kCellTolerance + 2 * cmmn::kTailCellError)
                    << t.r << " " << t.a1 << " " << t.a2 << " " << t.b1 << " " << t.b2 << " cell " << k << h
                    << " fast " << fast.Cell(k, h);
                // The share the bounded decisions allow for: the distance to
                // mpmath's cell within it (the reference's own rounding aside).
                const double share = std::fabs(std::expm1(std::log(p) - want));
                EXPECT_LE(share, checked.RelativeError(k, h, bounded.Cell(k, h), bounded.Error(k, h), t.r) + 1e-15)
                    << t.r << " " << t.a1 << " " << t.a2 << " " << t.b1 << " " << t.b2 << " cell " << k << h;
            }
        corrected += checked.Corrected();
    }
    // The quadrature fails on some of these (the reason for the check).
    EXPECT_GT(corrected, 50);
}

TEST(TailCells, LogNormalUpperAcrossItsTwoForms) {
    // mpmath, 50 digits: log(erfc(u / sqrt 2) / 2).
    struct Case { double u, want; };
    const Case cases[] = {{-3.0, -0.0013508099647481937988}, {0.0, -0.69314718055994530942}, {5.0, -15.064998393988725736},
                          {34.999, -616.9400732365457315}, {35.0, -616.97510126192251347}, {100.0, -5005.5242086942050886}};
    for (const Case& c : cases) EXPECT_NEAR(cmmn::LogNormalUpper(c.u), c.want, 1e-13 * std::fabs(c.want)) << c.u;
}

}  // namespace
