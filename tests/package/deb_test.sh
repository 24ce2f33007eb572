#!/usr/bin/env bash
# "cpack -G DEB" on the build tree makes cmtjoin_VERSION_ARCH.deb with the
# product's files only, the manual page and the changelog gzip-compressed, a
# copyright file that carries LICENSE, and a control part whose Depends
# (found by dpkg-shlibdeps) names every runtime library.
# Usage: deb_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION. Exit 77 (skipped)
# without the Debian tools.
set -euo pipefail
cpack=$1
build=$2
source=$3
version=$4
for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog dpkg; do
  if ! command -v "$tool" >/dev/null; then
    echo "deb_test: $tool is missing (packages dpkg, dpkg-dev)"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# CPack stages and packs under -B, so the build tree is left as it was.
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack exited with an error"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/out/cmtjoin_${version}_${arch}.deb
if [[ ! -f "$deb" ]]; then
  echo "FAIL: no $(basename "$deb"); cpack made:"; ls "$work/out"; exit 1
fi

# Contents: exactly these files, owned by root.
dpkg-deb -c "$deb" >"$work/contents.txt"
awk '$1 !~ /^d/ { print $6 }' "$work/contents.txt" | LC_ALL=C sort >"$work/files.txt"
LC_ALL=C sort >"$work/want.txt" <<'LIST'
./usr/bin/cmtjoin
./usr/share/doc/cmtjoin/README
./usr/share/doc/cmtjoin/changelog.gz
./usr/share/doc/cmtjoin/copyright
./usr/share/doc/cmtjoin/examples/infile1.xml
./usr/share/doc/cmtjoin/examples/infile2.xml
./usr/share/man/man1/cmtjoin.1.gz
LIST
diff -u "$work/want.txt" "$work/files.txt" >"$work/files.diff" || { fail "package files differ:"; cat "$work/files.diff"; }
awk '$2 != "root/root" { bad = 1 } END { exit bad }' "$work/contents.txt" || fail "files not owned by root/root"
grep -qE '^-rwxr-xr-x .* \./usr/bin/cmtjoin$' "$work/contents.txt" || fail "./usr/bin/cmtjoin is not mode 0755"

# The manual page and the changelog: their sources, compressed without a
# name or a time stamp in the gzip header (bytes 4-7 are the time), so builds
# repeat. Any other document over 4 kB would have to be compressed too.
dpkg-deb -x "$deb" "$work/root"
docs=$work/root/usr/share/doc/cmtjoin
for pair in "usr/share/man/man1/cmtjoin.1.gz doc/cmtjoin.1" "usr/share/doc/cmtjoin/changelog.gz packaging/changelog"; do
  read -r gz plain <<<"$pair"
  [[ -f "$work/root/$gz" ]] || continue
  gzip -dc "$work/root/$gz" | cmp -s - "$source/$plain" || fail "$gz does not hold $plain"
  [[ "$(od -An -tx1 -j3 -N5 "$work/root/$gz" | tr -d ' ')" == "0000000000" ]] ||
    fail "$gz has a name or a time stamp in its header (not gzip -n)"
done
large=$(find "$docs" -type f -size +4k ! -name '*.gz' ! -name copyright)
[[ -z "$large" ]] || fail "documents over 4 kB left uncompressed: $large"

# The changelog's newest entry is this version's, by the package's maintainer.
if [[ -f "$docs/changelog.gz" ]]; then
  gzip -dc "$docs/changelog.gz" >"$work/changelog"
  [[ "$(dpkg-parsechangelog -l "$work/changelog" -SVersion)" == "$version" ]] ||
    fail "the changelog's newest entry is not $version"
  [[ "$(dpkg-parsechangelog -l "$work/changelog" -SMaintainer)" == "$(dpkg-deb -f "$deb" Maintainer)" ]] ||
    fail "the changelog's newest entry is not by the Maintainer"
fi

# The copyright file: Debian's machine-readable form, the Expat (MIT) licence
# for every file, its holder and text those of LICENSE (a licence text line
# by line, an empty line written " .").
if [[ -f "$docs/copyright" ]]; then
  copyright=$docs/copyright
  head -1 "$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable form"
  grep -qxF 'Files: *' "$copyright" || fail "copyright has no paragraph for every file"
  holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
  grep -qxF "Copyright: $holder" "$copyright" || fail "copyright does not name '$holder'"
  awk 'BEGIN { RS = "" } /^License: Expat\n/ { print }' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' >"$work/license.txt"
  sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | diff -u - "$work/license.txt" >"$work/license.diff" ||
    { fail "copyright's Expat text is not LICENSE's:"; cat "$work/license.diff"; }
fi

# Control part.
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == cmtjoin ]] || fail "Package is '$(field Package)'"
[[ "$(field Version)" == "$version" ]] || fail "Version is '$(field Version)', the project's is $version"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Section)" == utils ]] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[[ -n "$(field Description)" ]] || fail "no Description"
[[ $(field Description | wc -l) -ge 2 ]] || fail "Description has no long text"
depends=$(field Depends)
for library in 'libc6' 'libstdc\+\+6' 'libxml2' 'libsqlite3-0' 'zlib1g' 'liblzma5' 'libzstd1' 'libboost-regex[0-9.]+(-icu[0-9]+)?' 'libicu[0-9]+'; do
  [[ ", $depends," =~ ,\ $library(\ \([^\)]*\))?, ]] || fail "Depends names no $library: $depends"
done

[[ $status -eq 0 ]] && { echo "deb_test: $(basename "$deb")"; echo "Depends: $depends"; }
exit "$status"
