#!/usr/bin/env bash
# Installs what the tests need (when missing), builds everything and runs every test.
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
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v mkfs.fat >/dev/null || need+=(dosfstools)
command -v mcopy >/dev/null || need+=(mtools)
command -v sfdisk >/dev/null || need+=(fdisk)
command -v sgdisk >/dev/null || need+=(gdisk)
command -v mkfs.exfat >/dev/null || need+=(exfatprogs)
command -v mkfs.ext4 >/dev/null || need+=(e2fsprogs)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
command -v tmux >/dev/null || need+=(tmux)
command -v python3 >/dev/null || need+=(python3)
command -v git >/dev/null || need+=(git)
command -v setpriv >/dev/null || need+=(util-linux)
command -v man >/dev/null || need+=(man-db)
command -v groff >/dev/null || need+=(groff-base)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
  else
    sudo apt-get install -y "${need[@]}"
  fi
fi
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDREXA_TESTS=ON >/dev/null
cmake --build "$here/build"
cd "$here/build"
ctest --output-on-failure -j "$(nproc)"
