#!/usr/bin/env bash
# The manual page renders without a single groff warning, and its OPTIONS
# section has an item for every row of the parser's option table, so a new
# option cannot ship undocumented.
# Usage: manpage_test.sh PAGE ARGS_CPP. Exit 77 (skipped) without groff.
set -euo pipefail
page=$1
args_cpp=$2
if ! command -v groff >/dev/null; then
  echo "manpage_test: groff is missing (package groff-base)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Render as a reader's terminal would: tbl for the tables, every warning on.
# -P-cbou gives plain text (no escape sequences, no overstriking).
groff -t -man -Tutf8 -ww -P-cbou "$page" >"$work/page.txt" 2>"$work/groff.err" || fail "groff exited with $?"
if [[ -s "$work/groff.err" ]]; then
  fail "groff warnings:"; cat "$work/groff.err"
fi
# And as "man -l" renders it, through its own pipeline (preconv, tbl).
if command -v man >/dev/null; then
  MANWIDTH=80 man --warnings=w -E UTF-8 -l "$page" >/dev/null 2>"$work/man.err" </dev/null || fail "man -l exited with $?"
  if [[ -s "$work/man.err" ]]; then
    fail "man -l warnings:"; cat "$work/man.err"
  fi
fi

# The option table of the parser: every row between "kOptions[] = {" and
# "};" that begins with a brace; each must give two quoted forms.
sed -n '/kOptions\[\] = {/,/^};/p' "$args_cpp" >"$work/table.txt"
grep -E '^[[:space:]]*\{' "$work/table.txt" >"$work/rows.txt" || true
sed -nE 's/^[[:space:]]*\{"(-[^"]+)", "(--[^"]+)".*/\1 \2/p' "$work/rows.txt" >"$work/forms.txt"
rows=$(wc -l <"$work/rows.txt")
forms=$(wc -l <"$work/forms.txt")
if [[ "$rows" -eq 0 ]]; then
  fail "no option table found in $args_cpp"
elif [[ "$rows" -ne "$forms" ]]; then
  fail "$rows rows in the option table, but only $forms read as {\"-short\", \"--long\", ...}:"
  cat "$work/rows.txt"
fi

# The OPTIONS section: each item starts with "-short, --long", at the
# section's first indent. The usage text shows "--output", which the parser
# refuses: the page must not offer it.
sed -n '/^OPTIONS$/,/^[A-Z]/p' "$work/page.txt" >"$work/options.txt"
grep -E '^       -' "$work/options.txt" | sed -E 's/^ +//; s/^(-[^ ,]+), (--[^ ]+).*/\1 \2/' >"$work/items.txt" || true
while read -r short long; do
  grep -qxF -e "$short $long" "$work/items.txt" ||
    fail "option $short, $long of the table has no item in OPTIONS"
done <"$work/forms.txt"
if grep -qE -e '--output( |$)' "$work/items.txt"; then
  fail "OPTIONS offers --output, which the parser refuses"
fi

[[ $status -eq 0 ]] && echo "manpage_test: $forms options documented, no warnings"
exit "$status"
