#include "RNP2to191.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace rnp2to191 {

namespace {

// Non-negative remainder of signed 64-bit division.
inline std::int64_t modp(std::int64_t a, std::int64_t m) {
    std::int64_t r = a % m;
    if (r < 0) r += m;
    return r;
}

// Shortest general form with at most 15 significant digits, exponent form
// below 1e-4 and from 1e15 on ("1E-05").
std::string general15(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", v);
    return buf;
}

using Mat3 = std::int64_t[3][3];

// P <- P^(2^j) mod m, squaring into a separate matrix each time.
void squareRepeatedly(Mat3& P, std::int32_t j, std::int64_t m) {
    for (std::int32_t n = 0; n < j; ++n) {
        std::int64_t Q[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int c = 0; c < 3; ++c) {
                std::int64_t sum = 0;
                for (int k = 0; k < 3; ++k)
                    sum = modp(RNP2to191::MultDivModP(P[i][k], P[k][c], m) + sum, m);
                Q[i][c] = sum;
            }
        }
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 3; ++c) P[i][c] = Q[i][c];
    }
}

// s <- s * P mod m for the row vector s = (x[0], x[1], x[2]).
void applyRow(std::int64_t* x, const Mat3& P, std::int64_t m) {
    const std::int64_t s0 = x[0], s1 = x[1], s2 = x[2];
    for (int c = 0; c < 3; ++c) {
        x[c] = RNP2to191::MultDivModP(s0, P[0][c], m);
        x[c] = modp(RNP2to191::MultDivModP(s1, P[1][c], m) + x[c], m);
        x[c] = modp(RNP2to191::MultDivModP(s2, P[2][c], m) + x[c], m);
    }
}

}  // namespace

double sqr(double v) { return v * v; }

namespace {

// MRG32k3a (P. L'Ecuyer, "Good parameters and implementations for combined
// multiple recursive random number generators", Operations Research 47(1),
// 1999, 159-164, Table II): x1[n] = (a12 x1[n-2] - a13 x1[n-3]) mod m1 and
// x2[n] = (a21 x2[n-1] - a23 x2[n-3]) mod m2.
constexpr std::int64_t kA12 = 1403580, kA13 = 810728;
constexpr std::int64_t kA21 = 527612, kA23 = 1370589;
constexpr std::int64_t kM1 = 4294967087, kM2 = 4294944443;  // 2^32 - 209 and 2^32 - 22853

// One step of each component as a matrix acting on (x[n-1], x[n-2], x[n-3])
// from the right, entries reduced into [0, m); squared j times it advances
// 2^j steps (the jump-ahead of L'Ecuyer, Simard, Chen and Kelton, "An
// object-oriented random-number package with many long streams and
// substreams", Operations Research 50(6), 2002, 1073-1075).
constexpr std::int64_t kStep1[3][3] = {{0, 1, 0}, {kA12, 0, 1}, {kM1 - kA13, 0, 0}};
constexpr std::int64_t kStep2[3][3] = {{kA21, 1, 0}, {0, 0, 1}, {kM2 - kA23, 0, 0}};

}  // namespace

RNP2to191::RNP2to191() {
    SetCoeff();
    x1[2] = 1;
    x1[1] = 2;
    x1[0] = 3;
    x2[2] = 4;
    x2[1] = 5;
    x2[0] = 6;
    x1[3] = 0;  // scratch: written before it is read
    x2[3] = 0;
}

void RNP2to191::SetCoeff() {
    m1 = kM1;
    m2 = kM2;
    const double P = std::pow(2.0, 32.0);
    scale = 1.0 / (P - 208.0);
    max_uni = (P - 209.0) / (P - 208.0);
}


double RNP2to191::uni() {
    x1[3] = x1[2];
    x1[2] = x1[1];
    x1[1] = x1[0];
    x2[3] = x2[2];
    x2[2] = x2[1];
    x2[1] = x2[0];
    std::int64_t p1, p2, d;
    if (m1 == kM1 && m2 == kM2) {
        // The same remainders by constant divisors, which compile to
        // multiplications instead of 64-bit divisions.
        p1 = modp(kA12 * x1[2] - kA13 * x1[3], kM1);
        p2 = modp(kA21 * x2[1] - kA23 * x2[3], kM2);
        d = modp(p1 - p2, kM1);
    } else {
        p1 = modp(kA12 * x1[2] - kA13 * x1[3], m1);
        p2 = modp(kA21 * x2[1] - kA23 * x2[3], m2);
        d = modp(p1 - p2, m1);
    }
    x1[0] = p1;
    x2[0] = p2;
    if (d > 0) return scale * static_cast<double>(d);
    return max_uni;
}

void RNP2to191::uniFill(double* out, std::int32_t n) {
    if (m1 != kM1 || m2 != kM2) {
        for (std::int32_t i = 0; i < n; ++i) out[i] = uni();
        return;
    }
    // uni's recurrences, step for step.
    std::int64_t a0 = x1[0], a1 = x1[1], a2 = x1[2], b0 = x2[0], b1 = x2[1], b2 = x2[2], a3 = x1[3], b3 = x2[3];
    for (std::int32_t i = 0; i < n; ++i) {
        a3 = a2, a2 = a1, a1 = a0;
        b3 = b2, b2 = b1, b1 = b0;
        a0 = modp(kA12 * a2 - kA13 * a3, kM1);
        b0 = modp(kA21 * b1 - kA23 * b3, kM2);
        const std::int64_t d = modp(a0 - b0, kM1);
        out[i] = d > 0 ? scale * static_cast<double>(d) : max_uni;
    }
    x1[0] = a0, x1[1] = a1, x1[2] = a2, x1[3] = a3;
    x2[0] = b0, x2[1] = b1, x2[2] = b2, x2[3] = b3;
}

std::int64_t RNP2to191::DivModP(std::int64_t a, std::int64_t m) { return modp(a, m); }

std::int64_t RNP2to191::MultDivModP(std::int64_t A, std::int64_t B, std::int64_t M) {
    const std::int64_t h = 2147483648LL;  // 2^31
    const std::int64_t a1 = A / h, a0 = A % h;
    const std::int64_t b1 = B / h, b0 = B % h;
    const std::int64_t t11 = modp(b1 * a1 * (1LL << 62), M);
    const std::int64_t t10 = modp(b1 * a0 * h, M);
    const std::int64_t t01 = modp(b0 * a1 * h, M);
    const std::int64_t t00 = modp(b0 * a0, M);
    return modp(t00 + t01 + t10 + t11, M);
}

namespace {

// Each component's step matrix to the powers 2^j, j < kKeptJumps, squared
// once each in turn: the matrices squareRepeatedly gives, entry for entry
// (the arithmetic is exact), kept for the process, since every chain jumps
// by a few dozen of them.
constexpr std::int32_t kKeptJumps = 192;
struct JumpMatrices {
    Mat3 P1[kKeptJumps], P2[kKeptJumps];
    JumpMatrices() {
        std::memcpy(P1[0], kStep1, sizeof P1[0]);
        std::memcpy(P2[0], kStep2, sizeof P2[0]);
        for (std::int32_t j = 1; j < kKeptJumps; ++j) {
            std::memcpy(P1[j], P1[j - 1], sizeof P1[j]);
            squareRepeatedly(P1[j], 1, kM1);
            std::memcpy(P2[j], P2[j - 1], sizeof P2[j]);
            squareRepeatedly(P2[j], 1, kM2);
        }
    }
};

const JumpMatrices& jumpMatrices() {
    static const JumpMatrices matrices;
    return matrices;
}

}  // namespace

void RNP2to191::Jump2toj(std::int32_t j) {
    if (j < 1) return;
    if (j < kKeptJumps && m1 == kM1 && m2 == kM2) {
        applyRow(x1, jumpMatrices().P1[j], m1);
        applyRow(x2, jumpMatrices().P2[j], m2);
        return;
    }
    Mat3 P1;
    std::memcpy(P1, kStep1, sizeof P1);
    squareRepeatedly(P1, j, m1);
    applyRow(x1, P1, m1);
    Mat3 P2;
    std::memcpy(P2, kStep2, sizeof P2);
    squareRepeatedly(P2, j, m2);
    applyRow(x2, P2, m2);
}

double RNP2to191::normal() {
    for (;;) {
        const double x = uni() * 2.0 - 1.0;
        const double y = uni() * 2.0 - 1.0;
        const double s = y * y + x * x;
        if (s >= 1.0 || s <= 0.0) continue;
        return std::sqrt((std::log(s) * (-2.0)) / s) * x;
    }
}

double RNP2to191::normalMS(double m, double s) {
    const double z = normal();
    return z * s + m;
}

void RNP2to191::normalPair(double& n1, double& n2) {
    for (;;) {
        const double x = uni() * 2.0 - 1.0;
        const double y = uni() * 2.0 - 1.0;
        const double s = y * y + x * x;
        if (s >= 1.0 || s <= 0.0) continue;
        const double f = std::sqrt((std::log(s) * (-2.0)) / s);
        n1 = f * x;
        n2 = f * y;
        return;
    }
}

void RNP2to191::normalPair_r(double& n1, double& n2, double r) {
    double z1, z2;
    normalPair(z1, z2);
    n1 = z1;
    n2 = std::sqrt(1.0 - r * r) * z2 + z1 * r;
}

double RNP2to191::gamma(double a, double b) {
    if (a <= 0.0 || b <= 0.0)
        throw std::invalid_argument("Invalid parameter value error...a = " + general15(a) +
                                    "   b = " + general15(b));
    if (a > 1.0) {
        // Cheng and Feast, GKM1
        const double a1 = a - 1.0;
        const double c = a - 1.0 / (a * 6.0);
        for (;;) {
            const double u1 = uni();
            const double u2 = uni();
            const double w = (c * u1) / (a1 * u2);
            if (((u2 - 1.0) * 2.0) / a1 + w + 1.0 / w <= 2.0) return (a1 * b) * w;
            if ((std::log(u2) * 2.0) / a1 - std::log(w) + w <= 1.0) return (a1 * b) * w;
        }
    }
    if (a == 1.0) {
        const double u = uni();
        return -(std::log(u) * b);
    }
    // Best's rejection method for 0 < a < 1
    const double t = std::sqrt(1.0 - a) * 0.75 + 0.07;
    const double q = (std::exp(-t) * a) / t + 1.0;
    for (;;) {
        const double u = uni();
        const double v = uni();
        const double p = u * q;
        if (p <= 1.0) {
            const double x = std::pow(p, 1.0 / a) * t;
            if (v <= (2.0 - x) / (x + 2.0)) return x * b;
            if (v <= std::exp(-x)) return x * b;
        } else {
            const double x = -std::log(((q - p) * t) / a);
            const double y = x / t;
            if (((1.0 - a) * y + a) * v <= 1.0) return x * b;
            if (v <= std::pow(y, a - 1.0)) return x * b;
        }
    }
}

double RNP2to191::beta(double a, double b) {
    const double g1 = gamma(a, 1.0);
    const double g2 = gamma(b, 1.0);
    return g1 / (g2 + g1);
}

}  // namespace rnp2to191
