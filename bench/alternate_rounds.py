#!/usr/bin/env python3
# Whole commands against each other in rounds: each round runs every command
# once, in an order shuffled anew, so a machine whose load changes over the
# run weighs on all of them alike (hyperfine runs one command's runs, then the
# next one's). Prints each command's median and minimum wall time and the
# median of its per-round ratio to the first command.
#
#   bench/alternate_rounds.py ROUNDS 'CMD A' 'CMD B' ...
#   e.g. bench/alternate_rounds.py 30 'build/drexa --table /usr/lib' 'gdu -n -s -a -p /usr/lib'
import random
import shlex
import statistics
import subprocess
import sys
import time


def run(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return (time.perf_counter() - start) * 1000


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__ or "usage: alternate_rounds.py ROUNDS CMD CMD [CMD ...]")
    rounds = int(sys.argv[1])
    commands = [shlex.split(c) for c in sys.argv[2:]]
    for argv in commands:  # warm the caches
        run(argv)
    times = [[] for _ in commands]
    for _ in range(rounds):
        order = list(range(len(commands)))
        random.shuffle(order)
        for i in order:
            times[i].append(run(commands[i]))
    for i, text in enumerate(sys.argv[2:]):
        ratio = statistics.median(t / f for t, f in zip(times[i], times[0]))
        print(f"{statistics.median(times[i]):8.1f} ms  min {min(times[i]):7.1f}  "
              f"{ratio:.3f}x first  {text}")


if __name__ == "__main__":
    main()
