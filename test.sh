#!/usr/bin/env bash
# Builds ARCHEX and runs every test: the normal build and the static checks of the sources
# (scripts/lint.sh: clang-format, clang-tidy), then the sanitizer build (address and undefined
# behaviour), each build through CTest with warnings as errors, then the scan pools under the
# thread sanitizer (scripts/tsan.sh), the check that debian/control declares every dependency
# (scripts/header_deps.py), the Debian package (scripts/deb_check.sh), then every fuzz target for
# a short bounded time in a clang build (scripts/fuzz.sh; run it with more seconds for a longer
# search). Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

jobs=$(nproc)
status=0

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 || status=1
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARCHEX_WERROR=ON

# The layout (clang-format) and the committed clang-tidy checks, over the normal build's compile
# database.
scripts/lint.sh build || status=1
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DARCHEX_SANITIZE=ON -DARCHEX_WERROR=ON

# The scan pools' threads under the thread sanitizer: SCAN.EXE and its unit tests only.
scripts/tsan.sh || status=1

# debian/control complete: every system header the package build includes comes from a declared
# build dependency (dpkg -S), and the libraries loaded at run time are in Depends at the versions
# the functions the code looks up need.
python3 scripts/header_deps.py || status=1

# The Debian package, built with dpkg-buildpackage in a copy of the tree: lintian without errors
# or warnings, its contents, and the unpacked package run as an installed tree.
scripts/deb_check.sh build-deb || status=1

# Fuzzing: 12 seconds a target; a crash or a broken rule fails the run.
scripts/fuzz.sh 12 || status=1

exit $status
