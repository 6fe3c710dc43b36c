#!/usr/bin/env python3
# How far drexa is from the limit, every ratio in one run: drexa --table
# against the bare walkers of the same work (bench/bare/: a host walker with as
# many threads as the run may use, a FAT walker) and against du -s, gdu and
# ncdu, on all cores, two cores and one core (taskset), on /usr/lib,
# /usr/share, 100,000 files in 20,000 directories and 1,000,000 files in 20,000
# directories; the FAT16 and FAT32 images warm; and the interactive Analyze
# (under --script) and --report --all against --table on the FAT32 image and
# the host trees. Below 1 means drexa is faster.
#
# Each group runs its commands in rounds, every round in an order shuffled
# anew (as bench/alternate_rounds.py), so a machine whose load changes weighs
# on all of them alike; a ratio is the median of the rounds' ratios, a time
# the median of drexa's runs. Prints one Markdown table per part.
#
#   bench/limit_ratios.py [path/to/drexa]     BENCH_DIR=/tmp/drexa-bench  ROUNDS=7
#   ONLY=host,fat,modes                       runs only the parts named
#   BASELINE=path/to/other/drexa              adds that build to every group, and a
#                                             column: drexa ÷ it (what a change bought)
#
# Needs c++, du, gdu, ncdu, taskset, mkfs.fat,
# mcopy, mdel, python3. The trees and images are built once in BENCH_DIR
# (about 1.2 million files) and kept.
import os
import random
import shlex
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DREXA = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'drexa'))
BENCH = os.environ.get('BENCH_DIR', '/tmp/drexa-bench')
ROUNDS = int(os.environ.get('ROUNDS', '7'))
ONLY = set(os.environ.get('ONLY', 'host,fat,modes').split(','))
BASELINE = os.path.abspath(os.environ['BASELINE']) if os.environ.get('BASELINE') else None
CPUS = len(os.sched_getaffinity(0))


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True, cwd=BENCH)


def prepare():
    os.makedirs(BENCH, exist_ok=True)
    for tool in ['c++', 'du', 'gdu', 'ncdu', 'taskset', 'mkfs.fat', 'mcopy', 'mdel']:
        if subprocess.run(['sh', '-c', 'command -v ' + tool], stdout=subprocess.DEVNULL).returncode:
            sys.exit('missing: ' + tool)
    for name in ['host_walk', 'fat_walk']:
        src = os.path.join(HERE, 'bare', name + '.cpp')
        out = os.path.join(BENCH, 'bare_' + name)
        if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
            sh('c++ -O2 -std=c++20 -pthread %s -o %s' % (shlex.quote(src), shlex.quote(out)))
    # make_tree NAME DIRS GROUP FORMAT SIZED [FILES]: see bench/trees.sh.
    sh('. %s && make_tree tree 2000 50 F%%05d.DAT 1 && make_tree wide20k 20000 100 F%%05d.DAT 1 5 '
       '&& make_tree big 20000 100 F%%05d.DAT 1 && write_analyze_script script.txt'
       % shlex.quote(os.path.join(HERE, 'trees.sh')))
    if not os.path.exists(os.path.join(BENCH, 'f32.done')):
        sh('rm -f f32.img && mkfs.fat -C -F 32 -s 8 f32.img 4000000 >/dev/null && '
           'mcopy -s -i f32.img tree/* ::/ && touch f32.done')
    if not os.path.exists(os.path.join(BENCH, 'f16.done')):
        # 100 directories of 1,000 files, every other one empty, the rest up to 2,000 bytes.
        random.seed(1)
        for d in range(100):
            p = os.path.join(BENCH, 'f16tree', 'DIR%03d' % d)
            os.makedirs(p, exist_ok=True)
            for f in range(1000):
                with open(os.path.join(p, 'F%05d.DAT' % f), 'wb') as out:
                    out.write(b'x' * (0 if f % 2 == 0 else random.randint(1, 2000)))
        sh('rm -f f16.img && mkfs.fat -F 16 -s 4 -C f16.img 120000 >/dev/null && '
           '(cd f16tree && mcopy -s -Q -i ../f16.img DIR* ::/) && touch f16.done')


def run(argv, before):
    if before:
        subprocess.run(before, shell=True, cwd=BENCH)
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=BENCH)
    return time.perf_counter() - start


def rounds(commands, before=None):
    """commands: list of argv, the first is drexa's. Returns drexa's median
    time and, per command, the median of the rounds' ratios drexa / it."""
    for argv in commands:
        run(argv, before)  # warm the caches
    times = [[] for _ in commands]
    for _ in range(ROUNDS):
        order = list(range(len(commands)))
        random.shuffle(order)
        for i in order:
            times[i].append(run(commands[i], before))
    ratios = [statistics.median(d / t for d, t in zip(times[0], ts)) for ts in times]
    return statistics.median(times[0]), ratios


def pinned(cpus, argv):
    return (['taskset', '-c', cpus] if cpus else []) + argv


def host_part():
    trees = [('/usr/lib', '/usr/lib'), ('/usr/share', '/usr/share'),
             ('100k files in 20k dirs', os.path.join(BENCH, 'wide20k')),
             ('1M files in 20k dirs', os.path.join(BENCH, 'big'))]
    print('| Host tree, cores | drexa --table | ÷ bare walk, same threads | ÷ du -s | ÷ gdu | ÷ ncdu |'
          + (' ÷ baseline |' if BASELINE else ''))
    print('|---|---|---|---|---|---|' + ('---|' if BASELINE else ''))
    for cpus, label in [(None, '%d cores' % CPUS), ('0,1', '2 cores'), ('0', '1 core')]:
        for name, path in trees:
            cmds = [[DREXA, '--table', path], [os.path.join(BENCH, 'bare_host_walk'), path],
                    ['du', '-s', path], ['gdu', '-n', '-s', '-a', '-p', path],
                    ['ncdu', '-0', '-o', '/dev/null', path]]
            if BASELINE:
                cmds.append([BASELINE, '--table', path])
            t, r = rounds([pinned(cpus, c) for c in cmds])
            print('| %s, %s | %.0f ms |' % (name, label, t * 1000)
                  + ''.join(' %.2f |' % x for x in r[1:]), flush=True)


def fat_part():
    print('| Image, warm | drexa --table | ÷ bare FAT walk |' + (' ÷ baseline |' if BASELINE else ''))
    print('|---|---|---|' + ('---|' if BASELINE else ''))
    for name, img in [('FAT16, 100k files in 100 dirs', 'f16.img'),
                      ('FAT32, 100k files in 2k dirs', 'f32.img')]:
        path = os.path.join(BENCH, img)
        cmds = [[DREXA, '--table', path], [os.path.join(BENCH, 'bare_fat_walk'), path]]
        if BASELINE:
            cmds.append([BASELINE, '--table', path])
        t, r = rounds(cmds)
        print('| %s | %.1f ms |' % (name, t * 1000) + ''.join(' %.2f |' % x for x in r[1:]),
              flush=True)


def modes_part():
    script = os.path.join(BENCH, 'script.txt')
    print('| Drive | --table | Analyze ÷ --table | --report --all ÷ --table |'
          + (' baseline: Analyze, --report --all ÷ its --table |' if BASELINE else ''))
    print('|---|---|---|---|' + ('---|' if BASELINE else ''))
    image = os.path.join(BENCH, 'f32.img')
    # The report of the run before goes, and the image's time a minute back, as
    # for an image a user points at (one written in the last seconds is checked
    # again at the first write).
    before = "mdel -i '%s' ::/DRREPORT.TXT 2>/dev/null; touch -d '-1 min' '%s'" % (image, image)
    drives = [('FAT32 image, 100k files', image, before)]
    for name, tree in [('host, 100k files in 20k dirs', 'wide20k'), ('host, 1M files in 20k dirs', 'big')]:
        path = os.path.join(BENCH, tree)
        drives.append((name, path, "rm -f '%s/DRREPORT.TXT'" % path))
    for name, path, before in drives:
        cmds = [[DREXA, '--table', path], [DREXA, '--script', script, path],
                [DREXA, '--report', '--all', path]]
        if BASELINE:
            cmds += [[BASELINE, '--table', path], [BASELINE, '--script', script, path],
                     [BASELINE, '--report', '--all', path]]
        t, r = rounds(cmds, before)
        # rounds() gives drexa / it; these rows want it / drexa's --table (and
        # the baseline's modes over its own --table).
        row = '| %s | %.0f ms | %.2f | %.2f |' % (name, t * 1000, 1 / r[1], 1 / r[2])
        if BASELINE:
            row += ' %.2f, %.2f |' % (r[3] / r[4], r[3] / r[5])
        print(row, flush=True)
        subprocess.run(before, shell=True, cwd=BENCH)


def main():
    prepare()
    load = os.getloadavg()
    print('drexa: %s; %d cores; %d rounds; load average %.1f %.1f %.1f at the start\n'
          % (DREXA, CPUS, ROUNDS, *load), flush=True)
    for part, fn in [('host', host_part), ('fat', fat_part), ('modes', modes_part)]:
        if part in ONLY:
            fn()
            print(flush=True)
    print('load average %.1f %.1f %.1f at the end' % os.getloadavg())


if __name__ == '__main__':
    main()
