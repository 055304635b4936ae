"""Pairs wrong against the exact posteriors (posteriors.txt): mean beyond 4
MCSE or a 95% interval end off by more than 0.01; per TAG of pairNNN.TAG.json."""
import json, sys
ref = {}
for f in ["posteriors.txt"]:
    for line in open(f):
        w = line.split(); ref[w[0]] = tuple(map(float, w[1:]))
for tag in sys.argv[1:]:
    wrong = silent = collapsed = far = 0; rows = []
    for name in sorted(ref):
        j = json.load(open("%s.%s.json" % (name, tag))); p = j["pairs"][0]
        m, lo, hi, sd = ref[name]
        z = (p["mean"] - m) / p["mcse_mean"]
        beyond = abs(z) > 4
        bad = beyond or abs(p["ci95"][0] - lo) > 0.01 or abs(p["ci95"][1] - hi) > 0.01
        far += beyond
        if bad:
            wrong += 1
            if not p["warnings"]: silent += 1
            if max(abs(p["ci95"][0]), abs(p["ci95"][1])) > 0.99999 and p["ci95"][1] - p["ci95"][0] < 1e-4: collapsed += 1
            rows.append("%s z=%.1f mean %.6f ref %.6f ci [%.6f, %.6f] ref [%.6f, %.6f] warn %d" % (name, z, p["mean"], m, p["ci95"][0], p["ci95"][1], lo, hi, len(p["warnings"])))
    print(tag, "pairs", len(ref), "wrong", wrong, "beyond 4 MCSE", far, "without any warning", silent, "collapsed onto +-1", collapsed)
    for r in rows: print("  ", r)
