#!/usr/bin/env bash
# The analysis walk against its peers, whole processes side by side:
#   host tree  : drexa --table  vs  du -s --apparent-size  vs  gdu -n -s -a -p
#   FAT32 image: drexa --table  vs  mdu -s (the tree; one directory of 8,000 subdirectories)
#   interactive: the general analysis under --script and --report --all  vs  --table (same image;
#                bench/paired_rounds.py runs the three in rounds, steadier on a busy machine)
#   memory     : peak resident size of drexa --table on 1,000,000 files in one directory
#
#   bench/analysis_table.sh [path/to/drexa]     (BENCH_DIR=/tmp/drexa-bench by default)
#
# The trees are built once and kept in BENCH_DIR; delete it to start afresh.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/trees.sh"

DREXA=${1:-$(dirname "$0")/../build/drexa}
DREXA=$(readlink -f "$DREXA")
BENCH_DIR=${BENCH_DIR:-/tmp/drexa-bench}
RUNS=${RUNS:-10}
mkdir -p "$BENCH_DIR"
cd "$BENCH_DIR"

need() { command -v "$1" >/dev/null || { echo "missing: $1" >&2; exit 1; }; }
for t in hyperfine du gdu mdu mcopy mkfs.fat python3 /usr/bin/time; do need "$t"; done

# 100,000 files in 2,000 directories (40 first-level directories of 49 or 50
# subdirectories), sized files; the same tree in a FAT32 image; 1,000,000
# empty files in one directory.
make_tree tree 2000 50 'F%05d.DAT' 1
if [ ! -f f32.done ]; then
  rm -f f32.img
  mkfs.fat -C -F 32 -s 8 f32.img 4000000 >/dev/null
  mcopy -s -i f32.img tree/* ::/
  touch f32.done
fi
make_flat flat
write_analyze_script script.txt
# One directory of 8,000 subdirectories of one small file each, in FAT32.
if [ ! -f w8k.done ]; then
  rm -rf w8k w8k.img
  python3 - <<'PY'
import os
for i in range(1, 8001):
    os.makedirs('w8k/D%d' % i)
    with open('w8k/D%d/f.txt' % i, 'w') as f:
        f.write('x\n')
PY
  mkfs.fat -C -F 32 -s 8 w8k.img 400000 >/dev/null
  mcopy -s -i w8k.img w8k/* ::/
  touch w8k.done
fi

echo "== host tree: $(find tree -type f | wc -l) files, $(find tree -mindepth 1 -type d | wc -l) directories"
hyperfine -N -w 2 -r "$RUNS" --export-json host.json \
  "$DREXA --table $BENCH_DIR/tree" \
  "du -s --apparent-size $BENCH_DIR/tree" \
  "gdu -n -s -a -p $BENCH_DIR/tree"

echo "== FAT32 image (4K clusters), the same tree"
hyperfine -N -w 2 -r "$RUNS" --export-json image.json \
  "$DREXA --table $BENCH_DIR/f32.img" \
  "mdu -s -i $BENCH_DIR/f32.img ::/"

echo "== FAT32 image, one directory of 8,000 subdirectories"
hyperfine -N -w 2 -r "$RUNS" --export-json wide.json \
  "$DREXA --table $BENCH_DIR/w8k.img" \
  "mdu -s -i $BENCH_DIR/w8k.img ::/"

echo "== interactive analysis and --report --all against --table, the same image"
# Each analysis writes its probe file to the image. Before every run the
# image's time goes a minute back, as for an image a user points at (one
# written in the last seconds is checked again at the first write), and the
# report of the run before goes.
hyperfine -N -w 1 -r "$RUNS" --export-json interactive.json \
  --prepare "sh -c 'mdel -i $BENCH_DIR/f32.img ::/DRREPORT.TXT 2>/dev/null; touch -d \"-1 min\" $BENCH_DIR/f32.img'" \
  "$DREXA --table $BENCH_DIR/f32.img" \
  "$DREXA --script $BENCH_DIR/script.txt $BENCH_DIR/f32.img" \
  "$DREXA --report --all $BENCH_DIR/f32.img"

echo "== peak memory of --table on 1,000,000 files in one directory"
/usr/bin/time -v "$DREXA" --table "$BENCH_DIR/flat" 2>time.txt >/dev/null || true
grep -E "Elapsed|Maximum resident" time.txt
/usr/bin/time -v du -s --apparent-size "$BENCH_DIR/flat" 2>time_du.txt >/dev/null || true
echo "du on the same:"; grep -E "Elapsed|Maximum resident" time_du.txt

python3 - <<'EOF'
import json
def means(f):
    return [(r['command'].split()[0].split('/')[-1] + ' ' + ' '.join(r['command'].split()[1:3]), r['mean'])
            for r in json.load(open(f))['results']]
for f in ['host.json', 'image.json', 'wide.json', 'interactive.json']:
    m = means(f)
    base = m[0][1]
    print(f, ' | '.join('%s %.1f ms (%.2fx)' % (c, t * 1000, t / base) for c, t in m))
EOF
