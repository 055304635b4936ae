#!/usr/bin/env python3
"""The joint mode against the stored NUTS references (not a test).

For every table of tools/reference/joint_posteriors.R and its mirror image
(the opposite sign), runs `polychoric --thresholds joint --json` and prints
a row: our mean and the reference's, z = (ours - reference) / sqrt(mcse_ours^2
+ mcse_reference^2), the interval ends' differences in posterior sds, and the
bulk ESS and R-hat of rho. The tables come from the R script (Rscript), the
references from its stored output, joint_posteriors.out.

Usage: bench/joint_accuracy.py CLI [polychoric options, e.g. --seed 11]
"""
import json
import math
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
reference = os.path.join(here, "..", "tools", "reference")


def tables():
    # The R list, evaluated as joint_bench.sh does, printed a table a line.
    script = f"""
src <- readLines("{reference}/joint_posteriors.R")
i <- grep("^tables <- list", src); j <- grep("^if \\\\(length\\\\(args\\\\)", src)
eval(parse(text = src[i:(j - 1)]))
for (name in names(tables)) cat(name, nrow(tables[[name]]), ncol(tables[[name]]), t(tables[[name]]), "\\n")
"""
    out = subprocess.run(["Rscript", "-e", script], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        name, rows, cols, *counts = line.split()
        rows, cols = int(rows), int(cols)
        counts = [int(float(c)) for c in counts]
        yield name, [counts[r * cols:(r + 1) * cols] for r in range(rows)]


def nuts():
    refs = {}
    with open(os.path.join(reference, "joint_posteriors.out")) as f:
        for line in f:
            w = line.split()
            if w and w[0] == "nuts":
                refs[w[1]] = tuple(float(v) for v in w[2:7])  # mean, mcse, lower, upper, sd
    return refs


def main():
    cli, options = sys.argv[1], sys.argv[2:]
    refs = nuts()
    print("| table | ours: mean | NUTS: mean | z | lower end / sd | upper end / sd | bulk ESS | R-hat |")
    print("|---|---|---|---|---|---|---|---|")
    worst_z = worst_end = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        for name, table in tables():
            mean, mcse, lower, upper, sd = refs[name]
            for mirrored in (False, True):
                t = [list(reversed(r)) for r in table] if mirrored else table
                m, lo, up = (-mean, -upper, -lower) if mirrored else (mean, lower, upper)
                data = os.path.join(tmp, "t.csv")
                with open(data, "w") as f:
                    f.write("x,y\n")
                    for k, row in enumerate(t):
                        for h, n in enumerate(row):
                            f.write(f"{k + 1},{h + 1}\n" * n)
                subprocess.run([cli, "--quiet", "--jobs", "1", "--thresholds", "joint", *options, "--json",
                                data + ".json", data, data + ".txt"], check=True, capture_output=True)
                p = json.load(open(data + ".json"))["pairs"][0]
                z = (p["mean"] - m) / math.sqrt(p["mcse_mean"] ** 2 + mcse ** 2)
                dl, du = (p["ci95"][0] - lo) / sd, (p["ci95"][1] - up) / sd
                worst_z, worst_end = max(worst_z, abs(z)), max(worst_end, abs(dl), abs(du))
                label = name + (" mirrored" if mirrored else "")
                print(f"| {label} | {p['mean']:.5f} | {m:.5f} | {z:+.2f} | {dl:+.3f} | {du:+.3f} | "
                      f"{p['ess_bulk']:.0f} | {p['rhat']:.4f} |")
    print(f"\nworst |z| {worst_z:.2f} (4 allowed), worst end {worst_end:.3f} posterior sd (0.1 allowed)")


if __name__ == "__main__":
    main()
