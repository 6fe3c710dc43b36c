#!/usr/bin/env bash
# The deep-nesting seed of fuzz_fat_volume: a FAT16 volume of 3.3 MB holding
# a chain of directories 6,000 levels deep with a file at the bottom, made by
# mkfs.fat and scripts/nested_chain.py and checked by fsck.fat -n. Deeper than
# any walk that recursed could go under the fuzzer's sanitizers.
#
#   fuzz/deep_seed.sh CORPUS_DIR
#   build-fuzz/fuzz_fat_volume -max_total_time=300 CORPUS_DIR
set -euo pipefail
corpus=${1:?usage: fuzz/deep_seed.sh CORPUS_DIR}
mkdir -p "$corpus"
seed="$corpus/deep-chain-6000.img"
rm -f "$seed"
mkfs.fat -F 16 -S 512 -s 1 -C "$seed" 3300 >/dev/null
python3 "$(dirname "$(readlink -f "$0")")/../scripts/nested_chain.py" "$seed" 6000 6000=700
fsck.fat -n "$seed" >/dev/null
echo "$seed"
