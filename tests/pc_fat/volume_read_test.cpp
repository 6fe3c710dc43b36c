// Reading FAT12/16/32 volumes that mkfs.fat and mtools made: names,
// attributes, sizes and bytes as mdir and mtype report them.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "pc_fat/fat_fixture.h"

using namespace fat_test;
using pc::fat::DirEntry;
using pc::fat::FatType;
using pc::fat::Found;
using pc::fat::Status;

namespace {

struct Format {
  const char* name;  // shown on failure
  const char* mkfs;  // mkfs.fat options
  uint64_t size_kb;  // image size
  FatType type;      // expected FAT width
};
constexpr Format kFormats[] = {
    {"FAT12 1.44M floppy", "-F 12 -n FLOPPY -i 1234ABCD", 1440, FatType::kFat12},
    {"FAT12 one FAT, 4 reserved", "-F 12 -f 1 -R 4 -s 2 -n ONEFAT -i 1", 2048, FatType::kFat12},
    {"FAT16 1K sectors", "-F 16 -S 1024 -s 4 -n BIGSECT -i 2", 32768, FatType::kFat16},
    {"FAT16 512-byte clusters", "-F 16 -s 1 -n SMALLCL -i 3", 16384, FatType::kFat16},
    {"FAT16 1024 root entries", "-F 16 -r 1024 -s 8 -n ROOTY -i 4", 20480, FatType::kFat16},
    {"FAT32", "-F 32 -s 1 -n THIRTYTWO -i 5", 40960, FatType::kFat32},
    {"FAT32 4K sectors", "-F 32 -S 4096 -s 1 -n FOURK -i 6", 300000, FatType::kFat32},
};

struct TreeFile {
  const char* path;  // host name, as mcopy gets it ("/" separated)
  size_t size;
};
constexpr TreeFile kTree[] = {
    {"README.TXT", 1000},    {"EMPTY.DAT", 0},        {"DOS/COMMAND.COM", 54645},
    {"DOS/EXACT.BIN", 4096}, {"DOS/SUB/DEEP.TXT", 3}, {"DOS/SUB/Long File Name.text", 777},
    {"GAMES/x.y", 9000},     {"GAMES/NOEXT", 1},
};

// Builds the tree with mmd and mcopy, and some attributes with mattrib.
void fill_image(const TempDir& tmp, const std::string& img) {
  std::set<std::string> dirs;
  for (size_t i = 0; i < std::size(kTree); ++i) {
    std::string p = kTree[i].path;
    for (size_t s = p.find('/'); s != std::string::npos; s = p.find('/', s + 1)) {
      if (dirs.insert(p.substr(0, s)).second) {
        ASSERT_EQ(sh("mmd -i '" + img + "' '::/" + p.substr(0, s) + "'"), 0);
      }
    }
    std::string host = tmp.file("src" + std::to_string(i));
    write_host(host, pattern(kTree[i].size, uint32_t(i)));
    ASSERT_EQ(sh("mcopy -i '" + img + "' '" + host + "' '::/" + p + "'"), 0) << p;
  }
  ASSERT_EQ(sh("mattrib -i '" + img + "' +h +s ::/DOS/COMMAND.COM"), 0);
  ASSERT_EQ(sh("mattrib -i '" + img + "' +r -a ::/README.TXT"), 0);
}

// mdir's listing of one directory: upper-case 8.3 name -> size (or -1 for <DIR>).
std::map<std::string, long> mdir_listing(const std::string& img, const std::string& dir) {
  std::string out;
  sh("mdir -a -i '" + img + "' '::" + dir + "'", &out);
  std::map<std::string, long> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 13 || line[8] != ' ' || line.compare(0, 6, "Direct") == 0 || line[0] == ' ')
      continue;
    std::string base = line.substr(0, 8), ext = line.substr(9, 3);
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      for (auto& c : s) c = char(toupper(uint8_t(c)));
      return s;
    };
    std::string name = trim(base) + (trim(ext).empty() ? "" : "." + trim(ext));
    std::istringstream rest(line.substr(12));
    std::string field;
    rest >> field;
    m[name] = field == "<DIR>" ? -1 : std::stol(field);
  }
  return m;
}

void PrintTo(const Format& f, std::ostream* os) {
  *os << f.name << " (mkfs.fat " << f.mkfs << ")";
}

class VolumeRead : public ::testing::TestWithParam<Format> {};

TEST_P(VolumeRead, MatchesMtools) {
  const Format& f = GetParam();
  TempDir tmp;
  std::string img = tmp.file("v.img");
  ASSERT_TRUE(make_fat_image(img, f.size_kb, f.mkfs)) << f.name;
  fill_image(tmp, img);
  auto vol = open_volume(img, false);
  ASSERT_TRUE(vol);
  EXPECT_EQ(vol->type(), f.type) << f.name;

  // Every directory lists what mdir lists, with the same sizes.
  for (std::string dir : {"/", "/DOS", "/DOS/SUB", "/GAMES"}) {
    Found d;
    ASSERT_EQ(vol->lookup(dir, d), Status::kOk) << dir;
    std::map<std::string, long> ours;
    uint32_t index = 0;
    DirEntry e;
    Status s;
    while ((s = vol->next_entry(d.dir_id(), index, e)) == Status::kOk) {
      if (!e.is_long_name() && !e.is_volume_label())
        ours[e.display_name()] = e.is_directory() ? -1 : long(e.size());
      ++index;
    }
    EXPECT_EQ(s, Status::kEnd);
    EXPECT_EQ(ours, mdir_listing(img, dir)) << f.name << " " << dir;
  }

  // Every file reads back as mtype types it, in one read and in odd pieces.
  for (size_t i = 0; i < std::size(kTree); ++i) {
    std::string mt = mtype(img, std::string("/") + kTree[i].path);
    std::string want(reinterpret_cast<const char*>(pattern(kTree[i].size, uint32_t(i)).data()),
                     kTree[i].size);
    ASSERT_EQ(mt, want) << kTree[i].path;
  }
  struct Lookup {
    const char* dos_path;
    uint32_t size;
    uint8_t attributes;
    size_t tree_index;
  };
  const Lookup lookups[] = {
      {"\\README.TXT", 1000, pc::fat::kAttrReadOnly, 0},
      {"empty.dat", 0, pc::fat::kAttrArchive, 1},
      {"\\DOS\\COMMAND.COM", 54645,
       pc::fat::kAttrHidden | pc::fat::kAttrSystem | pc::fat::kAttrArchive, 2},
      {"/dos/./exact.bin", 4096, pc::fat::kAttrArchive, 3},
      {"\\DOS\\SUB\\..\\SUB\\DEEP.TXT", 3, pc::fat::kAttrArchive, 4},
      {"\\DOS\\SUB\\LONGFI~1.TEX", 777, pc::fat::kAttrArchive, 5},
      {"\\GAMES\\X.Y", 9000, pc::fat::kAttrArchive, 6},
      {"\\GAMES\\NOEXT", 1, pc::fat::kAttrArchive, 7},
  };
  for (const auto& l : lookups) {
    Found found;
    ASSERT_EQ(vol->lookup(l.dos_path, found), Status::kOk) << l.dos_path;
    EXPECT_EQ(found.entry.size(), l.size) << l.dos_path;
    EXPECT_EQ(found.entry.attributes(), l.attributes) << l.dos_path;
    pc::fat::File file;
    ASSERT_EQ(vol->open_file(found, file), Status::kOk);
    std::vector<uint8_t> want = pattern(l.size, uint32_t(l.tree_index));
    std::vector<uint8_t> got(l.size + 10, 0xCC);
    uint32_t done = 0;
    ASSERT_EQ(vol->read(file, 0, got, done), Status::kOk);
    ASSERT_EQ(done, l.size);
    got.resize(done);
    EXPECT_EQ(got, want) << l.dos_path;
    // Pieces of 333 bytes from odd offsets give the same bytes.
    std::vector<uint8_t> pieces;
    for (uint32_t off = 0; off < l.size; off += 333) {
      std::vector<uint8_t> part(333);
      ASSERT_EQ(vol->read(file, off, part, done), Status::kOk);
      pieces.insert(pieces.end(), part.begin(), part.begin() + done);
    }
    EXPECT_EQ(pieces, want) << l.dos_path;
  }
  Found missing;
  EXPECT_EQ(vol->lookup("\\DOS\\NOPE.TXT", missing), Status::kNotFound);
  EXPECT_EQ(vol->lookup("\\NOPE\\DEEP.TXT", missing), Status::kPathNotFound);
  EXPECT_EQ(vol->lookup("\\README.TXT\\X", missing), Status::kPathNotFound);
  EXPECT_EQ(vol->lookup("\\..", missing), Status::kNotFound);
  EXPECT_EQ(vol->lookup("\\BAD*.TXT", missing), Status::kInvalidName);
}

TEST_P(VolumeRead, LabelSerialAndFreeSpaceAsMkfsAndFsckSay) {
  const Format& f = GetParam();
  TempDir tmp;
  std::string img = tmp.file("v.img");
  ASSERT_TRUE(make_fat_image(img, f.size_kb, f.mkfs)) << f.name;
  fill_image(tmp, img);
  auto vol = open_volume(img, false);
  ASSERT_TRUE(vol);
  std::string opts = f.mkfs;
  std::string label = opts.substr(opts.find("-n ") + 3);
  label = label.substr(0, label.find(' '));
  EXPECT_EQ(vol->label(), label);
  uint32_t serial = uint32_t(std::stoul(opts.substr(opts.find("-i ") + 3), nullptr, 16));
  EXPECT_EQ(vol->serial(), serial);
  // fsck.fat: "N files, USED/TOTAL clusters".
  std::string report;
  ASSERT_TRUE(fsck_clean(img, &report)) << report;
  size_t slash = report.find('/', report.find("files, "));
  uint32_t used = uint32_t(std::stoul(report.substr(report.rfind(' ', slash) + 1)));
  uint32_t total = uint32_t(std::stoul(report.substr(slash + 1)));
  EXPECT_EQ(vol->layout().cluster_count, total) << report;
  uint32_t free_clusters = 0;
  ASSERT_EQ(vol->free_clusters(free_clusters), Status::kOk);
  EXPECT_EQ(free_clusters, total - used) << report;
}

INSTANTIATE_TEST_SUITE_P(Formats, VolumeRead, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return "F" + std::to_string(info.index); });

// Long-name slots and the label reach the caller with their own attribute
// bytes, in on-disk order, as DOS 5 shows them to find first/next.
TEST(VolumeEntries, LongNameSlotsAndLabelInDiskOrder) {
  TempDir tmp;
  std::string img = tmp.file("v.img");
  ASSERT_TRUE(make_fat_image(img, 1440, "-F 12 -n DISKLABEL"));
  write_host(tmp.file("a"), pattern(10, 1));
  ASSERT_EQ(sh("mcopy -i " + img + " " + tmp.file("a") + " '::/A Rather Long Name.txt'"), 0);
  ASSERT_EQ(sh("mcopy -i " + img + " " + tmp.file("a") + " ::/SHORT.TXT"), 0);
  auto vol = open_volume(img, false);
  ASSERT_TRUE(vol);
  std::vector<uint8_t> attrs;
  std::vector<std::string> names;
  uint32_t index = 0;
  DirEntry e;
  while (vol->next_entry(pc::fat::kRootDir, index, e) == Status::kOk) {
    attrs.push_back(e.attributes());
    names.push_back(e.display_name());
    ++index;
  }
  // Label, two long-name slots (21 characters), the short entry, the plain file.
  std::vector<uint8_t> want = {0x08, 0x0F, 0x0F, 0x20, 0x20};
  EXPECT_EQ(attrs, want);
  EXPECT_EQ(names.front(), "DISKLABE.L");  // the label's 11 bytes as a name
  EXPECT_EQ(names.back(), "SHORT.TXT");
}

// A directory of a few entries is read a sector at first: what stands after
// its end marker in the rest of the cluster is still no entry, and a write
// that moves the marker into the next sector keeps the bytes there that were
// on disk, not zeros in their place.
TEST(VolumeEntries, ADirectoryEndingInItsFirstSectorIsReadWholeBeforeAWrite) {
  TempDir tmp;
  std::string img = tmp.file("v.img");
  ASSERT_TRUE(make_fat_image(img, 16384, "-F 16 -s 4"));  // 2 KB clusters
  write_host(tmp.file("a"), pattern(10, 1));
  // A file's cluster between the two directories' (adjacent ones are read
  // together, whole).
  for (const char* d : {"SUB", "SUB2"}) {
    ASSERT_EQ(sh("mmd -i " + img + " ::/" + d), 0);
    ASSERT_EQ(sh("mcopy -i " + img + " " + tmp.file("a") + " ::/" + d + "/A.TXT"), 0);
  }
  // Behind SUB's end marker (slot 3), in its second sector: a dead entry
  // (slot 17), and bytes of a deleted one that nothing may change (slot 20).
  auto bytes = read_host(img);
  const std::string a_txt = "A       TXT";
  auto at = std::search(bytes.begin(), bytes.end(), a_txt.begin(), a_txt.end());
  ASSERT_NE(at, bytes.end());
  const size_t sub = size_t(at - bytes.begin()) - 2 * 32;  // "." and ".." first
  const char garbage[] = "GARBAGE BIN";
  for (size_t slot : {17, 20}) {
    std::copy(garbage, garbage + 11, bytes.begin() + long(sub + 32 * slot));
    bytes[sub + 32 * slot + 26] = 0x77;  // a first cluster nobody owns
    bytes[sub + 32 * slot + 28] = 0x10;
  }
  bytes[sub + 32 * 20] = 0xE5;
  write_host(img, bytes);
  auto vol = open_volume(img);
  ASSERT_TRUE(vol);
  Found sub_dir, sub2_dir, f;
  ASSERT_EQ(vol->lookup("\\SUB2", sub2_dir), Status::kOk);
  ASSERT_EQ(vol->lookup("\\SUB", sub_dir), Status::kOk);
  // SUB2 read first, like SUB: both end in their first sector.
  for (const Found* d : {&sub2_dir, &sub_dir}) {
    std::vector<std::string> names;
    uint32_t index = 0;
    DirEntry e;
    while (vol->next_entry(d->dir_id(), index, e) == Status::kOk) {
      names.push_back(e.display_name());
      ++index;
    }
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.TXT"}));
  }
  EXPECT_EQ(vol->lookup("\\SUB\\GARBAGE.BIN", f), Status::kNotFound);
  // Slots 3 to 16: the marker moves to slot 17, into the second sector.
  for (int i = 0; i < 14; ++i)
    ASSERT_EQ(vol->create_file("\\SUB\\F" + std::to_string(i) + ".TXT", 0, f), Status::kOk);
  EXPECT_EQ(vol->lookup("\\SUB\\GARBAGE.BIN", f), Status::kNotFound);
  EXPECT_EQ(vol->check(), "");
  vol.reset();
  auto after = read_host(img);
  EXPECT_EQ(after[sub + 32 * 17], 0);  // the marker
  EXPECT_TRUE(std::equal(after.begin() + long(sub + 32 * 18), after.begin() + long(sub + 32 * 32),
                         bytes.begin() + long(sub + 32 * 18)))
      << "the rest of the second sector is what was on disk";
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
}

}  // namespace
