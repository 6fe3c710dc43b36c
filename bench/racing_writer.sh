#!/usr/bin/env bash
# Another writer beside DREXA: a loop of mcopy -o writes files into a FAT16
# image (mtools takes no lock on -i images) while drexa --report --all writes
# its report to the same image. After each round, every file mcopy wrote must
# read back whole and fsck.fat -n must find nothing; a round where either
# fails counts as damaged. A race, so a benchmark and not a test.
#
#   bench/racing_writer.sh [path/to/drexa] [ROUNDS]      (ROUNDS=200 by default)
#
# Prints one line per damaged round (what broke) and the totals:
#   rounds 200  damaged 0  (file not whole 0, fsck.fat 0, of which name DREXA's report 0)
#   report ok 181, failed 19
# "name DREXA's report": fsck.fat's findings name DRREPORT.TXT or DREXA.TMP
# (the report's chain and a file the other writer had open share clusters:
# mtools keeps the clusters it takes in memory until it closes the file, so
# no read of the device shows them taken).
set -euo pipefail

DREXA=$(readlink -f "${1:-$(dirname "$0")/../build/drexa}")
ROUNDS=${2:-200}
WRITES=${WRITES:-24}  # mcopy writes per round
WORK=$(mktemp -d /tmp/drexa-race.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
for t in mcopy mmd mkfs.fat fsck.fat cmp; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 1; }
done
cd "$WORK"

# The image of every round: 18 files in 3 directories, 512-byte clusters.
mkdir -p tree/ONE tree/TWO tree/THREE
n=0
for d in ONE TWO THREE; do
  for i in 1 2 3 4 5 6; do
    n=$((n + 1))
    head -c $((n * 2900 + 100)) /dev/urandom >"tree/$d/FILE$i.DAT"
  done
done
truncate -s 16M base.img
mkfs.fat -F 16 -s 1 base.img >/dev/null
mcopy -s -i base.img tree/* ::/
mmd -i base.img ::/THEIRS
# What the other writer writes: files of 5 to 120 clusters.
for i in $(seq 1 "$WRITES"); do
  head -c $(((i * 37 % 116 + 5) * 512 - i)) /dev/urandom >"m$i.bin"
done

damaged=0 not_whole=0 fsck_bad=0 fsck_ours=0 report_ok=0 report_failed=0
for round in $(seq 1 "$ROUNDS"); do
  cp base.img r.img
  rm -f written
  (
    for i in $(seq 1 "$WRITES"); do
      dest=::/M$i.BIN
      [ $((i % 3)) -eq 0 ] && dest=::/THEIRS/M$i.BIN
      if mcopy -o -i r.img "m$i.bin" "$dest" 2>/dev/null; then echo "$i $dest" >>written; fi
    done
  ) &
  writer=$!
  # Start DREXA at a different moment of the loop each round.
  sleep "0.0$((RANDOM % 40 + 10))"
  if "$DREXA" --report --all r.img >/dev/null 2>&1; then
    report_ok=$((report_ok + 1))
  else
    report_failed=$((report_failed + 1))
  fi
  wait "$writer"
  bad=""
  while read -r i dest; do
    if ! mcopy -n -i r.img "$dest" back.bin 2>/dev/null || ! cmp -s back.bin "m$i.bin"; then
      bad="$bad $dest"
    fi
    rm -f back.bin
  done <written
  fsck_out=$(fsck.fat -n r.img 2>&1) && fsck_rc=0 || fsck_rc=$?
  if [ -n "$bad" ] || [ "$fsck_rc" -ne 0 ]; then
    damaged=$((damaged + 1))
    [ -n "$bad" ] && not_whole=$((not_whole + 1))
    if [ "$fsck_rc" -ne 0 ]; then
      fsck_bad=$((fsck_bad + 1))
      if echo "$fsck_out" | grep -q '^/\(DRREPORT\.TXT\|DREXA\.TMP\)'; then
        fsck_ours=$((fsck_ours + 1))
      fi
    fi
    echo "round $round: not whole:${bad:- none}; fsck.fat: $(echo "$fsck_out" | sed -n 2,4p | tr '\n' ' ')"
  fi
done
echo "rounds $ROUNDS  damaged $damaged  (file not whole $not_whole, fsck.fat $fsck_bad," \
  "of which name DREXA's report $fsck_ours)"
echo "report ok $report_ok, failed $report_failed"
