#!/usr/bin/env bash
# CPU time drexa takes while it waits at the main menu: the program polls the
# keyboard all the time, and every poll that finds nothing waits on the
# terminal, so ten idle seconds should cost (next to) no CPU. Runs the real
# binary in an 80 x 25 tmux session and reads its CPU ticks from /proc.
#
#   bench/idle_cpu.sh [SECONDS]        (default 10)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-term-bench"
seconds=${1:-10}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target drexa >/dev/null
work=$(mktemp -d /tmp/drexa-idle-XXXXXX)
sock="drexa-idle-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
tmux -L "$sock" new-session -d -s idle -x 80 -y 25 "cd '$work' && '$build/drexa'; sleep 60"
wait_for() {
  for _ in $(seq 100); do
    tmux -L "$sock" capture-pane -p -t idle | grep -q "$1" && return 0
    sleep 0.1
  done
  echo "drexa did not show '$1':" >&2
  tmux -L "$sock" capture-pane -p -t idle >&2
  exit 1
}
# About window, settings warning, main screen.
wait_for "Version"; sleep 1; tmux -L "$sock" send-keys -t idle Enter
wait_for "INI"; sleep 1; tmux -L "$sock" send-keys -t idle Enter
# The colour sweep over the title runs first; then the program only polls.
wait_for "Analyze"; sleep 4
shell=$(tmux -L "$sock" display -p -t idle '#{pane_pid}')
pid=$(pgrep -P "$shell" drexa)
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$seconds"
t1=$(ticks)
awk -v t=$((t1 - t0)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle at the main menu: %.2f s of CPU in %d s (%.2f%%)\n", t / hz, s, 100 * t / hz / s }'
