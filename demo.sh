#!/usr/bin/env bash
# Builds ARCHEX and runs archex on a ready demo drive: demo/ZIPS holds three archives, one with
# the EICAR antivirus test file inside a nested archive. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
demo=$(python3 scripts/make_demo.py demo)
ARCHEX_DRIVES="C=$demo" ./build/archex 'C:\ZIPS'
echo
echo "Done. Each archive was unpacked into its own folder under $demo/ZIPS,"
echo "each with the scanner's report ARX.RPT; TOOLS/ARX.RPT names the EICAR test file:"
echo "  ls $demo/ZIPS/*/  and  cat $demo/ZIPS/TOOLS/ARX.RPT"
