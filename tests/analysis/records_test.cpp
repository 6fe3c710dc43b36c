// The database records, their check words and the path split; the row
// arithmetic and the figure formats of the slack table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/database.h"
#include "analysis/slack_table.h"
#include "util/crc.h"

namespace {

using namespace analysis;

// Pins down the bytes of the database records and the arithmetic behind the slack table, against
// values worked out by hand or by a second route. The header and path tests fill records and
// compare raw bytes, check words and text. The row tests begin with slack_reset, then add the
// files and after them any directories, and read the figures back from SlackRows. The table of
// long directories outlives the records that name its entries, so the test that fills it clears it
// before and after. The last test turns counts into text of limited width.
TEST(DatabaseHeader, StartValuesAtTheirOffsets) {
  DatabaseHeader h;
  fill_header(h, "C:", pack_time(13, 45, 30), pack_date(1996, 2, 27));
  const auto* b = reinterpret_cast<const uint8_t*>(&h);
  EXPECT_STREQ(reinterpret_cast<const char*>(b), "DREXA database.");
  EXPECT_EQ(b[32], 1);
  EXPECT_EQ(b[33], 0x36);
  // The seconds are stored halved: 13:45:30 ends in 15 and packs to 6DAFh, low byte first.
  EXPECT_EQ(b[34] | b[35] << 8, 13 << 11 | 45 << 5 | 15);
  // The year counts from 1980, so 1996 is stored as 16 and the whole date is 205Bh.
  EXPECT_EQ(b[36] | b[37] << 8, 16 << 9 | 2 << 5 | 27);
  EXPECT_EQ(b[40], 'D');
  EXPECT_EQ(b[41], 'R');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 44)), "C:");
  // The text holds zero bytes, where a string comparison would stop; memcmp checks all 8.
  EXPECT_EQ(std::memcmp(b + 83, "@@@@\0\0\0\0", 8), 0);
  EXPECT_EQ(b[94], 'E');
  EXPECT_EQ(b[95], 'H');
  for (int i : {38, 42, 48, 50, 54, 56, 60, 62, 66, 68, 70, 72, 91}) EXPECT_EQ(b[i], 0) << i;
}

// The records are packed: a field is read into a value (a copy) before a
// check takes it by reference, so no reference is bound to a misaligned field.
TEST(DatabaseHeader, CheckWordsFeedFieldsMostSignificantByteFirst) {
  DatabaseHeader h;
  fill_header(h, "C:", 0, 0);
  h.files = 0x01020304;
  h.directories = 7;
  h.bytes = 0xDEADBEEF;
  set_check_words(h);
  // The drive text "C:" has the check value 9CF1h.
  EXPECT_EQ(uint16_t(h.drive_check), 0x9CF1);
  const uint8_t files_be[4] = {1, 2, 3, 4};
  EXPECT_EQ(uint16_t(h.files_check), util::crc16bytes(files_be, 0, 4, 0));
  const uint8_t bytes_be[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(uint16_t(h.bytes_check), util::crc16bytes(bytes_be, 0, 4, 0));
  EXPECT_EQ(uint16_t(h.directories_check), util::crc16dword(7, 0));
  EXPECT_EQ(uint16_t(h.reserved_check), util::crc16word(0, 0));
  EXPECT_EQ(uint16_t(h.reserved_text_check), 0);  // the empty text
  const uint8_t magic_be[2] = {'R', 'D'};         // the word 5244h, high byte first
  EXPECT_EQ(uint16_t(h.magic_check), util::crc16bytes(magic_be, 0, 2, 0));
}

TEST(PathRecord, SplitsTheUsualDosWay) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"C:\\DOS\\UTIL\\EDIT.COM", "C:", "\\DOS\\UTIL\\", "EDIT", ".COM"},
      {"C:\\AUTOEXEC.BAT", "C:", "\\", "AUTOEXEC", ".BAT"},
      {"C:\\NOEXT", "C:", "\\", "NOEXT", ""},
      {"C:\\OLD.DIR\\KEEP.TXT", "C:", "\\OLD.DIR\\", "KEEP", ".TXT"},
      {"C:\\OLD.DIR\\NOEXT", "C:", "\\OLD.DIR\\", "NOEXT", ""},
      {"\\ROOT.TXT", "", "\\", "ROOT", ".TXT"},
      {"C:\\A\\LONGERNAMEX.TEXT", "C:", "\\A\\", "LONGERNA", ".TEX"},  // kept lengths
      {"C:\\A.B.C", "C:", "\\", "A.B", ".C"},                          // the last dot
  };
  for (const Case& c : cases) {
    PathRecord r;
    r.size = 77;
    split_path(c.path, r);
    EXPECT_STREQ(r.drive, c.drive) << c.path;
    EXPECT_STREQ(r.directory, c.dir) << c.path;
    EXPECT_STREQ(r.name, c.name) << c.path;
    EXPECT_STREQ(r.extension, c.ext) << c.path;
    EXPECT_EQ(uint32_t(r.size), 0u) << c.path;
  }
}

// Directories of any depth are kept whole: in the field while they fit its
// 79 characters, else in the table of long directories that the field names.
TEST(PathRecord, DirectoriesOfAnyLengthAreKeptWhole) {
  // The table is shared by the whole process; entries left by earlier code must not take part
  // here.
  clear_long_directories();
  struct Case {
    std::size_t levels;  // "\\ABCDEFGH" components, 9 characters each
    bool in_field;
  };
  // The sizes stand on both sides of the limit: 8 levels are replaced below by exactly 79
  // characters, and 9 levels give 9 * 9 + 1 = 82, the first that must go to the table.
  const Case cases[] = {{0, true}, {8, true}, {9, false}, {40, false}, {300, false}};
  std::vector<PathRecord> records;
  std::vector<std::string> dirs;
  for (const Case& c : cases) {
    std::string dir;
    for (std::size_t i = 0; i < c.levels; ++i) dir += "\\ABCDEFGH";
    dir += "\\";
    // Two backslashes and 77 letters fill the field to its last character, leaving just the byte
    // for the terminating zero.
    if (c.levels == 8) dir = "\\" + std::string(77, 'D') + "\\";  // exactly 79
    PathRecord r;
    split_path(("C:" + dir + "FILE.TXT").c_str(), r);
    EXPECT_STREQ(r.drive, "C:") << dir.size();
    EXPECT_STREQ(r.name, "FILE") << dir.size();
    EXPECT_STREQ(r.extension, ".TXT") << dir.size();
    EXPECT_EQ(record_directory(r), dir) << dir.size();
    EXPECT_EQ(r.directory[0] == kLongDirectoryMark, !c.in_field) << dir.size();
    // The last byte stays zero for a long directory too, so the field can be read as a C string
    // whichever form it holds.
    EXPECT_EQ(r.directory[sizeof r.directory - 1], 0) << dir.size();
    records.push_back(r);
    dirs.push_back(dir);
  }
  EXPECT_EQ(dirs[1].size(), 79u);
  EXPECT_EQ(dirs[2].size(), 82u);
  // Every record still reads back its own directory after the others.
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(record_directory(records[i]), dirs[i]) << i;
  // The same long directory twice in a row is one table entry.
  PathRecord again;
  split_path(("C:" + dirs.back() + "OTHER.BIN").c_str(), again);
  EXPECT_EQ(std::memcmp(again.directory, records.back().directory, sizeof again.directory), 0);
  clear_long_directories();
  // A record with a long directory holds just a reference, so it reads back empty once the table
  // is cleared; the 79-character one lives in its field and is unaffected.
  EXPECT_EQ(record_directory(records.back()), "");
  EXPECT_EQ(record_directory(records[1]), dirs[1]);
}

// Long directories added as a walk adds them (down a chain, back up to a
// sibling, a fresh start elsewhere) each read back whole, in any order, and
// interleaved reads leave later additions right.
TEST(PathRecord, LongDirectoriesOfADeepWalkReadBackInAnyOrder) {
  clear_long_directories();
  std::vector<std::string> dirs;
  std::vector<PathRecord> records;
  auto add = [&](const std::string& dir) {
    PathRecord r;
    set_record_directory(r, dir);
    dirs.push_back(dir);
    records.push_back(r);
  };
  std::string chain = "\\";
  for (int i = 0; i < 200; ++i) {
    chain += "LEVEL" + std::to_string(i % 7) + "\\";
    add(chain);
    if (i % 50 == 49) {
      // A sibling some levels up, then on down the chain again.
      std::string sibling =
          chain.substr(0, chain.size() - 7 * 3) + "SIB" + std::to_string(i) + "\\";
      add(sibling);
      add(sibling + "BELOW\\");
      EXPECT_EQ(record_directory(records[std::size_t(i / 2)]), dirs[std::size_t(i / 2)]);
    }
  }
  add("\\" + std::string(100, 'X') + "\\");  // nothing in common with the chain
  add(chain + "LAST\\");
  for (std::size_t i = 0; i < records.size(); i += 7)
    EXPECT_EQ(record_directory(records[records.size() - 1 - i]), dirs[dirs.size() - 1 - i]) << i;
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(record_directory(records[i]), dirs[i]) << i;
  // The one added last, added again, is referred to again; an older one
  // added again is a new entry with the same text.
  ASSERT_GT(dirs[20].size(), kDirectoryInField);
  PathRecord again, older;
  set_record_directory(again, dirs.back());
  EXPECT_EQ(std::memcmp(again.directory, records.back().directory, sizeof again.directory), 0);
  set_record_directory(older, dirs[20]);
  EXPECT_NE(std::memcmp(older.directory, records[20].directory, sizeof older.directory), 0);
  EXPECT_EQ(record_directory(older), dirs[20]);
  EXPECT_EQ(record_directory(again), dirs.back());
  clear_long_directories();
}

// ---- the row arithmetic ------------------------------------------------------------

struct RowCase {
  const char* what;
  std::vector<uint64_t> sizes;
  uint64_t directories;
  // Index into SlackRows::row, from 512-byte clusters at 0 to 64K at 6.
  int row;  // 0..6
  uint64_t clusters, slack, small;
};

TEST(SlackRows, PerFileArithmetic) {
  // A file takes its size rounded up to whole clusters, and a directory takes one cluster without
  // slack. In the 512-byte row, sizes 1, 511, 512 and 513 need 1 + 1 + 1 + 2 = 5 clusters; 1 and
  // 511 are below a cluster and count as small.
  const RowCase cases[] = {
      {"exactly one cluster: no slack", {2048}, 0, 1, 1, 0, 0},
      {"one byte more: two clusters", {2049}, 0, 1, 2, 2047, 0},
      {"empty file: small, nothing else", {0}, 0, 6, 0, 0, 1},
      {"64K counts in no #Files column", {65536}, 0, 6, 1, 0, 0},
      {"below 64K is small in the 64K row", {65535}, 0, 6, 1, 1, 1},
      {"empty files and 10 directories", {0, 0, 0}, 10, 3, 10, 0, 3},
      {"512-byte row", {1, 511, 512, 513}, 0, 0, 5, 511 + 1 + 0 + 511, 2},
      {"files of 4 GiB and more", {0xFFFFFFFFull, 5ull << 30}, 0, 6, 65536 + 81920, 1, 0},
  };
  for (const RowCase& c : cases) {
    SlackRows rows;
    slack_reset(rows, 2048);
    for (uint64_t s : c.sizes) slack_add_file(rows, s);
    slack_add_directories(rows, c.directories);
    const SlackRow& r = rows.row[std::size_t(c.row)];
    EXPECT_EQ(r.clusters, c.clusters) << c.what;
    EXPECT_EQ(r.allocbytes, c.clusters << kSlackRowSpecs[std::size_t(c.row)].shift) << c.what;
    EXPECT_EQ(r.slackbytes, c.slack) << c.what;
    EXPECT_EQ(r.smallfiles, c.small) << c.what;
    // A row with nothing allocated, as for a lone empty file, has ratio 0 instead of a division by
    // zero. For 2049 bytes in 2K clusters it is 2047 / 4096.
    float ratio = r.allocbytes ? float(double(c.slack) / double(r.allocbytes)) : 0.0f;
    EXPECT_FLOAT_EQ(r.slackratio, ratio) << c.what;
    // Summed as the table sums the database it reads back: every row the same.
    SlackRows summed;
    slack_reset(summed, 2048);
    SlackSums sums;
    for (uint64_t s : c.sizes) slack_sum_file(sums, s);
    // The sums cover files alone, so the directories are added afterwards, in the same order as
    // above.
    slack_take_sums(summed, sums);
    slack_add_directories(summed, c.directories);
    for (int i = 0; i < kSlackRows; ++i) {
      const SlackRow& a = rows.row[std::size_t(i)];
      const SlackRow& b = summed.row[std::size_t(i)];
      EXPECT_EQ(b.clusters, a.clusters) << c.what << ", row " << i;
      EXPECT_EQ(b.allocbytes, a.allocbytes) << c.what << ", row " << i;
      EXPECT_EQ(b.slackbytes, a.slackbytes) << c.what << ", row " << i;
      EXPECT_EQ(b.smallfiles, a.smallfiles) << c.what << ", row " << i;
      // Compared exactly, not within a tolerance: both routes must arrive at the same float.
      EXPECT_EQ(b.slackratio, a.slackratio) << c.what << ", row " << i;
    }
  }
}

TEST(SlackRows, CurrentRowFromTheClusterSize) {
  struct Case {
    uint32_t clusterbytes;
    int row;
  };
  // Sizes between or outside the seven rows, such as 1024 or 131072, give -1: no row is current.
  const Case cases[] = {{512, 0},   {1024, -1}, {2048, 1},  {4096, 2},    {8192, 3},
                        {16384, 4}, {32768, 5}, {65536, 6}, {131072, -1}, {256, -1}};
  for (const Case& c : cases) {
    SlackRows rows;
    slack_reset(rows, c.clusterbytes);
    EXPECT_EQ(rows.current, c.row) << c.clusterbytes;
    for (int i = 0; i < kSlackRows; ++i) {
      // With c.row at -1 no index matches, so all seven rows must carry the ordinary attributes.
      EXPECT_EQ(rows.row[std::size_t(i)].numattr, i == c.row ? 0x2E : 0x9E);
      EXPECT_EQ(rows.row[std::size_t(i)].pctattr, i == c.row ? 0x2B : 0x9B);
    }
  }
}

TEST(SlackRows, TotalsPast4GiBDoNotWrap) {
  SlackRows rows;
  slack_reset(rows, 4096);
  // 3,000 files of 2,000,001 bytes: 6 GB of data, far past 32 bits.
  for (int i = 0; i < 3000; ++i) slack_add_file(rows, 2000001);
  slack_add_file(rows, 5ull << 30);  // one host file of 5 GiB
  const SlackRow& r = rows.row[6];
  // Rounds up to 31 clusters a file, 2,031,616 bytes, of which 31,615 are slack. The 5 GiB file is
  // a whole multiple of 64K: it adds 81,920 clusters and no slack, for 174,920 in all.
  uint64_t n = (2000001 + 65535) / 65536;
  EXPECT_EQ(r.clusters, 3000 * n + (5ull << 30) / 65536);
  EXPECT_EQ(r.slackbytes, 3000 * (n * 65536 - 2000001));
  EXPECT_EQ(r.allocbytes, r.clusters * 65536);
  EXPECT_GT(r.allocbytes, 0xFFFFFFFFull);
  EXPECT_TRUE(over_limit(r) == (r.clusters > 65520));
}

TEST(SlackRows, OverTheLimitOnlyAbove65520) {
  SlackRows rows;
  slack_reset(rows, 512);
  // One-byte files take a cluster apiece, which brings the row exactly to the limit; 65520 itself
  // is still allowed.
  for (int i = 0; i < 65520; ++i) slack_add_file(rows, 1);
  EXPECT_FALSE(over_limit(rows.row[0]));
  slack_add_directories(rows, 1);  // crosses only when the directories are added
  EXPECT_TRUE(over_limit(rows.row[0]));
}

TEST(Figures, CommaAndScaledCounts) {
  struct Case {
    uint64_t value;
    int width;
    const char* text;
  };
  // The commas count towards the width: 65,536 has six characters and does not fit in 5, so it
  // becomes 64K. Scaling rounds up, so a single byte more already shows 65K.
  const Case cases[] = {
      {0, 13, "0"},
      {999, 13, "999"},
      {1000, 13, "1,000"},
      {4294967296ull, 13, "4,294,967,296"},
      {99999999999ull, 13, "97,656,250K"},  // 99,999,999,999 needs 14: in K, rounded up
      {1ull << 40, 13, "1,048,576M"},       // 1,073,741,824K needs 14: then M
      {65536, 5, "64K"},
      {65537, 5, "65K"},
  };
  for (const Case& c : cases) {
    char buf[32];
    std::string got = countfmt(c.value, c.width, buf);
    EXPECT_EQ(got, c.text) << c.value;
    EXPECT_LE(int(got.size()), c.width) << c.value;
  }
  // The largest 64-bit value needs 20 digits, 6 commas and the terminating zero, 27 bytes in all.
  char buf[32];
  EXPECT_STREQ(commafmt64(18446744073709551615ull, buf), "18,446,744,073,709,551,615");
}

}  // namespace
