#!/bin/sh
# Builds the Debian package of a build with CPack (cpack -G DEB) and lists its contents and
# control fields. It must hold the two programs, drive Z: with its programs and test signatures,
# and the manual pages, and depend on the libarchive and libclamav packages that dpkg-shlibdeps
# finds from the programs. The unpacked package is then run as an installed tree
# (scripts/install_check.sh --tree).
#
# Usage: scripts/deb_check.sh BUILD_DIR        (the .deb is left in BUILD_DIR)
set -eu
build=$(cd "$1" && pwd)
fail() {
  echo "deb_check: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1 || fail "cpack failed: $(cat "$build/cpack.log")"
deb=$(ls -t "$build"/archex_*.deb | head -n 1)
echo "== $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
echo "== contents"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
for f in ./usr/bin/archex ./usr/bin/archex-batch ./usr/share/archex/zdrive/COMMAND.COM \
  ./usr/share/archex/zdrive/PKUNZIP.EXE ./usr/share/archex/zdrive/SCAN.EXE \
  ./usr/share/archex/zdrive/SCANDB/ARCHEX.NDB ./usr/share/archex/zdrive/SCANDB/ARCHEX.HDB \
  ./usr/share/archex/zdrive/SCANDB/ARCHEX.VER ./usr/share/man/man1/archex.1 \
  ./usr/share/man/man1/archex-batch.1 ./usr/share/doc/archex/README.md; do
  echo "$contents" | grep -q " $f\$" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libarchive libclamav; do
  echo "$depends" | grep -q "$lib" || fail "Depends names no $lib package: $depends"
done

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
sh "$(dirname "$0")/install_check.sh" --tree "$tree/usr"
