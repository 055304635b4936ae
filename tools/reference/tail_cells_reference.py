#!/usr/bin/env python3
"""30-digit logarithms of the nine cells of 3 x 3 tables under a standard
bivariate normal, with mpmath (Debian's python3-mpmath), for
tests/bounds/TailCells_test.cpp. Cell (k, h) of thresholds a1 < a2 (x) and
b1 < b2 (y) is the integral over its x range of phi(x) times the conditional
mass of its y range, Phi((y2 - r x)/s) - Phi((y1 - r x)/s), s = sqrt(1 - r^2),
each mass taken from the tail it lies in (erfc) so that tiny cells keep
their digits; the integral, scaled by the integrand's mode, is split into pieces that
grow geometrically from the mode and from the steps of the conditional
mass, and done over x and over y, which must
agree to 16 digits. Prints one initializer per table: r, a1, a2, b1, b2, then the nine
log probabilities row by row (x category first). An argument restricts
the run to one |r| (for running the five in parallel)."""
from mpmath import mp, mpf, erfc, sqrt, exp, log, quad, inf, nstr, pi

mp.dps = 30

def upper(u):
    return erfc(u / sqrt(2)) / 2

def mass(u1, u2):
    if u1 >= 0:
        return upper(u1) - upper(u2)
    if u2 <= 0:
        return upper(-u2) - upper(-u1)
    return 1 - upper(-u1) - upper(u2)

def integral(x1, x2, y1, y2, r):
    s = sqrt((1 - r) * (1 + r))
    def logf(x):
        m = mass((y1 - r * x) / s if y1 != -inf else -inf, (y2 - r * x) / s if y2 != inf else inf)
        return -x * x / 2 + log(m) if m > 0 else mpf(-10) ** 9
    lo, hi = max(x1, mpf(-40)), min(x2, mpf(40))
    # The mode of the (log-concave) integrand on a grid, refined by golden sections.
    grid = [lo + (hi - lo) * i / 400 for i in range(401)]
    i = max(range(401), key=lambda i: logf(grid[i]))
    a, b = grid[max(i - 1, 0)], grid[min(i + 1, 400)]
    g = (sqrt(5) - 1) / 2
    for _ in range(120):
        c, d = b - g * (b - a), a + g * (b - a)
        if logf(c) >= logf(d):
            b = d
        else:
            a = c
    mode = (a + b) / 2
    top = logf(mode)
    f = lambda x: exp(logf(x) - top)
    # Pieces growing geometrically away from the mode, from a width of s/1000.
    # Also about the steps of the conditional mass, at y / r.
    points = {lo, hi, mode}
    for c in [mode] + [y / r for y in (y1, y2) if y not in (inf, -inf)]:
        w = s / 1000
        while w < hi - lo:
            for p in (c - w, c + w):
                if lo < p < hi:
                    points.add(p)
            w *= 2
    return exp(top) * quad(f, sorted(points)) / sqrt(2 * pi)

def cell(x1, x2, y1, y2, r):
    # Integrated over x and, independently, over y: the two must agree.
    p, q = integral(x1, x2, y1, y2, r), integral(y1, y2, x1, x2, r)
    if p > 0 and abs(p - q) > mpf(10) ** -16 * p:
        raise SystemExit("the two integrations disagree: %s %s" % (p, q))
    return p

rhos = ["0.9", "0.99", "0.999", "0.9999", "0.99999"]
cuts = [("-4", "-3"), ("-3", "1.5"), ("-1.5", "2.5"), ("0.5", "4"), ("-2", "2"), ("-4", "4"), ("-2.5", "-0.5"), ("1", "3")]
pairs = [(0, 1), (1, 0), (2, 3), (3, 2), (4, 4), (5, 5), (6, 7), (7, 6), (0, 3), (3, 0), (6, 5), (1, 7)]
import sys
for rs in (rhos if len(sys.argv) < 2 else [sys.argv[1]]):
    for sign in (1, -1):
        r = mpf(rs) * sign
        for i, j in pairs:
            a1, a2 = cuts[i]
            b1, b2 = cuts[j]
            xs = [-inf, mpf(a1), mpf(a2), inf]
            ys = [-inf, mpf(b1), mpf(b2), inf]
            logs = []
            for k in range(3):
                for h in range(3):
                    p = cell(xs[k], xs[k + 1], ys[h], ys[h + 1], r)
                    logs.append(nstr(log(p), 20) if p > 0 else "-INFINITY")
            print("{%s%s, %s, %s, %s, %s, {%s}}," % ("-" if sign < 0 else "", rs, a1, a2, b1, b2, ", ".join(logs)))
