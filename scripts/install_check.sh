#!/bin/sh
# Installs a build into a temporary prefix with cmake --install and runs the installed programs
# from there: both must find drive Z: in PREFIX/lib/archex/zdrive and do a whole run on a small
# drive. Without a terminal (setsid), with standard input from /dev/null and the directory as the
# argument, so that no prompt is needed. The installed programs must carry none of the tests'
# doubles (nm, where the programs still have their symbols), and the installed shell functions
# must leave bash and zsh in the scanned directory.
#
# Usage: scripts/install_check.sh BUILD_DIR
#        scripts/install_check.sh --tree PREFIX    (a tree installed already, e.g. an unpacked .deb)
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "install_check: $*" >&2
  exit 1
}

if [ "$1" = --tree ]; then
  ln -s "$(cd "$2" && pwd)" "$tmp/prefix"
else
  cmake --install "$1" --prefix "$tmp/prefix" >/dev/null
fi
# A package compresses the manual pages and the README; cmake --install does not.
man=share/man/man1
gz=
[ -e "$tmp/prefix/$man/archex.1.gz" ] && gz=.gz
for f in bin/archex bin/archex-batch lib/archex/zdrive/COMMAND.COM \
  lib/archex/zdrive/PKUNZIP.EXE lib/archex/zdrive/SCAN.EXE \
  lib/archex/zdrive/SCANDB/ARCHEX.NDB lib/archex/zdrive/SCANDB/ARCHEX.HDB \
  lib/archex/zdrive/SCANDB/ARCHEX.VER "$man/archex.1$gz" "$man/archex-batch.1$gz" \
  "share/doc/archex/README.md$gz" share/archex/archex.sh; do
  [ -e "$tmp/prefix/$f" ] || fail "missing $f"
done
# The test doubles live in a library only tests link. A stripped program (the package's) has no
# symbols to look at: its debugging symbols are checked by scripts/deb_check.sh.
for p in archex archex-batch; do
  if symbols=$(nm -C "$tmp/prefix/bin/$p" 2>/dev/null) && [ -n "$symbols" ]; then
    doubles=$(echo "$symbols" | grep -E 'FakeKeyboard|FakeStreams|RecordingSpeaker|dump_display' || true)
    [ -z "$doubles" ] || fail "$p carries test doubles: $doubles"
  fi
done
# Nothing of the build tree may be found: the installed tree stands alone.
[ ! -e "$tmp/prefix/bin/zdrive" ] || fail "a zdrive folder beside bin/"

# Drive C: with two directories of two archives each; one holds the EICAR test file.
PYTHONPATH="$(dirname "$0")/../tests" python3 - "$tmp/drive" <<'PY'
import os, sys, zipfile
from zipmethods.sample_data import EICAR as eicar
for d in ("ZIPS", "BATCH"):
    os.makedirs(os.path.join(sys.argv[1], d))
    with zipfile.ZipFile(os.path.join(sys.argv[1], d, "GAMES.ZIP"), "w") as z:
        z.writestr("README.TXT", "games\r\n")
        z.writestr("eicar.com", eicar)
    with zipfile.ZipFile(os.path.join(sys.argv[1], d, "Tools.zip"), "w") as z:
        z.writestr("tool.txt", "tools\r\n")
PY

run() {
  program=$1
  dir=$2
  (cd "$tmp/drive" &&
    env -u ARCHEX_DRIVES -u ARCHEX_ZDRIVE -u COMSPEC ARCHEX_SPEAKER=none ARCHEX_CLAMAV_DB=none \
      ARCHEX_EXIT_DIR_FILE="$tmp/exit-$program" PATH=/usr/bin:/bin \
      timeout 120 setsid -w "$tmp/prefix/bin/$program" "C:\\$dir" </dev/null >"$tmp/out-$program" 2>&1) ||
    fail "$program did not end: $(cat "$tmp/out-$program")"
  [ "$(cat "$tmp/exit-$program")" = "$tmp/drive/$dir" ] ||
    fail "$program ended in $(cat "$tmp/exit-$program"), not in $tmp/drive/$dir"
  [ ! -e "$tmp/drive/DL.TXT" ] || fail "$program left the listing file"
  for f in GAMES/README.TXT GAMES/EICAR.COM TOOLS/TOOL.TXT; do
    [ -f "$tmp/drive/$dir/$f" ] || fail "$program did not unpack $dir/$f"
  done
}

for p in archex archex-batch; do
  version=$("$tmp/prefix/bin/$p" --version </dev/null) || fail "$p --version failed"
  [ "$version" = "$p 1.0.0" ] || fail "$p --version printed: $version"
done

run archex ZIPS
grep -q "GAMES.*EICAR.COM.*infected" "$tmp/drive/ZIPS/GAMES/ARX.RPT" ||
  fail "archex: no finding in GAMES/ARX.RPT: $(cat "$tmp/drive/ZIPS/GAMES/ARX.RPT")"
grep -q "\*\*\*  TOOLS  \*\*\*" "$tmp/drive/ZIPS/TOOLS/ARX.RPT" || fail "archex: no marker line"

run archex-batch BATCH
grep -q "GAMES.EICAR.COM.*infected" "$tmp/drive/BATCH/ARX.RPT" ||
  fail "archex-batch: no finding in ARX.RPT: $(cat "$tmp/drive/BATCH/ARX.RPT" 2>&1)"
[ ! -e "$tmp/drive/BATCH/GAMES/ARX.RPT" ] || fail "archex-batch: a report in a subdirectory"
# The shell functions: bash and zsh, having sourced them, follow archex and archex-batch into
# the scanned directory.
python3 - "$tmp/drive" <<'PY'
import os, sys, zipfile
for d in ("BASH", "ZSH"):
    os.makedirs(os.path.join(sys.argv[1], d))
    with zipfile.ZipFile(os.path.join(sys.argv[1], d, "ONE.ZIP"), "w") as z:
        z.writestr("ONE.TXT", "one\r\n")
PY
for sh in bash zsh; do
  for p in archex archex-batch; do
    dir=$(echo "$sh" | tr a-z A-Z)
    rm -rf "$tmp/drive/$dir/ONE"
    shell_dir=$(cd "$tmp/drive" &&
      env -u ARCHEX_DRIVES -u ARCHEX_ZDRIVE -u COMSPEC -u ARCHEX_EXIT_DIR_FILE ARCHEX_SPEAKER=none \
        ARCHEX_CLAMAV_DB=none PATH="$tmp/prefix/bin:/usr/bin:/bin" \
        timeout 120 setsid -w "$sh" -c '. "$1"; "$2" "C:\\$3" >/dev/null 2>&1 </dev/null; pwd' \
        "$sh" "$tmp/prefix/share/archex/archex.sh" "$p" "$dir") ||
      fail "$sh with archex.sh did not end"
    [ "$shell_dir" = "$tmp/drive/$dir" ] || fail "$sh with archex.sh: $p ended in $shell_dir"
    [ -f "$tmp/drive/$dir/ONE/ONE.TXT" ] || fail "$p from $sh did not unpack ONE.ZIP"
  done
done
echo "install_check: the installed programs ran from $tmp/prefix"
