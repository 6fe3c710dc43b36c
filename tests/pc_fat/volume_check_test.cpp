// The check that gates writing: every volume fsck.fat calls clean passes it
// (trees written by mtools with long names, empty files, deep and wide
// directories, on FAT12, FAT16 and FAT32), and after the check passed, the
// volume is locked: a second writer on the same image is refused.
#include <gtest/gtest.h>

#include <fstream>

#include "pc_fat/fat_fixture.h"

namespace {

using namespace fat_test;
using pc::fat::Status;

struct Format {
  const char* name;
  const char* mkfs;
  uint64_t kb;
};

TEST(VolumeCheck, CleanVolumesFromMtoolsPass) {
  const Format formats[] = {{"FAT12", "-F 12 -s 2", 4096},
                            {"FAT16", "-F 16 -s 4", 20480},
                            {"FAT32", "-F 32 -s 1", 40960},
                            {"FAT16, one FAT", "-F 16 -f 1", 20480}};
  TempDir tmp;
  std::string src = tmp.file("src");
  std::string deep = src + "/Deep dir one/Second Level/third level with a long name";
  ASSERT_EQ(sh("mkdir -p '" + deep + "' '" + src + "/wide'"), 0);
  for (int i = 0; i < 120; ++i)
    std::ofstream(src + "/wide/File number " + std::to_string(i) + ".txt")
        << std::string(i * 37, 'w');
  std::ofstream(deep + "/a.bin") << std::string(70000, 'a');
  std::ofstream(src + "/empty.txt");
  std::ofstream(src + "/UPPER.TXT") << "x";
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    std::string img = tmp.file(std::string("v") + f.mkfs[3] + ".img");
    ASSERT_TRUE(make_fat_image(img, f.kb, f.mkfs));
    ASSERT_EQ(sh("mcopy -s -i '" + img + "' '" + src + "'/* ::/"), 0);
    ASSERT_TRUE(fsck_clean(img));
    auto vol = open_volume(img);
    ASSERT_TRUE(vol);
    EXPECT_EQ(vol->check(), "");
    pc::fat::Found found;
    EXPECT_EQ(vol->create_file("\\NEW.TXT", 0, found), Status::kOk) << vol->write_refusal();
    // The first writer holds the image: a second volume on it may read, not write.
    auto other = open_volume(img);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->create_file("\\OTHER.TXT", 0, found), Status::kWriteProtected);
    EXPECT_NE(other->write_refusal().find("locked by another program"), std::string::npos)
        << other->write_refusal();
    EXPECT_TRUE(other->read_only());
    other.reset();
    vol.reset();
    EXPECT_TRUE(fsck_clean(img));
  }
}

// mtools takes no lock on an image: a file it adds between two changes of
// ours must survive them (our caches are read afresh once the image changed).
TEST(VolumeCheck, ChangesByAnotherProgramBetweenOursAreKept) {
  TempDir tmp;
  std::string img = tmp.file("shared.img"), note = tmp.file("note.txt");
  ASSERT_TRUE(make_fat_image(img, 8192, "-F 16 -s 1"));
  std::ofstream(note) << std::string(5000, 'n');
  auto vol = open_volume(img);
  ASSERT_TRUE(vol);
  pc::fat::Found f;
  pc::fat::File file;
  uint32_t done = 0;
  ASSERT_EQ(vol->create_file("\\OURS1.TXT", 0, f), Status::kOk);
  ASSERT_EQ(vol->open_file(f, file), Status::kOk);
  ASSERT_EQ(vol->write(file, 0, pattern(3000, 1), done), Status::kOk);
  // The other program adds a file and a directory.
  ASSERT_EQ(
      sh("mcopy -i '" + img + "' '" + note + "' ::/THEIRS.TXT && mmd -i '" + img + "' ::/THEIRDIR"),
      0);
  // Our next changes: a file in the root, more data for the first file.
  ASSERT_EQ(vol->create_file("\\OURS2.TXT", 0, f), Status::kOk);
  ASSERT_EQ(vol->open_file(f, file), Status::kOk);
  ASSERT_EQ(vol->write(file, 0, pattern(9000, 2), done), Status::kOk);
  ASSERT_EQ(vol->make_directory("\\OURDIR"), Status::kOk);
  vol.reset();
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
  EXPECT_EQ(mtype(img, "/THEIRS.TXT"), std::string(5000, 'n'));
  EXPECT_EQ(sh("mdir -b -i '" + img + "' ::/THEIRDIR >/dev/null"), 0);
  EXPECT_EQ(mtype(img, "/OURS2.TXT").size(), 9000u);
}

// A chain kept in memory for a file still being written is given up when
// another program changed the image meanwhile: the file's next write, read
// or close fails, and nothing of the other program's is overwritten (not by
// the chain, nor by the file's data still held back).
TEST(VolumeCheck, APendingFileIsGivenUpWhenTheImageChangedUnderIt) {
  enum class Next { kWrite, kRead, kCommit };
  const struct {
    const char* name;
    Next next;
  } cases[] = {{"write", Next::kWrite}, {"read", Next::kRead}, {"commit", Next::kCommit}};
  TempDir tmp;
  std::string note = tmp.file("note.txt");
  std::ofstream(note) << std::string(20000, 'n');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string img = tmp.file(std::string("pending-") + c.name + ".img");
    ASSERT_TRUE(make_fat_image(img, 8192, "-F 16 -s 1"));
    auto vol = open_volume(img);
    ASSERT_TRUE(vol);
    pc::fat::Found f;
    pc::fat::File file;
    uint32_t done = 0;
    ASSERT_EQ(vol->create_file("\\REPORT.TXT", 0, f), Status::kOk);
    ASSERT_EQ(vol->open_file(f, file), Status::kOk);
    pc::fat::Volume::buffer_until_commit(file);
    ASSERT_EQ(vol->write(file, 0, pattern(8000, 3), done), Status::kOk);
    std::vector<uint8_t> back(8000);
    ASSERT_EQ(vol->read(file, 0, back, done), Status::kOk);  // our own bytes, before close
    EXPECT_EQ(back, pattern(8000, 3));
    ASSERT_EQ(vol->write(file, 8000, pattern(3000, 5), done), Status::kOk);
    ASSERT_EQ(sh("mcopy -i '" + img + "' '" + note + "' ::/THEIRS.TXT"), 0);
    switch (c.next) {
      case Next::kWrite:
        EXPECT_EQ(vol->write(file, 11000, pattern(8000, 4), done), Status::kWriteFault);
        break;
      case Next::kRead:
        EXPECT_NE(vol->read(file, 8000, back, done), Status::kOk);
        break;
      case Next::kCommit:
        break;
    }
    EXPECT_EQ(vol->commit(file), Status::kWriteFault);
    vol.reset();
    std::string report;
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
    EXPECT_EQ(mtype(img, "/THEIRS.TXT"), std::string(20000, 'n'));
  }
}

// Bytes after a directory's end marker were never entries: a new entry put
// at the marker moves the marker on instead of bringing them to life.
TEST(VolumeCheck, ANewEntryAtTheEndMarkerKeepsWhatFollowsDead) {
  TempDir tmp;
  std::string img = tmp.file("end.img");
  ASSERT_TRUE(make_fat_image(img, 1440, "-F 12"));
  auto bytes = read_host(img);
  const size_t root = (1 + 2 * 9) * 512;  // a 1.44 MB floppy's root
  const char garbage[] = "GARBAGE BIN";
  for (size_t slot : {1, 17}) {  // the same sector as slot 0, and the next one
    std::copy(garbage, garbage + 11, bytes.begin() + root + 32 * slot);
    bytes[root + 32 * slot + 26] = 0x77;  // a first cluster nobody owns
    bytes[root + 32 * slot + 28] = 0x10;
  }
  write_host(img, bytes);
  auto vol = open_volume(img);
  ASSERT_TRUE(vol);
  EXPECT_EQ(vol->check(), "");
  pc::fat::Found f;
  for (const char* name : {"\\A.TXT", "\\B.TXT", "\\C.TXT"}) {
    ASSERT_EQ(vol->create_file(name, 0, f), Status::kOk);
  }
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(vol->create_file("\\F" + std::to_string(i) + ".TXT", 0, f), Status::kOk);
  EXPECT_EQ(vol->check(), "");
  EXPECT_EQ(vol->lookup("\\GARBAGE.BIN", f), Status::kNotFound);
  vol.reset();
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
}

}  // namespace

// The check run ahead of the first write stands only for the image it read:
// damage made before it is refused, and so is damage made after it (the
// image changed since), whatever the order in which the check and the
// change end.
TEST(VolumeCheck, ACheckRunAheadStandsOnlyForTheImageItRead) {
  enum class Damage { kNone, kBefore, kAfter };
  const struct {
    const char* name;
    Damage damage;
  } cases[] = {{"clean", Damage::kNone},
               {"damaged before", Damage::kBefore},
               {"damaged after", Damage::kAfter}};
  TempDir tmp;
  std::string data = tmp.file("data.bin");
  std::ofstream(data) << std::string(5000, 'd');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string img = tmp.file("ahead.img");
    ASSERT_TRUE(make_fat_image(img, 8192, "-F 16 -s 1"));
    ASSERT_EQ(sh("mcopy -i '" + img + "' '" + data + "' ::/FILE5.BIN"), 0);
    // The second cluster of the file marked free in both FAT copies.
    auto damage = [&] {
      auto vol = open_volume(img, false);
      ASSERT_TRUE(vol);
      pc::fat::Found found;
      ASSERT_EQ(vol->lookup("\\FILE5.BIN", found), Status::kOk);
      uint32_t second = 0;
      ASSERT_EQ(vol->fat_entry(found.entry.first_cluster(), second), Status::kOk);
      const pc::fat::Layout& L = vol->layout();
      auto bytes = read_host(img);
      for (uint32_t copy = 0; copy < L.fat_count; ++copy) {
        size_t at =
            (size_t(L.first_fat_sector) + size_t(copy) * L.fat_sectors) * L.bytes_per_sector +
            size_t(second) * 2;
        bytes[at] = bytes[at + 1] = 0;
      }
      vol.reset();
      write_host(img, bytes);
    };
    if (c.damage == Damage::kBefore) damage();
    // Settled: last written a minute ago, as an image a user points at is.
    ASSERT_EQ(sh("touch -d '-1 min' '" + img + "'"), 0);
    auto vol = open_volume(img);
    ASSERT_TRUE(vol);
    vol->check_ahead();
    if (c.damage == Damage::kAfter) damage();
    const auto before = read_host(img);
    pc::fat::Found f;
    Status s = vol->create_file("\\NEW.TXT", 0, f);
    vol.reset();
    if (c.damage == Damage::kNone) {
      EXPECT_EQ(s, Status::kOk);
      EXPECT_TRUE(fsck_clean(img));
      EXPECT_EQ(sh("mdir -b -i '" + img + "' ::/NEW.TXT >/dev/null"), 0);
    } else {
      EXPECT_EQ(s, Status::kWriteProtected);
      EXPECT_EQ(read_host(img), before);  // nothing written
    }
  }
}

// An image's bytes in one read.
std::string whole_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::string bytes(size_t(f.tellg()), '\0');
  f.seekg(0);
  f.read(bytes.data(), std::streamsize(bytes.size()));
  return bytes;
}

// Chains that turn back or run into another file's clusters, on the two FAT
// widths the check shares among threads: a step back within a few clusters,
// a step back by more than a hundred, a cluster pointing at itself, a file
// whose chain runs on into the next file's, and a file that starts in
// another's last clusters (the chain lengths fit the sizes in the last two,
// so only the clusters met twice tell). Each is refused with its problem
// named, wherever the clusters lie in the check's bitmap of claimed clusters.
TEST(VolumeCheck, ChainsThatTurnBackOrMeetAreFoundOnFat16AndFat32) {
  struct Chains {
    std::vector<uint32_t> big, small;
  };
  const struct {
    const char* name;
    // The FAT entry to change (0: SMALL.BIN's first cluster) and its new
    // value, from the files' chains.
    uint32_t (*at)(const Chains&);
    uint32_t (*to)(const Chains&);
    const char* says;
  } cases[] = {
      {"back two clusters", [](const Chains& c) { return c.big[5]; },
       [](const Chains& c) { return c.big[3]; }, "runs into itself"},
      {"back more than a hundred", [](const Chains& c) { return c.big[120]; },
       [](const Chains& c) { return c.big[10]; }, "runs into itself"},
      {"a cluster pointing at itself", [](const Chains& c) { return c.small[0]; },
       [](const Chains& c) { return c.small[0]; }, "runs into itself"},
      {"on into the next file", [](const Chains& c) { return c.big[130]; },
       [](const Chains& c) { return c.small[0]; }, "is used by both"},
      {"starting in another's last clusters", [](const Chains&) { return 0u; },
       [](const Chains& c) { return c.big[131]; }, "is used by both"},
  };
  const Format formats[] = {{"FAT16", "-F 16 -s 1", 20480}, {"FAT32", "-F 32 -s 1", 40960}};
  TempDir tmp;
  std::string big = tmp.file("big.bin"), small = tmp.file("small.bin");
  std::ofstream(big) << std::string(70000, 'b');   // 137 clusters of 512 bytes
  std::ofstream(small) << std::string(3000, 's');  // 6 clusters
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    std::string img = tmp.file("chains.img");
    ASSERT_TRUE(make_fat_image(img, f.kb, f.mkfs));
    ASSERT_EQ(sh("mcopy -i '" + img + "' '" + big + "' ::/BIG.BIN && mcopy -i '" + img + "' '" +
                 small + "' ::/SMALL.BIN"),
              0);
    Chains chains;
    uint32_t width = 0;
    std::vector<size_t> fats;  // where each FAT copy starts in the image
    {
      auto vol = open_volume(img, false);
      ASSERT_TRUE(vol);
      for (auto [path, out] :
           {std::pair{"\\BIG.BIN", &chains.big}, {"\\SMALL.BIN", &chains.small}}) {
        pc::fat::Found found;
        ASSERT_EQ(vol->lookup(path, found), Status::kOk);
        for (uint32_t cl = found.entry.first_cluster(); !vol->is_end_of_chain(cl);) {
          out->push_back(cl);
          ASSERT_EQ(vol->fat_entry(cl, cl), Status::kOk);
        }
      }
      const pc::fat::Layout& L = vol->layout();
      width = L.type == pc::fat::FatType::kFat16 ? 2 : 4;
      for (uint32_t copy = 0; copy < L.fat_count; ++copy)
        fats.push_back((size_t(L.first_fat_sector) + size_t(copy) * L.fat_sectors) *
                       L.bytes_per_sector);
    }
    ASSERT_EQ(chains.big.size(), 137u);
    ASSERT_EQ(chains.small.size(), 6u);
    // One FAT entry in every copy, changed in place.
    auto set_entry = [&](uint32_t cluster, uint32_t value) {
      std::fstream io(img, std::ios::binary | std::ios::in | std::ios::out);
      for (size_t fat : fats) {
        io.seekp(std::streamoff(fat + size_t(cluster) * width));
        for (uint32_t i = 0; i < width; ++i) io.put(char(value >> (8 * i)));
      }
    };
    // SMALL.BIN's first cluster in its entry (the name appears nowhere else).
    const size_t small_entry = whole_file(img).find("SMALL   BIN");
    ASSERT_NE(small_entry, std::string::npos);
    auto set_first = [&](uint32_t cluster) {
      std::fstream io(img, std::ios::binary | std::ios::in | std::ios::out);
      io.seekp(std::streamoff(small_entry + 20));
      io.put(char(cluster >> 16)).put(char(cluster >> 24));
      io.seekp(std::streamoff(small_entry + 26));
      io.put(char(cluster)).put(char(cluster >> 8));
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const uint32_t at = c.at(chains);
      uint32_t was = 0;
      {
        auto vol = open_volume(img, false);
        ASSERT_TRUE(vol);
        if (at) {
          ASSERT_EQ(vol->fat_entry(at, was), Status::kOk);
        }
      }
      if (at)
        set_entry(at, c.to(chains));
      else
        set_first(c.to(chains));
      const auto damaged = whole_file(img);
      auto vol = open_volume(img);
      ASSERT_TRUE(vol);
      std::string problem = vol->check();
      EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
      pc::fat::Found found;
      EXPECT_EQ(vol->create_file("\\NEW.TXT", 0, found), Status::kWriteProtected);
      vol.reset();
      EXPECT_EQ(whole_file(img), damaged);  // nothing written
      if (at)
        set_entry(at, was);
      else
        set_first(chains.small[0]);
    }
  }
}

// Another program that takes no lock may write the image in the same tick
// of the file system's clock as our last write, so that its modification
// time and size say nothing changed. Every directory and FAT sector is read
// again right before it is changed: the other program's entry and clusters
// survive our next change, which goes ahead where it does not touch them
// and is refused (nothing written) where it would, the change after it
// succeeding on what the device holds.
TEST(VolumeCheck, ChangesTheClockMissedAreNeverWrittenOver) {
  enum class Ours { kNewFile, kGrowFile, kNewDirectory, kBufferedFile, kDeleteFile };
  const struct {
    const char* name;
    Ours ours;
  } cases[] = {{"a new file in the same root sector", Ours::kNewFile},
               {"a file grown into clusters they took", Ours::kGrowFile},
               {"a new directory", Ours::kNewDirectory},
               {"a file whose chain waits for its close", Ours::kBufferedFile},
               {"a file deleted from the same root sector", Ours::kDeleteFile}};
  TempDir tmp;
  std::string note = tmp.file("note.txt"), stamp = tmp.file("stamp");
  std::ofstream(note) << std::string(20000, 'n');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string img = tmp.file("unseen.img");
    ASSERT_TRUE(make_fat_image(img, 8192, "-F 16 -s 1"));
    auto vol = open_volume(img);
    ASSERT_TRUE(vol);
    pc::fat::Found f;
    pc::fat::File first, late;
    uint32_t done = 0;
    ASSERT_EQ(vol->create_file("\\OURS1.TXT", 0, f), Status::kOk);
    ASSERT_EQ(vol->open_file(f, first), Status::kOk);
    ASSERT_EQ(vol->write(first, 0, pattern(3000, 1), done), Status::kOk);
    ASSERT_EQ(vol->create_file("\\GONE.TXT", 0, f), Status::kOk);
    if (c.ours == Ours::kBufferedFile) {
      ASSERT_EQ(vol->create_file("\\LATE.TXT", 0, f), Status::kOk);
      ASSERT_EQ(vol->open_file(f, late), Status::kOk);
      pc::fat::Volume::buffer_until_commit(late);
    }
    // The other program writes, and the image keeps its time and size.
    ASSERT_EQ(sh("touch -r '" + img + "' '" + stamp + "' && mcopy -i '" + img + "' '" + note +
                 "' ::/THEIRS.TXT && touch -r '" + stamp + "' '" + img + "'"),
              0);
    // Ours, once more when the first try was refused for their change.
    auto change = [&]() -> Status {
      switch (c.ours) {
        case Ours::kNewFile:
          return vol->create_file("\\OURS2.TXT", 0, f);
        case Ours::kGrowFile:
          return vol->write(first, 3000, pattern(9000, 2), done);
        case Ours::kNewDirectory:
          return vol->make_directory("\\OURDIR");
        case Ours::kBufferedFile:
          if (Status s = vol->write(late, 0, pattern(9000, 3), done); s != Status::kOk) return s;
          return vol->commit(late);
        case Ours::kDeleteFile:
          return vol->remove_file("\\GONE.TXT");
      }
      return Status::kOk;
    };
    Status s = change();
    if (s == Status::kWriteFault) {
      if (c.ours == Ours::kGrowFile || c.ours == Ours::kBufferedFile) {
        ASSERT_EQ(vol->lookup(c.ours == Ours::kGrowFile ? "\\OURS1.TXT" : "\\LATE.TXT", f),
                  Status::kOk);
        ASSERT_EQ(vol->open_file(f, c.ours == Ours::kGrowFile ? first : late), Status::kOk);
      }
      s = change();
    }
    EXPECT_EQ(s, Status::kOk);
    vol.reset();
    std::string report;
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
    EXPECT_EQ(mtype(img, "/THEIRS.TXT"), std::string(20000, 'n'));
    const auto ours1 = pattern(3000, 1);
    std::string want(ours1.begin(), ours1.end());
    if (c.ours == Ours::kGrowFile) {
      const auto more = pattern(9000, 2);
      want.append(more.begin(), more.end());
    }
    EXPECT_EQ(mtype(img, "/OURS1.TXT"), want);
    auto listed = [&](const char* path) {
      return sh("mdir -b -i '" + img + "' ::/" + path + " >/dev/null") == 0;
    };
    switch (c.ours) {
      case Ours::kBufferedFile:
        EXPECT_EQ(mtype(img, "/LATE.TXT").size(), 9000u);
        break;
      case Ours::kNewDirectory:
        EXPECT_TRUE(listed("OURDIR"));
        break;
      case Ours::kNewFile:
        EXPECT_TRUE(listed("OURS2.TXT"));
        break;
      case Ours::kDeleteFile:
        EXPECT_FALSE(listed("GONE.TXT"));
        break;
      case Ours::kGrowFile:
        break;
    }
  }
}

// Damage fsck.fat flags in a directory's entries refuses the first write
// with its one-line reason, and the image stays byte for byte as it was: a
// subdirectory without its live "." or "..", two entries of one name in one
// directory, a short name of blanks only or with control bytes. A first
// name byte 05h (a name that starts with E5h) is no control byte.
TEST(VolumeCheck, DamagedEntriesAreRefusedBeforeTheFirstWrite) {
  struct Where {
    size_t sub;    // SUB's first byte in the image
    size_t file2;  // FILE2.TXT's entry in the root
    size_t inner;  // SUB\INNER.TXT's entry
  };
  const struct {
    const char* name;
    void (*patch)(std::vector<uint8_t>& bytes, const Where& at);
    const char* reason;  // "" when the write goes ahead
  } cases[] = {
      {"\".\" deleted", [](auto& b, const Where& at) { b[at.sub] = 0xE5; },
       "SUB has no \".\" entry"},
      {"\"..\" deleted", [](auto& b, const Where& at) { b[at.sub + 32] = 0xE5; },
       "SUB has no \"..\" entry"},
      {"\".\" and \"..\" gone",
       [](auto& b, const Where& at) { std::fill_n(b.begin() + at.sub, 64, uint8_t(0)); },
       "SUB has no \".\" entry"},
      {"two FILE1.TXT in the root",
       [](auto& b, const Where& at) { std::copy_n("FILE1   TXT", 11, b.begin() + at.file2); },
       "two entries in the root directory are named FILE1.TXT"},
      {"two . in SUB",
       [](auto& b, const Where& at) { std::copy_n(".          ", 11, b.begin() + at.inner); },
       "a misplaced \".\" entry in SUB"},
      {"two INNER.TXT in SUB",
       [](auto& b, const Where& at) {
         std::copy_n(b.begin() + at.inner, 32, b.begin() + at.inner + 32);
         b[at.inner + 26] = b[at.inner + 27] = 0;  // the second one owns no cluster
         b[at.inner + 28] = b[at.inner + 29] = b[at.inner + 30] = b[at.inner + 31] = 0;
       },
       "two entries in SUB are named INNER.TXT"},
      {"a name of blanks",
       [](auto& b, const Where& at) { std::fill_n(b.begin() + at.file2, 11, uint8_t(' ')); },
       "an entry in the root directory has a blank name"},
      {"a name with ESC", [](auto& b, const Where& at) { b[at.file2 + 2] = 0x1B; },
       "the name of an entry in the root directory holds control bytes"},
      {"an extension with a newline", [](auto& b, const Where& at) { b[at.inner + 9] = '\n'; },
       "the name of an entry in SUB holds control bytes"},
      {"a name that starts with 01h", [](auto& b, const Where& at) { b[at.file2] = 0x01; },
       "the name of an entry in the root directory holds control bytes"},
      {"a name that starts with 05h", [](auto& b, const Where& at) { b[at.file2] = 0x05; }, ""},
  };
  TempDir tmp;
  std::string a = tmp.file("a"), b2 = tmp.file("b");
  write_host(a, pattern(5000, 1));
  write_host(b2, pattern(700, 2));
  for (const char* mkfs : {"-F 12", "-F 16 -s 1", "-F 32 -s 1"}) {
    SCOPED_TRACE(mkfs);
    std::string img = tmp.file("base.img");
    ASSERT_TRUE(make_fat_image(img, mkfs[3] == '3' ? 40960 : 4096, mkfs));
    ASSERT_EQ(sh("mcopy -i '" + img + "' '" + a + "' ::/FILE1.TXT && mcopy -i '" + img + "' '" + a +
                 "' ::/FILE2.TXT && mmd -i '" + img + "' ::/SUB && mcopy -i '" + img + "' '" + b2 +
                 "' ::/SUB/INNER.TXT"),
              0);
    Where at{};
    {
      auto vol = open_volume(img, false);
      ASSERT_TRUE(vol);
      const pc::fat::Layout& L = vol->layout();
      auto cluster_at = [&](uint32_t c) {
        return (size_t(L.data_sector) + size_t(c - 2) * L.sectors_per_cluster) * L.bytes_per_sector;
      };
      pc::fat::Found sub, file2, inner;
      ASSERT_EQ(vol->lookup("\\SUB", sub), Status::kOk);
      ASSERT_EQ(vol->lookup("\\FILE2.TXT", file2), Status::kOk);
      ASSERT_EQ(vol->lookup("\\SUB\\INNER.TXT", inner), Status::kOk);
      at.sub = cluster_at(sub.entry.first_cluster());
      at.inner = at.sub + inner.index * 32;
      at.file2 = (L.type == pc::fat::FatType::kFat32 ? cluster_at(L.root_cluster)
                                                     : size_t(L.root_sector) * L.bytes_per_sector) +
                 file2.index * 32;
    }
    const auto clean = read_host(img);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto bytes = clean;
      c.patch(bytes, at);
      const std::string damaged = tmp.file("damaged.img");
      write_host(damaged, bytes);
      if (*c.reason) {
        EXPECT_FALSE(fsck_clean(damaged));  // damage to fsck.fat too
      }
      auto vol = open_volume(damaged);
      ASSERT_TRUE(vol);
      pc::fat::Found f;
      Status s = vol->create_file("\\NEW.TXT", 0, f);
      if (!*c.reason) {
        EXPECT_EQ(s, Status::kOk) << vol->write_refusal();
        continue;
      }
      EXPECT_EQ(s, Status::kWriteProtected);
      EXPECT_EQ(vol->write_refusal(),
                std::string("has file-system errors (") + c.reason + "); run fsck.fat");
      vol.reset();
      EXPECT_TRUE(read_host(damaged) == bytes);
    }
  }
}
