#!/usr/bin/env python3
# The interactive analysis and --report --all against --table, in rounds: each
# round runs --table, the Analyze script and the report of every binary given
# once, so a machine whose load changes over the run weighs on all of them
# alike. Prints the medians and the median of each round's ratio to --table.
#
#   bench/paired_rounds.py ROUNDS DREXA [DREXA ...]    (BENCH_DIR=/tmp/drexa-bench)
#
# Needs the image and the script that bench/analysis_table.sh builds; each
# report writes to the image, so the image's report goes and its time is set
# a minute back before every interactive or report run, as there.
import os
import statistics
import subprocess
import sys
import time

rounds = int(sys.argv[1])
binaries = sys.argv[2:]
bench = os.environ.get('BENCH_DIR', '/tmp/drexa-bench')
image = os.path.join(bench, 'f32.img')
script = os.path.join(bench, 'script.txt')
kinds = [('table', ['--table', image]), ('script', ['--script', script, image]),
         ('report', ['--report', '--all', image])]
times = {(b, k): [] for b in binaries for k, _ in kinds}
with open(os.devnull, 'w') as null:
    for _ in range(rounds):
        for b in binaries:
            for kind, args in kinds:
                if kind != 'table':
                    subprocess.run("mdel -i '%s' ::/DRREPORT.TXT 2>/dev/null; touch -d '-1 min' '%s'"
                                   % (image, image), shell=True)
                start = time.perf_counter()
                subprocess.run([b] + args, stdout=null, stderr=null)
                times[(b, kind)].append(time.perf_counter() - start)
for b in binaries:
    table = times[(b, 'table')]
    parts = []
    for kind, _ in kinds:
        t = times[(b, kind)]
        ratio = statistics.median(t[i] / table[i] for i in range(rounds))
        parts.append('%s %.1f ms (%.2fx)' % (kind, statistics.median(t) * 1000, ratio))
    print(b, '|', ' | '.join(parts))
