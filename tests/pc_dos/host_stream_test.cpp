// Host directory drives over large directories: a directory of more entries
// than a whole listing holds is streamed in windows of the host's order. The
// same tree read whole and streamed must show the same names, attributes,
// sizes and bytes; aliases stay; a search survives removals behind it; and
// the tree walk over directories read ahead by the worker threads sees
// every file once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "pc/dos/host_drive.h"
#include "pc_dos/fixture.h"

namespace {

using namespace dostest;
using pc::dos::DirEntry;
using pc::dos::DirRef;
using pc::dos::Drive;
using pc::dos::FcbName;

// Plain host calls: a test of thousands of files cannot start a shell each.
void make_file(const std::string& path, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  std::string bytes(size, char('a' + size % 26));
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(fd);
}

std::unique_ptr<Drive> host(const std::string& root, std::size_t whole) {
  pc::dos::HostDriveOptions o;
  o.whole_listing = whole;
  std::string error;
  auto d = pc::dos::make_host_drive(root, o, error);
  EXPECT_TRUE(d) << error;
  return d;
}

struct Seen {
  uint8_t attributes = 0;
  uint64_t size = 0;
  pc::dos::DirId dir = 0;
  bool operator==(const Seen& o) const { return attributes == o.attributes && size == o.size; }
};

// One directory listed to the end; a name seen twice fails the test.
std::map<std::string, Seen> list(Drive& d, const DirRef& dir) {
  std::map<std::string, Seen> out;
  uint64_t cursor = 0;
  EXPECT_EQ(d.begin_dir(dir, cursor), pc::dos::kOk);
  DirEntry e;
  while (d.next_entry(cursor, e) == pc::dos::kOk) {
    std::string n = pc::dos::fcb_to_dotted(e.name);
    EXPECT_TRUE(out.emplace(n, Seen{e.attributes, e.size, e.dir}).second) << "twice: " << n;
  }
  EXPECT_EQ(d.next_entry(cursor, e), pc::dos::kNoMoreFiles);  // and stays at the end
  return out;
}

FcbName name11(const std::string& dotted) {
  FcbName f;
  EXPECT_EQ(pc::dos::parse_component(dotted, f, false), pc::dos::NameParse::kOk) << dotted;
  return f;
}

std::string read_all(Drive& d, const DirRef& dir, const std::string& dotted) {
  std::unique_ptr<pc::dos::File> f;
  EXPECT_EQ(d.open(dir, name11(dotted), pc::dos::kOpenRead, f), pc::dos::kOk) << dotted;
  if (!f) return "<not opened>";
  std::string s(f->size(), '\0');
  uint32_t done = 0;
  f->read(0, std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size()), done);
  f->close();
  return s;
}

TEST(HostStream, StreamedDirectoriesShowWhatWholeListingsShow) {
  TempDir t;
  std::string r = t / "tree";
  std::string outside = t / "outside";
  run("mkdir -p " + quote(r + "/Sub Dir") + " " + quote(outside));
  const char* names[] = {"README.TXT",
                         "lower.txt",
                         "Long File Name.html",
                         "Long File Other.html",
                         "LONGFI~1.HTM",
                         ".profile",
                         "CASE.TXT",
                         "case.txt",
                         "Mixed.Ext",
                         "a.b.c",
                         "NOEXT",
                         "twelve_chars",
                         "locked.txt",
                         "Sub Dir/x.c",
                         "Sub Dir/Another long one.c"};
  std::size_t size = 0;
  for (const char* n : names) make_file(r + "/" + n, size += 7);
  ::chmod((r + "/locked.txt").c_str(), 0444);
  make_file(outside + "/SECRET.TXT", 6);
  ASSERT_EQ(::symlink((outside + "/SECRET.TXT").c_str(), (r + "/LEAK.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("README.TXT", (r + "/INSIDE.TXT").c_str()), 0);
  ASSERT_EQ(::mkfifo((r + "/pipe").c_str(), 0644), 0);

  auto whole = host(r, 4096);
  auto streamed = host(r, 3);  // windows of three entries
  ASSERT_TRUE(whole && streamed);
  DirRef root{0, "\\"};
  auto a = list(*whole, root);
  auto b = list(*streamed, root);
  EXPECT_EQ(a.size(), 15u);  // 14 files and links beneath, the directory; no pipe, no leak
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.count("LEAK.TXT"), 0u);
  EXPECT_EQ(a.count("LONGFI~1.HTM"), 1u);  // the host's own name keeps it
  EXPECT_EQ(a["PROFIL~1"].attributes, 0x22);
  // The same bytes behind every name, on both drives.
  for (auto& [n, s] : a) {
    if (s.attributes & pc::dos::kAttrDirectory) continue;
    EXPECT_EQ(read_all(*whole, root, n), read_all(*streamed, root, n)) << n;
  }
  EXPECT_EQ(read_all(*streamed, root, "LONGFI~1.HTM").size(), 5u * 7);
  // Listed again, and two searches at once, the streamed drive shows the same.
  EXPECT_EQ(list(*streamed, root), b);
  uint64_t c1 = 0, c2 = 0;
  ASSERT_EQ(streamed->begin_dir(root, c1), pc::dos::kOk);
  ASSERT_EQ(streamed->begin_dir(root, c2), pc::dos::kOk);
  std::set<std::string> s1, s2;
  DirEntry e;
  for (bool more = true; more;) {
    more = false;
    if (streamed->next_entry(c1, e) == pc::dos::kOk) {
      s1.insert(pc::dos::fcb_to_dotted(e.name));
      more = true;
    }
    for (int k = 0; k < 2; ++k) {
      if (streamed->next_entry(c2, e) == pc::dos::kOk) {
        s2.insert(pc::dos::fcb_to_dotted(e.name));
        more = true;
      }
    }
  }
  EXPECT_EQ(s1.size(), b.size());
  EXPECT_EQ(s1, s2);
  // A subdirectory: "." and ".." first, then its entries, alike on both.
  ASSERT_EQ(a.count("SUBDIR~1"), 1u);
  DirRef sub_a{a["SUBDIR~1"].dir, "\\SUBDIR~1"}, sub_b{b["SUBDIR~1"].dir, "\\SUBDIR~1"};
  auto sa = list(*whole, sub_a);
  EXPECT_EQ(sa, list(*streamed, sub_b));
  EXPECT_EQ(sa.size(), 4u);
  DirEntry dotdot;
  ASSERT_EQ(streamed->lookup(sub_b, name11(".."), dotdot), pc::dos::kOk);
  EXPECT_EQ(dotdot.dir, streamed->root());
  // Lookups of names that are not there.
  DirEntry none;
  EXPECT_EQ(streamed->lookup(root, name11("NOTHERE.TXT"), none), pc::dos::kFileNotFound);
  EXPECT_EQ(streamed->lookup(root, name11("PIPE"), none), pc::dos::kFileNotFound);
  EXPECT_EQ(streamed->lookup(root, name11("LEAK.TXT"), none), pc::dos::kFileNotFound);
}

TEST(HostStream, AliasesStayAndASearchSurvivesRemovalsBehindIt) {
  TempDir t;
  std::string r = t / "big";
  run("mkdir -p " + quote(r));
  for (int i = 0; i < 30; ++i) {
    make_file(r + "/Long name " + std::to_string(100 + i) + ".txt", std::size_t(i));
    make_file(r + "/F" + std::to_string(i) + ".DAT", std::size_t(100 + i));
  }
  auto d = host(r, 4);
  ASSERT_TRUE(d);
  DirRef root{0, "\\"};
  auto before = list(*d, root);
  ASSERT_EQ(before.size(), 60u);
  std::map<std::string, std::string> bytes;
  for (auto& [n, s] : before) bytes[n] = read_all(*d, root, n);
  // A new long name that sorts first takes a new alias; the old ones stay.
  make_file(r + "/Long name 000.txt", 77);
  auto after = list(*d, root);
  ASSERT_EQ(after.size(), 61u);
  for (auto& [n, s] : before) {
    EXPECT_EQ(after.count(n), 1u) << n;
    EXPECT_EQ(read_all(*d, root, n), bytes[n]) << n;
  }
  std::string added;
  for (auto& [n, s] : after)
    if (!before.count(n)) added = n;
  std::string base, ext;
  pc::dos::alias_basis("Long name 000.txt", base, ext);
  EXPECT_EQ(added, pc::dos::fcb_to_dotted(pc::dos::alias_name(base, ext, 31)));
  EXPECT_EQ(read_all(*d, root, added), std::string(77, char('a' + 77 % 26)));
  // Removing every entry a search returns, as it returns it, leaves none.
  uint64_t cursor = 0;
  ASSERT_EQ(d->begin_dir(root, cursor), pc::dos::kOk);
  DirEntry e;
  std::size_t removed = 0;
  while (d->next_entry(cursor, e) == pc::dos::kOk) {
    EXPECT_EQ(d->remove(root, e.name), pc::dos::kOk) << pc::dos::fcb_to_dotted(e.name);
    DirEntry gone;
    EXPECT_EQ(d->lookup(root, e.name, gone), pc::dos::kFileNotFound);
    ++removed;
  }
  EXPECT_EQ(removed, 61u);
  EXPECT_EQ(list(*d, root).size(), 0u);
  EXPECT_EQ(run("ls -A " + quote(r) + " | wc -l").out, "0\n");
}

class HostStreamWalk : public Machine {};

// 5,000 files in one directory (streamed at the usual size) beside 40
// directories read ahead while the walk goes: every file once, with its size.
TEST_F(HostStreamWalk, EveryFileOnceWithItsSize) {
  std::string r = dir_ / "tree";
  run("mkdir -p " + quote(r + "/flat"));
  std::map<std::string, uint32_t> expect;
  for (int i = 0; i < 5000; ++i) {
    char n[32];
    std::snprintf(n, sizeof n, i % 2 ? "F%05d.DAT" : "file %05d.dat", i);
    make_file(r + "/flat/" + n, std::size_t(i % 50));
  }
  for (int d = 0; d < 40; ++d) {
    std::string dd = r + "/D" + std::to_string(d);
    ::mkdir(dd.c_str(), 0755);
    ::mkdir((dd + "/INNER").c_str(), 0755);
    for (int f = 0; f < 20; ++f) {
      char n[16];
      std::snprintf(n, sizeof n, "F%d.BIN", f);
      make_file(dd + "/" + n, std::size_t(d + f));
      make_file(dd + "/INNER/" + n, std::size_t(d * f));
      char dos[40];
      std::snprintf(dos, sizeof dos, "\\D%d\\F%d.BIN", d, f);
      expect[dos] = uint32_t(d + f);
      std::snprintf(dos, sizeof dos, "\\D%d\\INNER\\F%d.BIN", d, f);
      expect[dos] = uint32_t(d * f);
    }
  }
  // Links in directories read ahead: one to a file inside (shown with the
  // file's size), one leading out of the tree and one to a directory (not
  // shown).
  make_file(dir_ / "SECRET.TXT", 6);
  ASSERT_EQ(::symlink("../D4/F1.BIN", (r + "/D5/LINK.BIN").c_str()), 0);
  ASSERT_EQ(::symlink("../../SECRET.TXT", (r + "/D5/OUT.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("INNER", (r + "/D5/DIRLINK").c_str()), 0);
  expect["\\D5\\LINK.BIN"] = 5;
  ASSERT_TRUE(mount({{0, r, false}}));
  std::vector<WalkEntry> walked;
  walk("C:", "", walked);
  std::map<std::string, uint32_t> files;
  std::size_t flat = 0;
  uint64_t flat_bytes = 0;
  for (auto& w : walked) {
    if (w.attributes & 0x10) continue;
    EXPECT_TRUE(files.emplace(w.path, w.size).second) << "twice: " << w.path;
    if (w.path.rfind("\\FLAT\\", 0) == 0) {
      ++flat;
      flat_bytes += w.size;
    }
  }
  EXPECT_EQ(flat, 5000u);
  uint64_t want = 0;
  for (int i = 0; i < 5000; ++i) want += uint64_t(i % 50);
  EXPECT_EQ(flat_bytes, want);
  for (auto& [p, s] : expect) {
    auto it = files.find(p);
    ASSERT_NE(it, files.end()) << p;
    EXPECT_EQ(it->second, s) << p;
  }
  EXPECT_EQ(files.size(), 5000u + expect.size());
  // Read ahead or not, a file added on the host after the walk shows.
  make_file(r + "/D39/INNER/NEW.BIN", 3);
  std::vector<WalkEntry> again;
  walk("C:", "\\D39", again);
  EXPECT_EQ(std::count_if(again.begin(), again.end(),
                          [](const WalkEntry& w) { return w.path == "\\D39\\INNER\\NEW.BIN"; }),
            1);
}

}  // namespace
