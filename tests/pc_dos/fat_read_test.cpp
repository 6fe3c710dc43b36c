// FAT volumes filled by mcopy read back through find first/next and file
// reads with the names, attributes, sizes and bytes that mtools reports.
#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "pc_dos/fixture.h"

namespace {

using namespace dostest;

struct TreeFile {
  const char* path;  // host path in the source tree
  std::size_t size;
  const char* attrs;  // mattrib flags to set, "" for none
};

// The tree copied onto every image: empty, odd and cluster-sized files, long
// names, nested directories, a name with a dot-less extension-like part.
constexpr TreeFile kTree[] = {
    {"README.TXT", 1234, ""},
    {"EMPTY.DAT", 0, ""},
    {"Long File Name.html", 513, ""},
    {"readonly.txt", 10, "+r"},
    {"HIDDEN.SYS", 512, "+h +s"},
    {"NOEXT", 4096, ""},
    {"DOCS/MANUAL.TXT", 70000, ""},
    {"DOCS/a b c.txt", 1, "+r +h"},
    {"DOCS/DEEP/DEEPER/LEAF.BIN", 2048, ""},
    {"DOCS/DEEP/Another long directory/x.y", 7, ""},
};

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(g());
  return s;
}

// One entry as mdir lists it: the directory (mtools form, "/DOCS") and the
// upper-cased short name, "<DIR>" or the size.
struct MEntry {
  std::string dir;
  std::string name;
  bool is_dir = false;
  uint32_t size = 0;
  bool operator<(const MEntry& o) const { return std::tie(dir, name) < std::tie(o.dir, o.name); }
};

std::vector<MEntry> mdir_entries(const std::string& image) {
  auto r = run("mdir -/ -a -i " + quote(image) + " ::/");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<MEntry> out;
  std::istringstream in(r.out);
  std::string line, dir;
  std::map<std::string, std::string> short_of;  // long directory path -> short path
  while (std::getline(in, line)) {
    if (line.rfind("Directory for ::", 0) == 0) {
      dir = line.substr(16);
      if (dir == "/") dir = "";
      if (short_of.count(dir)) dir = short_of[dir];
      continue;
    }
    if (line.size() < 13 || line[0] == ' ' || line.rfind("Total", 0) == 0) continue;
    MEntry e;
    std::string name = line.substr(0, 8), ext = line.substr(9, 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    e.name = name + (ext.empty() ? "" : "." + ext);
    for (char& c : e.name) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (e.name == "." || e.name == "..") continue;
    std::istringstream rest(line.substr(12));
    std::string tok;
    rest >> tok;
    e.is_dir = tok == "<DIR>";
    if (!e.is_dir) e.size = uint32_t(std::stoul(tok));
    e.dir = dir;
    std::string date, time, long_name;
    rest >> date >> time;
    std::getline(rest, long_name);
    while (!long_name.empty() && long_name.front() == ' ') long_name.erase(0, 1);
    if (e.is_dir) {
      std::string long_dir;
      for (auto& [l, sh] : short_of)
        if (sh == dir) long_dir = l;
      if (dir.empty()) long_dir = "";
      short_of[long_dir + "/" + (long_name.empty() ? e.name : long_name)] = dir + "/" + e.name;
    }
    out.push_back(e);
  }
  return out;
}

// mattrib's letters for one file, as DOS attribute bits.
uint8_t mattrib_bits(const std::string& image, const std::string& mpath) {
  auto r = run("mattrib -i " + quote(image) + " " + quote("::" + mpath));
  EXPECT_EQ(r.status, 0) << r.out;
  std::string flags = r.out.substr(0, r.out.find("::"));
  uint8_t a = 0;
  if (flags.find('A') != std::string::npos) a |= 0x20;
  if (flags.find('S') != std::string::npos) a |= 0x04;
  if (flags.find('H') != std::string::npos) a |= 0x02;
  if (flags.find('R') != std::string::npos) a |= 0x01;
  return a;
}

class FatReadBack : public Machine {
 protected:
  // Builds the source tree and copies it onto `image` with mcopy.
  void fill(const std::string& image) {
    std::string src = dir_ / "src";
    unsigned seed = 1;
    for (const auto& f : kTree) write_file(src + "/" + f.path, random_bytes(f.size, seed++));
    auto r = run("cd " + quote(src) + " && mcopy -s -i " + quote(image) + " * ::/");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const auto& f : kTree) {
      if (!*f.attrs) continue;
      r = run(std::string("mattrib -i ") + quote(image) + " " + f.attrs + " " +
              quote(std::string("::/") + f.path));
      ASSERT_EQ(r.status, 0) << r.out;
    }
    r = run("mlabel -i " + quote(image) + " ::TESTVOL");
    ASSERT_EQ(r.status, 0) << r.out;
  }

  void check(const std::string& image) {
    ASSERT_TRUE(mount({{'C', image, false}}));
    std::vector<WalkEntry> walked;
    walk("C:", "", walked);
    auto expected = mdir_entries(image);
    std::vector<MEntry> got;
    for (auto& w : walked) {
      MEntry e;
      auto slash = w.path.rfind('\\');
      e.dir = w.path.substr(0, slash);
      std::replace(e.dir.begin(), e.dir.end(), '\\', '/');
      e.name = w.path.substr(slash + 1);
      e.is_dir = w.attributes & 0x10;
      e.size = w.size;
      got.push_back(e);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_EQ(got.size(), std::size(kTree) + 4);  // plus DOCS, DEEP, DEEPER, the long directory
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].dir, expected[i].dir);
      EXPECT_EQ(got[i].name, expected[i].name);
      EXPECT_EQ(got[i].is_dir, expected[i].is_dir) << got[i].name;
      EXPECT_EQ(got[i].size, expected[i].size) << got[i].name;
    }
    for (auto& w : walked) {
      std::string mpath = w.path;
      std::replace(mpath.begin(), mpath.end(), '\\', '/');
      if (!(w.attributes & 0x10)) {
        EXPECT_EQ(w.attributes, mattrib_bits(image, mpath)) << w.path;
        auto ref = run("mtype -i " + quote(image) + " " + quote("::" + mpath));
        ASSERT_EQ(ref.status, 0) << ref.out;
        EXPECT_EQ(dos_read("C:" + w.path), ref.out) << w.path;
        auto attr = pc::dos::get_attributes(("C:" + w.path).c_str());
        EXPECT_EQ(attr.error, pc::dos::kOk);
        EXPECT_EQ(attr.count, w.attributes);
      }
    }
    // The label reaches a search with mask 08h, and only the label.
    pc::dos::FindRecord rec;
    ASSERT_EQ(pc::dos::findfirst("C:\\*.*", 0x08, rec), pc::dos::kOk);
    EXPECT_EQ(rec.attribute() & 0x08, 0x08);
    EXPECT_EQ(std::string(rec.name()), "TESTVOL");
    EXPECT_EQ(pc::dos::findnext(rec), pc::dos::kNoMoreFiles);
    // Long-name slots reach an EFh search with their own attribute byte.
    int slots = 0;
    for (auto e = pc::dos::findfirst("C:\\*.*", 0xEF, rec); e == pc::dos::kOk;
         e = pc::dos::findnext(rec))
      if (rec.attribute() == 0x0F) ++slots;
    EXPECT_GT(slots, 0);
    EXPECT_EQ(run("fsck.fat -n " + quote(image)).status, 0);
  }
};

TEST_F(FatReadBack, Fat32ImageMatchesMtools) {
  std::string img = dir_ / "fat32.img";
  ASSERT_EQ(run("mkfs.fat -F 32 -s 1 -C " + quote(img) + " 40000").status, 0);
  fill(img);
  check(img);
  // 36h: 79,000-odd clusters of one sector are scaled into 16 bits.
  auto f = pc::dos::get_disk_free(3);
  auto a = pc::dos::get_alloc_info(3);
  EXPECT_EQ(f.sectors_per_cluster, 2);
  EXPECT_LE(f.total_clusters, 0xFFFF);
  EXPECT_EQ(uint64_t(f.total_clusters), uint64_t(a.total_clusters));
  EXPECT_EQ(a.media, 0xF8);
  auto x = pc::dos::get_ext_disk_free(3);
  ASSERT_EQ(x.error, pc::dos::kOk);
  EXPECT_EQ(x.sectors_per_cluster, 1u);
  EXPECT_GT(x.total_clusters, 65535u);
  EXPECT_EQ(x.total_clusters / 2, f.total_clusters);
  EXPECT_EQ(x.avail_clusters / 2, f.avail_clusters);
}

// The name a search step gives for each entry of one directory as mdir
// shows it: the long name, else the short one (in the case its bits give),
// by the upper-case short name.
std::map<std::string, std::string> mdir_names(const std::string& image, const std::string& dir) {
  auto r = run("mdir -a -i " + quote(image) + " " + quote("::" + dir));
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::string> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 13 || line[0] == ' ' || line.rfind("Directory for", 0) == 0) continue;
    std::string name = line.substr(0, 8), ext = line.substr(9, 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    std::string shown = name + (ext.empty() ? "" : "." + ext);
    std::istringstream rest(line.substr(12));
    std::string size, date, time, long_name;
    rest >> size >> date >> time;
    std::getline(rest, long_name);
    while (!long_name.empty() && long_name.front() == ' ') long_name.erase(0, 1);
    while (!long_name.empty() && long_name.back() == ' ') long_name.pop_back();
    std::string key = shown;
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    out[key] = long_name.empty() ? shown : long_name;
  }
  return out;
}

// The long name of a search step is the entry's own however the search
// went: asked at every step or only at some (the slots of the entries not
// asked for pass unused), and past entries the pattern leaves out.
TEST_F(FatReadBack, LongNamesOfSearchStepsAreTheOnesMtoolsShows) {
  std::string img = dir_ / "names.img";
  ASSERT_EQ(run("mkfs.fat -F 32 -s 1 -C " + quote(img) + " 40000").status, 0);
  fill(img);
  ASSERT_TRUE(mount({{'C', img, false}}));
  struct Case {
    const char* dir;      // DOS and mtools form
    const char* pattern;  // "*.*", or "*." (names without an extension)
    int ask_every;        // the long name is asked at every n-th step
  };
  const Case cases[] = {
      {"", "*.*", 1},
      {"", "*.*", 2},
      {"", "*.", 1},
      {"\\DOCS", "*.*", 1},
      {"\\DOCS", "*.*", 2},
      {"\\DOCS\\DEEP", "*.*", 2},
      {"\\DOCS\\DEEP", "*.", 1},
  };
  for (const Case& c : cases) {
    std::string mdir_path = c.dir;
    std::replace(mdir_path.begin(), mdir_path.end(), '\\', '/');
    auto expected = mdir_names(img, mdir_path.empty() ? "/" : mdir_path);
    std::string search = std::string("C:") + c.dir + "\\" + c.pattern;
    pc::dos::FindRecord rec;
    int step = 0, asked = 0;
    for (auto e = pc::dos::findfirst(search.c_str(), 0x37, rec); e == pc::dos::kOk;
         e = pc::dos::findnext(rec)) {
      if (++step % c.ask_every != 0) continue;
      std::string name;
      ASSERT_TRUE(pc::dos::find_long_name(rec, name)) << search << " " << rec.name();
      ASSERT_TRUE(expected.count(rec.name())) << search << " " << rec.name();
      EXPECT_EQ(name, expected[rec.name()]) << search << " step " << step;
      ++asked;
    }
    EXPECT_GT(asked, 1) << search;
  }
}

TEST_F(FatReadBack, Fat12ImageMatchesMtools) {
  std::string img = dir_ / "fat12.img";
  ASSERT_EQ(run("mkfs.fat -F 12 -C " + quote(img) + " 1440").status, 0);
  fill(img);
  check(img);
  auto f = pc::dos::get_disk_free(3);
  EXPECT_EQ(f.bytes_per_sector, 512);
  EXPECT_EQ(f.sectors_per_cluster, 1);
  EXPECT_EQ(f.total_clusters, 2847);
}

}  // namespace
