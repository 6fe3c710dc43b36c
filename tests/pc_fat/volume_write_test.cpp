// Writing FAT12/16/32 volumes: after every test fsck.fat -n finds nothing and
// mtype reads back exactly the bytes written.
#include <algorithm>
#include <set>
#include <sstream>

#include "pc_fat/fat_fixture.h"

using namespace fat_test;
using pc::fat::Found;
using pc::fat::Stamp;
using pc::fat::Status;
using pc::fat::Volume;

namespace {

// One way to format an image. The same table drives every VolumeWrite test, so a test must hold
// for each width, sector size and cluster size, and takes its sizes from layout() where they
// matter.
struct Format {
  // Also the suffix of the generated test names, so it must be unique within a list and use only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  const char* mkfs;
  uint64_t size_kb;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const Format& f, std::ostream* os) {
  *os << f.name;
}
// DiskFullWritesWhatFits skips an image with more than 64 MB free. The 65536 KB one falls below
// that once its FATs are taken off; the 70000 KB one stays above it.
constexpr Format kFormats[] = {
    {"FAT12", "-F 12 -s 1", 1440},
    {"FAT16", "-F 16 -s 2", 16384},
    {"FAT32", "-F 32 -s 1", 40960},
    {"FAT16_2K_sectors", "-F 16 -S 2048 -s 1", 65536},
    {"FAT32_one_FAT", "-F 32 -f 1 -s 2", 70000},
};

// Passes the length explicitly, so zero bytes inside the data don't cut the string short when it
// is compared with what mtype returns.
std::string as_string(const std::vector<uint8_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size());
}

// Gives each test a freshly formatted and mounted image. vol_ is declared last and so destroyed
// first, which unmounts the volume before img_ and tmp_ go away.
class VolumeWrite : public ::testing::TestWithParam<Format> {
 protected:
  // A failed ASSERT here keeps GoogleTest from running the test body, so the tests may use vol_
  // without checking it for null.
  void SetUp() override {
    img_ = tmp_.file("v.img");
    ASSERT_TRUE(make_fat_image(img_, GetParam().size_kb, GetParam().mkfs));
    vol_ = open_volume(img_);
    ASSERT_TRUE(vol_);
  }
  // Unmounts and checks the image with fsck.fat and, for each listed file, mtype.
  void check(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    // The tools must see the image as an unmount leaves it. vol_ is null from here on: a test that
    // goes on afterwards has to call open_volume again. Calling check() when vol_ is already null
    // is fine, as reset() then does nothing.
    vol_.reset();
    std::string report;
    EXPECT_TRUE(fsck_clean(img_, &report)) << GetParam().name << "\n" << report;
    // An empty list is allowed and leaves just the fsck.fat check.
    for (const auto& [path, bytes] : files)
      EXPECT_EQ(mtype(img_, path), as_string(bytes)) << GetParam().name << " " << path;
  }
  // Writes at an offset and returns the status for the caller to judge. On kOk the count must
  // equal the data's size; on any other status done is compared with itself, so a partial write is
  // accepted here.
  Status write_at(pc::fat::File& f, uint32_t offset, const std::vector<uint8_t>& data) {
    uint32_t done = 0;
    Status s = vol_->write(f, offset, data, done);
    EXPECT_EQ(done, s == Status::kOk ? data.size() : done);
    return s;
  }
  // Creates an entry with the archive attribute and opens it. It uses EXPECT because ASSERT can't
  // be used in a function that returns a value; after a failure the caller still gets a File,
  // possibly just a default one.
  pc::fat::File create(const std::string& path) {
    Found f;
    pc::fat::File file;
    EXPECT_EQ(vol_->create_file(path, pc::fat::kAttrArchive, f), Status::kOk) << path;
    EXPECT_EQ(vol_->open_file(f, file), Status::kOk);
    return file;
  }
  TempDir tmp_;
  std::string img_;
  std::unique_ptr<Volume> vol_;
};

TEST_P(VolumeWrite, SequentialWritesReadBack) {
  uint32_t cb = vol_->layout().cluster_bytes;
  pc::fat::File f = create("\\NEW.TXT");
  std::vector<uint8_t> model;
  // The sizes make writes start and end inside clusters and cross several at once. With 512-byte
  // clusters they are 100, 1543, 5000 and 412: the second write starts at offset 100 in the first
  // cluster and ends at 1643, which is 107 bytes into the fourth.
  for (size_t size : {size_t(100), size_t(cb * 3 + 7), size_t(5000), size_t(cb - 100)}) {
    auto chunk = pattern(size, uint32_t(model.size()));
    ASSERT_EQ(write_at(f, uint32_t(model.size()), chunk), Status::kOk);
    model.insert(model.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(f.size(), model.size());
  std::vector<uint8_t> back(model.size());
  uint32_t done = 0;
  ASSERT_EQ(vol_->read(f, 0, back, done), Status::kOk);
  EXPECT_EQ(back, model);
  // An entry that is created but not written to must also pass fsck.fat and read back as no bytes.
  create("\\EMPTY");
  check({{"/NEW.TXT", model}, {"/EMPTY", {}}});
}

// Two Files on one entry: what one truncates, the other never writes into.
TEST_P(VolumeWrite, TwoOpenFilesOfOneEntry) {
  pc::fat::File a = create("\\SHARED.BIN");
  ASSERT_EQ(write_at(a, 0, pattern(20000, 1)), Status::kOk);
  Found f;
  ASSERT_EQ(vol_->lookup("\\SHARED.BIN", f), Status::kOk);
  pc::fat::File b;
  // b is opened while the file still has its 20000 bytes, so what it knows of size and chain is
  // out of date after the truncate through a.
  ASSERT_EQ(vol_->open_file(f, b), Status::kOk);
  ASSERT_EQ(vol_->truncate(a, 0), Status::kOk);  // frees the chain b still knows
  pc::fat::File c = create("\\OTHER.BIN");       // takes those clusters
  auto other = pattern(20000, 2);
  ASSERT_EQ(write_at(c, 0, other), Status::kOk);
  auto tail = pattern(100, 3);
  // b has to go by the entry as it is now. Writing through its old chain would land in OTHER.BIN's
  // clusters, and check() would find that file changed.
  ASSERT_EQ(write_at(b, 0, tail), Status::kOk);
  // 100 and not 20000: the size b had when it was opened must not come back with its write.
  EXPECT_EQ(b.size(), 100u);
  std::vector<uint8_t> back(100);
  uint32_t done = 0;
  ASSERT_EQ(vol_->read(a, 0, back, done), Status::kOk);  // a sees b's write
  EXPECT_EQ(done, 100u);
  EXPECT_EQ(back, tail);
  check({{"/SHARED.BIN", tail}, {"/OTHER.BIN", other}});
}

TEST_P(VolumeWrite, OverwriteGapTruncateExtend) {
  pc::fat::File f = create("\\F.BIN");
  std::vector<uint8_t> model = pattern(10000, 1);
  ASSERT_EQ(write_at(f, 0, model), Status::kOk);
  auto mid = pattern(500, 2);
  ASSERT_EQ(write_at(f, 3000, mid), Status::kOk);
  // The model vector gets each change the file gets, so the final comparison covers the bytes
  // around every edit as well as those written.
  std::copy(mid.begin(), mid.end(), model.begin() + 3000);
  auto far = pattern(10, 3);
  ASSERT_EQ(write_at(f, 20000, far), Status::kOk);  // the gap reads as zeros
  model.resize(20000, 0);
  model.insert(model.end(), far.begin(), far.end());
  pc::fat::File g = create("\\G.BIN");  // interleaves its clusters with F's
  auto gdata = pattern(3000, 4);
  ASSERT_EQ(write_at(g, 0, gdata), Status::kOk);
  // 15000 lies inside the gap between 10000 and 20000, so this cut removes the far piece and part
  // of the zeros.
  ASSERT_EQ(vol_->truncate(f, 15000), Status::kOk);
  model.resize(15000);
  uint32_t free_before = 0, free_after = 0;
  ASSERT_EQ(vol_->free_clusters(free_before), Status::kOk);
  // Measured between two free counts. With 1024-byte clusters, 15000 bytes take 15 clusters and
  // 100 bytes take one, so 14 come back; the test only asks for more than before, which holds for
  // every cluster size in the table.
  ASSERT_EQ(vol_->truncate(f, 100), Status::kOk);
  model.resize(100);
  ASSERT_EQ(vol_->free_clusters(free_after), Status::kOk);
  EXPECT_GT(free_after, free_before);
  // The cluster that was kept still holds old data behind byte 100. Extending must clear that as
  // well as the new clusters, or the old bytes would show up in the file again.
  ASSERT_EQ(vol_->truncate(f, 2100), Status::kOk);  // extends with zeros
  model.resize(2100, 0);
  ASSERT_EQ(vol_->truncate(g, 0), Status::kOk);
  // An empty file owns no cluster, and a first cluster of 0 says so. The next write must therefore
  // start a new chain instead of extending one.
  EXPECT_EQ(g.first_cluster(), 0u);
  ASSERT_EQ(write_at(g, 0, gdata), Status::kOk);  // an emptied file grows again
  check({{"/F.BIN", model}, {"/G.BIN", gdata}});
}

TEST_P(VolumeWrite, DirectoriesGrowAndShrink) {
  // A directory entry takes 32 bytes, so a 512-byte cluster holds 16. The loop below then makes 21
  // files, which with "." and ".." need 23 slots and so a second cluster.
  uint32_t per_cluster = vol_->layout().cluster_bytes / 32;
  ASSERT_EQ(vol_->make_directory("\\A"), Status::kOk);
  ASSERT_EQ(vol_->make_directory("\\A\\B"), Status::kOk);
  ASSERT_EQ(vol_->make_directory("\\A"), Status::kExists);
  ASSERT_EQ(vol_->make_directory("\\NO\\B"), Status::kPathNotFound);
  // More entries than one cluster holds: the directory gets more clusters.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (uint32_t i = 0; i < per_cluster + 5; ++i) {
    std::string name = "\\A\\B\\F" + std::to_string(i) + ".TXT";
    pc::fat::File f = create(name);
    // File 0 gets no data at all, so a write of zero bytes has to return kOk too.
    auto data = pattern(i * 37, i);
    ASSERT_EQ(write_at(f, 0, data), Status::kOk);
    std::string mpath = name;
    std::replace(mpath.begin(), mpath.end(), '\\', '/');
    // Every seventh file is kept for check(), under the "/" path that mtype takes. Of 21 files
    // these are 0, 7 and 14.
    if (i % 7 == 0) files.push_back({mpath, data});
  }
  // Each refusal has its own status: a directory with entries, a file given as a directory, and a
  // directory given as a file. All three must leave the tree as it was, since the loop below still
  // expects F1.TXT.
  EXPECT_EQ(vol_->remove_directory("\\A\\B"), Status::kNotEmpty);
  EXPECT_EQ(vol_->remove_directory("\\A\\B\\F1.TXT"), Status::kNotDirectory);
  EXPECT_EQ(vol_->remove_file("\\A\\B"), Status::kAccessDenied);
  // Removing the others leaves holes between the kept entries, and the kept ones must still be
  // found behind them.
  for (uint32_t i = 0; i < per_cluster + 5; ++i) {
    if (i % 7 != 0) {
      ASSERT_EQ(vol_->remove_file("\\A\\B\\F" + std::to_string(i) + ".TXT"), Status::kOk);
    }
  }
  ASSERT_EQ(vol_->make_directory("\\A\\EMPTY"), Status::kOk);
  // The "." and ".." entries a new directory starts with must not count as content here.
  ASSERT_EQ(vol_->remove_directory("\\A\\EMPTY"), Status::kOk);
  Found gone;
  EXPECT_EQ(vol_->lookup("\\A\\EMPTY", gone), Status::kNotFound);
  check(files);
}

TEST_P(VolumeWrite, RenameAndMove) {
  pc::fat::File f = create("\\OLD.TXT");
  auto data = pattern(3333, 9);
  ASSERT_EQ(write_at(f, 0, data), Status::kOk);
  ASSERT_EQ(vol_->make_directory("\\D1"), Status::kOk);
  ASSERT_EQ(vol_->make_directory("\\D1\\INNER"), Status::kOk);
  ASSERT_EQ(vol_->make_directory("\\D2"), Status::kOk);
  pc::fat::File g = create("\\D1\\INNER\\G.TXT");
  auto gdata = pattern(100, 10);
  ASSERT_EQ(write_at(g, 0, gdata), Status::kOk);
  ASSERT_EQ(vol_->rename("\\OLD.TXT", "\\new.txt"), Status::kOk);
  // The name given as new.txt is found as NEW.TXT, so case doesn't matter. Unlike a directory, a
  // file may move to another parent.
  ASSERT_EQ(vol_->rename("\\NEW.TXT", "\\D2\\MOVED.TXT"), Status::kOk);
  create("\\OTHER");
  // An existing target is not replaced: check() at the end still expects the first file's data in
  // MOVED.TXT.
  EXPECT_EQ(vol_->rename("\\OTHER", "\\D2\\MOVED.TXT"), Status::kExists);
  // A directory is renamed within its parent; a move to another one is
  // refused, as a host drive refuses it, and leaves it where it was.
  const struct {
    const char* from;
    const char* to;
  } moves[] = {{"\\D1", "\\D1\\INNER\\D1"},
               {"\\D1", "\\D1\\X"},
               {"\\D1\\INNER", "\\D2\\INNER2"},
               {"\\D1\\INNER", "\\TOP"},
               {"\\D2", "\\D1\\D2"}};
  // The first two would put D1 inside itself and cut it off from the root. The others are moves to
  // a different parent that would make a valid tree, yet they get the same answer.
  for (const auto& m : moves)
    EXPECT_EQ(vol_->rename(m.from, m.to), Status::kAccessDenied) << m.from << " -> " << m.to;
  ASSERT_EQ(vol_->rename("\\D1\\INNER", "\\D1\\INNER2"), Status::kOk);
  ASSERT_EQ(vol_->rename("\\D2", "\\TOP"), Status::kOk);
  Found up, d1;
  ASSERT_EQ(vol_->lookup("\\D1\\INNER2\\..", up), Status::kOk);
  ASSERT_EQ(vol_->lookup("\\D1", d1), Status::kOk);
  // The ".." entry must still lead to D1's cluster after the rename inside D1.
  EXPECT_EQ(up.entry.first_cluster(), d1.entry.first_cluster());
  ASSERT_EQ(vol_->lookup("\\TOP\\..", up), Status::kOk);
  // For a directory directly under the root, ".." resolves to the root and is flagged as such, so
  // callers should test is_root rather than look at a cluster number.
  EXPECT_TRUE(up.is_root);
  Found old;
  EXPECT_EQ(vol_->lookup("\\OLD.TXT", old), Status::kNotFound);
  // D2 itself is gone, so a leading part of the path fails and the status is kPathNotFound. In the
  // next lookup the parent exists and just the last name is missing, hence kNotFound.
  EXPECT_EQ(vol_->lookup("\\D2\\INNER2", old), Status::kPathNotFound);
  EXPECT_EQ(vol_->lookup("\\D1\\INNER", old), Status::kNotFound);
  check({{"/TOP/MOVED.TXT", data}, {"/D1/INNER2/G.TXT", gdata}});
}

TEST_P(VolumeWrite, AttributesAndTimes) {
  pc::fat::File f = create("\\A.TXT");
  ASSERT_EQ(write_at(f, 0, pattern(10, 1)), Status::kOk);
  // 1999-12-31 23:58:00
  Stamp when{uint16_t(23 << 11 | 58 << 5), uint16_t((1999 - 1980) << 9 | 12 << 5 | 31)};
  // A stamp packs hour, minute and two-second units into time, and years since 1980, month and day
  // into date. Here time is 23 * 2048 + 58 * 32 = 48960 and date is 19 * 512 + 12 * 32 + 31 =
  // 10143.
  ASSERT_EQ(vol_->set_time("\\A.TXT", when), Status::kOk);
  ASSERT_EQ(vol_->set_attributes(
                "\\A.TXT", pc::fat::kAttrReadOnly | pc::fat::kAttrHidden | pc::fat::kAttrDirectory),
            Status::kOk);
  Found a;
  ASSERT_EQ(vol_->lookup("\\A.TXT", a), Status::kOk);
  // The directory bit that was passed in is dropped, as it would turn the file into a directory.
  // The archive bit from create() is gone because the call replaces the attributes instead of
  // adding to them.
  EXPECT_EQ(a.entry.attributes(), pc::fat::kAttrReadOnly | pc::fat::kAttrHidden);
  EXPECT_EQ(a.entry.time(), when.time);
  EXPECT_EQ(a.entry.date(), when.date);
  EXPECT_EQ(vol_->remove_file("\\A.TXT"), Status::kAccessDenied);  // read-only
  vol_.reset();
  std::string out;
  sh("mdir -a -i '" + img_ + "' ::/", &out);
  EXPECT_NE(out.find("1999-12-31  23:58"), std::string::npos) << out;
  out.clear();
  sh("mattrib -i '" + img_ + "' ::/A.TXT", &out);
  EXPECT_NE(out.find("R"), std::string::npos) << out;
  EXPECT_NE(out.find("H"), std::string::npos) << out;
  check({});
}

// A file deleted through another handle and its slot taken by a new file:
// what the old handle still does never lands on the new file's entry.
TEST_P(VolumeWrite, AnOldHandleLeavesTheFileInItsReusedSlotAlone) {
  // Which operation the old handle tries after its file is gone; each one is run on a slot of its
  // own.
  enum class Late { kSetTime, kWrite, kTruncate };
  const struct {
    const char* name;
    Late late;
  } cases[] = {
      {"set_file_time", Late::kSetTime}, {"write", Late::kWrite}, {"truncate", Late::kTruncate}};
  // 1999-12-31 23:58:00
  const Stamp when{uint16_t(23 << 11 | 58 << 5), uint16_t((1999 - 1980) << 9 | 12 << 5 | 31)};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string n = std::to_string(i);
    pc::fat::File old = create("\\OLD" + n + ".TXT");
    ASSERT_EQ(write_at(old, 0, pattern(700, 1)), Status::kOk);
    ASSERT_EQ(vol_->remove_file("\\OLD" + n + ".TXT"), Status::kOk);
    pc::fat::File fresh = create("\\NEW" + n + ".TXT");
    // The premise of the test: if the new file took another slot, the old handle could not hit it
    // and the checks below would prove nothing.
    ASSERT_EQ(fresh.index(), old.index());  // the same slot again
    const auto data = pattern(1500, 2);
    ASSERT_EQ(write_at(fresh, 0, data), Status::kOk);
    Found before;
    ASSERT_EQ(vol_->lookup("\\NEW" + n + ".TXT", before), Status::kOk);
    uint32_t done = 0;
    // All three must see that the entry no longer belongs to the handle and return kDamaged.
    // set_file_time works on an open File, unlike set_time, which looks up a path.
    switch (cases[i].late) {
      case Late::kSetTime:
        EXPECT_EQ(vol_->set_file_time(old, when), Status::kDamaged);
        break;
      case Late::kWrite:
        EXPECT_EQ(vol_->write(old, 0, pattern(300, 3), done), Status::kDamaged);
        break;
      case Late::kTruncate:
        EXPECT_EQ(vol_->truncate(old, 0), Status::kDamaged);
        break;
    }
    Found after;
    ASSERT_EQ(vol_->lookup("\\NEW" + n + ".TXT", after), Status::kOk);
    // Compares the raw entry, so a changed time, size or first cluster would show. The file's
    // bytes are compared later, through files.
    EXPECT_EQ(after.entry.raw, before.entry.raw);
    files.push_back({"/NEW" + n + ".TXT", data});
  }
  check(files);
}

TEST_P(VolumeWrite, DeletingLongNamesLeavesNoOrphanSlots) {
  // mcopy changes the image from outside, so the volume is unmounted first and opened again
  // afterwards to read the directory afresh.
  vol_.reset();
  write_host(tmp_.file("a"), pattern(5000, 1));
  ASSERT_EQ(sh("mcopy -i '" + img_ + "' '" + tmp_.file("a") + "' '::/A Long File Name.data'"), 0);
  ASSERT_EQ(sh("mcopy -i '" + img_ + "' '" + tmp_.file("a") + "' '::/Another long one.txt'"), 0);
  vol_ = open_volume(img_);
  // The short alias drops the spaces and keeps six characters: "A Long File Name.data" becomes
  // ALONGF~1.DAT. Its 21 characters fill two long-name slots of up to 13 each, and these must go
  // together with the short entry.
  ASSERT_EQ(vol_->remove_file("\\ALONGF~1.DAT"), Status::kOk);
  // A rename must drop the old long-name slots as well, since they belong to the short name that
  // is being replaced.
  ASSERT_EQ(vol_->rename("\\ANOTHE~1.TXT", "\\SHORT.TXT"), Status::kOk);
  check({{"/SHORT.TXT", pattern(5000, 1)}});
}

TEST_P(VolumeWrite, DiskFullWritesWhatFits) {
  uint32_t free_clusters = 0;
  ASSERT_EQ(vol_->free_clusters(free_clusters), Status::kOk);
  uint64_t room = uint64_t(free_clusters) * vol_->layout().cluster_bytes;
  if (room > 64u << 20) GTEST_SKIP() << "image too large for a fill test";
  pc::fat::File f = create("\\BIG");
  // 4096 bytes more than the free clusters can hold, so the write has to run out of space near its
  // end.
  auto data = pattern(size_t(room) + 4096, 5);
  uint32_t done = 0;
  EXPECT_EQ(vol_->write(f, 0, data, done), Status::kDiskFull);
  // kDiskFull doesn't mean that nothing was written: done tells how much was, and here that is
  // every free cluster filled to its last byte.
  EXPECT_EQ(done, room);
  ASSERT_EQ(vol_->free_clusters(free_clusters), Status::kOk);
  EXPECT_EQ(free_clusters, 0u);
  // A new directory needs a cluster for "." and "..", so it fails where creating an empty file
  // below still works.
  EXPECT_EQ(vol_->make_directory("\\SUB"), Status::kDiskFull);
  pc::fat::File small = create("\\SMALL");  // an entry needs no cluster
  uint8_t one = 1;
  EXPECT_EQ(vol_->write(small, 0, std::span<const uint8_t>(&one, 1), done), Status::kDiskFull);
  EXPECT_EQ(done, 0u);
  // The failed write must leave the entry at size 0, or the file would claim a byte that has no
  // cluster behind it.
  EXPECT_EQ(small.size(), 0u);
  data.resize(size_t(room));
  check({{"/BIG", data}, {"/SMALL", {}}});
  // check() has unmounted the volume. After the remount, deleting BIG must give back exactly the
  // space measured at the start; SMALL owns no cluster and takes nothing from it.
  vol_ = open_volume(img_);
  ASSERT_EQ(vol_->remove_file("\\BIG"), Status::kOk);
  ASSERT_EQ(vol_->free_clusters(free_clusters), Status::kOk);
  EXPECT_EQ(uint64_t(free_clusters) * vol_->layout().cluster_bytes, room);
  check({});
}

// Every FAT copy is the same after writes; FAT32's FSInfo free count is true
// (fsck.fat checks it) and the clean bit in FAT[1] is set again at unmount.
TEST_P(VolumeWrite, FatCopiesFsInfoAndCleanBit) {
  // A copy of the layout, because it is still needed after vol_ is reset.
  pc::fat::Layout L = vol_->layout();
  for (int i = 0; i < 20; ++i) {
    pc::fat::File f = create("\\F" + std::to_string(i));
    ASSERT_EQ(write_at(f, 0, pattern(size_t(i) * 1500, uint32_t(i))), Status::kOk);
  }
  // Deletes files 0, 3, 6 and so on up to 18, which leaves free runs between the chains, so the
  // free count isn't just what lies behind the last file.
  for (int i = 0; i < 20; i += 3)
    ASSERT_EQ(vol_->remove_file("\\F" + std::to_string(i)), Status::kOk);
  uint32_t free_clusters = 0;
  ASSERT_EQ(vol_->free_clusters(free_clusters), Status::kOk);
  vol_.reset();
  auto bytes = read_host(img_);
  size_t fat_len = size_t(L.fat_sectors) * L.bytes_per_sector;
  size_t fat0 = size_t(L.first_fat_sector) * L.bytes_per_sector;
  // With a single FAT the loop has no turns, so the one-FAT format checks only what follows.
  for (uint32_t copy = 1; copy < L.fat_count; ++copy)
    EXPECT_TRUE(std::equal(bytes.begin() + fat0, bytes.begin() + fat0 + fat_len,
                           bytes.begin() + fat0 + copy * fat_len));
  // FAT[1] takes bytes 2 and 3 on FAT16, and its top bit, set when clean, is 0x80 in byte 3. FAT12
  // has no such bit and is not checked.
  if (L.type == pc::fat::FatType::kFat16) {
    EXPECT_TRUE(bytes[fat0 + 3] & 0x80);
  }
  if (L.type == pc::fat::FatType::kFat32) {
    // On FAT32, FAT[1] takes bytes 4 to 7 and the clean bit is bit 27, which is 0x08 in byte 7.
    EXPECT_TRUE(bytes[fat0 + 7] & 0x08);
    size_t info = size_t(L.fsinfo_sector) * L.bytes_per_sector;
    // The free count is stored low byte first: bytes 10 27 00 00 in hex would mean 10000 clusters.
    uint32_t stored = uint32_t(bytes[info + 488]) | uint32_t(bytes[info + 489]) << 8 |
                      uint32_t(bytes[info + 490]) << 16 | uint32_t(bytes[info + 491]) << 24;
    EXPECT_EQ(stored, free_clusters);
  }
  check({});
}

// Between operations the volume on disk is complete and marked clean, so a
// check while it is still mounted finds nothing either.
TEST_P(VolumeWrite, CleanWhileMounted) {
  pc::fat::File f = create("\\OPEN.TXT");
  auto data = pattern(7000, 3);
  ASSERT_EQ(write_at(f, 0, data), Status::kOk);
  ASSERT_EQ(vol_->make_directory("\\DIR"), Status::kOk);
  std::string report;
  // fsck.fat runs as a separate process while vol_ is still open, so data, FAT and entries must
  // have reached the image file by the time each call returns.
  EXPECT_TRUE(fsck_clean(img_, &report)) << report;
  EXPECT_EQ(mtype(img_, "/OPEN.TXT"), as_string(data));
  check({{"/OPEN.TXT", data}});
}

INSTANTIATE_TEST_SUITE_P(Formats, VolumeWrite, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeWriteRoot, FixedRootFillsUp) {
  TempDir tmp;
  std::string img = tmp.file("v.img");
  ASSERT_TRUE(make_fat_image(img, 360, "-F 12 -r 16"));
  auto vol = open_volume(img);
  ASSERT_TRUE(vol);
  // Taken from the mounted volume rather than assumed to be the 16 asked for. A FAT12 root has a
  // fixed size and can't grow by a cluster as a subdirectory does, hence kDirectoryFull below.
  uint32_t entries = vol->layout().root_entries;
  Found f;
  for (uint32_t i = 0; i < entries; ++i) {
    ASSERT_EQ(vol->create_file("\\R" + std::to_string(i), 0, f), Status::kOk) << i;
  }
  EXPECT_EQ(vol->create_file("\\ONEMORE", 0, f), Status::kDirectoryFull);
  vol.reset();
  EXPECT_TRUE(fsck_clean(img));
}

// A root of 10 entries fills part of its only sector: the rest of the sector
// is neither used nor lost when entries are written.
TEST(VolumeWriteRoot, RootEntriesNotFillingASector) {
  TempDir tmp;
  std::string img = tmp.file("v.img");
  ASSERT_TRUE(make_fat_image(img, 360, "-F 12 -r 16"));
  auto bytes = read_host(img);
  // The root entry count is a 16-bit value at 0x11, low byte first. 16 fits in the low byte, so
  // changing that byte alone makes it 10: 320 bytes of entries in a 512-byte sector.
  ASSERT_EQ(bytes[0x11] | bytes[0x12] << 8, 16);
  bytes[0x11] = 10;
  write_host(img, bytes);
  auto vol = open_volume(img);
  ASSERT_TRUE(vol);
  Found f;
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(vol->create_file("\\R" + std::to_string(i), 0, f), Status::kOk);
  EXPECT_EQ(vol->create_file("\\ONEMORE", 0, f), Status::kDirectoryFull);
  uint32_t index = 0, count = 0;
  pc::fat::DirEntry e;
  while (vol->next_entry(pc::fat::kRootDir, index, e) == Status::kOk) ++index, ++count;
  // Listing must stop at the tenth entry by the count alone, since no free slot follows it as an
  // end marker.
  EXPECT_EQ(count, 10u);
}

TEST(VolumeWriteRoot, NamesWithE5AreStoredAs05) {
  TempDir tmp;
  std::string img = tmp.file("v.img");
  ASSERT_TRUE(make_fat_image(img, 360, "-F 12"));
  auto vol = open_volume(img);
  ASSERT_TRUE(vol);
  Found f;
  // On disk a first byte of 0xE5 marks a deleted entry, so a name that starts with it is stored
  // with 0x05. In the literal, X ends the hex escape; a digit or a letter from A to F there would
  // be read as part of it.
  std::string name = "\xE5XY.TXT";
  ASSERT_EQ(vol->create_file("\\" + name, 0, f), Status::kOk);
  Found back;
  ASSERT_EQ(vol->lookup("\\" + name, back), Status::kOk);
  // The caller sees the real first byte again; the 0x05 stays on disk, as the raw image shows
  // further down.
  EXPECT_EQ(back.entry.raw[0], 0xE5);
  pc::fat::Layout L = vol->layout();
  vol.reset();
  auto bytes = read_host(img);
  EXPECT_EQ(bytes[size_t(L.root_sector) * L.bytes_per_sector], 0x05);
  EXPECT_TRUE(fsck_clean(img));
}

TEST(VolumeWriteRoot, ReadOnlyMountRefusesEveryWrite) {
  TempDir tmp;
  std::string img = tmp.file("v.img");
  ASSERT_TRUE(make_fat_image(img, 1440, "-F 12"));
  write_host(tmp.file("a"), pattern(100, 1));
  ASSERT_EQ(sh("mcopy -i '" + img + "' '" + tmp.file("a") + "' ::/A.TXT"), 0);
  auto before = read_host(img);
  std::string error;
  auto dev = pc::disk::ImageFile::open(img, false, error);
  ASSERT_TRUE(dev);
  auto vol = Volume::open(dev, error);
  ASSERT_TRUE(vol);
  EXPECT_TRUE(vol->read_only());
  Found f;
  ASSERT_EQ(vol->lookup("\\A.TXT", f), Status::kOk);
  pc::fat::File file;
  ASSERT_EQ(vol->open_file(f, file), Status::kOk);
  uint32_t done = 0;
  auto data = pattern(10, 2);
  EXPECT_EQ(vol->write(file, 0, data, done), Status::kWriteProtected);
  EXPECT_EQ(vol->truncate(file, 0), Status::kWriteProtected);
  EXPECT_EQ(vol->create_file("\\B.TXT", 0, f), Status::kWriteProtected);
  EXPECT_EQ(vol->make_directory("\\D"), Status::kWriteProtected);
  EXPECT_EQ(vol->remove_file("\\A.TXT"), Status::kWriteProtected);
  EXPECT_EQ(vol->rename("\\A.TXT", "\\C.TXT"), Status::kWriteProtected);
  EXPECT_EQ(vol->set_attributes("\\A.TXT", 0), Status::kWriteProtected);
  vol.reset();
  // The image must be the same byte for byte, so mounting and unmounting may not leave a mark on
  // it either.
  EXPECT_EQ(read_host(img), before);
}

// Records which region each write lands in, to check the crash-safe order.
class RecordingDevice : public pc::disk::BlockDevice {
 public:
  explicit RecordingDevice(std::shared_ptr<pc::disk::BlockDevice> base) : base_(std::move(base)) {}
  uint64_t sector_count() const override { return base_->sector_count(); }
  pc::disk::IoStatus read(uint64_t lba, uint32_t count, std::span<uint8_t> out) override {
    return base_->read(lba, count, out);
  }
  pc::disk::IoStatus write(uint64_t lba, uint32_t count, std::span<const uint8_t> in) override {
    // Logs the first sector of each write call, before it is passed on, so the log keeps the order
    // of the calls and not their lengths.
    writes.push_back(lba);
    return base_->write(lba, count, in);
  }
  // Says writable whatever the base says, so the volume is mounted for writing; the test opens the
  // base image writable to match.
  bool read_only() const override { return false; }
  const std::string& path() const override { return base_->path(); }
  std::vector<uint64_t> writes;

 private:
  std::shared_ptr<pc::disk::BlockDevice> base_;
};

TEST(VolumeWriteOrder, DataThenFatThenEntryAndEntryFirstOnDelete) {
  TempDir tmp;
  std::string img = tmp.file("v.img");
  ASSERT_TRUE(make_fat_image(img, 1440, "-F 12"));
  std::string error;
  auto file = pc::disk::ImageFile::open(img, true, error);
  auto rec = std::make_shared<RecordingDevice>(file);
  auto vol = Volume::open(rec, error);
  ASSERT_TRUE(vol);
  const pc::fat::Layout L = vol->layout();
  // 'F' FAT, 'D' directory (root), 'C' cluster data.
  auto region = [&](uint64_t lba) {
    // Everything in front of the root counts as 'F', the boot sector included. The comparison
    // relies on the FAT12 order of FATs, root, data.
    if (lba < L.root_sector) return 'F';
    return lba < L.data_sector ? 'D' : 'C';
  };
  // Turns the log into one letter per run of writes to the same region, then empties it so that
  // the next call covers one operation. Two data writes, two FAT copies and a root write give
  // "CFD".
  auto pattern_of = [&]() {
    std::string s;
    for (uint64_t lba : rec->writes)
      if (s.empty() || s.back() != region(lba)) s += region(lba);
    rec->writes.clear();
    return s;
  };
  Found f;
  ASSERT_EQ(vol->create_file("\\A", 0, f), Status::kOk);
  pattern_of();  // includes marking the volume in use
  pc::fat::File a;
  ASSERT_EQ(vol->open_file(f, a), Status::kOk);
  uint32_t done = 0;
  ASSERT_EQ(vol->write(a, 0, pattern(5000, 1), done), Status::kOk);
  // The entry comes last: if the writes stop earlier, clusters may be lost, but no entry points to
  // a chain or claims a size that isn't on disk yet.
  EXPECT_EQ(pattern_of(), "CFD");
  ASSERT_EQ(vol->write(a, 5000, pattern(5000, 2), done), Status::kOk);
  EXPECT_EQ(pattern_of(), "CFD");
  ASSERT_EQ(vol->truncate(a, 100), Status::kOk);
  // Shrinking runs the other way round. The entry lets go of the clusters before the FAT frees
  // them, so a file never reaches into clusters that could be given to another.
  EXPECT_EQ(pattern_of(), "DF");
  ASSERT_EQ(vol->remove_file("\\A"), Status::kOk);
  EXPECT_EQ(pattern_of(), "DF");
  ASSERT_EQ(vol->make_directory("\\SUB"), Status::kOk);
  // The new directory's own cluster counts as 'C'. It is filled before the parent's entry makes it
  // reachable.
  EXPECT_EQ(pattern_of(), "CFD");
  vol.reset();
  EXPECT_TRUE(fsck_clean(img));
}

}  // namespace

namespace {

// Refuses every write after the first `budget`: the image is what a crash at
// that moment would leave.
class CrashingDevice : public pc::disk::BlockDevice {
 public:
  CrashingDevice(std::shared_ptr<pc::disk::BlockDevice> base, size_t budget)
      : base_(std::move(base)), budget_(budget) {}
  uint64_t sector_count() const override { return base_->sector_count(); }
  pc::disk::IoStatus read(uint64_t lba, uint32_t count, std::span<uint8_t> out) override {
    return base_->read(lba, count, out);
  }
  pc::disk::IoStatus write(uint64_t lba, uint32_t count, std::span<const uint8_t> in) override {
    // Counts calls, not sectors, so a write of several sectors happens whole or not at all. Once
    // the budget is used up every later write fails too, while reads go on working.
    if (writes_ >= budget_) return pc::disk::IoStatus::kIoError;
    ++writes_;
    return base_->write(lba, count, in);
  }
  bool read_only() const override { return false; }
  const std::string& path() const override { return base_->path(); }
  // How many writes got through. With a budget too large to reach, this is the length of the whole
  // session.
  size_t writes() const { return writes_; }

 private:
  std::shared_ptr<pc::disk::BlockDevice> base_;
  size_t budget_;
  size_t writes_ = 0;
};

// The operations of a small session on the volume. A crash test stops the
// device part way, so every step after that fails: the steps' answers are
// not the point, the volume the device holds afterwards is.
void session(Volume& vol) {
  Found f;
  pc::fat::File a;
  uint32_t done = 0;
  // The short circuit keeps the writes from using a File that was not opened when the device has
  // already stopped.
  if (vol.create_file("\\A.TXT", 0, f) == Status::kOk && vol.open_file(f, a) == Status::kOk) {
    (void)vol.write(a, 0, pattern(9000, 1), done);
    (void)vol.write(a, 9000, pattern(3000, 2), done);
  }
  (void)vol.make_directory("\\DIR");
  (void)vol.make_directory("\\DIR\\SUB");
  (void)vol.rename("\\A.TXT", "\\DIR\\B.TXT");
  (void)vol.rename("\\DIR\\SUB", "\\SUB2");
  if (vol.lookup("\\DIR\\B.TXT", f) == Status::kOk && vol.open_file(f, a) == Status::kOk)
    (void)vol.truncate(a, 1000);
  (void)vol.remove_file("\\DIR\\B.TXT");
  (void)vol.remove_directory("\\SUB2");
}

// Separate from VolumeWrite because the test makes its own images and runs on a shorter list of
// formats.
class CrashAnywhere : public ::testing::TestWithParam<Format> {};

// A crash after any write leaves, at worst, lost clusters (unowned, or past
// the end of a file whose entry was not yet or already written) and a marked
// volume: never a cross-link, a chain into a free cluster, a file longer than
// its chain or a wrong "..".
TEST_P(CrashAnywhere, LeavesAtWorstLostClusters) {
  TempDir tmp;
  std::string base = tmp.file("base.img"), img = tmp.file("crash.img");
  ASSERT_TRUE(make_fat_image(base, GetParam().size_kb, GetParam().mkfs));
  auto pristine = read_host(base);
  size_t total = 0;
  {
    // A first run without a crash, to learn how many writes the session makes. The largest size_t
    // serves as a budget that isn't reached.
    std::string error;
    auto dev =
        std::make_shared<CrashingDevice>(pc::disk::ImageFile::open(base, true, error), size_t(-1));
    auto vol = Volume::open(dev, error);
    ASSERT_TRUE(vol);
    session(*vol);
    vol.reset();
    // Read after the unmount, so the writes made while unmounting are crash points as well. dev is
    // still held here, which keeps the counter alive.
    total = dev->writes();
  }
  ASSERT_TRUE(fsck_clean(base));
  // Guards against a session that fails early and leaves the loop below with hardly any crash
  // points to try.
  ASSERT_GT(total, 20u);
  // Pieces of fsck.fat output that are acceptable after a crash. A line that contains none of them
  // and isn't a path fails the test, so a new kind of finding is reported by default.
  const char* allowed[] = {"fsck.fat", "Reclaimed", "Dirty bit", "Automatically removing",
                           "Leaving filesystem unchanged", "Free cluster summary", "files,",
                           "FATs differ", "Using first FAT", "Auto-correcting",
                           // a chain longer than its file (the entry not yet or already
                           // written): fsck frees the extra clusters, the file is whole
                           "cluster chain length is >", "Truncating file to"};
  write_host(img, pristine);
  // The session writes only near the start: restoring the first 4 MB (and
  // checking that nothing after them changed) resets the image quickly.
  const size_t prefix = std::min<size_t>(pristine.size(), 4 << 20);
  auto after_session = read_host(base);
  // The reset in the loop is only valid if this holds. For an image smaller than 4 MB the prefix
  // is all of it and the compared range is empty.
  ASSERT_TRUE(
      std::equal(after_session.begin() + prefix, after_session.end(), pristine.begin() + prefix));
  // budget is the number of writes that succeed, so 0 stops the device before the first one and
  // total - 1 loses just the last.
  for (size_t budget = 0; budget < total; ++budget) {
    {
      // Opened for reading and writing, so the file isn't emptied and the bytes behind the prefix
      // stay. The block closes the stream, and so flushes it, before the device opens the same
      // image.
      std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
      f.write(reinterpret_cast<const char*>(pristine.data()), std::streamsize(prefix));
    }
    std::string error;
    auto dev =
        std::make_shared<CrashingDevice>(pc::disk::ImageFile::open(img, true, error), budget);
    auto vol = Volume::open(dev, error);
    // The mount must succeed even with a budget of 0, when no write at all gets through.
    ASSERT_TRUE(vol);
    session(*vol);
    // Unmounting may try to write as well; with the budget used up, that leaves the image as the
    // crash left it.
    vol.reset();
    std::string report;
    // Calls fsck.fat directly because findings are expected here; it is their kind that is judged,
    // line by line.
    sh("fsck.fat -n '" + img + "'", &report);
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line.find_first_not_of(' ') == std::string::npos) continue;
      bool ok = line[0] == '/';  // the path a finding is about
      for (const char* a : allowed) ok = ok || line.find(a) != std::string::npos;
      EXPECT_TRUE(ok) << GetParam().name << ", crash after write " << budget << " of " << total
                      << ": " << line << "\n"
                      << report;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CrashAnywhere,
                         ::testing::Values(Format{"FAT12", "-F 12 -s 1", 1440},
                                           Format{"FAT16", "-F 16 -s 1", 8192},
                                           Format{"FAT32", "-F 32 -s 1", 40960}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// FAT32 with mirroring off: only the active FAT is read and written.
TEST(VolumeWriteFat32, ActiveFatOnlyWhenMirroringIsOff) {
  TempDir tmp;
  std::string img = tmp.file("v.img");
  ASSERT_TRUE(make_fat_image(img, 40960, "-F 32 -s 1"));
  auto bytes = read_host(img);
  // This changes only the low byte of the flags, in the boot sector; both FATs are still as
  // mkfs.fat wrote them when the volume is mounted.
  bytes[0x28] = 0x81;  // mirroring off, FAT 1 active
  write_host(img, bytes);
  auto vol = open_volume(img);
  ASSERT_TRUE(vol);
  pc::fat::Layout L = vol->layout();
  EXPECT_FALSE(L.mirrored);
  EXPECT_EQ(L.active_fat, 1u);
  Found f;
  pc::fat::File file;
  ASSERT_EQ(vol->create_file("\\A.BIN", 0, f), Status::kOk);
  ASSERT_EQ(vol->open_file(f, file), Status::kOk);
  auto data = pattern(20000, 4);
  uint32_t done = 0;
  ASSERT_EQ(vol->write(file, 0, data, done), Status::kOk);
  vol.reset();
  auto after = read_host(img);
  size_t fat_len = size_t(L.fat_sectors) * L.bytes_per_sector;
  // The copies lie back to back, so FAT 1 starts where FAT 0 ends.
  size_t fat0 = size_t(L.first_fat_sector) * L.bytes_per_sector, fat1 = fat0 + fat_len;
  // FAT 0 must end up unchanged, while FAT 1 must differ because it now holds the chain of A.BIN.
  EXPECT_TRUE(std::equal(after.begin() + fat0, after.begin() + fat1, bytes.begin() + fat0));
  EXPECT_FALSE(
      std::equal(after.begin() + fat1, after.begin() + fat1 + fat_len, bytes.begin() + fat1));
  // A new mount has to read the chain from disk. FAT 0 knows nothing of A.BIN, so all 20000 bytes,
  // 40 clusters of 512, can only be found by following FAT 1.
  vol = open_volume(img, false);
  ASSERT_TRUE(vol);
  ASSERT_EQ(vol->lookup("\\A.BIN", f), Status::kOk);
  ASSERT_EQ(vol->open_file(f, file), Status::kOk);
  std::vector<uint8_t> back(20000);
  ASSERT_EQ(vol->read(file, 0, back, done), Status::kOk);
  EXPECT_EQ(back, data);
}

}  // namespace
