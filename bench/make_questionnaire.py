#!/usr/bin/env python3
"""Writes a generated questionnaire for benchmarks and examples: ITEMS
ordinal items with CATS categories from a two-factor latent normal model,
CASES cases, a fraction MISSING of the answers missing at random. Marker
format (missing answers as NA) or CSV with a header and empty fields for
missing answers. Standard library only.
usage: make_questionnaire.py ITEMS CATS CASES MISSING marker|csv OUT [SEED]"""
import bisect
import math
import random
import sys

items, cats, cases = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
missing, form, out = float(sys.argv[4]), sys.argv[5], sys.argv[6]
rng = random.Random(int(sys.argv[7]) if len(sys.argv) > 7 else 2026)
loadings = [rng.uniform(0.4, 0.8) for _ in range(items)]
# Skewed cut points, as agreement scales usually are.
cuts = [sorted(rng.gauss(-0.3, 0.9) for _ in range(cats - 1)) for _ in range(items)]
rows = []
for k in range(cases):
    f1 = rng.gauss(0, 1)
    f2 = 0.3 * f1 + math.sqrt(1 - 0.09) * rng.gauss(0, 1)
    row = []
    for j in range(items):
        f = f1 if j % 2 == 0 else f2
        z = loadings[j] * f + math.sqrt(1 - loadings[j] ** 2) * rng.gauss(0, 1)
        code = 1 + bisect.bisect_left(cuts[j], z)
        row.append(None if rng.random() < missing else code)
    rows.append(row)
names = [f"item{j + 1}" for j in range(items)]
with open(out, "w", newline="") as fh:
    if form == "csv":
        fh.write("id," + ",".join(names) + "\n")
        for k, row in enumerate(rows):
            fh.write(f"p{k + 1}," + ",".join("" if c is None else str(c) for c in row) + "\n")
    else:
        # Codes 1..K with every category observed, as the marker format needs.
        levels = [sorted({r[j] for r in rows if r[j] is not None}) for j in range(items)]
        rows = [[None if c is None else levels[j].index(c) + 1 for j, c in enumerate(r)] for r in rows]
        observed = [len(v) for v in levels]
        fh.write("generated questionnaire\r\n/number of variables\r\n%d\r\n/categories\r\n" % items)
        fh.write(" ".join(str(c) for c in observed) + "\r\n")
        fh.write("/names\r\nid " + " ".join(names) + "\r\n/data\r\n")
        for k, row in enumerate(rows):
            fh.write(f"p{k + 1} " + " ".join("NA" if c is None else str(c) for c in row) + "\r\n")
        fh.write("/end\r\n")
