// --advise against what no one here wrote: every row it gives for a tree is
// made with mkfs.fat as the row says, the tree is copied in with mcopy -s -Q,
// and the free clusters fsck.fat counts from the FAT must be the row's free
// bytes exactly; a row that does not fit is one where mcopy stops.
#include <cctype>
#include <set>

#include "analysis_fixture.h"

namespace {

namespace fs = std::filesystem;
using antest::Entry;
using antest::Json;

Json advise_json(const fs::path& dir, const std::string& args, antest::Command* cmd = nullptr) {
  antest::Command c = antest::run(antest::sh_quote(DREXA_BINARY) + " --advise --json " + args, dir);
  if (cmd) *cmd = c;
  Json j;
  if (c.status == 0 || c.status == 1) {
    antest::JsonParser p(c.out);
    EXPECT_TRUE(p.parse(j)) << "not one JSON object: " << c.out;
  }
  return j;
}

// mkfs.fat as the row says, the tree's contents copied into the root; the
// free bytes fsck.fat counts, or -1 when mcopy stopped.
int64_t copy_free_bytes(const fs::path& dir, const fs::path& tree, const Json& row, uint64_t kib,
                        const std::string& label = "") {
  fs::path image = dir / "copy.img";
  fs::remove(image);
  uint64_t cluster = row["cluster_size"].u64();
  std::string mkfs = "mkfs.fat -C -F " + row["fat_type"].text + " -s " +
                     std::to_string(cluster / 512) +
                     (label.empty() ? "" : " -n " + antest::sh_quote(label)) + " " +
                     antest::sh_quote(image) + " " + std::to_string(kib);
  EXPECT_EQ(antest::run(mkfs, dir).status, 0) << mkfs;
  std::string items;
  for (const auto& e : fs::directory_iterator(tree)) items += " " + antest::sh_quote(e.path());
  antest::Command c = antest::run("MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 mcopy -s -Q -i " +
                                      antest::sh_quote(image) + items + " ::/",
                                  dir);
  if (c.status != 0) return -1;
  uint64_t used = 0, total = 0;
  EXPECT_TRUE(antest::fsck_clusters(dir, image, used, total));
  EXPECT_EQ(antest::run("fsck.fat -n " + antest::sh_quote(image), dir).status, 0);
  EXPECT_EQ(total, row["clusters"].u64());
  return int64_t((total - used) * cluster);
}

// Every row (or the rows `pick` keeps) against a real copy.
void expect_rows_match_copies(const fs::path& dir, const fs::path& tree, const Json& j,
                              uint64_t kib, bool (*pick)(const Json&) = nullptr) {
  const Json& rows = j["rows"];
  ASSERT_FALSE(rows.items.empty());
  int checked = 0;
  for (const Json& r : rows.items) {
    if (pick && !pick(r)) continue;
    SCOPED_TRACE("FAT" + r["fat_type"].text + " cluster " + r["cluster_size"].text);
    int64_t free_bytes = copy_free_bytes(dir, tree, r, kib);
    if (r["fits"].b) {
      EXPECT_EQ(free_bytes, std::strtoll(r["free_after_bytes"].text.c_str(), nullptr, 10));
    } else {
      EXPECT_EQ(free_bytes, -1) << "mcopy did not stop on a row that does not fit";
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// Every kind of name: plain 8.3 in either case, mixed case, blanks, '+',
// a second dot, an apostrophe, a leading dot, a long name, characters outside
// ASCII that need a long name and Latin-1 ones mcopy keeps in its short
// entry; nested directories, an empty one, and one of "." "..", 63 names:
// 65 entries, one more than 2 KiB (and 512 bytes x 4) hold.
std::vector<Entry> mixed_tree() {
  std::vector<Entry> t = {
      {"readme.txt", 10, ""},
      {"BIG.txt", 70000, ""},
      {"README.TXT.bak", 1, ""},
      {"ReadMe2.txt", 513, ""},
      {"a b.txt", 512, ""},
      {"x+y.txt", 0, ""},
      {"x.tar.gz", 4096, ""},
      {"it's.txt", 100, ""},
      {".hidden", 2049, ""},
      {"A rather long name for a file, longer than thirteen.text", 300000, ""},
      {"A name of seventy characters takes six slots, the fifth one numbered 05", 9, ""},
      {"\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC.txt", 77, ""},
      {"caf\xC3\xA9.txt", 5, ""},  // Latin-1: mcopy keeps it in its code page
      {"stra\xC3\x9F"
       "e.txt",
       6, ""},
      {"\xC3\x91"
       "and\xC3\xBA.txt",
       7, ""},  // Ñandú: mixed case, a long name
      {"x.\xC3\xB1\xC3\xA9", 8, ""},
      {"\xC2\xA9.txt", 9, ""},
      {"\xC2\xB5.txt", 10, ""},  // µ: its capital is Greek, a long name
      {"Docs", -1, ""},
      {"Docs/Letters", -1, ""},
      {"Docs/Letters/Deeper Still", -1, ""},
      {"Docs/Letters/Deeper Still/note.md", 1, ""},
      {"Docs/Letters/To Mum.txt", 1500, ""},
      {"empty", -1, ""},
      {"spill", -1, ""},
  };
  for (int i = 0; i < 63; ++i) t.push_back({"spill/F" + std::to_string(i) + ".DAT", 600 + i, ""});
  return t;
}

TEST(AdviseCommand, EveryRowOfAMixedTreeLeavesThePredictedFreeBytesAfterARealCopy) {
  antest::TempDir dir;
  fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  antest::write_host_tree(tree, mixed_tree());
  antest::Command cmd;
  Json j = advise_json(dir.path(), "--size 64M " + antest::sh_quote(tree), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  EXPECT_EQ(j["size"].u64(), 64ull << 20);
  EXPECT_EQ(j["files"].u64(), 83u);
  EXPECT_EQ(j["directories"].u64(), 5u);
  expect_rows_match_copies(dir.path(), tree, j, 65536);
  // The recommendation is the row with the most room, its command mkfs.fat's.
  const Json& rec = j["recommendation"];
  int64_t best = std::strtoll(rec["free_after_bytes"].text.c_str(), nullptr, 10);
  for (const Json& r : j["rows"].items) {
    if (r["fits"].b) {
      EXPECT_LE(std::strtoll(r["free_after_bytes"].text.c_str(), nullptr, 10), best);
    }
  }
  EXPECT_EQ(rec["command"].text, "mkfs.fat -F " + rec["fat_type"].text + " -s " +
                                     std::to_string(rec["cluster_size"].u64() / 512) +
                                     " DEVICE 65536");
  EXPECT_EQ(rec["saving_vs_current"].kind, Json::kNull);
  EXPECT_EQ(j["complete"].b, true);
}

TEST(AdviseCommand, ARootOfMoreThan512EntriesDoesNotFitFat16AndFitsFat12sLargeRoots) {
  antest::TempDir dir;
  fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  std::vector<Entry> t;
  for (int i = 0; i < 600; ++i) t.push_back({"F" + std::to_string(i) + ".TXT", 100, ""});
  antest::write_host_tree(tree, t);
  antest::Command cmd;
  Json j = advise_json(dir.path(), "--size 64M " + antest::sh_quote(tree), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  int fat16 = 0;
  for (const Json& r : j["rows"].items) {
    if (r["fat_type"].text == "16") {
      ++fat16;
      EXPECT_FALSE(r["fits"].b);
      EXPECT_EQ(r["root_entries_used"].u64(), 600u);
      EXPECT_EQ(r["root_entries"].u64(), 512u);
    }
    if (r["fat_type"].text == "32") {
      EXPECT_EQ(r["root_entries"].kind, Json::kNull);
    }
  }
  EXPECT_GT(fat16, 0);
  expect_rows_match_copies(dir.path(), tree, j, 65536);
}

TEST(AdviseCommand, TenThousandLongMixedCaseNamesInOneDirectory) {
  antest::TempDir dir;
  fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  std::vector<Entry> t = {{"sub", -1, ""}};
  char name[64];
  for (int i = 0; i < 10000; ++i) {
    std::snprintf(name, sizeof name, "sub/%05dAb Long Mixed Name.txt", i);
    t.push_back({name, i % 700, ""});
  }
  antest::write_host_tree(tree, t);
  antest::Command cmd;
  Json j = advise_json(dir.path(), "--size 64M " + antest::sh_quote(tree), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  // mcopy takes seconds for each copy of this tree: the row of 512-byte
  // clusters (the directory's most clusters) and the largest one, where the
  // copy stops at once (bench/advise_copies.sh copies every row).
  expect_rows_match_copies(dir.path(), tree, j, 65536, [](const Json& r) {
    uint64_t c = r["cluster_size"].u64();
    return c == 512 || c == 65536;
  });
}

struct OwnFormat {
  const char* name;
  const char* mkfs;  // -F and -s
  int type;
  uint64_t cluster;
};

class AdviseOnFatDrive : public ::testing::TestWithParam<OwnFormat> {};

TEST_P(AdviseOnFatDrive, ItsOwnFormatIsTheCurrentRowWithTheFreeBytesItHasToday) {
  const OwnFormat& f = GetParam();
  antest::TempDir dir;
  fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  antest::write_host_tree(tree, mixed_tree());
  fs::path image = dir.path() / "stick.img";
  ASSERT_EQ(antest::run(std::string("mkfs.fat -C ") + f.mkfs + " -n STICK " +
                            antest::sh_quote(image) + " 131072",
                        dir.path())
                .status,
            0);
  std::string items;
  for (const auto& e : fs::directory_iterator(tree)) items += " " + antest::sh_quote(e.path());
  ASSERT_EQ(antest::run("MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 mcopy -s -Q -i " +
                            antest::sh_quote(image) + items + " ::/",
                        dir.path())
                .status,
            0);
  uint64_t used = 0, total = 0;
  ASSERT_TRUE(antest::fsck_clusters(dir.path(), image, used, total));
  std::string before = antest::run("md5sum < " + antest::sh_quote(image), dir.path()).out;

  antest::Command cmd;
  Json j = advise_json(dir.path(), antest::sh_quote(image), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  EXPECT_EQ(j["size"].u64(), 128ull << 20);
  EXPECT_EQ(j["label"].text, "STICK");
  int current = 0;
  for (const Json& r : j["rows"].items) {
    if (!r["current"].b) continue;
    ++current;
    EXPECT_EQ(r["fat_type"].u64(), uint64_t(f.type));
    EXPECT_EQ(r["cluster_size"].u64(), f.cluster);
    EXPECT_EQ(r["clusters"].u64(), total);
    EXPECT_EQ(std::strtoll(r["free_after_bytes"].text.c_str(), nullptr, 10),
              int64_t((total - used) * f.cluster));
  }
  EXPECT_EQ(current, 1);
  // The names read back from the volume take the entries the tree's own
  // names take: the root of the drive holds the label besides.
  Json host = advise_json(dir.path(), "--size 128M " + antest::sh_quote(tree), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  auto root_used = [](const Json& advice) {
    for (const Json& r : advice["rows"].items)
      if (r["fat_type"].text == "16") return r["root_entries_used"].u64();
    return uint64_t(0);
  };
  EXPECT_GT(root_used(host), 0u);
  EXPECT_EQ(root_used(j), root_used(host) + 1);
  // The recommended volume, made with the label by the command's options,
  // holds the tree with the free bytes foretold.
  const Json& rec = j["recommendation"];
  EXPECT_NE(rec["saving_vs_current"].kind, Json::kNull);
  std::string cmdline = rec["command"].text;
  EXPECT_NE(cmdline.find(" -n STICK "), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.substr(cmdline.size() - image.string().size()), image.string()) << cmdline;
  Json best;
  for (const Json& r : j["rows"].items)
    if (r["fat_type"].text == rec["fat_type"].text &&
        r["cluster_size"].text == rec["cluster_size"].text && !r["current"].b)
      best = r;
  if (best.kind == Json::kNull)  // the current format is the best one
    for (const Json& r : j["rows"].items)
      if (r["current"].b) best = r;
  EXPECT_EQ(copy_free_bytes(dir.path(), tree, best, 131072, "STICK"),
            std::strtoll(rec["free_after_bytes"].text.c_str(), nullptr, 10));
  // Nothing was written to the drive.
  EXPECT_EQ(antest::run("md5sum < " + antest::sh_quote(image), dir.path()).out, before);
}

// Long names read back from the volume: FAT16 keeps characters where FAT32
// keeps a cluster's high word.
INSTANTIATE_TEST_SUITE_P(Formats, AdviseOnFatDrive,
                         ::testing::Values(OwnFormat{"FAT32_512", "-F 32 -s 1", 32, 512},
                                           OwnFormat{"FAT16_2K", "-F 16 -s 4", 16, 2048},
                                           OwnFormat{"FAT12_64K", "-F 12 -s 128", 12, 65536}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AdviseCommand, APartitionsCommandStaysInsideThePartition) {
  antest::TempDir dir;
  fs::path disk = dir.path() / "disk.img";
  std::vector<antest::Partition> parts = {{"-F 16 -s 4", 20 * 1024, {{"one.txt", 5000, ""}}},
                                          {"-F 32 -s 1", 50 * 1024, {{"two.txt", 7000, ""}}}};
  ASSERT_EQ(antest::make_disk(dir.path(), disk, parts), "");
  antest::Command cmd;
  Json j = advise_json(dir.path(), "--drive D: " + antest::sh_quote(disk), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  std::string c = j["recommendation"]["command"].text;
  EXPECT_NE(c.find("--offset=" + std::to_string(parts[1].start_sector) + " " + disk.string() + " "),
            std::string::npos)
      << c;
  // The blocks: the partition's volume, never the disk.
  uint64_t blocks = std::strtoull(c.substr(c.rfind(' ') + 1).c_str(), nullptr, 10);
  EXPECT_LE(blocks, 50u * 1024);
  EXPECT_EQ(blocks * 1024, j["size"].u64() / 1024 * 1024);
  // A larger volume cannot be made inside it: no command.
  j = advise_json(dir.path(), "--drive D: --size 1G " + antest::sh_quote(disk), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  EXPECT_EQ(j["recommendation"]["command"].kind, Json::kNull);
  cmd = antest::run(antest::sh_quote(DREXA_BINARY) + " --advise --drive D: --size 1G " +
                        antest::sh_quote(disk),
                    dir.path());
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  EXPECT_NE(cmd.out.find("\nNo command: the partition holds 52,428,800 bytes: a larger volume "
                         "cannot be made in it.\n"),
            std::string::npos)
      << cmd.out;
}

TEST(AdviseCommand, WhatCannotGoOntoFatIsCountedAndNamed) {
  antest::TempDir dir;
  fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  antest::write_host_tree(tree, {{"Notes.txt", 10, ""},
                                 {"notes.TXT", 10, ""},
                                 {"what?.txt", 1, ""},
                                 {std::string(120, 'd'), -1, ""},
                                 {std::string(120, 'd') + "/" + std::string(140, 'f'), 1, ""}});
  // A sparse file of 5 GiB: FAT cannot hold it, the sums leave it out.
  ASSERT_EQ(antest::run("truncate -s 5G " + antest::sh_quote(tree / "huge.iso"), dir.path()).status,
            0);
  antest::Command cmd;
  Json j = advise_json(dir.path(), "--size 64M " + antest::sh_quote(tree), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  const Json& w = j["warnings"];
  EXPECT_EQ(w["case_clashes"]["count"].u64(), 1u);
  EXPECT_EQ(w["big_files"]["count"].u64(), 1u);
  EXPECT_EQ(w["forbidden_names"]["count"].u64(), 1u);
  EXPECT_EQ(w["long_paths"]["count"].u64(), 1u);
  ASSERT_EQ(w["big_files"]["paths"].items.size(), 1u);
  EXPECT_EQ(w["big_files"]["paths"].items[0].text, (tree / "huge.iso").string());
  EXPECT_EQ(j["files"].u64(), 4u);
  EXPECT_EQ(j["bytes"].u64(), 22u);
  EXPECT_NE(cmd.err.find("drexa: 1 file of 4 GiB or more cannot go onto FAT (left out): " +
                         (tree / "huge.iso").string() + "\n"),
            std::string::npos)
      << cmd.err;
  EXPECT_NE(cmd.err.find("drexa: 1 name differs only by case"), std::string::npos) << cmd.err;
}

// Paths far over 255 characters are named on standard error by their deepest
// 80 characters (cut between two UTF-8 characters), in full in the JSON.
TEST(AdviseCommand, LongPathsAreShortenedFromTheLeftOnStandardError) {
  antest::TempDir dir;
  fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  std::string e_acute;
  for (int i = 0; i < 100; ++i) e_acute += "\xC3\xA9";
  const std::string deep = std::string(120, 'a') + "/" + std::string(120, 'b');
  antest::write_host_tree(tree, {{std::string(120, 'a'), -1, ""},
                                 {deep, -1, ""},
                                 {deep + "/" + e_acute + ".txt", 1, ""},
                                 {deep + "/" + std::string(130, 'c'), 1, ""}});
  antest::Command cmd;
  Json j = advise_json(dir.path(), "--size 64M " + antest::sh_quote(tree), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  const Json& w = j["warnings"]["long_paths"];
  EXPECT_EQ(w["count"].u64(), 2u);
  std::set<std::string> full;
  for (const Json& p : w["paths"].items) full.insert(p.text);
  EXPECT_TRUE(full == (std::set<std::string>{(tree / deep / (e_acute + ".txt")).string(),
                                            (tree / deep / std::string(130, 'c')).string()}))
      << cmd.out;

  const std::string head = "drexa: 2 paths are longer than 255 characters: ";
  const std::size_t at = cmd.err.find(head);
  ASSERT_NE(at, std::string::npos) << cmd.err;
  const std::size_t end = cmd.err.find('\n', at);
  const std::string named = cmd.err.substr(at + head.size(), end - at - head.size());
  std::string e73;
  for (int i = 0; i < 73; ++i) e73 += "\xC3\xA9";
  const std::set<std::string> expected = {"..." + e73 + ".txt",
                                          "..." + std::string(77, 'c')};
  std::set<std::string> shown;
  for (std::size_t from = 0; from <= named.size();) {
    std::size_t comma = std::min(named.find(", ", from), named.size());
    shown.insert(named.substr(from, comma - from));
    from = comma + 2;
  }
  EXPECT_TRUE(shown == expected) << named;
}

TEST(AdviseCommand, TooSmallOrTooFullEndsWithOneLineAndStatus2) {
  antest::TempDir dir;
  fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  antest::write_host_tree(tree, {{"big.bin", 3 << 20, ""}});
  antest::Command c = antest::run(
      antest::sh_quote(DREXA_BINARY) + " --advise --size 1 " + antest::sh_quote(tree), dir.path());
  EXPECT_EQ(c.status, 2);
  EXPECT_NE(c.err.find("too small for any FAT volume"), std::string::npos) << c.err;
  c = antest::run(
      antest::sh_quote(DREXA_BINARY) + " --advise --size 1440K " + antest::sh_quote(tree),
      dir.path());
  EXPECT_EQ(c.status, 2);
  EXPECT_NE(c.err.find("falls short by"), std::string::npos) << c.err;
  EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
  c = antest::run(antest::sh_quote(DREXA_BINARY) + " --advise --size 3T " + antest::sh_quote(tree),
                  dir.path());
  EXPECT_EQ(c.status, 2);
  EXPECT_NE(c.err.find("too large for a FAT volume"), std::string::npos) << c.err;
  c = antest::run(antest::sh_quote(DREXA_BINARY) + " --advise --size 12Q " + antest::sh_quote(tree),
                  dir.path());
  EXPECT_EQ(c.status, 2);
}

}  // namespace

namespace {

// A directory that cannot be read: the advice covers what was read, says it
// is partial and exits 1; the ranking refuses, as --report does.
TEST(AdviseCommand, APartialWalkGivesPartialAdviceAndNoRanking) {
  antest::TempDir dir;
  bool skip = false;
  std::string as = antest::unprivileged(skip);
  if (skip) GTEST_SKIP() << "privileges cannot be dropped here";
  fs::path host = dir.path() / "host";
  fs::create_directories(host);
  antest::write_host_tree(host, {{"seen.txt", 10, ""},
                                 {"Open", -1, ""},
                                 {"Open/kept.txt", 3000, ""},
                                 {"Locked", -1, ""},
                                 {"Locked/hidden.txt", 100, ""}});
  fs::create_directories(dir.path() / "state");
  ASSERT_EQ(antest::run("chmod -R a+rX " + antest::sh_quote(dir.path()) + " && chmod a+rwx " +
                            antest::sh_quote(dir.path() / "state") + " && chmod 000 " +
                            antest::sh_quote(host / "Locked"),
                        dir.path())
                .status,
            0);
  const std::string drexa = "env XDG_STATE_HOME=" + antest::sh_quote(dir.path() / "state") + " " +
                            as + antest::sh_quote(DREXA_BINARY);
  antest::Command r =
      antest::run(drexa + " --advise --json --size 64M " + antest::sh_quote(host), dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("partial result"), std::string::npos) << r.err;
  Json j;
  ASSERT_TRUE(antest::JsonParser(r.out).parse(j)) << r.out;
  EXPECT_FALSE(j["complete"].b);
  EXPECT_EQ(j["unreadable"].items.size(), 1u);
  EXPECT_EQ(j["files"].u64(), 2u);
  EXPECT_EQ(j["bytes"].u64(), 3010u);
  EXPECT_NE(j["recommendation"]["command"].kind, Json::kNull);

  r = antest::run(drexa + " --dirs " + antest::sh_quote(host), dir.path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("ranking refused"), std::string::npos) << r.err;
  ASSERT_EQ(antest::run("chmod 755 " + antest::sh_quote(host / "Locked"), dir.path()).status, 0);
}

// SIZE other than the drive's own: no current row, no saving against it.
TEST(AdviseCommand, AnotherSizeThanTheDrivesHasNoCurrentRow) {
  antest::TempDir dir;
  fs::path image = dir.path() / "small.img";
  ASSERT_EQ(antest::make_image(dir.path(), image, "-F 16 -s 4", 40000, {{"one.txt", 5000, ""}}),
            "");
  antest::Command cmd;
  Json j = advise_json(dir.path(), "--size 64M " + antest::sh_quote(image), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  for (const Json& r : j["rows"].items) EXPECT_FALSE(r["current"].b);
  EXPECT_EQ(j["recommendation"]["saving_vs_current"].kind, Json::kNull);
  EXPECT_NE(j["recommendation"]["saving_vs_default"].kind, Json::kNull);
  // A volume larger than the image holds is not made in it.
  EXPECT_EQ(j["recommendation"]["command"].kind, Json::kNull);
  // A smaller one is: the command gives its blocks.
  j = advise_json(dir.path(), "--size 16M " + antest::sh_quote(image), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  for (const Json& r : j["rows"].items) EXPECT_FALSE(r["current"].b);
  EXPECT_EQ(j["recommendation"]["saving_vs_current"].kind, Json::kNull);
  std::string c = j["recommendation"]["command"].text;
  ASSERT_GT(c.size(), 6u);
  EXPECT_EQ(c.substr(c.size() - 6), " 16384") << c;
}

}  // namespace

namespace {

// The number in "... falls short by N bytes" of a status-2 line, or -1.
int64_t short_by(const std::string& err) {
  std::size_t p = err.find("falls short by ");
  if (p == std::string::npos) return -1;
  std::string digits;
  for (std::size_t i = p + 15; i < err.size() && (std::isdigit((unsigned char)err[i]) || err[i] == ','); ++i)
    if (err[i] != ',') digits += err[i];
  return digits.empty() ? -1 : std::strtoll(digits.c_str(), nullptr, 10);
}

// A tree no volume of SIZE holds: the line says by how much the best layout
// falls short, which shrinks as SIZE grows and is never SIZE itself.
TEST(AdviseCommand, TheShortfallIsWhatTheBestLayoutLacks) {
  antest::TempDir dir;
  fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  std::vector<Entry> t;
  for (int i = 0; i < 10; ++i) t.push_back({"f" + std::to_string(i) + ".bin", 36600, ""});
  antest::write_host_tree(tree, t);
  const int64_t tree_bytes = 366000;
  int64_t before = INT64_MAX;
  for (int kib : {100, 200, 300, 350}) {
    SCOPED_TRACE(std::to_string(kib) + "K");
    antest::Command c = antest::run(antest::sh_quote(DREXA_BINARY) + " --advise --size " +
                                        std::to_string(kib) + "K " + antest::sh_quote(tree),
                                    dir.path());
    EXPECT_EQ(c.status, 2);
    int64_t by = short_by(c.err);
    ASSERT_GT(by, 0) << c.err;
    EXPECT_NE(by, int64_t(kib) * 1024) << c.err;
    // The whole volume holds less than SIZE, the tree more than its bytes.
    EXPECT_GT(by, tree_bytes - int64_t(kib) * 1024) << c.err;
    EXPECT_LT(by, before) << c.err;
    before = by;
  }
  // A little larger, the tree fits: the smallest shortfall met is at most
  // what those 50 KiB more hold.
  antest::Command c = antest::run(
      antest::sh_quote(DREXA_BINARY) + " --advise --size 400K " + antest::sh_quote(tree), dir.path());
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_LT(before, 50 * 1024);
}

Json advise_json_in(const fs::path& dir, const std::string& args, antest::Command& c) {
  c = antest::run("cd " + antest::sh_quote(dir) + " && " + antest::sh_quote(DREXA_BINARY) +
                      " --advise --json " + args,
                  dir);
  Json j;
  if (c.status == 0) {
    EXPECT_TRUE(antest::JsonParser(c.out).parse(j)) << c.out;
  }
  return j;
}

// A volume larger than the image file, or than what a truncated image still
// holds, is not made: no command, and one line that says why. A smaller one
// is, with its size, and what the command makes reads back whole.
TEST(AdviseCommand, NoCommandForAVolumeLargerThanItsImageHolds) {
  antest::TempDir dir;
  fs::path image = dir.path() / "f16.img";
  ASSERT_EQ(antest::make_image(dir.path(), image, "-F 16 -s 8 -n F16", 65536,
                               {{"one.txt", 5000, ""}}),
            "");
  antest::Command c;
  Json j = advise_json_in(dir.path(), "--size 128M f16.img", c);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(j["recommendation"]["command"].kind, Json::kNull);
  c = antest::run(antest::sh_quote(DREXA_BINARY) + " --advise --size 128M " +
                      antest::sh_quote(image),
                  dir.path());
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out.find("Command:"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("\nNo command: " + image.string() +
                       " holds 67,108,864 bytes: a volume of 134,217,728 bytes cannot be made "
                       "in it.\n"),
            std::string::npos)
      << c.out;

  // The boot sector says 64 MiB, the file holds 30,000,000 bytes.
  fs::path cut = dir.path() / "cut.img";
  fs::copy_file(image, cut);
  fs::resize_file(cut, 30000000);
  j = advise_json_in(dir.path(), "cut.img", c);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(j["size"].u64(), 64ull << 20);
  EXPECT_EQ(j["recommendation"]["command"].kind, Json::kNull);

  // 16 MiB in the 64 MiB file: the command names the size, and makes it.
  j = advise_json_in(dir.path(), "--size 16M f16.img", c);
  ASSERT_EQ(c.status, 0) << c.err;
  std::string cmd = j["recommendation"]["command"].text;
  ASSERT_EQ(cmd.substr(cmd.size() - 6), " 16384") << cmd;
  ASSERT_EQ(antest::run("cd " + antest::sh_quote(dir.path()) + " && " + cmd, dir.path()).status, 0)
      << cmd;
  uint64_t used = 0, total = 0;
  ASSERT_TRUE(antest::fsck_clusters(dir.path(), image, used, total));
  EXPECT_EQ(antest::run("fsck.fat -n " + antest::sh_quote(image), dir.path()).status, 0);
  j = advise_json_in(dir.path(), "f16.img", c);
  ASSERT_EQ(c.status, 2) << c.err;  // the fresh volume holds no files
  // A 16 MiB volume in the 64 MiB file, advised at its own size: mkfs.fat
  // without a size would fill the file, so the command gives it.
  ASSERT_EQ(antest::fill_image(dir.path(), image.string(), {{"one.txt", 5000, ""}}), "");
  j = advise_json_in(dir.path(), "f16.img", c);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(j["size"].u64(), 16ull << 20);
  cmd = j["recommendation"]["command"].text;
  EXPECT_EQ(cmd.substr(cmd.size() - 6), " 16384") << cmd;
}

// Against a row the tree does not go onto there is no saving: the text says
// it does not hold the tree, the JSON gives null and false beside it.
TEST(AdviseCommand, NoSavingAgainstAFormatThatDoesNotHoldTheTree) {
  antest::TempDir dir;
  fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  std::vector<Entry> t;
  for (int i = 0; i < 600; ++i) t.push_back({"F" + std::to_string(i) + ".TXT", 100, ""});
  antest::write_host_tree(tree, t);
  antest::Command cmd;
  Json j = advise_json(dir.path(), "--size 64M " + antest::sh_quote(tree), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  const Json* def = nullptr;
  for (const Json& r : j["rows"].items)
    if (r["mkfs_default"].b) def = &r;
  ASSERT_NE(def, nullptr);
  EXPECT_EQ((*def)["fat_type"].text, "16");  // its root holds 512 entries
  EXPECT_FALSE((*def)["fits"].b);
  EXPECT_EQ(j["recommendation"]["saving_vs_default"].kind, Json::kNull);
  EXPECT_FALSE(j["recommendation"]["default_fits"].b);
  EXPECT_NE(j["recommendation"]["default_fits"].kind, Json::kNull);
  EXPECT_EQ(j["recommendation"]["current_fits"].kind, Json::kNull);
  antest::Command c = antest::run(
      antest::sh_quote(DREXA_BINARY) + " --advise --size 64M " + antest::sh_quote(tree), dir.path());
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out.find("than mkfs.fat's default"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("mkfs.fat's default does not hold the tree: its root is full"),
            std::string::npos)
      << c.out;

  // 20 files: the default holds them, the saving is the difference of the rows.
  fs::remove_all(tree);
  fs::create_directories(tree);
  t.resize(20);
  antest::write_host_tree(tree, t);
  j = advise_json(dir.path(), "--size 64M " + antest::sh_quote(tree), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  int64_t def_free = INT64_MIN;
  for (const Json& r : j["rows"].items)
    if (r["mkfs_default"].b) def_free = std::strtoll(r["free_after_bytes"].text.c_str(), nullptr, 10);
  const Json& rec = j["recommendation"];
  EXPECT_TRUE(rec["default_fits"].b);
  ASSERT_NE(rec["saving_vs_default"].kind, Json::kNull);
  EXPECT_EQ(std::strtoll(rec["saving_vs_default"].text.c_str(), nullptr, 10),
            std::strtoll(rec["free_after_bytes"].text.c_str(), nullptr, 10) - def_free);
}

// The printed command, pasted into a shell, makes the volume it names in the
// image it names: a name that starts with '-' or holds blanks and shell
// characters, a label with blanks and shell characters.
TEST(AdviseCommand, ThePrintedCommandDoesWhatItSaysInAShell) {
  for (const char* name : {"-x.img", "my $HOME's (1).img", "x>y<z\"`id`*.img"}) {
    SCOPED_TRACE(name);
    antest::TempDir dir;
    fs::path image = dir.path() / name;
    ASSERT_EQ(antest::make_image(dir.path(), image, "-F 16 -s 2 -n 'A&B $(C)'", 32768,
                                 {{"one.txt", 5000, ""}, {"two.txt", 70000, ""}}),
              "");
    fs::remove_all(dir.path() / "src");
    antest::Command c;
    Json j = advise_json_in(dir.path(), std::string("-- ") + antest::sh_quote(name), c);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(j["label"].text, "A&B $(C)");
    const Json& rec = j["recommendation"];
    std::string cmd = rec["command"].text;
    ASSERT_FALSE(cmd.empty());
    std::set<std::string> before;
    for (const auto& e : fs::directory_iterator(dir.path())) before.insert(e.path().filename());
    antest::Command made =
        antest::run("cd " + antest::sh_quote(dir.path()) + " && " + cmd, dir.path());
    ASSERT_EQ(made.status, 0) << cmd << "\n" << made.err;
    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(dir.path())) after.insert(e.path().filename());
    EXPECT_EQ(after, before) << cmd;  // no other file made or removed
    EXPECT_EQ(antest::run("fsck.fat -n " + antest::sh_quote(image), dir.path()).status, 0) << cmd;
    antest::Command lab = antest::run("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + antest::sh_quote(image) +
                                          " ::",
                                      dir.path());
    EXPECT_NE(lab.out.find("A&B $(C)"), std::string::npos) << lab.out << cmd;
    uint64_t used = 0, total = 0;
    ASSERT_TRUE(antest::fsck_clusters(dir.path(), image, used, total));
    for (const Json& r : j["rows"].items) {
      if (r["fat_type"].text == rec["fat_type"].text &&
          r["cluster_size"].text == rec["cluster_size"].text) {
        EXPECT_EQ(r["clusters"].u64(), total) << cmd;
      }
    }
  }
}

}  // namespace
