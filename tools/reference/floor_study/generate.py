#!/usr/bin/env python3
"""The floor-effect study: 120 pairs from a latent bivariate normal, one
variable with 95-97 % of its cases in the first category, |rho| 0.95-0.995,
N 500-50,000 (log-uniform). Writes pairNNN.txt (marker format) and
tables.txt (one line per pair: name rho N Kx Ky counts row by row).
usage: generate.py [SEED [wide]]: seed 27 (default) draws y's thresholds
from a standard normal, "wide" at normal quantiles uniform in (0.005, 0.995)
(seed 2027 in the study). Then: Rscript posteriors.R tables.txt >
posteriors.txt (exact posteriors, mvtnorm, tiny cells by a tail-accurate
integral), run polychoric --json pairNNN.TAG.json on every pair, and
judge.py TAG... counts the pairs wrong beyond 4 MCSE or by 0.01 at an
interval end."""
import math, random, sys
from statistics import NormalDist
rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 27)
wide = len(sys.argv) > 2 and sys.argv[2] == "wide"
nd = NormalDist()
out = open("tables.txt", "w")
for p in range(120):
    rho = rng.uniform(0.95, 0.995) * rng.choice((-1, 1))
    N = int(round(math.exp(rng.uniform(math.log(500), math.log(50000)))))
    Kx, Ky = rng.randint(2, 5), rng.randint(2, 7)
    first = rng.uniform(0.95, 0.97)
    rest = sorted(rng.uniform(first, 0.999) for _ in range(Kx - 2))
    cx = [nd.inv_cdf(first)] + [nd.inv_cdf(v) for v in rest]
    cy = sorted(nd.inv_cdf(rng.uniform(0.005, 0.995)) if wide else rng.gauss(0, 1) for _ in range(Ky - 1))
    t = [[0] * Ky for _ in range(Kx)]
    s = math.sqrt(1 - rho * rho)
    for _ in range(N):
        a = rng.gauss(0, 1); b = rho * a + s * rng.gauss(0, 1)
        k = sum(a > c for c in cx); h = sum(b > c for c in cy)
        t[k][h] += 1
    # Drop empty margins (categories nobody chose), as a data file would not have them.
    t = [row for row in t if sum(row) > 0]
    cols = [h for h in range(Ky) if sum(row[h] for row in t) > 0]
    t = [[row[h] for h in cols] for row in t]
    if len(t) < 2 or len(cols) < 2:
        continue
    name = "pair%03d" % p
    out.write("%s %.6f %d %d %d %s\n" % (name, rho, N, len(t), len(cols), " ".join(str(v) for row in t for v in row)))
    with open(name + ".txt", "w", newline="") as f:
        f.write("polychoric data\r\n/number of variables\r\n2\r\n/categories\r\n%d %d\r\n/names\r\nlabel x y\r\n/data\r\n" % (len(t), len(cols)))
        i = 0
        for k, row in enumerate(t):
            for h, n in enumerate(row):
                for _ in range(n):
                    i += 1
                    f.write("%d %d %d\r\n" % (i, k + 1, h + 1))
        f.write("/end\r\n")
