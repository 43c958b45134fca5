#!/usr/bin/env bash
# brimlet-prepare's peak memory on long recordings, against what it may take: 16 bytes for each
# sample at the higher of the input's rate and the rate prepared (the input and the source at the
# rate as floats, the methods' signal in double), and 64 MB. Figures only, no verdict: a run's
# memory is shown, not asserted.
#
#   bench/prepare_memory.sh [BRIMLET_PREPARE] [SECONDS...]   (default build/release, 10 60 600)
#
# Inputs: pink noise, 44,100 Hz 16-bit stereo, made with sox in a scratch folder. Each is prepared
# with compact (11,025 Hz), hifi (64,000 Hz) and --fit 100000000 (every try of both, a budget
# every one fits, those past the sample cap skipped); the bound is that of the highest rate the
# run makes.
set -euo pipefail
prepare="${1:-build/release/brimlet-prepare}"
shift || true
lengths=("${@:-10 60 600}")
read -r -a lengths <<<"${lengths[*]}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '%8s  %-16s %10s %12s %12s\n' length run seconds "peak MB" "bound MB"
for s in "${lengths[@]}"; do
  sox -R -D -n -r 44100 -b 16 -c 2 "$work/in.wav" synth "$s" pinknoise gain -6
  for run in "-m compact" "-m hifi" "--fit 100000000"; do
    # shellcheck disable=SC2086
    /usr/bin/time -f '%e %M' -o "$work/time" "$prepare" $run --force -o "$work/out.wav" "$work/in.wav" 2>"$work/err" >/dev/null || true
    read -r elapsed kb < <(tail -n 1 "$work/time")
    rate=$(sed -n 's/.*: [a-z]*, \([0-9,]*\) Hz.*/\1/p' "$work/err" | tr -d ,)
    [[ -n "$rate" ]] || rate=0
    highest=$(( rate > 44100 ? rate : 44100 ))
    # --fit tries every rate it can make: its highest made is what bounds it.
    if [[ "$run" == --fit* ]]; then
      for r in 96000 64000; do
        if (( s * r <= 41943040 )); then highest=$r; break; fi
      done
    fi
    bound=$(( (16 * s * highest) / 1000000 + 64 ))
    printf '%7ss  %-16s %10s %12d %12d\n' "$s" "$run" "$elapsed" $(( kb / 1000 )) "$bound"
  done
done
