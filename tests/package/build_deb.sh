#!/usr/bin/env bash
# Makes the Debian package as the README's steps do, in a fresh build tree:
# the package preset (Debian's build flags, no tests), a build of it, cpack.
# Usage: build_deb.sh CMAKE CPACK SOURCE_DIR TREE [JOBS]. The package lands in
# TREE/out; the tree is removed first, so nothing of an earlier build counts.
set -euo pipefail
cmake=$1
cpack=$2
source=$3
tree=$4
jobs=${5:-4}
rm -rf "$tree"
mkdir -p "$tree"
log=$tree/build.log
# The preset is read from the source folder; -B puts the tree elsewhere.
{ (cd "$source" && "$cmake" --preset package -B "$tree/build") &&
  "$cmake" --build "$tree/build" -j"$jobs" &&
  "$cpack" --config "$tree/build/CPackConfig.cmake" -B "$tree/out"; } >"$log" 2>&1 ||
  { cat "$log"; echo "FAIL: the package build in $tree failed"; exit 1; }
debs=("$tree"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { ls "$tree/out"; echo "FAIL: not one package in $tree/out"; exit 1; }
sha256sum "${debs[0]}"
