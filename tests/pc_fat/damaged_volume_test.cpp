// Damaged volumes: each case patches a few bytes of a small mkfs.fat image
// and walks the whole volume; every damage ends in an error result, never a
// hang, a crash or a write outside the image.
#include <fstream>
#include <functional>
#include <set>

#include "pc/disk/block_device.h"
#include "pc_fat/fat_fixture.h"

using namespace fat_test;
using pc::fat::DirEntry;
using pc::fat::DirId;
using pc::fat::Found;
using pc::fat::Status;
using pc::fat::Volume;

namespace {

struct WalkResult {
  Status first_error = Status::kOk;
  size_t files = 0;
  size_t dirs = 0;
  size_t max_depth = 0;
};

// Walks every directory iteratively (no recursion), reads every file to its
// end, and counts a directory met twice as damage.
WalkResult walk(Volume& vol) {
  WalkResult r;
  auto note = [&](Status s) {
    if (s != Status::kOk && r.first_error == Status::kOk) r.first_error = s;
  };
  std::vector<std::pair<DirId, size_t>> stack = {{pc::fat::kRootDir, 0}};
  std::set<DirId> seen = {pc::fat::kRootDir};
  std::vector<uint8_t> buf(65536);
  while (!stack.empty()) {
    auto [dir, depth] = stack.back();
    stack.pop_back();
    ++r.dirs;
    r.max_depth = std::max(r.max_depth, depth);
    uint32_t index = 0;
    DirEntry e;
    Status s;
    while ((s = vol.next_entry(dir, index, e)) == Status::kOk) {
      ++index;
      if (e.is_long_name() || e.is_volume_label() || e.raw[0] == '.') continue;
      Found f;
      f.entry = e;
      f.parent = dir;
      f.index = index - 1;
      if (e.is_directory()) {
        if (!seen.insert(f.dir_id()).second) {
          note(Status::kDamaged);  // a directory that points at itself or an ancestor
          continue;
        }
        stack.push_back({f.dir_id(), depth + 1});
        continue;
      }
      ++r.files;
      pc::fat::File file;
      Status o = vol.open_file(f, file);
      if (o != Status::kOk) {
        note(o);
        continue;
      }
      uint32_t done = 0;
      for (uint32_t off = 0; off < file.size(); off += done) {
        Status rs = vol.read(file, off, buf, done);
        if (rs != Status::kOk || done == 0) {
          note(rs == Status::kOk ? Status::kDamaged : rs);
          break;
        }
      }
    }
    if (s != Status::kEnd) note(s);
  }
  return r;
}

// The image being damaged, with helpers that know where things are.
struct Image {
  std::vector<uint8_t> bytes;
  pc::fat::Layout L;
  size_t sector(uint64_t s) const { return size_t(s * L.bytes_per_sector); }
  size_t cluster(uint32_t c) const {
    return sector(L.data_sector + uint64_t(c - 2) * L.sectors_per_cluster);
  }
  void put16(size_t at, uint32_t v) {
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
  }
  void put32(size_t at, uint32_t v) {
    put16(at, v);
    put16(at + 2, v >> 16);
  }
  void set_fat(uint32_t c, uint32_t v) {  // in every copy
    for (uint32_t copy = 0; copy < L.fat_count; ++copy) {
      size_t base = sector(L.first_fat_sector + uint64_t(copy) * L.fat_sectors);
      if (L.type == pc::fat::FatType::kFat12) {
        size_t at = base + c * 3 / 2;
        uint32_t old = bytes[at] | bytes[at + 1] << 8;
        old = c & 1 ? (old & 0xF) | (v << 4) : (old & 0xF000) | (v & 0xFFF);
        put16(at, old);
      } else if (L.type == pc::fat::FatType::kFat16) {
        put16(base + c * 2, v);
      } else {
        put32(base + c * 4, v);
      }
    }
  }
};

// The base image: FILE1.TXT (5000 bytes), SUB\INNER.TXT (700 bytes).
struct Base {
  TempDir tmp;
  std::string img;
  Image image;
  size_t file1_entry = 0, sub_entry = 0;  // byte offsets of root entries
  uint32_t file1_cluster = 0, sub_cluster = 0;
  uint32_t inner_index = 0;

  bool build(const std::string& mkfs = "-F 12", uint64_t kb = 1440) {
    img = tmp.file("d.img");
    if (!make_fat_image(img, kb, mkfs)) return false;
    write_host(tmp.file("a"), pattern(5000, 1));
    write_host(tmp.file("b"), pattern(700, 2));
    if (sh("mcopy -i " + img + " " + tmp.file("a") + " ::/FILE1.TXT") != 0) return false;
    if (sh("mmd -i " + img + " ::/SUB") != 0) return false;
    if (sh("mcopy -i " + img + " " + tmp.file("b") + " ::/SUB/INNER.TXT") != 0) return false;
    auto vol = open_volume(img, false);
    if (!vol) return false;
    image.L = vol->layout();
    Found f1, sub, inner;
    if (vol->lookup("\\FILE1.TXT", f1) != Status::kOk) return false;
    if (vol->lookup("\\SUB", sub) != Status::kOk) return false;
    if (vol->lookup("\\SUB\\INNER.TXT", inner) != Status::kOk) return false;
    file1_cluster = f1.entry.first_cluster();
    sub_cluster = sub.entry.first_cluster();
    inner_index = inner.index;
    file1_entry = image.sector(image.L.root_sector) + f1.index * 32;
    sub_entry = image.sector(image.L.root_sector) + sub.index * 32;
    vol.reset();
    image.bytes = read_host(img);
    return true;
  }
  // A new entry in SUB's first cluster after INNER.TXT.
  size_t sub_slot(uint32_t n) const {
    return image.cluster(sub_cluster) + (inner_index + 1 + n) * 32;
  }
  // Every free slot of SUB's cluster as a deleted entry: no 00h end marker.
  void fill_sub() {
    for (size_t at = sub_slot(0); at < image.cluster(sub_cluster) + image.L.cluster_bytes; at += 32)
      image.bytes[at] = 0xE5;
  }
  void add_sub_entry(uint32_t n, const char* name11, uint8_t attr, uint32_t cluster,
                     uint32_t size) {
    size_t at = sub_slot(n);
    std::copy_n(name11, 11, image.bytes.begin() + at);
    image.bytes[at + 11] = attr;
    image.put16(at + 26, cluster);
    image.put32(at + 28, size);
  }
};

struct Case {
  const char* name;                  // shown on failure
  std::function<void(Base&)> patch;  // the damage
  bool opens;                        // Volume::open succeeds
  Status walk;                       // the first error of the walk
  Status append;                     // appending a byte to FILE1.TXT (refused on damage)
};

const Case kCases[] = {
    {"intact", [](Base&) {}, true, Status::kOk, Status::kOk},
    {"cyclic file chain", [](Base& b) { b.image.set_fat(b.file1_cluster + 9, b.file1_cluster); },
     true, Status::kDamaged, Status::kWriteProtected},
    {"cycle of one cluster", [](Base& b) { b.image.set_fat(b.file1_cluster, b.file1_cluster); },
     true, Status::kDamaged, Status::kWriteProtected},
    {"4 GB file on a cycle",
     [](Base& b) {
       b.image.set_fat(b.file1_cluster + 1, b.file1_cluster);
       b.image.put32(b.file1_entry + 28, 0xFFFFFFFF);
     },
     true, Status::kDamaged, Status::kWriteProtected},
    {"chain into cluster 0", [](Base& b) { b.image.set_fat(b.file1_cluster + 2, 0); }, true,
     Status::kDamaged, Status::kWriteProtected},
    {"chain into cluster 1", [](Base& b) { b.image.set_fat(b.file1_cluster + 2, 1); }, true,
     Status::kDamaged, Status::kWriteProtected},
    {"chain past the FAT end",
     [](Base& b) { b.image.set_fat(b.file1_cluster + 2, b.image.L.max_cluster() + 1); }, true,
     Status::kDamaged, Status::kWriteProtected},
    {"bad-cluster mark in a chain", [](Base& b) { b.image.set_fat(b.file1_cluster + 2, 0xFF7); },
     true, Status::kDamaged, Status::kWriteProtected},
    {"file starts past the FAT end", [](Base& b) { b.image.put16(b.file1_entry + 26, 4000); }, true,
     Status::kDamaged, Status::kWriteProtected},
    {"file starts at cluster 1", [](Base& b) { b.image.put16(b.file1_entry + 26, 1); }, true,
     Status::kDamaged, Status::kWriteProtected},
    {"file larger than its chain", [](Base& b) { b.image.put32(b.file1_entry + 28, 1000000); },
     true, Status::kDamaged, Status::kWriteProtected},
    {"directory pointing at itself",
     [](Base& b) { b.add_sub_entry(0, "LOOP       ", 0x10, b.sub_cluster, 0); }, true,
     Status::kDamaged, Status::kWriteProtected},
    {"directory pointing at the root",
     [](Base& b) { b.add_sub_entry(0, "UP         ", 0x10, 0, 0); }, true, Status::kDamaged,
     Status::kWriteProtected},
    {"directory chain cycles",
     [](Base& b) {
       b.fill_sub();  // no end marker before the damage
       b.image.set_fat(b.sub_cluster, b.sub_cluster);
     },
     true, Status::kDamaged, Status::kWriteProtected},
    {"directory past the FAT end", [](Base& b) { b.image.put16(b.sub_entry + 26, 60000); }, true,
     Status::kDamaged, Status::kWriteProtected},
    {"directory chain into cluster 0",
     [](Base& b) {
       b.fill_sub();
       b.image.set_fat(b.sub_cluster, 0);
     },
     true, Status::kDamaged, Status::kWriteProtected},
    {"directory chain ends early, no end marker", [](Base& b) { b.fill_sub(); }, true, Status::kOk,
     Status::kOk},
    {"names with 05h, E5h, slash and control bytes",
     [](Base& b) {
       b.image.bytes[b.file1_entry] = 0x05;
       b.add_sub_entry(0, "A/B     TXT", 0x20, 0, 0);
       b.add_sub_entry(1, "\x01\x02\x7F\xFF    \x1B  ", 0x20, 0, 0);
       b.add_sub_entry(2,
                       "\xE5"
                       "DELETED   ",
                       0x20, 0, 0);
     },
     true, Status::kOk, Status::kNotFound},
    {"sectors per cluster 0", [](Base& b) { b.image.bytes[0x0D] = 0; }, false, Status::kOk,
     Status::kOk},
    {"sectors per cluster 3", [](Base& b) { b.image.bytes[0x0D] = 3; }, false, Status::kOk,
     Status::kOk},
    {"bytes per sector 0", [](Base& b) { b.image.put16(0x0B, 0); }, false, Status::kOk,
     Status::kOk},
    {"bytes per sector 513", [](Base& b) { b.image.put16(0x0B, 513); }, false, Status::kOk,
     Status::kOk},
    {"bytes per sector 32768", [](Base& b) { b.image.put16(0x0B, 32768); }, false, Status::kOk,
     Status::kOk},
    {"cluster of 512 KB",
     [](Base& b) {
       b.image.put16(0x0B, 4096);
       b.image.bytes[0x0D] = 128;
     },
     false, Status::kOk, Status::kOk},
    {"no FATs", [](Base& b) { b.image.bytes[0x10] = 0; }, false, Status::kOk, Status::kOk},
    {"no reserved sectors", [](Base& b) { b.image.put16(0x0E, 0); }, false, Status::kOk,
     Status::kOk},
    {"FAT size 0", [](Base& b) { b.image.put16(0x16, 0); }, false, Status::kOk, Status::kOk},
    {"FAT size huge", [](Base& b) { b.image.put16(0x16, 0xFFFF); }, false, Status::kOk,
     Status::kOk},
    {"total sectors 0", [](Base& b) { b.image.put16(0x13, 0); }, false, Status::kOk, Status::kOk},
    {"total sectors huge",
     [](Base& b) {
       b.image.put16(0x13, 0);
       b.image.put32(0x20, 0xFFFFFFFF);
     },
     false, Status::kOk, Status::kOk},
    {"no root entries", [](Base& b) { b.image.put16(0x11, 0); }, false, Status::kOk, Status::kOk},
    {"root entries huge", [](Base& b) { b.image.put16(0x11, 0xFFF0); }, false, Status::kOk,
     Status::kOk},
    {"image truncated in the data region",
     [](Base& b) { b.image.bytes.resize(b.image.cluster(b.file1_cluster) + 1000); }, true,
     Status::kSectorNotFound, Status::kWriteProtected},
    {"image truncated inside the FAT", [](Base& b) { b.image.bytes.resize(3000); }, false,
     Status::kOk, Status::kOk},
    {"image of 100 bytes", [](Base& b) { b.image.bytes.resize(100); }, false, Status::kOk,
     Status::kOk},
};

TEST(DamagedVolume, EveryCaseEndsCleanly) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Base b;
    ASSERT_TRUE(b.build());
    c.patch(b);
    write_host(b.img, b.image.bytes);
    std::string error;
    auto dev = pc::disk::ImageFile::open(b.img, true, error);
    ASSERT_TRUE(dev) << error;
    auto vol = Volume::open(dev, error);
    ASSERT_EQ(bool(vol), c.opens) << error;
    if (!vol) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    WalkResult r = walk(*vol);
    EXPECT_EQ(r.first_error, c.walk) << pc::fat::status_text(r.first_error);
    // A write into the damage fails and changes nothing outside the image.
    Found f1;
    Status s = vol->lookup("\\FILE1.TXT", f1);
    if (s == Status::kOk) {
      pc::fat::File file;
      s = vol->open_file(f1, file);
      uint32_t done = 0;
      uint8_t one = 'x';
      if (s == Status::kOk)
        s = vol->write(file, file.size(), std::span<const uint8_t>(&one, 1), done);
    }
    EXPECT_EQ(s, c.append) << pc::fat::status_text(s);
    // A damaged volume is refused as a whole before anything is written.
    EXPECT_EQ(vol->write_refusal().empty(), c.append != Status::kWriteProtected)
        << vol->write_refusal();
    vol.reset();
    EXPECT_EQ(std::filesystem::file_size(b.img), b.image.bytes.size());
    if (c.append == Status::kWriteProtected) {
      EXPECT_TRUE(read_host(b.img) == b.image.bytes);
    }
  }
}

// Names that need care: 05h on disk is a name starting with E5h.
TEST(DamagedVolume, NameWith05LooksUpAsE5) {
  Base b;
  ASSERT_TRUE(b.build());
  b.image.bytes[b.file1_entry] = 0x05;
  write_host(b.img, b.image.bytes);
  auto vol = open_volume(b.img, false);
  ASSERT_TRUE(vol);
  Found f;
  ASSERT_EQ(vol->lookup("\\\xE5ILE1.TXT", f), Status::kOk);
  EXPECT_EQ(f.entry.size(), 5000u);
  EXPECT_EQ(vol->lookup("\\FILE1.TXT", f), Status::kNotFound);
}

// A directory that contains itself can be named any number of times in a
// path; each step is one lookup and the walk of the path ends.
TEST(DamagedVolume, SelfContainingDirectoryInAPath) {
  Base b;
  ASSERT_TRUE(b.build());
  b.add_sub_entry(0, "LOOP       ", 0x10, b.sub_cluster, 0);
  write_host(b.img, b.image.bytes);
  auto vol = open_volume(b.img, false);
  ASSERT_TRUE(vol);
  std::string path = "\\SUB";
  for (int i = 0; i < 500; ++i) path += "\\LOOP";
  Found f;
  ASSERT_EQ(vol->lookup(path + "\\INNER.TXT", f), Status::kOk);
  EXPECT_EQ(f.entry.size(), 700u);
}

// 10,000 nested directories, written cluster by cluster into a FAT16 image:
// the walk and a path lookup reach the bottom without recursion.
TEST(DamagedVolume, TenThousandNestedDirectories) {
  constexpr uint32_t kDepth = 10000;
  TempDir tmp;
  std::string img = tmp.file("n.img");
  ASSERT_TRUE(make_fat_image(img, 8192, "-F 16 -s 1"));
  Image im;
  {
    auto vol = open_volume(img, false);
    ASSERT_TRUE(vol);
    im.L = vol->layout();
  }
  ASSERT_GT(im.L.cluster_count, kDepth + 10);
  im.bytes = read_host(img);
  auto entry = [&](size_t at, const char* name, uint8_t attr, uint32_t cluster) {
    std::copy_n(name, 11, im.bytes.begin() + at);
    im.bytes[at + 11] = attr;
    im.put16(at + 26, cluster);
  };
  // Level i lives in cluster 2 + i and holds ".", "..", and "D" (level i + 1).
  entry(im.sector(im.L.root_sector), "D          ", 0x10, 2);
  for (uint32_t i = 0; i < kDepth; ++i) {
    uint32_t c = 2 + i;
    size_t at = im.cluster(c);
    entry(at, ".          ", 0x10, c);
    entry(at + 32, "..         ", 0x10, i == 0 ? 0 : c - 1);
    if (i + 1 < kDepth) entry(at + 64, "D          ", 0x10, c + 1);
    im.set_fat(c, 0xFFFF);
  }
  write_host(img, im.bytes);
  auto vol = open_volume(img, false);
  ASSERT_TRUE(vol);
  WalkResult r = walk(*vol);
  EXPECT_EQ(r.first_error, Status::kOk);
  EXPECT_EQ(r.max_depth, kDepth);
  std::string path;
  for (uint32_t i = 0; i < kDepth; ++i) path += "\\D";
  Found f;
  ASSERT_EQ(vol->lookup(path, f), Status::kOk);
  EXPECT_EQ(f.entry.first_cluster(), 2 + kDepth - 1);
  ASSERT_EQ(vol->lookup(path + "\\..\\..", f), Status::kOk);
  EXPECT_EQ(f.entry.first_cluster(), 2 + kDepth - 3);
}

// A volume whose BPB claims more sectors than its partition: writes that
// reach past the partition fail, and the sectors around it stay as they were.
TEST(DamagedVolume, NoWriteOutsideThePartition) {
  TempDir tmp;
  std::string part = tmp.file("p.img"), disk = tmp.file("disk.img");
  ASSERT_TRUE(make_fat_image(part, 1440, "-F 12"));
  auto bytes = read_host(part);
  constexpr uint32_t kClaimed = 33 + 3000;  // 3000 clusters, 153 of them past the end
  bytes[0x13] = uint8_t(kClaimed & 0xFF);
  bytes[0x14] = uint8_t(kClaimed >> 8);
  const size_t guard = 64 * 1024;
  std::vector<uint8_t> whole(guard * 2 + bytes.size(), 0xA5);
  std::copy(bytes.begin(), bytes.end(), whole.begin() + guard);
  std::fill(whole.end() - guard, whole.end(), 0x5A);
  write_host(disk, whole);
  std::string error;
  auto dev = pc::disk::ImageFile::open(disk, true, error);
  ASSERT_TRUE(dev);
  auto view =
      std::make_shared<pc::disk::PartitionView>(dev, guard / 512, bytes.size() / 512, disk + "#1");
  auto vol = Volume::open(view, error);
  ASSERT_TRUE(vol) << error;
  // The check that gates writing refuses such a volume as a whole.
  EXPECT_NE(vol->check(), "");
  Found f;
  EXPECT_EQ(vol->create_file("\\BIG", 0, f), Status::kWriteProtected);
  EXPECT_NE(vol->write_refusal().find("file-system errors"), std::string::npos);
  vol.reset();
  auto after = read_host(disk);
  ASSERT_EQ(after.size(), whole.size());
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + guard, whole.begin()));
  EXPECT_TRUE(std::equal(after.end() - guard, after.end(), whole.end() - guard));
}

}  // namespace

namespace {

// Random damage to the boot sector, the FATs and the directories of a small
// volume (a fixed seed, so a failure repeats): opening, walking and writing
// end every time, and the image never grows.
TEST(DamagedVolume, RandomDamageNeverCrashesOrHangs) {
  struct Variant {
    const char* mkfs;
    uint64_t kb;
  };
  constexpr int kRounds = 400;
  for (const Variant& v :
       {Variant{"-F 12 -s 1", 1440}, Variant{"-F 16 -s 1", 8192}, Variant{"-F 32 -s 1", 40960}}) {
    SCOPED_TRACE(v.mkfs);
    Base b;
    ASSERT_TRUE(b.build(v.mkfs, v.kb));
    ASSERT_EQ(sh("mmd -i " + b.img + " ::/SUB/DEEPER ::/SUB/DEEPER/AND_DEEPER"), 0);
    ASSERT_EQ(
        sh("mcopy -i " + b.img + " " + b.tmp.file("a") + " '::/SUB/DEEPER/a long name indeed.txt'"),
        0);
    const std::vector<uint8_t> pristine = read_host(b.img);
    const pc::fat::Layout& L = b.image.L;
    const size_t fat0 = b.image.sector(L.first_fat_sector), fat_len = b.image.sector(L.fat_sectors);
    const size_t dirs = b.image.sector(L.root_sector);  // the root region or cluster 2 on
    const size_t dirs_len = b.image.cluster(2) + 16 * L.cluster_bytes - dirs;
    uint32_t x = 12345;
    auto rnd = [&]() {
      x = x * 1103515245u + 12345u;
      return x >> 8;
    };
    const size_t restore = std::min(pristine.size(), b.image.cluster(2) + (1u << 20));
    int opened = 0, errors = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<uint8_t> bytes(pristine.begin(), pristine.begin() + std::ptrdiff_t(restore));
      int flips = 1 + int(rnd() % 24);
      for (int i = 0; i < flips; ++i) {
        // The BPB sometimes, the start of either FAT, the directories.
        uint32_t where = rnd() % 8;
        size_t at = where == 0   ? 11 + rnd() % 80
                    : where <= 3 ? fat0 + (rnd() % L.fat_count) * fat_len + rnd() % 256
                    : where <= 5 ? dirs + rnd() % 512
                                 : dirs + rnd() % dirs_len;
        bytes[at] = uint8_t(rnd());
      }
      {
        // The metadata and the first clusters are restored each round (the
        // writes land there); later clusters hold only file data.
        std::fstream img(b.img, std::ios::binary | std::ios::in | std::ios::out);
        img.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(restore));
      }
      std::string error;
      auto dev = pc::disk::ImageFile::open(b.img, true, error);
      ASSERT_TRUE(dev);
      auto vol = Volume::open(dev, error);
      if (!vol) continue;
      ++opened;
      errors += walk(*vol).first_error != Status::kOk;
      Found f;
      pc::fat::File file;
      uint32_t done = 0;
      if (vol->create_file("\\NEW.TXT", 0, f) == Status::kOk &&
          vol->open_file(f, file) == Status::kOk) {
        // Each step answers what it answers on a damaged volume; what is
        // checked is that none of them crashes or grows the image.
        (void)vol->write(file, 0, pattern(3000, 9), done);
        (void)vol->truncate(file, 100);
      }
      (void)vol->make_directory("\\SUB\\NEWDIR");
      (void)vol->rename("\\FILE1.TXT", "\\SUB\\MOVED.TXT");
      (void)vol->rename("\\SUB\\DEEPER", "\\UP");
      (void)vol->remove_file("\\SUB\\INNER.TXT");
      (void)vol->remove_directory("\\UP\\AND_DEEPER");
      if (vol->lookup("\\SUB\\MOVED.TXT", f) == Status::kOk &&
          vol->open_file(f, file) == Status::kOk)
        (void)vol->write(file, file.size(), pattern(5000, 3), done);
      walk(*vol);
      uint32_t free_clusters = 0;
      (void)vol->free_clusters(free_clusters);
      vol.reset();
      ASSERT_EQ(std::filesystem::file_size(b.img), pristine.size()) << "round " << round;
    }
    // Most rounds damage a volume that still opens, and many of those walk into the damage.
    EXPECT_GT(opened, kRounds / 2);
    EXPECT_GT(errors, kRounds / 10);
    std::printf("%s: %d of %d opened, %d walks ended in an error\n", v.mkfs, opened, kRounds,
                errors);
  }
}

}  // namespace
