#!/usr/bin/env python3
"""Reference values for the convergence diagnostics, computed directly from
the definitions of Vehtari, Gelman, Simpson, Carpenter and Buerkner (2021),
"Rank-normalization, folding, and localization: an improved R-hat", as the R
package posterior implements them (split chains; ranks with ties averaged;
z = Phi^-1((r - 3/8) / (S + 1/4)); Geyer's initial monotone sequence with the
improved end term; tail ESS from the 5% and 95% indicators with R's type-7
quantiles). Pure Python with exact lag sums, no FFT. Run once; the printed
values are pasted into tests/app/estimation/Diagnostics_test.cpp."""
import math
from statistics import NormalDist

def split(chains):
    out = []
    for c in chains:
        n = len(c)
        half = n / 2
        out.append(c[: math.floor(half)])
        out.append(c[math.ceil(half):])
    return out

def mean(v): return sum(v) / len(v)
def var(v):
    m = mean(v); return sum((x - m) ** 2 for x in v) / (len(v) - 1)

def rhat_basic(chains):
    n = len(chains[0])
    means = [mean(c) for c in chains]
    b = n * var(means)
    w = mean([var(c) for c in chains])
    return math.sqrt(((n - 1) / n * w + b / n) / w)

def ranks(values):
    order = sorted(range(len(values)), key=lambda i: values[i])
    r = [0.0] * len(values)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and values[order[j + 1]] == values[order[i]]:
            j += 1
        avg = (i + j) / 2 + 1
        for k in range(i, j + 1):
            r[order[k]] = avg
        i = j + 1
    return r

def z_scale(chains):
    flat = [x for c in chains for x in c]
    S = len(flat)
    r = ranks(flat)
    z = [NormalDist().inv_cdf((x - 3 / 8) / (S - 2 * 3 / 8 + 1)) for x in r]
    n = len(chains[0])
    return [z[i * n:(i + 1) * n] for i in range(len(chains))]

def acov(c, lag):
    n = len(c); m = mean(c)
    return sum((c[t] - m) * (c[t + lag] - m) for t in range(n - lag)) / n

def ess_raw(chains):
    m = len(chains); n = len(chains[0])
    ac = lambda t: mean([acov(c, t) for c in chains])
    mean_var = ac(0) * n / (n - 1)
    var_plus = mean_var * (n - 1) / n
    if m > 1: var_plus += var([mean(c) for c in chains])
    rho = [0.0] * n
    t = 0
    even = 1.0; rho[0] = even
    odd = 1 - (mean_var - ac(1)) / var_plus; rho[1] = odd
    while t < n - 5 and not math.isnan(even + odd) and even + odd > 0:
        t += 2
        even = 1 - (mean_var - ac(t)) / var_plus
        odd = 1 - (mean_var - ac(t + 1)) / var_plus
        if even + odd >= 0:
            rho[t] = even; rho[t + 1] = odd
    max_t = t
    if even > 0: rho[max_t] = even
    t = 0
    while t <= max_t - 4:
        t += 2
        if rho[t] + rho[t + 1] > rho[t - 2] + rho[t - 1]:
            rho[t] = (rho[t - 2] + rho[t - 1]) / 2
            rho[t + 1] = rho[t]
    total = m * n
    tau = -1 + 2 * sum(rho[:max_t]) + rho[max_t]
    tau = max(tau, 1 / math.log10(total))
    return total / tau

def quantile7(values, p):
    s = sorted(values); h = (len(s) - 1) * p
    lo = math.floor(h)
    return s[lo] + (h - lo) * (s[min(lo + 1, len(s) - 1)] - s[lo])

def diagnostics(chains):
    sp = split(chains)
    flat = [x for c in chains for x in c]
    med = quantile7(flat, 0.5)
    folded = [[abs(x - med) for x in c] for c in sp]
    rhat = max(rhat_basic(z_scale(sp)), rhat_basic(z_scale(folded)))
    bulk = ess_raw(z_scale(sp))
    tails = []
    for p in (0.05, 0.95):
        q = quantile7(flat, p)
        tails.append(ess_raw(split([[1.0 if x <= q else 0.0 for x in c] for c in chains])))
    ess_mean = ess_raw(sp)
    mcse = math.sqrt(var(flat)) / math.sqrt(ess_mean)
    return rhat, bulk, min(tails), mcse

def chain(seed, n, shift=0.0):
    # a small AR(1)-like sequence from a fixed linear congruential generator
    x, out, s = 0.0, [], seed
    for _ in range(n):
        s = (s * 1103515245 + 12345) % 2**31
        x = 0.6 * x + (s / 2**31 - 0.5)
        out.append(round(x + shift, 6))
    return out

base = [chain(11, 40), chain(23, 40), chain(37, 40), chain(41, 40)]
cases = {
    "independent": base,
    "identical": [base[0]] * 4,
    "shifted": base[:3] + [[x + 1.5 for x in base[3]]],
}
for name, chains in cases.items():
    print(name, [repr(v) for v in diagnostics(chains)])
print("chains:")
for c in base: print(c)
