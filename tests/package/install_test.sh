#!/usr/bin/env bash
# "cmake --install" of the build tree into a scratch prefix gives exactly the
# product's files (no test, fuzz or benchmark program), and the installed
# tool merges the installed examples into the merged file they are known to
# give. Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR EXPECTED_XML
set -euo pipefail
cmake=$1
build=$2
source=$3
expected=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install exited with an error"; exit 1; }

(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) >"$work/files.txt"
LC_ALL=C sort >"$work/want.txt" <<'LIST'
bin/cmtjoin
share/doc/cmtjoin/README
share/doc/cmtjoin/examples/infile1.xml
share/doc/cmtjoin/examples/infile2.xml
share/man/man1/cmtjoin.1
LIST
diff -u "$work/want.txt" "$work/files.txt" >"$work/files.diff" || { fail "installed files differ:"; cat "$work/files.diff"; }
[[ -x "$prefix/bin/cmtjoin" ]] || fail "bin/cmtjoin is not executable"
cmp -s "$source/doc/cmtjoin.1" "$prefix/share/man/man1/cmtjoin.1" || fail "the installed manual page is not doc/cmtjoin.1"
cmp -s "$source/packaging/README" "$prefix/share/doc/cmtjoin/README" || fail "the installed README is not packaging/README"

# Run in an empty folder, so that nothing of the build or source tree (a
# default input name, a library beside the binary) can help; afterwards the
# folder holds the merged file and nothing else (no temporary file left).
docs=$prefix/share/doc/cmtjoin
mkdir "$work/run"
run_status=0
(cd "$work/run" && "$prefix/bin/cmtjoin" -i1 "$docs/examples/infile1.xml" -i2 "$docs/examples/infile2.xml" \
  -o out.xml -ml 0) >"$work/stdout.txt" 2>"$work/stderr.txt" || run_status=$?
if [[ $run_status -ne 0 ]]; then
  fail "the installed cmtjoin exited with $run_status"; cat "$work/stdout.txt" "$work/stderr.txt"
fi
cmp "$expected" "$work/run/out.xml" || fail "the merged examples differ from $expected"
left=$(ls -A "$work/run")
[[ "$left" == "out.xml" ]] || fail "the run's folder holds: $left"

[[ $status -eq 0 ]] && echo "install_test: installed files and the merged examples are right"
exit "$status"
