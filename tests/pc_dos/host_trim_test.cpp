// Host directory drives let a listing's files go once its search has ended
// and enough later searches have ended too; only its subdirectories stay for
// the lookups of a walk. What DOS sees must not change: the same names
// (aliases too), sizes and directory numbers, a search that outlived the
// trim goes on without losing or repeating an entry, and a change from
// outside still shows at the next lookup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "pc/dos/host_drive.h"
#include "pc_dos/fixture.h"

namespace {

using namespace dostest;
using pc::dos::DirEntry;
using pc::dos::DirRef;
using pc::dos::Drive;
using pc::dos::FcbName;

void make_file(const std::string& path, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  std::string bytes(size, 'x');
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(fd);
}

std::unique_ptr<Drive> host(const std::string& root, std::size_t ended) {
  pc::dos::HostDriveOptions o;
  o.ended_listings = ended;
  std::string error;
  auto d = pc::dos::make_host_drive(root, o, error);
  EXPECT_TRUE(d) << error;
  return d;
}

struct Seen {
  uint8_t attributes = 0;
  uint64_t size = 0;
  pc::dos::DirId dir = 0;
  bool operator==(const Seen& o) const {
    return attributes == o.attributes && size == o.size && dir == o.dir;
  }
};

std::map<std::string, Seen> list(Drive& d, const DirRef& dir) {
  std::map<std::string, Seen> out;
  uint64_t cursor = 0;
  EXPECT_EQ(d.begin_dir(dir, cursor), pc::dos::kOk);
  DirEntry e;
  while (d.next_entry(cursor, e) == pc::dos::kOk) {
    std::string n = pc::dos::fcb_to_dotted(e.name);
    EXPECT_TRUE(out.emplace(n, Seen{e.attributes, e.size, e.dir}).second) << "twice: " << n;
  }
  return out;
}

FcbName name11(const std::string& dotted) {
  FcbName f;
  EXPECT_EQ(pc::dos::parse_component(dotted, f, false), pc::dos::NameParse::kOk) << dotted;
  return f;
}

// Six directories, each of files with long names (aliased), short names
// in lower case, exact 8.3 names and one subdirectory.
std::vector<std::string> make_tree(const std::string& r) {
  std::vector<std::string> dirs;
  for (int d = 0; d < 6; ++d) {
    std::string dd = r + "/DIR" + std::to_string(d);
    dirs.push_back("DIR" + std::to_string(d));
    ::mkdir(dd.c_str(), 0755);
    ::mkdir((dd + "/SUB").c_str(), 0755);
    make_file(dd + "/SUB/INNER.TXT", 3);
    for (int f = 0; f < 8; ++f) {
      make_file(dd + "/A long file name " + std::to_string(f) + ".text", std::size_t(d * 10 + f));
      make_file(dd + "/low" + std::to_string(f) + ".txt", std::size_t(f));
      make_file(dd + "/F" + std::to_string(f) + ".DAT", std::size_t(100 + f));
    }
  }
  // Past the time stamps' step: the drive may trust them, so a listing it
  // holds answers without being read again.
  ::usleep(60000);
  return dirs;
}

// Every directory listed, each listing held (the usual limit) or trimmed as
// soon as the next search ends: the same entries, then the same again.
TEST(HostTrim, TrimmedListingsShowWhatHeldListingsShow) {
  TempDir t;
  std::string r = t / "tree";
  ::mkdir(r.c_str(), 0755);
  std::vector<std::string> dirs = make_tree(r);
  auto held = host(r, 16384);
  auto trimmed = host(r, 1);
  ASSERT_TRUE(held && trimmed);
  DirRef root{0, "\\"};
  auto held_root = list(*held, root);
  auto trimmed_root = list(*trimmed, root);
  ASSERT_EQ(held_root.size(), 6u);
  std::map<std::string, std::map<std::string, Seen>> first;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& n : dirs) {
      DirEntry he, te;
      ASSERT_EQ(held->lookup(root, name11(n), he), pc::dos::kOk);
      ASSERT_EQ(trimmed->lookup(root, name11(n), te), pc::dos::kOk);
      EXPECT_EQ(he.dir, te.dir) << n;
      auto a = list(*held, DirRef{he.dir, "\\" + n});
      auto b = list(*trimmed, DirRef{te.dir, "\\" + n});
      EXPECT_EQ(a.size(), 8u * 3 + 3) << n;  // ".", "..", SUB
      EXPECT_EQ(a, b) << n << " pass " << pass;
      if (pass == 0) first[n] = b;
      EXPECT_EQ(b, first[n]) << n << ": the names stay from one pass to the next";
    }
  }
  // Lookups in a trimmed listing: a subdirectory, an alias, a file.
  DirEntry dir0;
  ASSERT_EQ(trimmed->lookup(root, name11("DIR0"), dir0), pc::dos::kOk);
  DirRef d0{dir0.dir, "\\DIR0"};
  for (auto& [n, s] : first["DIR0"]) {
    if (n == "." || n == "..") continue;
    DirEntry e;
    ASSERT_EQ(trimmed->lookup(d0, name11(n), e), pc::dos::kOk) << n;
    EXPECT_EQ((Seen{e.attributes, e.size, e.dir}), s) << n;
  }
}

// A search that began before its listing was trimmed goes on over the
// listing read again: every entry once.
TEST(HostTrim, ASearchThatOutlivesTheTrimSeesEveryEntryOnce) {
  TempDir t;
  std::string r = t / "tree";
  ::mkdir(r.c_str(), 0755);
  std::vector<std::string> dirs = make_tree(r);
  auto d = host(r, 1);
  ASSERT_TRUE(d);
  DirRef root{0, "\\"};
  list(*d, root);
  DirEntry e0;
  ASSERT_EQ(d->lookup(root, name11("DIR0"), e0), pc::dos::kOk);
  DirRef d0{e0.dir, "\\DIR0"};
  auto whole = list(*d, d0);
  // A first search takes five entries; a second one runs to the end, and
  // two more directories' searches end after it, so DIR0 is trimmed.
  uint64_t first = 0;
  ASSERT_EQ(d->begin_dir(d0, first), pc::dos::kOk);
  std::map<std::string, Seen> seen;
  DirEntry e;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(d->next_entry(first, e), pc::dos::kOk);
    seen[pc::dos::fcb_to_dotted(e.name)] = Seen{e.attributes, e.size, e.dir};
  }
  EXPECT_EQ(list(*d, d0), whole);
  for (int k = 1; k < 3; ++k) {
    DirEntry ek;
    ASSERT_EQ(d->lookup(root, name11(dirs[std::size_t(k)]), ek), pc::dos::kOk);
    list(*d, DirRef{ek.dir, "\\" + dirs[std::size_t(k)]});
  }
  while (d->next_entry(first, e) == pc::dos::kOk) {
    std::string n = pc::dos::fcb_to_dotted(e.name);
    EXPECT_TRUE(seen.emplace(n, Seen{e.attributes, e.size, e.dir}).second) << "twice: " << n;
  }
  EXPECT_EQ(seen, whole);
}

// Changes from outside after a trim show at the next lookup and listing.
TEST(HostTrim, ChangesAfterTheTrimShow) {
  TempDir t;
  std::string r = t / "tree";
  ::mkdir(r.c_str(), 0755);
  std::vector<std::string> dirs = make_tree(r);
  auto d = host(r, 1);
  ASSERT_TRUE(d);
  DirRef root{0, "\\"};
  list(*d, root);
  std::map<std::string, DirRef> refs;
  for (const std::string& n : dirs) {
    DirEntry e;
    ASSERT_EQ(d->lookup(root, name11(n), e), pc::dos::kOk);
    refs[n] = DirRef{e.dir, "\\" + n};
    list(*d, refs[n]);
  }
  // DIR0 is long trimmed: a file added, one removed, a directory renamed.
  make_file(r + "/DIR0/NEW.TXT", 42);
  ASSERT_EQ(::unlink((r + "/DIR0/F3.DAT").c_str()), 0);
  ASSERT_EQ(::rename((r + "/DIR0/SUB").c_str(), (r + "/DIR0/OTHER").c_str()), 0);
  DirEntry e;
  ASSERT_EQ(d->lookup(refs["DIR0"], name11("NEW.TXT"), e), pc::dos::kOk);
  EXPECT_EQ(e.size, 42u);
  EXPECT_EQ(d->lookup(refs["DIR0"], name11("F3.DAT"), e), pc::dos::kFileNotFound);
  EXPECT_EQ(d->lookup(refs["DIR0"], name11("SUB"), e), pc::dos::kFileNotFound);
  EXPECT_EQ(d->lookup(refs["DIR0"], name11("OTHER"), e), pc::dos::kOk);
  auto now = list(*d, refs["DIR0"]);
  EXPECT_EQ(now.count("NEW.TXT"), 1u);
  EXPECT_EQ(now.count("F3.DAT"), 0u);
  EXPECT_EQ(now.count("SUB"), 0u);
  EXPECT_EQ(now.count("OTHER"), 1u);
  EXPECT_EQ(now.size(), 8u * 3 + 3);
}

}  // namespace

namespace {

// A file written through the drive: its own directory's listing and every
// listing that shows it through a symbolic link give the new size at once;
// a listing of neither stays as it was read.
TEST(HostWritesSeen, TheFilesDirectoryAndLinksToItShowTheNewSize) {
  TempDir t;
  std::string r = t / "tree";
  for (const char* d : {"", "/A", "/B", "/C"}) ::mkdir((r + d).c_str(), 0755);
  make_file(r + "/A/DATA.BIN", 10);
  make_file(r + "/C/OTHER.BIN", 5);
  ASSERT_EQ(::symlink("../A/DATA.BIN", (r + "/B/LINK.BIN").c_str()), 0);
  ::usleep(60000);  // past the stamps' step: the listings held are trusted
  auto d = host(r, 16384);
  ASSERT_TRUE(d);
  DirRef root{0, "\\"};
  std::map<std::string, DirRef> at;
  for (auto& [n, s] : list(*d, root)) at[n] = DirRef{s.dir, "\\" + n};
  ASSERT_EQ(at.size(), 3u);
  auto size_of = [&](const std::string& dir, const std::string& name) {
    DirEntry e;
    EXPECT_EQ(d->lookup(at[dir], name11(name), e), pc::dos::kOk) << dir << "\\" << name;
    return e.size;
  };
  EXPECT_EQ(list(*d, at["A"])["DATA.BIN"].size, 10u);
  EXPECT_EQ(list(*d, at["B"])["LINK.BIN"].size, 10u);
  EXPECT_EQ(list(*d, at["C"])["OTHER.BIN"].size, 5u);

  std::unique_ptr<pc::dos::File> f;
  ASSERT_EQ(d->open(at["A"], name11("DATA.BIN"), pc::dos::kOpenReadWrite, f), pc::dos::kOk);
  std::vector<uint8_t> bytes(100, 'y');
  uint32_t done = 0;
  ASSERT_EQ(f->write(0, bytes, done), pc::dos::kOk);
  ASSERT_EQ(done, 100u);
  // Still open: the write itself ends the listings that show the file.
  EXPECT_EQ(size_of("A", "DATA.BIN"), 100u);
  EXPECT_EQ(size_of("B", "LINK.BIN"), 100u);
  ASSERT_EQ(f->truncate(40), pc::dos::kOk);
  EXPECT_EQ(list(*d, at["A"])["DATA.BIN"].size, 40u);
  EXPECT_EQ(list(*d, at["B"])["LINK.BIN"].size, 40u);
  ASSERT_EQ(f->close(), pc::dos::kOk);
  EXPECT_EQ(size_of("C", "OTHER.BIN"), 5u);
  // A file made through the drive, then written.
  std::unique_ptr<pc::dos::File> made;
  ASSERT_EQ(d->create(at["C"], name11("NEW.BIN"), 0, false, made), pc::dos::kOk);
  EXPECT_EQ(size_of("C", "NEW.BIN"), 0u);
  ASSERT_EQ(made->write(0, std::span<const uint8_t>(bytes.data(), 7), done), pc::dos::kOk);
  EXPECT_EQ(size_of("C", "NEW.BIN"), 7u);
  ASSERT_EQ(made->close(), pc::dos::kOk);
  EXPECT_EQ(list(*d, at["C"])["NEW.BIN"].size, 7u);
}

}  // namespace
