#!/usr/bin/env bash
# The tree's two static checks. clang-format: every tracked C++ file as the committed
# .clang-format lays it out. clang-tidy: the committed .clang-tidy, each of its checks an error,
# over the files of the five layers (platform, runtime, console, files, driver) in a build's
# compile database; the whole tree would take more than a minute. Prints only what fails.
#
# Usage: scripts/lint.sh [BUILD_DIR]    (default build; configured first when it has no
#                                        compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build}
status=0

echo "== clang-format"
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror || status=1

echo "== clang-tidy"
if [ ! -f "$dir/compile_commands.json" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
log="$dir/clang-tidy.log"
layers="$PWD/(platform|runtime|console|files|driver)/"
if ! run-clang-tidy -j "$(nproc)" -quiet -p "$dir" "$layers" >"$log" 2>&1; then
  # The findings, without colours and without the lines that only name each file checked.
  sed 's/\x1b\[[0-9;]*m//g' "$log" |
    grep -v -e '^clang-tidy' -e ' warnings\? generated\.$' -e '^Suppressed ' -e '^Use -header-filter' ||
    true
  echo "clang-tidy found problems (all of its output: $log)"
  status=1
fi
exit $status
