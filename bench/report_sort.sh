#!/usr/bin/env bash
# The directory report against the analysis, whole processes side by side:
#   100,000 files in 1,024 directories: drexa --report --all, --report, --table
#   interactive: Analyze vs the All Dirs. report under --script, same trees
#   1,000,000 files in 1,024 directories: the same; the report should stay
#   within twice the time of the analysis (--table walks the same tree with the
#   same walk, without the database, the builders and the sort).
# The sort alone is timed in the process by bench_report_sort (report_sort.cpp).
#
#   bench/report_sort.sh [path/to/drexa]     (BENCH_DIR=/tmp/drexa-bench-report by default)
#
# The trees are built once and kept in BENCH_DIR; delete it to start afresh.
set -euo pipefail

DREXA=${1:-$(dirname "$0")/../build/drexa}
DREXA=$(readlink -f "$DREXA")
BENCH_DIR=${BENCH_DIR:-/tmp/drexa-bench-report}
RUNS=${RUNS:-5}
mkdir -p "$BENCH_DIR"
cd "$BENCH_DIR"

need() { command -v "$1" >/dev/null || { echo "missing: $1" >&2; exit 1; }; }
for t in hyperfine python3; do need "$t"; done

# N files spread over 1,024 directories (32 first-level directories of 31
# subdirectories each plus their own files), sparse files of listed sizes.
make_tree() {
  local name=$1 files=$2
  [ -f "$name.done" ] && return
  rm -rf "$name"
  python3 - "$name" "$files" <<'EOF'
import os, random, sys
root, files = sys.argv[1], int(sys.argv[2])
random.seed(3)
sizes = [0, 1, 100, 511, 512, 513, 2048, 4097, 10000, 65536, 70000, 200000]
dirs = []
for top in range(32):
    dirs.append(os.path.join(root, 'T%02d' % top))
    for sub in range(31):
        dirs.append(os.path.join(root, 'T%02d' % top, 'S%02d' % sub))
for d in dirs:
    os.makedirs(d, exist_ok=True)
for i in range(files):
    p = os.path.join(dirs[i * len(dirs) // files], 'F%07d.DAT' % i)
    with open(p, 'wb') as fh:
        fh.truncate(random.choice(sizes))
EOF
  touch "$name.done"
}

make_tree t100k 100000
make_tree t1m 1000000

# The interactive forms under --script (virtual clock: the pauses cost nothing):
# Analyze and the All Dirs. report from the main screen.
START='expect Version 01.36
key enter
expect .INI file can not be found
key enter
expect Directory Report'
END='key esc
expect Thank you for using DREXA.
key enter'
printf '%s\nkey alt+l\nexpect ready to\nkey enter\nexpect General Analysis\nkey enter\n%s\n' \
  "$START" "$END" > analyze.txt
printf '%s\nkey alt+r\nexpect Which directory\nkey alt+a\nexpect ready to\nkey enter\nexpect Complete\nkey enter\n%s\n' \
  "$START" "$END" > report.txt

for tree in t100k t1m; do
  echo "== $tree: $(find "$tree" -type f | wc -l) files, $(find "$tree" -mindepth 1 -type d | wc -l) directories"
  hyperfine --warmup 1 --runs "$RUNS" -N \
    "$DREXA --table $tree" \
    "$DREXA --report $tree" \
    "$DREXA --report --all $tree"
  hyperfine --warmup 1 --runs "$RUNS" -N \
    "$DREXA --script analyze.txt $tree" \
    "$DREXA --script report.txt $tree"
  rm -f "$tree/DRREPORT.TXT"
done
