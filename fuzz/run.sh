#!/usr/bin/env bash
# Builds the fuzz targets (fuzz preset: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, keeping its corpus under the
# build directory so later runs start where this one stopped. A crash, a sanitizer report or a
# failed property ends the script with a non-zero status; the input that did it is kept in
# <build>/fuzz-artifacts/<target>/.
#
# Each target starts from its seeds in fuzz/seeds/<target>/ too (the reproductions of faults once
# found), and runs under an RSS limit: an input that makes a target hold more is a failure.
#
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_BUILD    build directory (default build/fuzz, the preset's)
#   FUZZ_RSS_MB   the RSS limit (default 1024)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD:-build/fuzz}"
rss="${FUZZ_RSS_MB:-1024}"

cmake --preset fuzz -B "$build"
targets=(encoder_fuzz output_name_fuzz stream_render_fuzz preview_reader_fuzz prepare_choice_fuzz)
cmake --build "$build" --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  log="$build/fuzz-$target.log"
  seeds=()
  [[ -d "fuzz/seeds/$target" ]] && seeds=("fuzz/seeds/$target")
  mkdir -p "$corpus" "$artifacts"
  echo "== $target for ${seconds}s"
  if "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb="$rss" \
       -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "   $runs executions, corpus $(find "$corpus" -type f | wc -l) inputs," \
         "$(du -sb "$corpus" | cut -f1) bytes"
  else
    echo "   FAILED; the end of $log:"
    tail -n 40 "$log"
    status=1
  fi
done
exit "$status"
