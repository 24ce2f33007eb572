#!/usr/bin/env bash
# Two builds of one commit give the same package, byte for byte: the second
# in another folder, under a umask of 002 where the first had the suite's,
# and without a SOURCE_DATE_EPOCH from outside, which the build must find
# itself. Every time stamp in the package is the last commit's date.
# Usage: reproducible_test.sh CMAKE CPACK SOURCE_DIR FIRST_TREE SECOND_TREE
set -euo pipefail
cmake=$1
cpack=$2
source=$3
first=$4
second=$5
here=$(dirname "$0")
status=0
fail() { echo "FAIL: $*"; status=1; }

(umask 002 && unset SOURCE_DATE_EPOCH && bash "$here/build_deb.sh" "$cmake" "$cpack" "$source" "$second")
one=("$first"/out/*.deb)
two=("$second"/out/*.deb)
sha256sum "${one[0]}" "${two[0]}"
cmp "${one[0]}" "${two[0]}" || fail "the two builds made different packages"

# The time stamps: of the three ar members (a decimal field at bytes 16-27
# of each 60-byte header), and of every entry in the two tar parts.
if commit=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && ar x "${one[0]}")
  perl -e 'open(F, "<:raw", $ARGV[0]) or die; read(F, $h, 8);
           while (read(F, $h, 60) == 60) { print substr($h, 16, 12) + 0, "\n"; $n = substr($h, 48, 10) + 0; seek(F, $n + $n % 2, 1) }' \
    "${one[0]}" | sort -u >"$work/stamps.txt"
  for part in "$work"/control.tar.* "$work"/data.tar.*; do
    TZ=UTC0 tar --list --verbose --full-time --file "$part" | awk '{ print $4 " " $5 }'
  done | sort -u | while read -r when; do date -ud "$when" +%s; done >>"$work/stamps.txt"
  stamps=$(sort -u "$work/stamps.txt")
  [[ "$stamps" == "$commit" ]] || fail "time stamps other than the commit's $commit: $(echo $stamps)"
fi

[[ $status -eq 0 ]] && echo "reproducible_test: the same bytes from two builds, stamped with the commit's date"
exit "$status"
