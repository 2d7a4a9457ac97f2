#!/usr/bin/env bash
# The scan pools under the thread sanitizer: builds only SCAN.EXE and its unit tests in build-tsan
# (-DARCHEX_TSAN=ON) and runs the pool tests and the parallel-scan test. A data race, a
# lock-order inversion or a thread misused fails the run; the reports are printed and kept in
# build-tsan/tsan-reports/.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-tsan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARCHEX_TSAN=ON \
  -DARCHEX_WERROR=ON >/dev/null
ninja -C "$dir" scan_tests scan

# The reports go to files, so that one from a SCAN that a test runs with its output captured is
# seen too; open to everyone, as the parallel test runs SCAN as nobody when it is root.
reports="$PWD/$dir/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"

status=0
TSAN_OPTIONS="halt_on_error=1:log_path=$reports/tsan" \
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300 \
  -R '^(ScanPool|ClamdPool|CleanCache)\.|^scan_parallel_end_to_end$' || status=1
if compgen -G "$reports/tsan.*" >/dev/null; then
  cat "$reports"/tsan.*
  echo "thread sanitizer reports in $reports"
  status=1
fi
exit $status
