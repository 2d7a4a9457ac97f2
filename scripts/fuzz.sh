#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz, -DARCHEX_FUZZ=ON: address and
# undefined-behaviour sanitizers throughout) and runs each for a bounded time on its seed corpus.
# A crash or a broken rule fails the run; the input that did it is kept in
# build-fuzz/fuzz-artifacts/. The corpus each target grows is kept in build-fuzz/fuzz-corpus/ for
# the next run. The targets are those the build defines (archex_fuzz_target in
# cmake/layers.cmake), read from the list it writes (build-fuzz/fuzz_targets.txt).
#
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]     (default 60 seconds, every target)
#   scripts/fuzz.sh 12                  the short run of ./test.sh
#   scripts/fuzz.sh 3600 names_fuzz     an hour on one target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

dir=build-fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DARCHEX_FUZZ=ON -DARCHEX_WERROR=ON >/dev/null

# Every target the build defines (archex_fuzz_target), one a line: name, kind of seeds, binary.
declare -A seeds_of binary_of
all_targets=()
while read -r name seeds binary; do
  all_targets+=("$name")
  seeds_of[$name]=$seeds
  binary_of[$name]=$binary
done <"$dir/fuzz_targets.txt"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  if [ -z "${binary_of[$t]:-}" ]; then
    echo "no fuzz target $t; the targets are: ${all_targets[*]}" >&2
    exit 2
  fi
done
ninja -C "$dir" "${targets[@]}"

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
mkdir -p "$dir/fuzz-artifacts"
status=0
summary=""
for t in "${targets[@]}"; do
  bin=${binary_of[$t]}
  corpus="$dir/fuzz-corpus/$t"
  mkdir -p "$corpus"
  case ${seeds_of[$t]} in
    zip | zip-wrapped)
      seeds="$dir/fuzz-seeds/$t"
      wrapped=()
      [ "${seeds_of[$t]}" = zip-wrapped ] && wrapped=(--wrapped)
      python3 scripts/fuzz_seeds.py "${wrapped[@]}" "$seeds"
      ;;
    *)
      seeds="fuzz/corpus/$t"
      mkdir -p "$seeds"
      ;;
  esac
  log="$dir/fuzz-artifacts/$t.log"
  echo "== $t: $seconds s"
  result=ok
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$dir/fuzz-artifacts/$t-" "$corpus" "$seeds" \
    >"$log" 2>&1 || result=FAILED
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  if [ "$result" != ok ]; then
    status=1
    grep -v '^    #' "$log" | tail -n 25
  fi
  summary+=$(printf '%-20s %-7s %10s executions in %4s s' "$t" "$result" "${runs:-?}" \
    "${secs:-?}")$'\n'
done
printf '\n%s' "$summary"
exit $status
