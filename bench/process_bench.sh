#!/usr/bin/env bash
# Whole-process benchmark: times brimlet on each content class against the floor, the cost of
# only reading its input and writing an output of the same size, measured in the same run, and
# reports brimlet's peak resident memory.
#
# Usage: bench/process_bench.sh [BRIMLET]
#   BRIMLET    the binary to measure, as $1 or in the environment. Without it the bench preset
#              is built into BUILD_DIR (default build/bench) and BUILD_DIR/brimlet is measured.
#   BENCH_DIR  where the scratch directory is made (default /tmp; about 0.5 GB is used); it is
#              removed on exit.
#   WARMUP     hyperfine warm-up runs per command (default 3).
#
# Every class is a directory: in/ holds the inputs and is where brimlet runs, ref/ the outputs
# brimlet made from them beforehand, out/ where the floor copies those. Each side takes the whole
# directory in one go, brimlet in one process, the floor in one cat and one cp:
#   brimlet:  brimlet                                      (in in/)
#   floor:    cat -- *.wav >/dev/null && cp -- ../ref/*.BIT ../out/
# cat reads every input once and cp writes every output once (cp uses copy_file_range, so the
# floor's write is an in-kernel copy of an output that sits in the page cache). The floor pays
# two program start-ups to brimlet's one; hyperfine subtracts the shell's start-up from both.
# Before each timed run the outputs of the previous one are removed (brimlet's in in/, the
# floor's in out/), so both always create new files rather than one replacing and the other
# truncating. All files are in the page cache: this measures the process, not the disk. Peak
# memory comes from one more run of brimlet under /usr/bin/time -v.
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
if [[ -z "$brimlet" ]]; then
  build_dir="$(cd "$root" && realpath -m -- "${BUILD_DIR:-build/bench}")"
  (cd "$root" && cmake --preset bench -B "$build_dir" >/dev/null &&
    cmake --build "$build_dir" --target brimlet >/dev/null)
  brimlet="$build_dir/brimlet"
fi
brimlet="$(realpath "$brimlet")"
[[ -x "$brimlet" ]] || { echo "process_bench: $brimlet is not executable" >&2; exit 1; }

echo "Measuring $brimlet"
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
  mkdir "$dir/ref" "$dir/out"
  (cd "$dir/in" && "$brimlet" >/dev/null && mv -- *.BIT ../ref/)
  echo
  size() { du -sh --apparent-size "$1" | cut -f1; }
  echo "== $class: $(find "$dir/in" -name '*.wav' | wc -l) input(s), $(size "$dir/in") in," \
    "$(size "$dir/ref") out"
  (cd "$dir/in" && hyperfine --warmup "$WARMUP" --export-json "$work/$class.json" \
    --command-name brimlet --prepare 'rm -f -- *.BIT' "$(printf '%q' "$brimlet")" \
    --command-name floor --prepare 'rm -f -- ../out/*.BIT' \
    'cat -- *.wav >/dev/null && cp -- ../ref/*.BIT ../out/')
  (cd "$dir/in" && rm -f -- *.BIT && /usr/bin/time -v -o "$work/$class.time" "$brimlet" >/dev/null)
  rm -rf -- "$dir/ref" "$dir/out" "$dir"/in/*.BIT
done

echo
python3 - "$work" "$RATIO_TARGET" "${classes[@]}" <<'EOF'
import json, os, re, sys
work, ratio_target, classes = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
print(f"{'class':8} {'brimlet ms':>14} {'floor ms':>14} {'ratio':>6}      "
      f"{'peak RSS KiB':>12} {'target KiB':>10}")
for c in classes:
    results = json.load(open(os.path.join(work, c + ".json")))["results"]
    mean = {r["command"]: r["mean"] * 1000 for r in results}
    sd = {r["command"]: r["stddev"] * 1000 for r in results}
    ratio = mean["brimlet"] / mean["floor"]
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                        open(os.path.join(work, c + ".time")).read()).group(1))
    d = os.path.join(work, c, "in")
    largest = max(os.path.getsize(os.path.join(d, f)) for f in os.listdir(d))
    rss_target = (largest + 4 * 1048576) // 1024
    print(f"{c:8} {mean['brimlet']:7.2f} ± {sd['brimlet']:4.1f} {mean['floor']:7.2f} ± "
          f"{sd['floor']:4.1f} {ratio:6.2f} {'met ' if ratio <= ratio_target else 'MISS'} "
          f"{rss:12} {rss_target:10} "
          f"{'met' if rss <= rss_target else 'MISS'}")
print(f"means ± standard deviation; targets: ratio at most {ratio_target}, "
      "peak RSS at most the largest input plus 4 MiB")
EOF
