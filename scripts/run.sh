#!/usr/bin/env bash
# Builds drexa (the program, its viewer and its data files; no tests) and runs
# it on its default drives (C: = the current directory).
# Extra arguments go to drexa: scripts/run.sh disk.img +R2
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -e /usr/include/ncursesw/curses.h ] || [ -e /usr/include/curses.h ] || need+=(libncurses-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -e /usr/include/blkid/blkid.h ] || need+=(libblkid-dev)
[ -e /usr/include/libfdisk/libfdisk.h ] || need+=(libfdisk-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
  else
    sudo apt-get install -y "${need[@]}"
  fi
fi
# A new build folder leaves the tests out; one the test command made keeps
# them, but only the program's targets are built here.
if [ ! -e "$here/build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDREXA_TESTS=OFF >/dev/null
fi
cmake --build "$here/build" --target drexa
exec "$here/build/drexa" "$@"
