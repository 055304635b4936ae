#pragma once
// MRG32k3a combined multiple recursive generator (period just under 2^191),
// with jump-ahead by powers of two and normal, gamma and beta variates.
// Every instance starts in the same fixed state; there is no seeding.

#include <cstdint>

namespace rnp2to191 {

// v * v
double sqr(double v);

class RNP2to191 {
public:
    // State: x[0] newest, x[1], x[2] oldest; x[3] is scratch for one step.
    std::int64_t x1[4];
    std::int64_t x2[4];
    std::int64_t m1;
    std::int64_t m2;
    double scale;    // 1/(m1 + 1)
    double max_uni;  // m1/(m1 + 1), returned when the combined value is 0

    RNP2to191();

    void SetCoeff();

    // Next uniform in [scale, max_uni]; never 0 or 1.
    double uni();

    // out[0..n) = the next n values of uni(), the state kept in registers
    // meanwhile (uni stores and reloads it at every call).
    void uniFill(double* out, std::int32_t n);

    // a mod m in [0, m) for m > 0 (remainder made non-negative).
    static std::int64_t DivModP(std::int64_t a, std::int64_t m);
    // (A * B) mod M, exact for 0 <= A, B < 2^32 and 0 < M < 2^32 although A*B may overflow.
    static std::int64_t MultDivModP(std::int64_t A, std::int64_t B, std::int64_t M);

    // Advance the state by 2^j steps; j <= 0 leaves it unchanged.
    void Jump2toj(std::int32_t j);

    // Marsaglia's polar method; always consumes an even number of uniforms.
    double normal();
    double normalMS(double m, double s);
    void normalPair(double& n1, double& n2);
    void normalPair_r(double& n1, double& n2, double r);
    // Shape a, scale b. Throws std::invalid_argument for a <= 0 or b <= 0 before any draw.
    double gamma(double a, double b);
    double beta(double a, double b);
};

}  // namespace rnp2to191
