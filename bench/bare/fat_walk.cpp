// The least a walk of a FAT volume can do for the slack table: the boot
// sector, one FAT read whole, then every directory cluster read once (runs of
// adjacent clusters in one call), its 32-byte entries counted where they lie.
// No names are built, nothing is cached beyond the FAT, no second FAT, no
// check: this is the floor drexa --table on an image is measured against
// (bench/limit_ratios.py).
//
//   bare_fat_walk IMAGE
//
// Prints "files N directories N bytes N". bench/limit_ratios.py builds it; alone:
//   c++ -O2 -std=c++20 bench/bare/fat_walk.cpp -o bare_fat_walk
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

uint32_t le16(const uint8_t* p) {
  return p[0] | (p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
  return le16(p) | (le16(p + 2) << 16);
}

struct Volume {
  int fd = -1;
  uint32_t bytes_per_sector = 0;
  uint32_t cluster_bytes = 0;
  uint64_t fat_offset = 0;
  uint64_t root_offset = 0;  // FAT12/16: the fixed root directory
  uint32_t root_bytes = 0;
  uint64_t data_offset = 0;
  uint32_t clusters = 0;
  uint32_t root_cluster = 0;  // FAT32
  int fat_bits = 0;
  std::vector<uint8_t> fat;
};

uint32_t next_cluster(const Volume& v, uint32_t c) {
  switch (v.fat_bits) {
    case 12: {
      const uint32_t pair = le16(&v.fat[c + c / 2]);
      const uint32_t n = (c & 1) ? pair >> 4 : pair & 0xFFF;
      return n >= 0xFF7 ? 0 : n;
    }
    case 16: {
      const uint32_t n = le16(&v.fat[c * 2]);
      return n >= 0xFFF7 ? 0 : n;
    }
    default: {
      const uint32_t n = le32(&v.fat[c * 4]) & 0x0FFFFFFF;
      return n >= 0x0FFFFFF7 ? 0 : n;
    }
  }
}

bool valid(const Volume& v, uint32_t c) {
  return c >= 2 && c < v.clusters + 2;
}

struct Totals {
  uint64_t files = 0;
  uint64_t dirs = 0;
  uint64_t bytes = 0;
};

// Counts the entries of one directory's bytes; pushes its subdirectories.
// Returns false at the end marker.
bool scan(const uint8_t* p, size_t len, Totals& t, std::vector<uint32_t>& stack, const Volume& v) {
  for (size_t off = 0; off + 32 <= len; off += 32) {
    const uint8_t* e = p + off;
    if (e[0] == 0) return false;
    if (e[0] == 0xE5) continue;
    const uint8_t attr = e[11];
    if ((attr & 0x0F) == 0x0F || (attr & 0x08)) continue;  // long-name slot, label
    if (attr & 0x10) {
      if (e[0] == '.') continue;
      const uint32_t first = le16(e + 26) | (v.fat_bits == 32 ? le16(e + 20) << 16 : 0);
      ++t.dirs;
      if (valid(v, first)) stack.push_back(first);
    } else {
      ++t.files;
      t.bytes += le32(e + 28);
    }
  }
  return true;
}

void walk_chain(const Volume& v, uint32_t first, Totals& t, std::vector<uint32_t>& stack,
                std::vector<uint8_t>& buf) {
  uint32_t c = first;
  uint32_t steps = 0;
  while (valid(v, c) && steps <= v.clusters) {
    // One read for a run of adjacent clusters.
    uint32_t run = 1;
    uint32_t last = c;
    for (uint32_t n = next_cluster(v, last); n == last + 1 && valid(v, n) && run < 64;
         n = next_cluster(v, last)) {
      last = n;
      ++run;
    }
    const size_t len = static_cast<size_t>(run) * v.cluster_bytes;
    if (buf.size() < len) buf.resize(len);
    const off_t at =
        static_cast<off_t>(v.data_offset + static_cast<uint64_t>(c - 2) * v.cluster_bytes);
    if (pread(v.fd, buf.data(), len, at) != static_cast<ssize_t>(len)) return;
    if (!scan(buf.data(), len, t, stack, v)) return;
    steps += run;
    c = next_cluster(v, last);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
    return 2;
  }
  Volume v;
  v.fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  uint8_t boot[512];
  if (v.fd < 0 || pread(v.fd, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot)) {
    std::perror(argv[1]);
    return 2;
  }
  v.bytes_per_sector = le16(boot + 11);
  const uint32_t per_cluster = boot[13];
  const uint32_t reserved = le16(boot + 14);
  const uint32_t fats = boot[16];
  const uint32_t root_entries = le16(boot + 17);
  const uint32_t total = le16(boot + 19) ? le16(boot + 19) : le32(boot + 32);
  const uint32_t fat_sectors = le16(boot + 22) ? le16(boot + 22) : le32(boot + 36);
  if (v.bytes_per_sector == 0 || per_cluster == 0 || fats == 0 || fat_sectors == 0) {
    std::fprintf(stderr, "%s: not a FAT volume\n", argv[1]);
    return 2;
  }
  v.cluster_bytes = v.bytes_per_sector * per_cluster;
  v.fat_offset = static_cast<uint64_t>(reserved) * v.bytes_per_sector;
  v.root_offset = v.fat_offset + static_cast<uint64_t>(fats) * fat_sectors * v.bytes_per_sector;
  v.root_bytes = root_entries * 32;
  const uint32_t root_sectors = (v.root_bytes + v.bytes_per_sector - 1) / v.bytes_per_sector;
  v.data_offset = v.root_offset + static_cast<uint64_t>(root_sectors) * v.bytes_per_sector;
  const uint32_t data_sectors = total - reserved - fats * fat_sectors - root_sectors;
  v.clusters = data_sectors / per_cluster;
  v.fat_bits = v.clusters < 4085 ? 12 : v.clusters < 65525 ? 16 : 32;
  if (v.fat_bits == 32) v.root_cluster = le32(boot + 44);
  const size_t fat_bytes = static_cast<size_t>(fat_sectors) * v.bytes_per_sector;
  v.fat.resize(fat_bytes + 4);
  if (pread(v.fd, v.fat.data(), fat_bytes, static_cast<off_t>(v.fat_offset)) !=
      static_cast<ssize_t>(fat_bytes)) {
    std::perror(argv[1]);
    return 2;
  }
  // The FAT must name every cluster; a shorter one is read as far as it goes.
  const uint64_t named = fat_bytes * 8 / static_cast<uint64_t>(v.fat_bits);
  if (named < v.clusters + 2ull) v.clusters = static_cast<uint32_t>(named - 2);

  Totals t;
  std::vector<uint32_t> stack;
  std::vector<uint8_t> buf;
  if (v.fat_bits == 32) {
    walk_chain(v, v.root_cluster, t, stack, buf);
  } else {
    buf.resize(v.root_bytes);
    if (pread(v.fd, buf.data(), v.root_bytes, static_cast<off_t>(v.root_offset)) ==
        static_cast<ssize_t>(v.root_bytes))
      scan(buf.data(), v.root_bytes, t, stack, v);
  }
  // A damaged volume's loops end: no more directories than clusters.
  uint64_t entered = 0;
  while (!stack.empty() && entered++ <= v.clusters) {
    const uint32_t first = stack.back();
    stack.pop_back();
    walk_chain(v, first, t, stack, buf);
  }
  std::printf("files %llu directories %llu bytes %llu\n", static_cast<unsigned long long>(t.files),
              static_cast<unsigned long long>(t.dirs), static_cast<unsigned long long>(t.bytes));
  close(v.fd);
  return 0;
}
