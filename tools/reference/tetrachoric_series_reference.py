#!/usr/bin/env python3
"""The numbers bounds/TetrachoricSeries.cpp rests on (docs/bounds.md, "The
tetrachoric series"), with mpmath at 50 digits (Debian's python3-mpmath)
and numpy's long double (x87 extended precision on x86-64, as the C++
long double there):

- the recurrence g_0 = 1, g_1 = x, g_{n+1} = (x g_n - sqrt(n) g_{n-1}) / sqrt(n+1)
  for g_n = He_n / sqrt(n!), run in long double exactly as the code runs it,
  against the same recurrence at 50 digits (itself checked against mpmath's
  Hermite polynomials): the largest error relative to the envelope
  K e^(x^2/4), over |x| <= 30 and n < 512 (the code's kThresholdLimit and
  kMaxTerms): about 2e-18, checked to be below 1e-17 (kCoefficientError,
  2^-52, needs it below about 5e-17);
- Cramer's constant K < 1.086435 seen on the same grid (the largest
  |g_n(x)| e^(-x^2/4)), and kEnvelope = K^2 / (2 pi) = 0.187857... < 0.18788.

Prints the numbers and exits non-zero if one is beyond what the code uses.
Runs in about ten seconds."""
import random
import sys

import numpy as np
from mpmath import mp, mpf, sqrt, exp, pi, hermite, factorial, nstr

mp.dps = 50

K = mpf("1.086435")
TERMS = 512
LIMIT = 30.0


def grid():
    """|x| <= 30 in steps of 1/8, points near 0 and the ends, and 300 drawn
    uniformly (a fixed seed), where the largest errors were seen."""
    xs = {i / 8.0 for i in range(-240, 241)}
    xs |= {1e-3, -1e-3, 29.999, -29.999, 0.7071067811865476, 2.5066282746310002, 17.3}
    draw = random.Random(1)
    xs |= {draw.uniform(-LIMIT, LIMIT) for _ in range(300)}
    return sorted(xs)


def long_double_rows(x):
    """g_n(x), n < TERMS, as TetrachoricSeries::grow computes them."""
    g = [np.longdouble(1.0), np.longdouble(x)]
    xl = np.longdouble(x)
    for n in range(2, TERMS):
        g.append((xl * g[n - 1] - np.sqrt(np.longdouble(n - 1)) * g[n - 2]) / np.sqrt(np.longdouble(n)))
    return g


def to_mpf(v):
    """A long double exactly: its rounding to double and the (exact) rest."""
    hi = float(v)
    return mpf(hi) + mpf(float(v - np.longdouble(hi)))


def exact_rows(x):
    x = mpf(x)
    g = [mpf(1), x]
    for n in range(2, TERMS):
        g.append((x * g[n - 1] - sqrt(n - 1) * g[n - 2]) / sqrt(n))
    return g


def main():
    if np.finfo(np.longdouble).nmant < 63:
        sys.exit("numpy's long double is not x87 extended precision here")
    # The 50-digit recurrence against mpmath's Hermite polynomials:
    # He_n(x) = 2^(-n/2) H_n(x / sqrt 2).
    worst_check = mpf(0)
    for x in (-30.0, -7.25, 0.5, 3.0, 29.999):
        rows = exact_rows(x)
        for n in (0, 1, 2, 10, 100, 300, 511):
            he = hermite(n, mpf(x) / sqrt(2)) / mpf(2) ** (mpf(n) / 2)
            ref = he / sqrt(factorial(n))
            worst_check = max(worst_check, abs(rows[n] - ref) / (K * exp(mpf(x) ** 2 / 4)))
    worst, where, cramer = mpf(0), None, mpf(0)
    for x in grid():
        envelope = K * exp(mpf(x) ** 2 / 4)
        ld, ex = long_double_rows(x), exact_rows(x)
        for n in range(TERMS):
            err = abs(to_mpf(ld[n]) - ex[n]) / envelope
            if err > worst:
                worst, where = err, (x, n)
            cramer = max(cramer, abs(ex[n]) / exp(mpf(x) ** 2 / 4))
    envelope_constant = K ** 2 / (2 * pi)
    print("50-digit recurrence against mpmath's Hermite polynomials, relative to the envelope:", nstr(worst_check, 3))
    print("long double recurrence, largest error relative to K e^(x^2/4):", nstr(worst, 3), "at x, n =", where)
    print("largest |g_n(x)| e^(-x^2/4) on the grid (Cramer: below K = 1.086435):", nstr(cramer, 8))
    print("K^2 / (2 pi) =", nstr(envelope_constant, 8), "(kEnvelope = 0.18788)")
    ok = worst < mpf("1e-17") and cramer < K and envelope_constant < mpf("0.18788") and worst_check < mpf("1e-40")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
