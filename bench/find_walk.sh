#!/usr/bin/env bash
# Find first/next plus size reads over 100,000 files: a FAT16 image and the
# same tree on the host, side by side with `mdir -/ -a` and `find -printf '%s'`
# on the same data, in one hyperfine run.
#
#   bench/find_walk.sh [WORKDIR]      (default: a fresh temporary directory)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /tmp/drexa-find-walk-XXXXXX)}
build="$here/build-dos-bench"
files=${FIND_WALK_FILES:-100000}
dirs=100

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDREXA_BENCH=ON >/dev/null
cmake --build "$build" --target bench_find_walk >/dev/null

tree="$work/tree"
img="$work/fat16.img"
if [ ! -e "$img" ]; then
  # The tree: $dirs directories of $files/$dirs files; every other file is
  # empty, the rest 1..2000 bytes (one 2 KB cluster each).
  python3 - "$tree" "$files" "$dirs" <<'PY'
import os, random, sys
root, files, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(1)
per = files // dirs
for d in range(dirs):
    p = os.path.join(root, "DIR%03d" % d)
    os.makedirs(p, exist_ok=True)
    for f in range(per):
        size = 0 if f % 2 == 0 else random.randint(1, 2000)
        with open(os.path.join(p, "F%05d.DAT" % f), "wb") as out:
            out.write(b"x" * size)
PY
  mkfs.fat -F 16 -s 4 -n FINDWALK -C "$img" 120000 >/dev/null
  (cd "$tree" && mcopy -s -Q -i "$img" DIR* ::/)
  fsck.fat -n "$img" >/dev/null
fi

bin="$build/bench/bench_find_walk"
echo "FAT16 image: $("$bin" --walk fat "$img")"
echo "host tree:   $("$bin" --walk host "$tree")"
echo "mdir:        $(mdir -/ -a -i "$img" ::/ | grep -c ' DAT ') entries"
echo "find:        $(find "$tree" -type f -printf '%s\n' | wc -l) files"
hyperfine --warmup 1 --runs "${FIND_WALK_RUNS:-5}" -N \
  -n "drexa find first/next, FAT16 image" "$bin --walk fat $img" \
  -n "drexa find first/next, host tree" "$bin --walk host $tree" \
  -n "mdir -/ -a, FAT16 image" "mdir -/ -a -i $img ::/" \
  -n "find -printf %s, host tree" "find $tree -printf %s\n"
FIND_WALK_IMAGE="$img" FIND_WALK_TREE="$tree" "$bin" --benchmark_min_time=1x 2>/dev/null || \
  FIND_WALK_IMAGE="$img" FIND_WALK_TREE="$tree" "$bin"
