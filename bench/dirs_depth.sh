#!/usr/bin/env bash
# drexa --dirs and --dirs --all at depth: the time and peak resident size on
# FAT16 chains of directories 5,000 and 20,000 levels deep (D\D\D..., one
# cluster per level) with a file of 100 bytes at every 100th level, and on
# the 20,000-deep chain with a file of 10 bytes in every directory, next to
# --table on the same image (the walk without the ranking). The ranking keeps
# each directory as the one it lies in and its own names, so its memory
# grows with the depth, not with its square.
#
#   bench/dirs_depth.sh [path/to/drexa]     (BENCH_DIR=/tmp/drexa-bench by default)
#
# Prints one line per run:
#   depth 20000, a file every 100 levels, --dirs: 0.06 s, 13 MB
set -euo pipefail

DREXA=$(readlink -f "${1:-$(dirname "$0")/../build/drexa}")
CHAIN=$(readlink -f "$(dirname "$0")/../scripts/nested_chain.py")
BENCH_DIR=${BENCH_DIR:-/tmp/drexa-bench}
for t in mkfs.fat fsck.fat python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done
mkdir -p "$BENCH_DIR"
cd "$BENCH_DIR"

# chain IMAGE KIB DEPTH LEVEL=SIZE...: the chain in a FAT16 volume of
# 512-byte clusters, checked by fsck.fat.
chain() {
  local image=$1 kib=$2 depth=$3
  shift 3
  [ -f "$image.done" ] && return
  rm -f "$image"
  mkfs.fat -F 16 -S 512 -s 1 -C "$image" "$kib" >/dev/null
  python3 "$CHAIN" "$image" "$depth" "$@"
  fsck.fat -n "$image" >/dev/null
  touch "$image.done"
}

chain dirs5000.img 8192 5000 $(seq -f '%g=100' 1 100 5000)
chain dirs20000.img 32768 20000 $(seq -f '%g=100' 1 100 20000)
chain dirsevery20000.img 25000 20000 $(seq -f '%g=10' 0 20000)

# measure LABEL IMAGE ARGS...: the wall time and the peak resident size.
measure() {
  local label=$1 image=$2
  shift 2
  /usr/bin/time -f '%e %M' -o run.time "$DREXA" "$@" "$image" >/dev/null 2>run.err ||
    { echo "$label: drexa failed: $(cat run.err)" >&2; exit 1; }
  read -r secs kb <run.time
  echo "$label: $secs s, $((kb / 1024)) MB"
}

for depth in 5000 20000; do
  for form in --table --dirs "--dirs --all" "--dirs --json"; do
    # shellcheck disable=SC2086
    measure "depth $depth, a file every 100 levels, $form" "dirs$depth.img" $form
  done
done
for form in --table --dirs "--dirs --all"; do
  # shellcheck disable=SC2086
  measure "depth 20000, a file in every directory, $form" dirsevery20000.img $form
done
