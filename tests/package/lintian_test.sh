#!/usr/bin/env bash
# Debian's checker on the package as the package preset makes it: not one
# error or warning. Info and pedantic tags are printed but do not fail.
# Usage: lintian_test.sh TREE (made by build_deb.sh). Exit 77 (skipped)
# without lintian (scripts/install-deps --package installs it).
set -euo pipefail
tree=$1
if ! command -v lintian >/dev/null; then
  echo "lintian_test: lintian is missing (scripts/install-deps --package)"
  exit 77
fi
debs=("$tree"/out/*.deb)
lintian --version
status=0
lintian --pedantic --display-info --fail-on error,warning "${debs[@]}" || status=$?
[[ $status -eq 0 ]] && echo "lintian_test: no error, no warning in $(basename "${debs[0]}")"
exit "$status"
