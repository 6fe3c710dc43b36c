#!/usr/bin/env bash
# What drexa costs while it waits at the main menu with nothing on the screen
# moving: CPU ticks and wake-ups (voluntary context switches: each time the
# process sleeps and is woken again) over SECONDS, read from /proc. The idle
# wait blocks on the terminal, the clock's next timer and the program file,
# so both should stay near zero. Runs the real binary in an 80 x 25 tmux
# session.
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
# Every thread's switches: a helper thread that woke would count too.
wakeups() {
  cat /proc/"$pid"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'
}
hz=$(getconf CLK_TCK)
# Measures SECONDS of idling where the program stands now.
measure() {
  local t0 w0 t1 w1
  t0=$(ticks)
  w0=$(wakeups)
  sleep "$seconds"
  t1=$(ticks)
  w1=$(wakeups)
  awk -v where="$1" -v t=$((t1 - t0)) -v w=$((w1 - w0)) -v hz="$hz" -v s="$seconds" 'BEGIN {
    printf "idle %s for %d s: %.2f s of CPU (%.2f%%), %d wake-ups (%.1f a second)\n",
           where, s, t / hz, 100 * t / hz / s, w, w / s
  }'
}
measure "at the main menu"
# A window's own key loop (the help window) idles the same way.
tmux -L "$sock" send-keys -t idle F1
wait_for "Help"; sleep 2
measure "in the help window"
