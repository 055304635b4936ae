#!/usr/bin/env bash
# Files as their programs write them, made now: R's write.csv (with and
# without row names), write.csv2, write.table, pandas' to_csv with its index,
# tab-delimited .txt and .dat, haven's .sav with user-missing -99 and value
# labels and .dta with extended missing values, TRUE/FALSE, accented names.
# Each gives the matrix of means of the plain CSV read with --id and
# --missing, bit for bit, with the note that says what was assumed. Rows
# whose writer is not installed are skipped and counted.
set -u
cli=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
pass=0 fail=0 skip=0
command -v Rscript >/dev/null || { echo "SKIP: Rscript is not installed"; exit 77; }
# 150 cases of four items from one factor, -99 in a few cells of A2, a
# logical column, and an identifier.
Rscript --vanilla - <<'R' || { echo "FAIL: R could not write the files"; exit 1; }
set.seed(24)
n <- 150
z <- rnorm(n)
cut <- function(x, at) findInterval(x, at) + 1L
d <- data.frame(id = sprintf("p%03d", 1:n),
                A1 = cut(z + rnorm(n), c(-1, 0, 1)),
                A2 = cut(z + rnorm(n), c(-1.5, -0.5, 0.5, 1.5)),
                A3 = cut(z + rnorm(n), c(-0.5, 0.5)),
                flag = (z + rnorm(n)) > 0)
d$A2[c(3, 17, 40, 99)] <- -99L
plain <- d
plain$flag <- as.integer(plain$flag)
write.csv(plain, "plain.csv", row.names = FALSE)
items <- d[, -1]
rownames(items) <- d$id
write.csv(items, "rownames.csv")
write.csv(d, "norownames.csv", row.names = FALSE)
write.csv2(items, "csv2.csv")
write.csv2(d, "csv2-norownames.csv", row.names = FALSE)
write.table(items, "table.csv", sep = ",")
write.table(items, "table-default.txt")  # spaces, quoted names, row names
write.table(d, "tab.txt", sep = "\t", quote = FALSE, row.names = FALSE)
write.table(d, "tab.dat", sep = "\t", quote = FALSE, row.names = FALSE)
accented <- d
names(accented) <- c("id", "Zufriedenheit_\u00e4", "confiance_\u00e9", "a\u00f1o", "flag")
write.csv(accented, "accented.csv", row.names = FALSE, fileEncoding = "UTF-8")
if (requireNamespace("haven", quietly = TRUE)) {
  s <- d
  s$A2 <- haven::labelled_spss(as.double(d$A2), labels = c(low = 1, high = 5, "no answer" = -99), na_values = -99)
  s$flag <- as.integer(s$flag)
  haven::write_sav(s, "spss.sav")
  t <- d
  t$A2 <- ifelse(d$A2 == -99, haven::tagged_na("a"), d$A2)
  t$flag <- as.integer(t$flag)
  haven::write_dta(t, "stata.dta")
}
R
"$cli" --quiet --id id --missing -99 --matrix plain.m plain.csv plain.r 2>plain.err ||
  { echo "FAIL: the plain CSV: $(cat plain.err)"; exit 1; }
# The numbers of a matrix file, without its names.
numbers() { tail -n +2 "$1" | cut -d, -f2-; }
# file, expected note (a fixed string; "" for no note), options
check() {
  local file=$1 note=$2
  shift 2
  if [ ! -e "$file" ]; then
    skip=$((skip + 1))
    echo "SKIP: $file (its writer is not installed)"
    return
  fi
  if ! "$cli" --quiet --matrix "$file.m" "$@" "$file" "$file.r" 2>"$file.err"; then
    fail=$((fail + 1))
    echo "FAIL: $file: $(cat "$file.err")"
  elif ! cmp -s <(numbers "$file.m") <(numbers plain.m); then
    fail=$((fail + 1))
    echo "FAIL: $file: another matrix of means"
  elif [ -n "$note" ] && ! grep -qF -- "$note" "$file.err"; then
    fail=$((fail + 1))
    echo "FAIL: $file: no note '$note': $(cat "$file.err")"
  elif [ -z "$note" ] && grep -q "note:" "$file.err"; then
    fail=$((fail + 1))
    echo "FAIL: $file: an unexpected note: $(cat "$file.err")"
  else
    pass=$((pass + 1))
  fi
}
check rownames.csv "the first column has no name (row names" --missing -99
check norownames.csv "" --id id --missing -99
check csv2.csv "read with semicolons between fields" --missing -99
check csv2-norownames.csv "read with semicolons between fields" --id id --missing -99
check table.csv "the header has one name fewer than the rows" --missing -99
check table-default.txt "read as a table with spaces between fields" --missing -99
check tab.txt "read as a table with tabs between fields" --id id --missing -99
check tab.dat "read as a table with tabs between fields" --id id --missing -99
check accented.csv "the Shift-JIS report cannot hold every character of its name" --id id --missing -99
check spss.sav "" --id id
check stata.dta "" --id id
if "${PYTHON:-python3}" -c 'import pandas' 2>/dev/null; then
  "${PYTHON:-python3}" - <<'PY'
import pandas as pd
d = pd.read_csv("norownames.csv")
d.to_csv("pandas.csv")  # with its index, the first header field empty
d.to_csv("pandas-reread.csv", index=False)
pd.read_csv("pandas.csv").to_csv("pandas-unnamed.csv", index=False)  # "Unnamed: 0"
PY
fi
check pandas.csv "the first column has no name (row names" --id id --missing -99
check pandas-unnamed.csv "the first column is named 'Unnamed: 0'" --id id --missing -99
# The whole matrix, names too, where they are the same.
cmp -s rownames.csv.m plain.m || { fail=$((fail + 1)); echo "FAIL: rownames.csv: the matrix file differs"; }
# Without --missing the -99 of A2 is pointed out.
"$cli" --quiet rownames.csv apart.r 2>apart.err
if grep -qF "code -99 stands apart from the other codes of variable A2 (2nd) (4 cases); if it means a missing answer, --missing -99 says so" apart.err; then
  pass=$((pass + 1))
else
  fail=$((fail + 1))
  echo "FAIL: no note on -99: $(cat apart.err)"
fi
echo "$pass passed, $fail failed, $skip skipped"
[ "$fail" -eq 0 ]
