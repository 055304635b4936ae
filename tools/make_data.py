#!/usr/bin/env python3
"""Writes a data file of ordinal codes cut from a latent multivariate normal.

usage: make_data.py OUT NCASES CATS [--names a,b,c] [--rho R] [--seed S]
CATS is a comma list of category counts, one per variable. Every pair of
latent variables has correlation R (default 0.5). The file is Shift-JIS with
CR LF line ends, as the program expects."""
import argparse
import math
import random

p = argparse.ArgumentParser()
p.add_argument("out")
p.add_argument("ncases", type=int)
p.add_argument("cats")
p.add_argument("--names", default="")
p.add_argument("--rho", type=float, default=0.5)
p.add_argument("--seed", type=int, default=1)
a = p.parse_args()

cats = [int(c) for c in a.cats.split(",")]
names = a.names.split(",") if a.names else [f"item{j + 1}" for j in range(len(cats))]
rng = random.Random(a.seed)
lines = ["polychoric data", "/number of variables", str(len(cats)), "/categories",
         " ".join(str(c) for c in cats), "/names", "label " + " ".join(names), "/data"]
for k in range(a.ncases):
    common = rng.gauss(0, 1)
    codes = []
    for K in cats:
        z = math.sqrt(a.rho) * common + math.sqrt(1 - a.rho) * rng.gauss(0, 1)
        # equally likely categories on the latent scale, shifted a little
        u = 0.5 * (1 + math.erf((z + 0.2) / math.sqrt(2)))
        codes.append(min(K, int(u * K) + 1))
    lines.append(f"{k + 1} " + " ".join(map(str, codes)))
lines.append("/end")
with open(a.out, "wb") as f:
    f.write(("\r\n".join(lines) + "\r\n").encode("cp932"))
