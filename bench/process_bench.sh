#!/usr/bin/env bash
# Whole-process benchmark: times brimlet on each content class against the floor, the cost of
# only reading its input and writing an output of the same size, measured in the same run, and
# reports brimlet's peak resident memory.
#
# Usage: bench/process_bench.sh [BRIMLET]
#   BRIMLET    the binary to measure, as $1 or in the environment. Without it the bench preset
#              is built into BUILD_DIR (default build/bench) and BUILD_DIR/brimlet is measured.
#   FLOOR      the floor program (default: BUILD_DIR/bench/process_floor, built from the bench
#              preset like brimlet).
#   BENCH_DIR  where the scratch directory is made (default /tmp; about 0.5 GB is used); it is
#              removed on exit.
#   WARMUP     hyperfine warm-up runs per command (default 3).
# Pin it to one core for steady figures: taskset -c 2 bench/process_bench.sh
#
# Every class is a directory: in/ holds the inputs and is where both sides run, ref/ the outputs
# brimlet made from them beforehand. Each side takes the whole directory in one process:
#   brimlet:  brimlet
#   floor:    process_floor ../ref
# process_floor (bench/process_floor.cpp) reads every input through a small reused buffer and
# writes, beside it, an output of the size brimlet's has in ref/, in 1 MiB blocks: no encoding,
# no sample buffer, no temporary file. Twice over:
#   new:      before each timed run the outputs of the previous one are removed, so both sides
#             create every output;
#   replace:  the outputs of the previous run stay, so brimlet renames its new output over each
#             one and the floor truncates it.
# All files are in the page cache: this measures the process, not the disk. Peak memory comes
# from one more run of brimlet under /usr/bin/time -v.
set -euo pipefail

readonly SAMPLES=41943040  # 40 MiB, the most samples one input holds
readonly SMALL_FILES=2000
readonly RATIO_TARGET=1.5
readonly WARMUP="${WARMUP:-3}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
examples="$root/examples"

for tool in hyperfine python3 /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "process_bench: $tool is missing (Debian: apt-get install -y hyperfine python3 time)" >&2
    exit 1
  fi
done

brimlet="${1:-${BRIMLET:-}}"
floor="${FLOOR:-}"
build_dir="$(cd "$root" && realpath -m -- "${BUILD_DIR:-build/bench}")"
targets=()
[[ -n "$brimlet" ]] || { targets+=(brimlet); brimlet="$build_dir/brimlet"; }
[[ -n "$floor" ]] || { targets+=(process_floor); floor="$build_dir/bench/process_floor"; }
if ((${#targets[@]})); then
  (cd "$root" && cmake --preset bench -B "$build_dir" >/dev/null &&
    cmake --build "$build_dir" --target "${targets[@]}" >/dev/null)
fi
for program in brimlet floor; do
  path="$(realpath "${!program}")"
  [[ -x "$path" ]] || { echo "process_bench: $path is not executable" >&2; exit 1; }
  printf -v "$program" '%s' "$path"
done

echo "Measuring $brimlet against $floor, on CPU(s) $(taskset -pc $$ | sed 's/.*: //')"
work="$(mktemp -d "${BENCH_DIR:-/tmp}/brimlet-bench.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

# The inputs. Every one starts with the header of speech.wav; the 40 MiB classes follow it with
# SAMPLES bytes, the small recordings are slices of the bundled examples (fixed seed).
echo "Making inputs in $work ..."
python3 - "$work" "$examples" "$SAMPLES" "$SMALL_FILES" <<'EOF'
import os, random, sys
work, examples, n, small = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
speech = open(os.path.join(examples, "speech.wav"), "rb").read()
header = speech[:44]
def tile(pattern):
    return (pattern * (n // len(pattern) + 1))[:n]
classes = {
    "speech": tile(speech[44:]),
    "noise": os.urandom(n),
    "worst": tile(b"\x40\x41"),
    "silence": tile(b"\x80"),
}
for name, samples in classes.items():
    os.makedirs(os.path.join(work, name, "in"))
    with open(os.path.join(work, name, "in", name + ".wav"), "wb") as f:
        f.write(header + samples)
recordings = [open(os.path.join(examples, e), "rb").read()
              for e in ("speech.wav", "stereo.wav", "Voice22k.WAV")]
rng = random.Random(4)
os.makedirs(os.path.join(work, "small", "in"))
for i in range(small):
    rec = recordings[i % len(recordings)]
    length = rng.randrange(2048, len(rec) - 44)
    start = 44 + rng.randrange(len(rec) - 44 - length + 1)
    with open(os.path.join(work, "small", "in", "rec%04d.wav" % i), "wb") as f:
        f.write(rec[:44] + rec[start:start + length])
EOF

classes=(speech noise worst silence small)
for class in "${classes[@]}"; do
  dir="$work/$class"
  mkdir "$dir/ref"
  (cd "$dir/in" && "$brimlet" >/dev/null && mv -- *.BIT ../ref/)
  echo
  size() { du -sh --apparent-size "$1" | cut -f1; }
  echo "== $class: $(find "$dir/in" -name '*.wav' | wc -l) input(s), $(size "$dir/in") in," \
    "$(size "$dir/ref") out"
  (cd "$dir/in" && hyperfine --warmup "$WARMUP" --export-json "$work/$class.new.json" \
    --command-name brimlet --prepare 'rm -f -- *.BIT' "$(printf '%q' "$brimlet")" \
    --command-name floor --prepare 'rm -f -- *.BIT' "$(printf '%q ../ref' "$floor")")
  (cd "$dir/in" && hyperfine --warmup "$WARMUP" --export-json "$work/$class.replace.json" \
    --command-name brimlet "$(printf '%q' "$brimlet")" \
    --command-name floor "$(printf '%q ../ref' "$floor")")
  (cd "$dir/in" && rm -f -- *.BIT && /usr/bin/time -v -o "$work/$class.time" "$brimlet" >/dev/null)
  for f in "$dir"/ref/*.BIT; do
    cmp -s -- "$f" "$dir/in/${f##*/}" ||
      { echo "process_bench: brimlet's output ${f##*/} changed between runs" >&2; exit 1; }
  done
  rm -rf -- "$dir/ref" "$dir"/in/*.BIT
done

echo
python3 - "$work" "$RATIO_TARGET" "${classes[@]}" <<'EOF'
import json, os, re, sys
work, ratio_target, classes = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
def times(c, case):
    results = json.load(open(os.path.join(work, f"{c}.{case}.json")))["results"]
    return {r["command"]: (r["mean"] * 1000, r["stddev"] * 1000) for r in results}
def cell(t):
    return f"{t[0]:7.2f} ± {t[1]:4.1f}"
print(f"{'':8} {'new outputs':^43}| {'replacing outputs':^43}|")
print(f"{'class':8} {'brimlet ms':>14} {'floor ms':>14} {'ratio':>6}      | "
      f"{'brimlet ms':>14} {'floor ms':>14} {'ratio':>6}      | "
      f"{'peak RSS KiB':>12} {'target KiB':>10}")
for c in classes:
    row = f"{c:8}"
    for case in ("new", "replace"):
        t = times(c, case)
        ratio = t["brimlet"][0] / t["floor"][0]
        row += (f" {cell(t['brimlet'])} {cell(t['floor'])} {ratio:6.2f} "
                f"{'met ' if ratio <= ratio_target else 'MISS'} |")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                        open(os.path.join(work, c + ".time")).read()).group(1))
    d = os.path.join(work, c, "in")
    largest = max(os.path.getsize(os.path.join(d, f)) for f in os.listdir(d))
    rss_target = (largest + 4 * 1048576) // 1024
    print(f"{row} {rss:12} {rss_target:10} {'met' if rss <= rss_target else 'MISS'}")
print(f"means ± standard deviation; targets: ratio at most {ratio_target}, "
      "peak RSS at most the largest input plus 4 MiB")
EOF
