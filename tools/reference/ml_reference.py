#!/usr/bin/env python3
"""Maximum-likelihood correlations of fixed tables with fixed thresholds, to
30 digits: the root of the score sum n p'/p, with each cell's probability
from Plackett's identity Phi2(a, b; r) = Phi(a) Phi(b) + int_0^r phi2(a, b; t) dt
and its derivative the bivariate density at the cell's corners (mpmath), and
the standard error 1 / sqrt(-L'') from mpmath's own differentiation of the
score. Prints the table for tests/app/estimation/Diagnostics_test.cpp
(arguments FROM TO: only those tables, to run them side by side)."""
import sys

import mpmath as mp

mp.mp.dps = 25

TABLES = [
    # name, thresholds x, thresholds y, counts (rows: x categories)
    ("3x3, moderate", "0.66", ["-0.4", "0.5"], ["-0.3", "0.6"], [[9, 4, 1], [5, 9, 3], [1, 3, 5]]),
    ("5x5, strong, 2400 cases", "0.845", ["-1.2", "-0.4", "0.3", "1.1"], ["-1.0", "-0.3", "0.4", "1.3"],
     [[170, 60, 12, 3, 0], [70, 220, 110, 20, 2], [15, 110, 330, 150, 18], [2, 25, 140, 420, 120],
      [0, 2, 15, 110, 296]]),
    ("2x4, negative", "-0.586", ["0.2"], ["-0.8", "0.1", "0.9"], [[20, 60, 80, 110], [70, 55, 30, 15]]),
]


def phi2(a, b, r):
    q = 1 - r * r
    return mp.exp(-(a * a - 2 * r * a * b + b * b) / (2 * q)) / (2 * mp.pi * mp.sqrt(q))


def Phi2(a, b, r):
    if a == mp.inf:
        return mp.ncdf(b)
    if b == mp.inf:
        return mp.ncdf(a)
    if a == -mp.inf or b == -mp.inf:
        return mp.mpf(0)
    return mp.ncdf(a) * mp.ncdf(b) + mp.quad(lambda t: phi2(a, b, t), [0, r])


def density(a, b, r):
    return mp.mpf(0) if abs(a) == mp.inf or abs(b) == mp.inf else phi2(a, b, r)


def score(cx, cy, counts, r):
    xs = [-mp.inf] + cx + [mp.inf]
    ys = [-mp.inf] + cy + [mp.inf]
    s = mp.mpf(0)
    for k, row in enumerate(counts):
        for h, n in enumerate(row):
            if n == 0:
                continue
            corners = [(xs[k + 1], ys[h + 1], 1), (xs[k], ys[h + 1], -1), (xs[k + 1], ys[h], -1), (xs[k], ys[h], 1)]
            p = sum(sign * Phi2(a, b, r) for a, b, sign in corners)
            d = sum(sign * density(a, b, r) for a, b, sign in corners)
            s += n * d / p
    return s


for name, start, cx, cy, counts in TABLES[int(sys.argv[1]):int(sys.argv[2])] if len(sys.argv) > 2 else TABLES:
    cx = [mp.mpf(c) for c in cx]
    cy = [mp.mpf(c) for c in cy]
    # The secant method from two points 1e-3 apart near the root.
    x0 = mp.mpf(start)
    mle = mp.findroot(lambda r: score(cx, cy, counts, r), (x0, x0 + mp.mpf("0.001")), tol=mp.mpf("1e-36"), verify=False)
    info = -mp.diff(lambda r: score(cx, cy, counts, r), mle)
    print(f'{{"{name}", {mp.nstr(mle, 20)}, {mp.nstr(1 / mp.sqrt(info), 20)}}},')
