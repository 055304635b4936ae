#!/usr/bin/env bash
# The formats and encodings of the files researchers have, made now by
# their own writers: haven's write_xpt and write_sav, openxlsx's write.xlsx,
# pandas' to_excel (.xlsx through openpyxl, .ods through odfpy), R's write.csv
# in Latin-1 and Windows-1252, and UTF-16 with its mark. Each gives the plain
# CSV's matrix of means bit for bit; R's own data files and a workbook's
# wrong sheet are refused with a message that says what to do.
set -u
cli=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
pass=0 fail=0
command -v Rscript >/dev/null || { echo "FAIL: Rscript is not installed (scripts/setup installs it)"; exit 1; }
Rscript --vanilla - <<'R' || { echo "FAIL: R could not write the files"; exit 1; }
set.seed(31)
n <- 120
z <- rnorm(n)
cut <- function(x, at) findInterval(x, at) + 1L
d <- data.frame(id = sprintf("p%03d", 1:n),
                A1 = cut(z + rnorm(n), c(-1, 0, 1)),
                A2 = cut(z + rnorm(n), c(-0.5, 0.5)),
                A3 = cut(z + rnorm(n), c(-1.5, -0.5, 0.5, 1.5)))
d$A2[c(5, 50)] <- NA
write.csv(d, "plain.csv", row.names = FALSE, na = "")
haven::write_xpt(d, "haven.xpt")
haven::write_sav(d, "haven.sav")
openxlsx::write.xlsx(d, "openxlsx.xlsx")
w <- d
names(w) <- c("id", "Fr\u00e9quence", "Ann\u00e9e", "Gr\u00f6\u00dfe")
write.csv(w, "latin1.csv", row.names = FALSE, na = "", fileEncoding = "latin1")
names(w)[4] <- "\u201cGr\u00f6\u00dfe\u201d"
write.csv(w, "cp1252.csv", row.names = FALSE, na = "", fileEncoding = "cp1252")
saveRDS(d, "data.rds")
save(d, file = "data.RData")
R
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE plain.csv; } > utf16.csv
"${PYTHON:-python3}" - <<'PY' || { echo "FAIL: pandas could not write the workbooks"; exit 1; }
import pandas as pd
d = pd.read_csv("plain.csv")
d.to_excel("pandas.xlsx", index=False)
d.to_excel("pandas.ods", index=False, engine="odf")
with pd.ExcelWriter("sheets.xlsx") as w:
    pd.DataFrame({"about": ["the data are on the next sheet"]}).to_excel(w, sheet_name="readme", index=False)
    d.to_excel(w, sheet_name="answers", index=False)
PY
"$cli" --quiet --id id --matrix plain.m plain.csv plain.r 2>plain.err || { echo "FAIL: the plain CSV: $(cat plain.err)"; exit 1; }
numbers() { tail -n +2 "$1" | cut -d, -f2-; }
# file, expected note (a fixed string; "" for no note), options
check() {
  local file=$1 note=$2
  shift 2
  if ! "$cli" --quiet --id id --matrix "$file.m" "$@" "$file" "$file.r" 2>"$file.err"; then
    fail=$((fail + 1)); echo "FAIL: $file: $(cat "$file.err")"
  elif ! cmp -s <(numbers "$file.m") <(numbers plain.m); then
    fail=$((fail + 1)); echo "FAIL: $file: another matrix of means"
  elif [ -n "$note" ] && ! grep -qF -- "$note" "$file.err"; then
    fail=$((fail + 1)); echo "FAIL: $file: no note '$note': $(cat "$file.err")"
  elif [ -z "$note" ] && grep -q "note:" "$file.err"; then
    fail=$((fail + 1)); echo "FAIL: $file: an unexpected note: $(cat "$file.err")"
  else
    pass=$((pass + 1))
  fi
}
check haven.xpt ""
check haven.sav ""
check openxlsx.xlsx ""
check pandas.xlsx ""
check pandas.ods ""
check sheets.xlsx "" --sheet answers
check sheets.xlsx "" --sheet 2
check utf16.csv ""
check latin1.csv "read as Windows-1252 (Latin-1) (no byte-order mark; --encoding utf-8, cp932, latin1, cp1252 or utf-16 says which)"
check latin1.csv "the Shift-JIS report cannot hold every character of its name" --encoding latin1
check cp1252.csv "read as Windows-1252 (Latin-1)"
check cp1252.csv "the Shift-JIS report cannot hold every character of its name" --encoding cp1252
# The names as written, in the matrix file (UTF-8).
head -1 latin1.csv.m | grep -qF "Fréquence" || { fail=$((fail + 1)); echo "FAIL: latin1.csv: the names: $(head -1 latin1.csv.m)"; }
# file, options, expected message (a fixed string)
refused() {
  local file=$1 message=$3
  rm -f refused.r
  if "$cli" --quiet $2 "$file" refused.r 2>"$file.err"; then
    fail=$((fail + 1)); echo "FAIL: $file: accepted"
  elif ! grep -qF -- "$message" "$file.err"; then
    fail=$((fail + 1)); echo "FAIL: $file: not '$message': $(cat "$file.err")"
  elif [ -e refused.r ]; then
    fail=$((fail + 1)); echo "FAIL: $file: a report was written"
  else
    pass=$((pass + 1))
  fi
}
refused data.rds "" "data.rds: this is R's own data file (as saveRDS or save write it), not a table this program reads as text: save it as CSV with write.csv, or read it in R and call polychoric()"
refused data.RData "" "data.RData: this is R's own data file"
refused sheets.xlsx "--sheet answer" "sheets.xlsx: no sheet 'answer'; the sheets are 1 'readme', 2 'answers'"
refused latin1.csv "--encoding utf-8" "latin1.csv: line 1: bytes that are not valid UTF-8 text"
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
