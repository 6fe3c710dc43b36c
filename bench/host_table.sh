#!/usr/bin/env bash
# drexa --table on host directory trees against gdu, whole processes side by
# side in one hyperfine run each (paired, so a loaded machine weighs on both):
#   /usr/lib, /usr/share                       drexa --table  vs  gdu -n -s -a -p
#   100,000 files in 2,000 directories          (the tree of analysis_table.sh)
#   1,000,000 files in 20,000 directories
#   interactive analysis under --script and --report --all  vs  --table  (1,000,000 files)
#   peak resident size: the 1,000,000-file tree, and 1,000,000 upper-case 8.3
#   names in one directory
#
#   bench/host_table.sh [path/to/drexa]      BENCH_DIR=/tmp/drexa-bench  RUNS=10
#   BASELINE=path/to/other/drexa             adds that build to every comparison
#
# The trees are built once and kept in BENCH_DIR (about 1.1 million files);
# delete them to start afresh.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/trees.sh"

DREXA=$(readlink -f "${1:-$(dirname "$0")/../build/drexa}")
BASELINE=${BASELINE:+$(readlink -f "$BASELINE")}
BENCH_DIR=${BENCH_DIR:-/tmp/drexa-bench}
RUNS=${RUNS:-10}
mkdir -p "$BENCH_DIR"
cd "$BENCH_DIR"

need() { command -v "$1" >/dev/null || { echo "missing: $1" >&2; exit 1; }; }
for t in hyperfine gdu python3 /usr/bin/time; do need "$t"; done

# The same 100,000-file tree as analysis_table.sh builds; 1,000,000 files in
# 20,000 directories (200 first-level directories, 198 of them holding 100
# subdirectories each), sized alike; 1,000,000 upper-case 8.3 names in one
# directory; and the 100,000-file tree's shape with long names (each one
# aliased): what the aliases, kept for the run, cost.
make_tree tree 2000 50 'F%05d.DAT' 1
make_tree big 20000 100 'F%05d.DAT' 1
make_flat flat
make_tree longnames 2000 50 'A rather long file name %05d.data' 0
write_analyze_script host_script.txt

# One paired run: drexa (and the baseline) against gdu on a tree.
against_gdu() {
  local name=$1 dir=$2
  echo "== $name: $(find "$dir" -xdev -type f 2>/dev/null | wc -l) files, $(find "$dir" -xdev -mindepth 1 -type d 2>/dev/null | wc -l) directories"
  local cmds=("$DREXA --table $dir")
  [ -n "$BASELINE" ] && cmds+=("$BASELINE --table $dir")
  cmds+=("gdu -n -s -a -p $dir")
  hyperfine -N -w 2 -r "$RUNS" --export-json "host_$name.json" "${cmds[@]}"
}
against_gdu usr_lib /usr/lib
against_gdu usr_share /usr/share
against_gdu tree_100k "$BENCH_DIR/tree"
against_gdu tree_1m "$BENCH_DIR/big"

echo "== 1,000,000 files: interactive analysis under --script and --report --all against --table"
cmds=("$DREXA --table $BENCH_DIR/big"
  "$DREXA --script $BENCH_DIR/host_script.txt $BENCH_DIR/big"
  "$DREXA --report --all $BENCH_DIR/big")
if [ -n "$BASELINE" ]; then
  cmds+=("$BASELINE --table $BENCH_DIR/big"
    "$BASELINE --script $BENCH_DIR/host_script.txt $BENCH_DIR/big"
    "$BASELINE --report --all $BENCH_DIR/big")
fi
# The report's file goes before every run, so each one sees the same tree.
hyperfine -N -w 1 -r "$RUNS" --prepare "rm -f $BENCH_DIR/big/DRREPORT.TXT" \
  --export-json host_modes.json "${cmds[@]}"
rm -f "$BENCH_DIR/big/DRREPORT.TXT"

echo "== peak resident size (median of 5 runs)"
peak() {
  local label=$1
  shift
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n 3p | awk -v l="$label" '{printf "%-48s %7.1f MB\n", l, $1 / 1024}'
}
for bin in "$DREXA" ${BASELINE:+"$BASELINE"}; do
  peak "$(basename "$(dirname "$bin")")/drexa 1,000,000 files, 20,000 dirs" "$bin" --table "$BENCH_DIR/big"
  peak "$(basename "$(dirname "$bin")")/drexa 1,000,000 8.3 names, one dir" "$bin" --table "$BENCH_DIR/flat"
  peak "$(basename "$(dirname "$bin")")/drexa 100,000 files, 8.3 names" "$bin" --table "$BENCH_DIR/tree"
  peak "$(basename "$(dirname "$bin")")/drexa 100,000 files, long names" "$bin" --table "$BENCH_DIR/longnames"
done
peak "gdu 1,000,000 files, 20,000 dirs" gdu -n -s -a -p "$BENCH_DIR/big"

python3 - <<'EOF'
import json, statistics
def rows(f):
    return [(r['command'], statistics.median(r['times'])) for r in json.load(open(f))['results']]
for f in ['host_usr_lib.json', 'host_usr_share.json', 'host_tree_100k.json', 'host_tree_1m.json',
          'host_modes.json']:
    r = rows(f)
    base = r[0][1]
    print(f)
    for c, t in r:
        print('   %8.1f ms  %5.2fx  %s' % (t * 1000, t / base, c))
EOF
