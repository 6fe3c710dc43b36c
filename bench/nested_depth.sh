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
#
# mmd takes every path from the root again and mtools takes no path this
# long, so the chains are written cluster by cluster into volumes made by
# mkfs.fat; fsck.fat -n checks each one (fsck.fat itself recurses: it
# crashes on a chain 64,000 deep).
set -euo pipefail

DREXA=$(readlink -f "${1:-$(dirname "$0")/../build/drexa}")
BENCH_DIR=${BENCH_DIR:-/tmp/drexa-bench}
RUNS=${RUNS:-40}
for t in hyperfine mkfs.fat mcopy fsck.fat python3; do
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
  python3 - "$image" "$depth" <<'PY'
import struct, sys
image, depth = sys.argv[1], int(sys.argv[2])
with open(image, 'r+b') as f:
    boot = f.read(512)
    bps, spc, reserved, fats, root_entries = struct.unpack_from('<HBHBH', boot, 11)
    fat_sectors = struct.unpack_from('<H', boot, 22)[0]
    assert bps == 512 and spc == 1
    root = (reserved + fats * fat_sectors) * 512
    data = root + (root_entries * 32 + 511) // 512 * 512
    f.seek(reserved * 512)
    fat = bytearray(f.read(fat_sectors * 512))

    def entry(name, attr, cluster, size=0):
        return name.ljust(11).encode() + bytes([attr]) + bytes(8) + struct.pack(
            '<HHHHI', 0, 0, 0x5021, cluster, size)

    f.seek(root)
    f.write(entry('D', 0x10, 2))
    file_cluster = depth + 2
    for level in range(1, depth + 1):
        self_cluster = level + 1
        parent = 0 if level == 1 else self_cluster - 1
        body = entry('.', 0x10, self_cluster) + entry('..', 0x10, parent)
        if level < depth:
            body += entry('D', 0x10, self_cluster + 1)
        else:
            body += entry('F       DAT', 0x20, file_cluster, 100)
        f.seek(data + (self_cluster - 2) * 512)
        f.write(body.ljust(512, b'\0'))
        struct.pack_into('<H', fat, self_cluster * 2, 0xFFFF)
    struct.pack_into('<H', fat, file_cluster * 2, 0xFFFF)
    f.seek(data + (file_cluster - 2) * 512)
    f.write(b'x' * 100)
    for k in range(fats):
        f.seek((reserved + k * fat_sectors) * 512)
        f.write(fat)
PY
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
