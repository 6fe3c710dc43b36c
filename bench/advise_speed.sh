#!/usr/bin/env bash
# --advise and --dirs against --table on the 1,000,000-file host tree of
# host_table.sh (20,000 directories): whole processes in one paired
# hyperfine run, and the ratio of each mean to --table's; then the same in
# shuffled rounds (alternate_rounds.py), which a changing load weighs on
# alike. The goal: at most 1.2 x --table.
#
#   bench/advise_speed.sh [path/to/drexa]      BENCH_DIR=/tmp/drexa-bench  RUNS=10
set -euo pipefail
HERE=$(dirname "$(readlink -f "$0")")
. "$HERE/trees.sh"

DREXA=$(readlink -f "${1:-$(dirname "$0")/../build/drexa}")
BENCH_DIR=${BENCH_DIR:-/tmp/drexa-bench}
RUNS=${RUNS:-10}
mkdir -p "$BENCH_DIR"
cd "$BENCH_DIR"
command -v hyperfine >/dev/null || { echo "missing: hyperfine" >&2; exit 1; }

make_tree big 20000 100 'F%05d.DAT' 1
hyperfine -N -w 2 -r "$RUNS" --export-json advise_speed.json \
  "$DREXA --table $BENCH_DIR/big" \
  "$DREXA --advise $BENCH_DIR/big" \
  "$DREXA --dirs $BENCH_DIR/big" \
  "$DREXA --dirs --all $BENCH_DIR/big"
python3 - advise_speed.json <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]["mean"]
for x in r:
    words = x["command"].split()
    print("%-22s %8.1f ms  %.2f x --table" % (" ".join(words[1:-1]), x["mean"] * 1000, x["mean"] / base))
PY
python3 "$HERE/alternate_rounds.py" "$((RUNS * 2))" \
  "$DREXA --table $BENCH_DIR/big" "$DREXA --advise $BENCH_DIR/big" \
  "$DREXA --dirs $BENCH_DIR/big" "$DREXA --dirs --all $BENCH_DIR/big"
