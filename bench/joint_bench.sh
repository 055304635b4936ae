#!/usr/bin/env bash
# The joint mode's speed (not a test).
#  1. ESS of rho per CPU-second on single pairs, side by side with Stan's
#     NUTS on the same joint model (rstan from Debian, 4 chains of 1,000
#     warm-up and 1,000 kept iterations on one core,
#     tools/reference/joint_model.stan; compiled once, the compilation not
#     counted; its seconds are warm-up plus sampling): ours is the whole
#     process's user CPU time with --jobs 1, mode search, diagnostics and
#     reading included.
#  2. psych's bfi (25 items, 2,800 cases; psychTools) in both modes on 8 cores,
#     five runs of each, alternating.
# Usage: bench/joint_bench.sh BUILD_DIR [TABLES...]   (tables of tools/reference/joint_posteriors.R)
set -euo pipefail
build=$(cd "${1:?usage: joint_bench.sh BUILD_DIR [TABLES...]}" && pwd)
shift
tables=("$@")
[ ${#tables[@]} -gt 0 ] || tables=(t2x2 t3x3neg t5x5high t4x4nearneg t7x7)
here=$(cd "$(dirname "$0")/.." && pwd)
cli="$build/app/cli/polychoric"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

cat >tables.R <<EOF
src <- readLines("$here/tools/reference/joint_posteriors.R")
i <- grep("^tables <- list", src); j <- grep("^if \\\\(length\\\\(args\\\\)", src)
eval(parse(text = src[i:(j - 1)]))
EOF
cat >stan.R <<EOF
suppressMessages(library(rstan))
source("tables.R")
model <- stan_model("$here/tools/reference/joint_model.stan", boost_lib = "/usr/include")
for (name in commandArgs(trailingOnly = TRUE)) {
  n <- tables[[name]]
  x <- rep(row(n), n); y <- rep(col(n), n)
  write.csv(data.frame(x = x, y = y), paste0(name, ".csv"), row.names = FALSE)
  fit <- sampling(model, data = list(Kx = nrow(n), Ky = ncol(n), n = n), chains = 4, iter = 2000,
                  warmup = 1000, seed = 1, refresh = 0, cores = 1)
  r <- as.array(fit, pars = "rho")[, , 1]
  seconds <- sum(get_elapsed_time(fit))
  ess <- rstan::ess_bulk(r)
  cat(sprintf("stan %s %.0f %.2f %.0f\n", name, ess, seconds, ess / seconds))
}
EOF
echo "| table | ours: bulk ESS | CPU s | ESS / CPU s | Stan NUTS: bulk ESS | CPU s | ESS / CPU s | ratio |"
echo "|---|---|---|---|---|---|---|---|"
Rscript stan.R "${tables[@]}" 2>/dev/null | while read -r _ name sess ssec srate; do
  # The child's user CPU from getrusage (microseconds; time's %U rounds to 0.01 s), best of 3.
  best=$(python3 -c "
import resource, subprocess
best = 1e9
for k in range(3):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
    subprocess.run(['$cli', '--quiet', '--jobs', '1', '--thresholds', 'joint', '--json', '$name.json', '$name.csv', '$name.txt'],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    best = min(best, resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime - before)
print(best)")
  ess=$(python3 -c "import json; print('%.0f' % json.load(open('$name.json'))['pairs'][0]['ess_bulk'])")
  python3 -c "
ess, sec, sess, ssec = $ess, max($best, 0.001), $sess, $ssec
print('| $name | %d | %.3f | %.0f | %d | %.2f | %.0f | %.1f |' % (ess, sec, ess / sec, sess, ssec, sess / ssec, (ess / sec) / (sess / ssec)))"
done

echo
Rscript -e 'library(psychTools); data(bfi); write.csv(bfi[, 1:25], "bfi.csv", row.names = FALSE, na = "NA")' >/dev/null 2>&1
# Five runs of each mode, alternating, on CPUs 0-7: the medians and the ranges.
python3 - "$cli" <<'PY'
import resource, statistics, subprocess, sys, time
cli = sys.argv[1]
runs = {"fixed": [], "joint": []}
for k in range(5):
    for mode in runs:
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
        start = time.monotonic()
        subprocess.run(["taskset", "-c", "0-7", cli, "--quiet", "--jobs", "8", "--thresholds", mode, "bfi.csv",
                        "bfi-" + mode + ".txt"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs[mode].append((time.monotonic() - start, resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime - before))
print("| bfi, 25 items, --jobs 8 | wall s, median (range) | user CPU s, median (range) |")
print("|---|---|---|")
for mode, r in runs.items():
    w, u = [x[0] for x in r], [x[1] for x in r]
    print("| %s | %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) |" % (mode, statistics.median(w), min(w), max(w),
                                                            statistics.median(u), min(u), max(u)))
f, j = runs["fixed"], runs["joint"]
print("\njoint / fixed: wall %.2f, user CPU %.2f (medians)" % (statistics.median(x[0] for x in j) / statistics.median(x[0] for x in f),
                                                               statistics.median(x[1] for x in j) / statistics.median(x[1] for x in f)))
PY
