#!/usr/bin/env python3
"""Writes a chain of directories DEPTH levels deep (D\\D\\D..., one cluster per
level) into a FAT16 volume that mkfs.fat made with one 512-byte sector per
cluster and left empty. Each LEVEL=SIZE puts a file F.DAT of SIZE bytes at
that level (0 = the root, DEPTH = the deepest directory). mmd takes every path
from the root again and mtools takes no path this long, so the chain's
clusters and FAT entries are written here, in the layout mkfs.fat chose;
check the volume with fsck.fat -n afterwards.

  mkfs.fat -F 16 -S 512 -s 1 -C IMAGE KIB && scripts/nested_chain.py IMAGE DEPTH [LEVEL=SIZE ...]
"""
import struct
import sys


def entry(name, attr, cluster, size=0):
    return name.ljust(11).encode() + bytes([attr]) + bytes(8) + struct.pack(
        '<HHHHI', 0, 0, 0x5021, cluster, size)  # dated 2020-01-01


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    image, depth = sys.argv[1], int(sys.argv[2])
    files = {}
    for arg in sys.argv[3:]:
        level, size = (int(x) for x in arg.split('='))
        if not 0 <= level <= depth or level in files:
            sys.exit('no level %d for a file (or two files there)' % level)
        files[level] = size
    with open(image, 'r+b') as f:
        boot = f.read(512)
        bps, spc, reserved, fats, root_entries = struct.unpack_from('<HBHBH', boot, 11)
        fat_sectors = struct.unpack_from('<H', boot, 22)[0]
        if bps != 512 or spc != 1 or fat_sectors == 0:
            sys.exit('%s: not FAT16 with one 512-byte sector per cluster' % image)
        total = struct.unpack_from('<H', boot, 19)[0] or struct.unpack_from('<I', boot, 32)[0]
        root = (reserved + fats * fat_sectors) * 512
        data = root + (root_entries * 32 + 511) // 512 * 512
        needed = depth + sum((s + 511) // 512 for s in files.values())
        if needed > total - data // 512 or (needed + 2) * 2 > fat_sectors * 512:
            sys.exit('%s: too small for a chain %d deep' % (image, depth))
        f.seek(reserved * 512)
        fat = bytearray(f.read(fat_sectors * 512))
        used = [0] * (depth + 1)  # entries written into each level's directory

        def put(level, raw):
            base = root if level == 0 else data + (level - 1) * 512
            f.seek(base + 32 * used[level])
            f.write(raw)
            used[level] += 1

        for level in range(1, depth + 1):
            cluster = level + 1  # level L is cluster L + 1
            put(level - 1, entry('D', 0x10, cluster))
            put(level, entry('.', 0x10, cluster))
            put(level, entry('..', 0x10, 0 if level == 1 else cluster - 1))
            struct.pack_into('<H', fat, cluster * 2, 0xFFFF)
        next_free = depth + 2
        for level, size in sorted(files.items()):
            count = (size + 511) // 512
            first = next_free if count else 0
            for i in range(count):
                last = i + 1 == count
                struct.pack_into('<H', fat, next_free * 2, 0xFFFF if last else next_free + 1)
                f.seek(data + (next_free - 2) * 512)
                f.write(b'x' * (size - 512 * i if last else 512))
                next_free += 1
            put(level, entry('F       DAT', 0x20, first, size))
        # The entries after the last of each directory stay zero: the end
        # marker, in the clusters mkfs.fat left zero.
        for k in range(fats):
            f.seek((reserved + k * fat_sectors) * 512)
            f.write(fat)


main()
