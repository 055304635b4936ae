#!/usr/bin/env python3
"""Exact posteriors of rho for 2x2 tables with an empty cell and up to a
million cases, with mpmath (Debian's python3-mpmath), for
tests/app/estimation/FloorEffect_test.cpp (EmptyCellPosteriors.inc).

The model is the program's: thresholds fixed at the normal quantiles of the
marginal proportions, a flat prior on (-1, 1), the likelihood
sum n log P over the cells. Cell (1, 1) is the lower orthant
Phi2(a, b; rho) by Plackett's formula,
    Phi2(a, b; rho) = Phi(a) Phi(b) + integral_0^rho phi2(a, b; r) dr,
phi2 the bivariate normal density at (a, b) with correlation r, integrated
grid step by grid step outwards from 0 with 12-point Gauss-Legendre at 30
digits; the other cells follow from the margins. The posterior is taken on
20,001 points of [-1, 1] (trapezoids; quantiles by linear interpolation of
the cumulative sum). A mirror image (columns swapped) has the posterior of
-rho. Prints one initializer per table: the four counts, then the mean, sd,
2.5 % and 97.5 % quantiles."""
from mpmath import mp, mpf, erfc, erfinv, sqrt, exp, log, pi, legendre, cos

mp.dps = 30
GRID = 20000
TABLES = [
    (984290, 13848, 1862, 0),
    (990000, 5000, 5000, 0),
    (998000, 1000, 1000, 0),
    (295287, 4154, 559, 0),
]


def Phi(z):
    return erfc(-z / sqrt(2)) / 2


def quantile(p):
    return sqrt(2) * erfinv(2 * p - 1)


def gauss_legendre(n):
    nodes = []
    for k in range(1, n + 1):
        x = cos(pi * (k - mpf(1) / 4) / (n + mpf(1) / 2))
        for _ in range(100):
            p, q = legendre(n, x), legendre(n - 1, x)
            dx = p / (n * (x * p - q) / (x * x - 1))
            x -= dx
            if abs(dx) < mpf(10) ** (-mp.dps + 2):
                break
        q = legendre(n - 1, x)
        d = n * (x * legendre(n, x) - q) / (x * x - 1)
        nodes.append((x, 2 / ((1 - x * x) * d * d)))
    return nodes


GL = gauss_legendre(12)


def density(a, b, r):
    q = 1 - r * r
    return exp(-(a * a - 2 * r * a * b + b * b) / (2 * q)) / (2 * pi * sqrt(q))


def piece(a, b, lo, hi):
    half, mid = (hi - lo) / 2, (hi + lo) / 2
    return half * sum(w * density(a, b, mid + half * x) for x, w in GL)


def posterior(n11, n12, n21, n22):
    N = mpf(n11 + n12 + n21 + n22)
    a, b = quantile((n11 + n12) / N), quantile((n11 + n21) / N)
    Pa, Pb = Phi(a), Phi(b)
    rhos = [mpf(-1) + 2 * mpf(i) / GRID for i in range(GRID + 1)]
    zero = GRID // 2
    p11 = [None] * (GRID + 1)
    p11[zero] = Pa * Pb
    for i in range(zero, GRID - 1):  # the last point, rho = 1, separately
        p11[i + 1] = p11[i] + piece(a, b, rhos[i], rhos[i + 1])
    for i in range(zero, 1, -1):
        p11[i - 1] = p11[i] - piece(a, b, rhos[i - 1], rhos[i])
    p11[0] = max(mpf(0), Pa + Pb - 1)  # rho = -1
    p11[GRID] = min(Pa, Pb)  # rho = 1
    # rho = -1 + h: from -1 (the density vanishes there faster than any power).
    p11[1] = p11[0] + piece(a, b, rhos[0], rhos[1])
    logs = []
    for p in p11:
        cells = (p, Pa - p, Pb - p, 1 - Pa - Pb + p)
        total = mpf(0)
        for n, c in zip((n11, n12, n21, n22), cells):
            if n == 0:
                continue
            if c <= 0:
                total = None
                break
            total += n * log(c)
        logs.append(total)
    top = max(l for l in logs if l is not None)
    f = [exp(l - top) if l is not None else mpf(0) for l in logs]
    h = 2 / mpf(GRID)
    cum = [mpf(0)]
    for i in range(GRID):
        cum.append(cum[-1] + h * (f[i] + f[i + 1]) / 2)
    Z = cum[-1]
    m1 = sum(h * (rhos[i] * f[i] + rhos[i + 1] * f[i + 1]) / 2 for i in range(GRID)) / Z
    m2 = sum(h * (rhos[i] ** 2 * f[i] + rhos[i + 1] ** 2 * f[i + 1]) / 2 for i in range(GRID)) / Z

    def q(level):
        target = level * Z
        for i in range(GRID):
            if cum[i + 1] >= target:
                return rhos[i] + h * (target - cum[i]) / (cum[i + 1] - cum[i])
        return rhos[-1]

    return m1, sqrt(m2 - m1 * m1), q(mpf("0.025")), q(mpf("0.975"))


if __name__ == "__main__":
    for t in TABLES:
        mean, sd, lo, hi = posterior(*t)
        print("    {{{%d, %d}, {%d, %d}}, %s, %s, %s, %s}," % (t + tuple(float(v) for v in (mean, sd, lo, hi))))
