#!/usr/bin/env python3
"""Gauss-Legendre nodes and weights on [-1, 1] for the bounded bivariate
normal (bounds/BivariateKernel.h), computed with mpmath at 50 digits
(Debian's python3-mpmath) and printed correctly rounded to 17 significant
digits. Only the negative half of each symmetric rule is printed; the code
uses x and -x. Run: python3 tools/reference/gauss_legendre_nodes.py"""
from mpmath import mp, legendre, diff, findroot, cos, pi, mpf, nstr

mp.dps = 50

def rule(n):
    out = []
    for i in range(1, n // 2 + 1):
        # Tricomi's first guess, polished by Newton on P_n.
        x0 = cos(pi * (i - mpf(1) / 4) / (n + mpf(1) / 2))
        x = findroot(lambda t: legendre(n, t), x0)
        w = 2 / ((1 - x * x) * diff(lambda t: legendre(n, t), x) ** 2)
        out.append((-x, w))
    return sorted(out)

for n in (6, 12, 20):
    print(f"// {n} points")
    xs = rule(n)
    print("{" + ", ".join(nstr(x, 17, strip_zeros=False) for x, _ in xs) + "}")
    print("{" + ", ".join(nstr(w, 17, strip_zeros=False) for _, w in xs) + "}")
    print("sum of weights (must be 1):", nstr(sum(w for _, w in xs), 30))
