// The directory entries of names, as mcopy writes them (the counts were read
// from the directories mcopy made for each name), and the tree tally that
// adds them up per directory.
#include "analysis/fat_names.h"

#include <gtest/gtest.h>

#include "analysis/advise.h"

namespace {

struct NameCase {
  const char* name;
  uint32_t entries;
};

TEST(NameEntries, PlainShortNamesTakeOneEntryAndOthersOnePerThirteenUnitsMore) {
  const NameCase cases[] = {
      {"readme.txt", 1},
      {"BIG.txt", 1},
      {"README.TXT", 1},
      {"readme.TXT", 1},
      {"abcdefgh.txt", 1},
      {"abc.tx", 1},
      {"a.b", 1},
      {"1234", 1},
      {"makefile", 1},
      {"MAKEFILE", 1},
      {"a~b", 1},
      {"a`b", 1},
      {"a{b}", 1},
      {"a!b", 1},
      {"a#b", 1},
      {"a$b", 1},
      {"a%b", 1},
      {"a&b", 1},
      {"a(b", 1},
      {"a)b", 1},
      {"a-b", 1},
      {"a@b", 1},
      {"a^b", 1},
      {"a_b", 1},
      {"abc.", 1},
      {"ReadMe.txt", 2},
      {"a b.txt", 2},
      {"x+y.txt", 2},
      {"Makefile", 2},
      {"aB.TXT", 2},
      {"abcdefghi.txt", 2},
      {"a.b.c", 2},
      {"a..b", 2},
      {".hidden", 2},
      {"x,y", 2},
      {"x;y", 2},
      {"x=y", 2},
      {"x[y", 2},
      {"x]y", 2},
      {"a'b", 2},
      {"x.tar.gz", 2},
      {"abcdefghijklm", 2},
      {"abcdefghijklmnopqrstuvwxyz", 3},
      {"abcdefghijklmnopqrstuvwxyz0", 4},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", 2},  // three CJK characters
      {"\xF0\x9F\x98\x80.txt", 2},                      // one character past U+FFFF
      {"\xCE\xA9.txt", 2},                              // Greek capital omega
      // Past ASCII, as mcopy wrote them in a UTF-8 locale.
      {"caf\xC3\xA9.txt", 1},  // café
      {"stra\xC3\x9F"
       "e.txt",
       1},                                                  // straße
      {"\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C.TXT", 1},  // ÀÉÎÕÜ
      {"\xC3\x91"
       "and\xC3\xBA.txt",
       2},                           // Ñandú: mixed case
      {"\xC3\x86r\xC3\xB8.txt", 2},  // Ærø
      {"A\xC3\xA9", 2},              // Aé
      {"x.\xC3\xB1\xC3\xA9", 1},     // x.ñé
      {"\xC2\xA9.txt", 1},           // ©
      {"\xC3\x97", 1},               // ×
      {"\xC2\xB5.txt", 2},           // µ: its capital is Greek
      {"\xC3\xBF.txt", 1},           // ÿ
      {"\xE2\x82\xAC.txt", 1},       // €
      {"\xC5\xA0.txt", 1},           // Š
      {"\xC5\x93.txt", 1},           // œ
      {"\xC5\x82.txt", 1},           // ł
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.txt", 1},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.txt", 2},
      {"\xFF.txt", 2},  // a byte that is no UTF-8
  };
  for (const NameCase& c : cases) EXPECT_EQ(analysis::name_entries(c.name), c.entries) << c.name;
}

TEST(NameEntries, Utf16UnitsCountSurrogatePairsTwiceAndStrayBytesOnce) {
  EXPECT_EQ(analysis::utf16_units("abc"), 3u);
  EXPECT_EQ(analysis::utf16_units("\xC3\xA9"), 1u);
  EXPECT_EQ(analysis::utf16_units("\xF0\x9F\x98\x80"), 2u);
  EXPECT_EQ(analysis::utf16_units("\xFF\xFE"), 2u);
  EXPECT_EQ(analysis::utf16_units("\xE6\x97"), 2u);  // cut short
  // 26 characters of which one needs a pair: 27 units, three slots.
  EXPECT_EQ(analysis::name_entries("abcdefghijklmnopqrstuvwxy\xF0\x9F\x98\x80"), 4u);
}

TEST(NameEntries, ForbiddenCharactersAreFatsOwnList) {
  for (const char* bad :
       {"a\"b", "a*b", "a:b", "a<b", "a>b", "a?b", "a\\b", "a|b", "a\x01", "\x7f"})
    EXPECT_TRUE(analysis::has_forbidden_character(bad)) << bad;
  for (const char* good : {"a b", "a+b", "x[1]", "caf\xC3\xA9", "a'b"})
    EXPECT_FALSE(analysis::has_forbidden_character(good)) << good;
}

TEST(DirectoryClusters, DotsAndNamesFillClustersWhole) {
  // 2 KiB clusters hold 64 entries: "." and ".." and 62 names, then a second.
  EXPECT_EQ(analysis::directory_clusters(2, 2048), 1u);
  EXPECT_EQ(analysis::directory_clusters(64, 2048), 1u);
  EXPECT_EQ(analysis::directory_clusters(65, 2048), 2u);
  EXPECT_EQ(analysis::directory_clusters(0, 512), 1u);
}

TEST(TreeTally, CountsEntriesPerDirectoryAndNamesWhatCannotGoOntoFat) {
  analysis::TreeTally t;
  analysis::tally_start(t, true);
  analysis::tally_directory(t, "");
  analysis::tally_entry(t, "readme.txt", false, 1);
  analysis::tally_entry(t, "Docs", true, 0);
  analysis::tally_entry(t, "huge.iso", false, 5ull << 30);
  analysis::tally_directory(t, "Docs");
  for (int i = 0; i < 62; ++i) analysis::tally_entry(t, "F" + std::to_string(i), false, 0);
  analysis::tally_entry(t, "Letter.txt", false, 513);
  analysis::tally_entry(t, "letter.TXT", false, 0);
  analysis::tally_entry(t, "a:b", false, 0);
  analysis::tally_finish(t);
  // Root: the label, readme.txt, Docs (two entries: mixed case); the big file not.
  EXPECT_EQ(t.root_entries, 4u);
  EXPECT_EQ(t.files, 66u);
  EXPECT_EQ(t.directories, 1u);
  // Docs: 2 dots + 62 + 2 + 1 + 2 ("a:b" is no plain name) = 69 entries.
  EXPECT_EQ(t.dir_clusters[0], 5u);  // 512-byte clusters: 16 entries each
  EXPECT_EQ(t.dir_clusters[2], 2u);  // 2 KiB: 64 each
  EXPECT_EQ(t.file_clusters[0], 1u + 2u);
  EXPECT_EQ(t.big_files.count, 1u);
  EXPECT_EQ(t.big_files.paths.at(0), "huge.iso");
  EXPECT_EQ(t.case_clashes.count, 1u);
  EXPECT_EQ(t.case_clashes.paths.at(0), "Docs/letter.TXT");
  EXPECT_EQ(t.forbidden.count, 1u);
  EXPECT_EQ(t.long_paths.count, 0u);
}

TEST(AdviceRows, RowsFitWhileTheClustersAndTheRootHoldTheTree) {
  analysis::TreeTally t;
  analysis::tally_start(t, false);
  analysis::tally_directory(t, "");
  for (int i = 0; i < 600; ++i) analysis::tally_entry(t, "F" + std::to_string(i), false, 100);
  analysis::tally_finish(t);
  auto rows = analysis::advice_rows(t, 64ull << 20);
  ASSERT_FALSE(rows.empty());
  int defaults = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.layout.fat_type) + " " +
                 std::to_string(r.layout.cluster_bytes()));
    defaults += r.mkfs_default;
    // 600 root entries: more than FAT16's 512, fewer than FAT12's 1,024 or
    // 2,048 at 32 and 64 KiB clusters; FAT32's root is a chain.
    EXPECT_EQ(r.fits, r.layout.fat_type == 32 || r.layout.root_entries >= 600);
    uint64_t root = r.layout.fat_type == 32
                        ? (600 * 32 + r.layout.cluster_bytes() - 1) / r.layout.cluster_bytes()
                        : 0;
    EXPECT_EQ(r.tree_clusters, 600 + root);
  }
  EXPECT_EQ(defaults, 1);
  int best = analysis::recommended_row(rows);
  ASSERT_GE(best, 0);
  // The most room: FAT32 at 512 bytes (129,022 clusters less 600 files and a
  // root of 38 clusters).
  EXPECT_EQ(rows[std::size_t(best)].layout.fat_type, 32);
  EXPECT_EQ(rows[std::size_t(best)].free_after_bytes, int64_t(129022 - 600 - 38) * 512);
}

TEST(ParseSize, BytesOrPowersOf1024) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {{"1474560", true, 1474560},
               {"64M", true, 64ull << 20},
               {"1g", true, 1ull << 30},
               {"2T", true, 2ull << 40},
               {"512K", true, 512 << 10},
               {"0", false, 0},
               {"", false, 0},
               {"12Q", false, 0},
               {"M", false, 0},
               {"1MB", false, 0},
               {"-5", false, 0},
               {"99999999999T", false, 0}};
  for (const Case& c : cases) {
    uint64_t b = 0;
    EXPECT_EQ(analysis::parse_size(c.text, b), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(b, c.bytes) << c.text;
    }
  }
}

}  // namespace
