#!/usr/bin/env bash
# The FAT walk at depth: drexa --table on chains of directories 1,000, 8,000
# and 32,000 levels deep (D\D\D..., one cluster per level, a file at the
# bottom) in FAT16 images, and on a volume of one file and no directory (what
# a run costs without a walk), in one hyperfine run. The medians are compared
# (the machine may be busy). A walk whose every level costs the same takes n
# times as long for n times the depth, less while the process's start
# outweighs the walk; the script fails when depth 8,000 takes more than 12
# times depth 1,000.
#
#   bench/nested_depth.sh [path/to/drexa]     (BENCH_DIR=/tmp/drexa-bench by default)
#
# Prints hyperfine's table, then:
#   depth 8000 / depth 1000: 2.3x (at most 12x)
#   depth 32000 / depth 8000: 3.5x (4x when the walk outweighs the start)
#   peak resident, 20000 deep with a file in every directory: 10 MB
#
# The chains are written into volumes made by mkfs.fat by
# scripts/nested_chain.py (mtools takes no path this long); fsck.fat -n
# checks each one (fsck.fat itself recurses: it crashes on a chain 64,000
# deep).
set -euo pipefail

DREXA=$(readlink -f "${1:-$(dirname "$0")/../build/drexa}")
CHAIN=$(readlink -f "$(dirname "$0")/../scripts/nested_chain.py")
BENCH_DIR=${BENCH_DIR:-/tmp/drexa-bench}
RUNS=${RUNS:-40}
for t in hyperfine mkfs.fat mcopy fsck.fat python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done
mkdir -p "$BENCH_DIR"
cd "$BENCH_DIR"

# nested IMAGE DEPTH: the chain in a FAT16 volume of 512-byte clusters.
nested() {
  local image=$1 depth=$2
  [ -f "$image.done" ] && return
  rm -f "$image"
  local kib=$((depth / 2 + depth / 128 + 300))
  [ "$kib" -lt 2600 ] && kib=2600
  mkfs.fat -F 16 -S 512 -s 1 -C "$image" "$kib" >/dev/null
  python3 "$CHAIN" "$image" "$depth" "$depth=100"
  fsck.fat -n "$image" >/dev/null
  touch "$image.done"
}

if [ ! -f depth0.img.done ]; then
  rm -f depth0.img
  mkfs.fat -F 16 -S 512 -s 1 -C depth0.img 2600 >/dev/null
  head -c 100 /dev/zero | tr '\0' x >f.dat
  mcopy -i depth0.img f.dat ::/F.DAT
  touch depth0.img.done
fi
nested depth1000.img 1000
nested depth8000.img 8000
nested depth32000.img 32000
# 20,000 deep with a file of 10 bytes in every directory and the root: every
# directory's text is longer than the record's field.
if [ ! -f every20000.img.done ]; then
  rm -f every20000.img
  mkfs.fat -F 16 -S 512 -s 1 -C every20000.img 25000 >/dev/null
  python3 "$CHAIN" every20000.img 20000 $(seq -s ' ' -f '%g=10' 0 20000)
  fsck.fat -n every20000.img >/dev/null
  touch every20000.img.done
fi

hyperfine -N --warmup 3 --runs "$RUNS" --export-json depth.json \
  -n empty "$DREXA --table depth0.img" \
  -n depth1000 "$DREXA --table depth1000.img" \
  -n depth8000 "$DREXA --table depth8000.img" \
  -n depth32000 "$DREXA --table depth32000.img"

python3 - depth.json <<'PY'
import json, sys
t = {r['command']: r['median'] for r in json.load(open(sys.argv[1]))['results']}
short = t['depth8000'] / t['depth1000']
deep = t['depth32000'] / t['depth8000']
print('depth 8000 / depth 1000: %.1fx (at most 12x)' % short)
print('depth 32000 / depth 8000: %.1fx (4x when the walk outweighs the start)' % deep)
sys.exit(0 if short <= 12 else 1)
PY
/usr/bin/time -f '%M' -o every.kb "$DREXA" --table every20000.img >/dev/null
echo "peak resident, 20000 deep with a file in every directory: $(($(cat every.kb) / 1024)) MB"
