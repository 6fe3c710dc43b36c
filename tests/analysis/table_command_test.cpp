// The command-line table against what no one here wrote: FAT images made by
// mkfs.fat and filled by mtools from a listed tree, the rows computed from the
// list of sizes alone, the drive's clusters checked against fsck.fat.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "analysis_fixture.h"

namespace {

using antest::Entry;
using antest::Json;
namespace fs = std::filesystem;

// limit: the drive's own FAT type's cluster limit, 0 for a host drive (null).
void expect_rows_match(const Json& j, const std::vector<Entry>& tree, uint64_t cluster_bytes,
                       const std::string& what, uint64_t limit = 0) {
  antest::Expected x = antest::expected_rows(tree);
  ASSERT_EQ(j.kind, Json::kObject) << what;
  EXPECT_EQ(j["files"].u64(), x.files) << what;
  EXPECT_EQ(j["directories"].u64(), x.directories) << what;
  EXPECT_EQ(j["bytes"].u64(), x.bytes) << what;
  EXPECT_EQ(j["cluster_bytes"].u64(), cluster_bytes) << what;
  if (limit) {
    EXPECT_EQ(j["limit_clusters"].kind, Json::kNumber) << what;
    EXPECT_EQ(j["limit_clusters"].u64(), limit) << what;
  } else {
    EXPECT_EQ(j["limit_clusters"].kind, Json::kNull) << what;
  }
  const Json& rows = j["rows"];
  ASSERT_EQ(rows.items.size(), 7u) << what;
  int current = 0;
  for (std::size_t i = 0; i < 7; ++i) {
    const Json& r = rows.items[i];
    const antest::ExpectedRow& e = x.rows[i];
    SCOPED_TRACE(what + " row " + std::to_string(i + 1));
    EXPECT_EQ(r["cluster_size"].u64(), e.cluster_size);
    EXPECT_EQ(r["clusters"].u64(), e.clusters);
    EXPECT_EQ(r["allocated_bytes"].u64(), e.allocated);
    EXPECT_EQ(r["slack_bytes"].u64(), e.slack);
    EXPECT_EQ(r["small_files"].u64(), e.small);
    EXPECT_NEAR(r["slack_percent"].num, e.percent, 0.051);
    EXPECT_EQ(r["current"].b, e.cluster_size == cluster_bytes);
    EXPECT_EQ(r["over_limit"].b, e.clusters > 65520);
    EXPECT_EQ(r["over_drive_limit"].kind, Json::kBool);
    EXPECT_EQ(r["over_drive_limit"].b, limit != 0 && e.clusters > limit);
    current += r["current"].b;
  }
  EXPECT_LE(current, 1);
}

struct ImageCase {
  const char* name;
  const char* mkfs;  // mkfs.fat options
  int kib;           // the image size
  uint32_t cluster;
  const char* fat;  // what fsck.fat and minfo call it
  uint64_t limit;   // the clusters its FAT type addresses
};

class TableOnImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(TableOnImage, RowsEqualTheIndependentComputationAndClustersEqualFsck) {
  const ImageCase& c = GetParam();
  antest::TempDir dir;
  auto tree = antest::standard_tree(c.cluster);
  fs::path image = dir.path() / "drive.img";
  ASSERT_EQ(antest::make_image(dir.path(), image, c.mkfs, c.kib, tree), "");
  antest::Command cmd;
  Json j = antest::table_json(dir.path(), antest::sh_quote(image), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  expect_rows_match(j, tree, c.cluster, c.name, c.limit);
  EXPECT_EQ(j["file_system"].text, c.fat);

  uint64_t used = 0, total = 0;
  ASSERT_TRUE(antest::fsck_clusters(dir.path(), image, used, total));
  EXPECT_EQ(j["total_clusters"].u64(), total);
  EXPECT_EQ(j["total_clusters"].u64() - j["free_clusters"].u64(), used);
  // fsck.fat finds the image as mtools left it: the analysis wrote nothing.
  EXPECT_EQ(antest::run("fsck.fat -n " + antest::sh_quote(image), dir.path()).status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fat, TableOnImage,
    ::testing::Values(ImageCase{"FAT12", "-F 12 -s 2", 4000, 1024, "FAT12", 4084},
                      ImageCase{"FAT12_512", "-F 12 -s 1", 1440, 512, "FAT12", 4084},
                      ImageCase{"FAT16_2K", "-F 16 -s 4", 40000, 2048, "FAT16", 65524},
                      ImageCase{"FAT32_4K", "-F 32 -s 8", 300000, 4096, "FAT32", 268435445}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TableCommand, HostDirectoryAgreesWithTheListAndTheTextFormShowsTheSameRows) {
  antest::TempDir dir;
  auto tree = antest::standard_tree(4096);
  fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  antest::write_host_tree(root, tree);
  antest::Command cmd;
  Json j = antest::table_json(dir.path(), antest::sh_quote(root), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  // The cluster size of the host's file system is not known beforehand, so the reported one is
  // taken over. Comparing it with itself proves nothing, but it still decides which row must be
  // marked as current.
  expect_rows_match(j, tree, j["cluster_bytes"].u64(), "host");
  EXPECT_EQ(j["drive"].text, "C:");
  EXPECT_EQ(j["file_system"].text, "host");
  EXPECT_EQ(j["label"].kind, Json::kNull);
  // The serial number depends on the host, so just its length is checked: two groups of four
  // characters and the hyphen.
  EXPECT_EQ(j["volume_serial"].text.size(), 9u) << j["volume_serial"].text;

  // The text form: the same figures, the current row marked. It runs from a
  // private copy of the program, so its program directory is ours to inspect
  // (other tests use the build folder's at the same time).
  fs::create_directories(dir.path() / "prog");
  // copy_file carries the permissions over, so the copy can be executed.
  fs::copy_file(DREXA_BINARY, dir.path() / "prog" / "drexa");
  antest::Command t = antest::run(antest::sh_quote((dir.path() / "prog" / "drexa").string()) +
                                      " --table " + antest::sh_quote(root),
                                  dir.path());
  ASSERT_EQ(t.status, 0) << t.err;
  antest::Expected x = antest::expected_rows(tree);
  EXPECT_NE(t.out.find("\xE2\x89\xA4 256MB.... 4K"), std::string::npos) << t.out;  // UTF-8 <=
  // A hex escape runs on as long as hex digits follow; K is not one, so the escape ends after BD
  // as intended.
  EXPECT_NE(t.out.find("FLOPPY/OS2 \xC2\xBDK"), std::string::npos) << t.out;       // UTF-8 1/2
  EXPECT_NE(t.out.find(std::to_string(x.files) + " files in " + std::to_string(x.directories) +
                       " directories"),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("current"), std::string::npos);
  // The walk writes nothing: no work database anywhere.
  for (auto& p : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(p.path().filename().string().find(".$$$"), std::string::npos) << p.path();
}

TEST(TableCommand, PartitionsOfADiskImage) {
  antest::TempDir dir;
  std::vector<antest::Partition> parts = {
      {"-F 16 -s 4", 20480, antest::standard_tree(2048)},
      {"-F 32 -s 8",
       280000,
       {{"ONLY", -1, ""}, {"ONLY/ONE.BIN", 4096, ""}, {"TWO.BIN", 4097, ""}}}};
  fs::path disk = dir.path() / "disk.img";
  ASSERT_EQ(antest::make_disk(dir.path(), disk, parts), "");
  const char* letters[] = {"C:", "D:"};
  const uint64_t clusters[] = {2048, 4096};
  const uint64_t limits[] = {65524, 268435445};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(letters[i]);
    antest::Command cmd;
    Json j = antest::table_json(
        dir.path(), std::string("--drive ") + letters[i] + " " + antest::sh_quote(disk), &cmd);
    ASSERT_EQ(cmd.status, 0) << cmd.err;
    expect_rows_match(j, parts[i].tree, clusters[i], letters[i], limits[i]);
    fs::path alone = antest::extract_partition(dir.path(), disk, parts[i], "part.img");
    uint64_t used = 0, total = 0;
    ASSERT_TRUE(antest::fsck_clusters(dir.path(), alone, used, total));
    EXPECT_EQ(j["total_clusters"].u64(), total);
    EXPECT_EQ(j["total_clusters"].u64() - j["free_clusters"].u64(), used);
  }
}

TEST(TableCommand, DriveOptionChoosesAmongMountedDrivesAndJsonHasExactlyTheListedFields) {
  antest::TempDir dir;
  std::vector<Entry> one = {{"A.TXT", 10, ""}};
  std::vector<Entry> two = {{"SUB", -1, ""}, {"SUB/B.TXT", 5000, ""}, {"C.TXT", 0, ""}};
  fs::path img1 = dir.path() / "one.img", img2 = dir.path() / "two.img";
  ASSERT_EQ(antest::make_image(dir.path(), img1, "-F 16 -s 4 -n FIRST -i 1234ABCD", 20000, one),
            "");
  ASSERT_EQ(antest::make_image(dir.path(), img2, "-F 32 -s 8 -i DEADBEEF", 300000, two), "");
  std::string both = antest::sh_quote(img1) + " " + antest::sh_quote(img2);

  Json first = antest::table_json(dir.path(), both);
  expect_rows_match(first, one, 2048, "first drive", 65524);
  Json second = antest::table_json(dir.path(), "--drive D: " + both);
  expect_rows_match(second, two, 4096, "--drive D:", 268435445);
  Json lower = antest::table_json(dir.path(), "--drive d " + both);
  expect_rows_match(lower, two, 4096, "--drive d", 268435445);

  // Which drive each one describes: letter, label (null for none), serial
  // number and file system, as mkfs.fat made them.
  struct Which {
    const Json* j;
    const char* drive;
    const char* label;  // null: none
    const char* serial;
    const char* fs;
  } which[] = {{&first, "C:", "FIRST", "1234-ABCD", "FAT16"},
               {&second, "D:", nullptr, "DEAD-BEEF", "FAT32"},
               {&lower, "D:", nullptr, "DEAD-BEEF", "FAT32"}};
  for (const Which& w : which) {
    const Json& j = *w.j;
    EXPECT_EQ(j["drive"].text, w.drive);
    if (w.label) {
      EXPECT_EQ(j["label"].kind, Json::kString) << w.drive;
      EXPECT_EQ(j["label"].text, w.label) << w.drive;
    } else {
      EXPECT_EQ(j["label"].kind, Json::kNull) << w.drive;
    }
    EXPECT_EQ(j["volume_serial"].text, w.serial) << w.drive;
    EXPECT_EQ(j["file_system"].text, w.fs) << w.drive;
  }

  const std::vector<std::string> top = {
      "drive",         "label",          "volume_serial", "file_system",   "rows",
      "files",         "directories",    "bytes",         "cluster_bytes", "total_clusters",
      "free_clusters", "limit_clusters", "complete",      "unreadable"};
  EXPECT_EQ(first.order, top);
  EXPECT_EQ(second.order, top);
  for (const Json* j : {&first, &second}) {
    EXPECT_TRUE((*j)["complete"].b);
    EXPECT_EQ((*j)["unreadable"].kind, Json::kArray);
    EXPECT_TRUE((*j)["unreadable"].items.empty());
  }
  const std::vector<std::string> row = {"cluster_size", "clusters",      "allocated_bytes",
                                        "slack_bytes",  "slack_percent", "small_files",
                                        "current",      "over_limit",    "over_drive_limit"};
  for (const Json& r : first["rows"].items) EXPECT_EQ(r.order, row);
}

// The text form marks a row over the drive's own FAT limit in words, and
// only such a row: on a FAT12 drive the 512-byte row of 2.4 MB of files
// needs more than 4,084 clusters, the 2K row fewer; on FAT32 the 512-byte
// row of 40 MB is over the screen's 65,520 clusters, which is no limit there.
TEST(TableCommand, TextMarksRowsOverTheDrivesOwnLimitInWords) {
  antest::TempDir dir;
  struct Case {
    const char* mkfs;
    int kib;
    std::vector<Entry> tree;
    const char* mark;
    std::vector<bool> over;  // the seven rows
  } cases[] = {
      {"-F 12 -s 2",
       4000,
       {{"A.BIN", 800000, ""}, {"B.BIN", 800000, ""}, {"C.BIN", 800000, ""}},
       "  over the FAT12 limit of 4,084 clusters",
       {true, false, false, false, false, false, false}},
      {"-F 32 -s 1",
       90000,
       {{"A.BIN", 20000000, ""}, {"B.BIN", 20000000, ""}},
       "  over the FAT32 limit of 268,435,445 clusters",
       {false, false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mkfs);
    fs::path image = dir.path() / "drive.img";
    ASSERT_EQ(antest::make_image(dir.path(), image, c.mkfs, c.kib, c.tree), "");
    antest::Command t = antest::run(
        antest::sh_quote(DREXA_BINARY) + " --table " + antest::sh_quote(image), dir.path());
    ASSERT_EQ(t.status, 0) << t.err;
    // The seven rows follow the first line of dashes.
    std::vector<std::string> lines;
    std::istringstream in(t.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    auto dashes = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("-----") != std::string::npos;
    });
    ASSERT_GE(lines.end() - dashes, 8) << t.out;
    for (std::size_t r = 0; r < 7; ++r) {
      const std::string& line = *(dashes + 1 + std::ptrdiff_t(r));
      EXPECT_EQ(line.find(c.mark) != std::string::npos, bool(c.over[r])) << line;
      if (!c.over[r]) {
        EXPECT_EQ(line.find("over"), std::string::npos) << line;
      }
    }
    EXPECT_EQ(t.out.find("65,520"), std::string::npos) << t.out;
  }
  // The 512-byte row of the FAT32 drive is over the screen's limit all the
  // same, and the JSON says both.
  fs::path image = dir.path() / "drive.img";
  antest::Command cmd;
  Json j = antest::table_json(dir.path(), antest::sh_quote(image), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  EXPECT_TRUE(j["rows"].items.at(0)["over_limit"].b);
  EXPECT_FALSE(j["rows"].items.at(0)["over_drive_limit"].b);
  EXPECT_EQ(j["limit_clusters"].u64(), 268435445u);
}

TEST(TableCommand, FailuresExitTwoWithOneLine) {
  antest::TempDir dir;
  fs::path empty_img = dir.path() / "empty.img";
  // Directories alone are not enough: the volume has two of them, one inside the other, but no
  // file for the table to work on.
  ASSERT_EQ(antest::make_image(dir.path(), empty_img, "-F 16 -s 4", 20000,
                               {{"NOTHING", -1, ""}, {"NOTHING/BELOW", -1, ""}}),
            "");
  struct Case {
    std::string args;
    std::string reason;
  };
  // Apart from the first, the cases fail on the drive argument, before the image's lack of files
  // can matter. 7: is no drive letter at all, so the message has to name the option.
  const Case cases[] = {
      {antest::sh_quote(empty_img), "contains no files to process"},
      // The empty floppy drive is there but not ready; Q: has nothing behind it.
      {"--drive A: " + antest::sh_quote(empty_img), "drive A:'s characteristics: Drive not ready"},
      {"--drive Q: " + antest::sh_quote(empty_img), "drive Q: is not mounted"},
      {"--drive 7: " + antest::sh_quote(empty_img), "--drive"},
  };
  for (const Case& c : cases) {
    antest::Command r =
        antest::run(antest::sh_quote(DREXA_BINARY) + " --table " + c.args, dir.path());
    EXPECT_EQ(r.status, 2) << c.args;
    // Nothing goes to standard output on failure, so a program reading the table from a pipe does
    // not take an error text for data.
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << ": " << r.err;
    // One newline means one line of message, ended properly.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
  }
}

// Every mode whose answer is its standard output fails when that output is
// not taken whole, and says why in one line.
TEST(TableCommand, FullStandardOutputIsAFailure) {
  antest::TempDir dir;
  fs::path img = dir.path() / "a.img";
  ASSERT_EQ(antest::make_image(dir.path(), img, "-F 16 -s 4", 20000,
                               {{"SUB", -1, ""}, {"SUB/A.TXT", 1, ""}}),
            "");
  for (const char* mode : {"--table", "--table --json", "--dirs", "--advise", "--list-drives",
                           "--help", "--version"}) {
    SCOPED_TRACE(mode);
    antest::Command r =
        antest::run("sh -c " + antest::sh_quote(antest::sh_quote(DREXA_BINARY) + " " + mode + " " +
                                                antest::sh_quote(img) + " >/dev/full"),
                    dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("to standard output: No space left on device\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(TableCommand, DamagedDirectoryIsReportedNotSilentlyLeftOut) {
  antest::TempDir dir;
  std::vector<Entry> tree = {{"GOOD.TXT", 10, ""}, {"SUB", -1, ""}, {"SUB/LOST.TXT", 3000, ""}};
  fs::path image = dir.path() / "bad.img";
  ASSERT_EQ(antest::make_image(dir.path(), image, "-F 16 -s 4", 20000, tree), "");
  // Point SUB's first cluster past the end of the volume.
  antest::Command find = antest::run(
      "python3 -c \"import sys;d=open(sys.argv[1],'rb').read();i=d.find(b'SUB        \\x10');"
      "print(i)\" " +
          antest::sh_quote(image),
      dir.path());
  long off = std::strtol(find.out.c_str(), nullptr, 10);
  ASSERT_GT(off, 0) << find.out << find.err;
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(off + 26);
    const char bad[2] = {char(0xF0), char(0xFF)};
    f.write(bad, 2);
  }
  // The table of the rest: GOOD.TXT alone, the damaged directory named once
  // on standard error and in the JSON, status 1.
  antest::Command r;
  Json j = antest::table_json(dir.path(), antest::sh_quote(image), &r);
  EXPECT_EQ(r.status, 1) << r.err;
  expect_rows_match(j, {{"GOOD.TXT", 10, ""}, {"SUB", -1, ""}}, 2048, "partial", 65524);
  EXPECT_FALSE(j["complete"].b);
  ASSERT_EQ(j["unreadable"].items.size(), 1u) << r.out;
  EXPECT_EQ(j["unreadable"].items[0].text, "C:\\SUB");
  EXPECT_NE(r.err.find("C:\\SUB"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("more places"), std::string::npos) << r.err;  // counted once

  // A damaged directory whose name holds CP437 bytes is named in UTF-8 like
  // every other text the terminal gets: 81h is shown as U+00FC, never as a raw byte.
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(off);
    f.put(char(0x81));
  }
  r = antest::run(antest::sh_quote(DREXA_BINARY) + " --table " + antest::sh_quote(image),
                  dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("C:\\\xC3\xBCUB"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x81'), std::string::npos) << r.err;
}

// A directory that may be read but not searched (mode 644), as a user
// without other rights: its names can be listed but none of its entries'
// status taken, so its files cannot be counted. It is named as a place that
// could not be read, and the run says the result is not the whole drive;
// so is one of more entries than a whole listing holds (read a window at a
// time), named once.
TEST(TableCommand, DirectoryWithoutSearchPermissionIsNamedUnreadable) {
  antest::TempDir dir;
  bool skip = false;
  std::string as = antest::unprivileged(skip);
  if (skip) GTEST_SKIP() << "privileges cannot be dropped here";
  struct Case {
    const char* name;
    int files;
  };
  for (Case c : {Case{"shut", 3}, Case{"wide shut", 5000}}) {
    SCOPED_TRACE(c.name);
    fs::path host = dir.path() / c.name;
    std::vector<Entry> tree = {{"OPEN", -1, ""}, {"OPEN/SEEN.TXT", 10, ""}, {"LOCKED", -1, ""}};
    for (int i = 0; i < c.files; ++i)
      tree.push_back({"LOCKED/F" + std::to_string(i) + ".TXT", 100, ""});
    tree.push_back({"LOCKED/BELOW", -1, ""});
    antest::write_host_tree(host, tree);
    for (const char* d : {"state", "config"}) fs::create_directories(dir.path() / d);
    ASSERT_EQ(antest::run("chmod -R a+rX " + antest::sh_quote(dir.path()) + " && chmod a+rwx " +
                              antest::sh_quote(dir.path() / "state") + " && chmod 644 " +
                              antest::sh_quote(host / "LOCKED"),
                          dir.path())
                  .status,
              0);
    std::string env = "env XDG_STATE_HOME=" + antest::sh_quote(dir.path() / "state") +
                      " XDG_CONFIG_HOME=" + antest::sh_quote(dir.path() / "config") + " " + as;
    antest::Command r = antest::run(
        env + antest::sh_quote(DREXA_BINARY) + " --table " + antest::sh_quote(host), dir.path());
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("LOCKED"), std::string::npos) << r.err;
    // Named once: the directory, not each of its entries.
    EXPECT_EQ(r.err.find("F1.TXT"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("other"), std::string::npos) << r.err;
  }
}

}  // namespace

// A tree 30 levels deep of long names, on the host and in a FAT32 volume
// filled by one `mcopy -s`: every file at every depth is counted, and the
// rows equal the computation from the list.
TEST(TableCommand, DeepTreeOfLongNamesCountsEveryFileOnHostAndFat32) {
  antest::TempDir dir;
  const auto tree = antest::deep_tree();
  fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  antest::write_host_tree(root, tree);
  fs::path image = dir.path() / "deep.img";
  ASSERT_EQ(antest::make_image_recursive(dir.path(), image, "-F 32 -s 1", 40000, tree), "");
  // The deepest DOS path of the image is far beyond DOS's 64 characters.
  std::size_t deepest = 0;
  for (const auto& [name, dos] : antest::short_paths(dir.path(), image))
    deepest = std::max(deepest, dos.size());
  EXPECT_GT(deepest, 250u);

  antest::Command cmd;
  Json host = antest::table_json(dir.path(), antest::sh_quote(root), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  expect_rows_match(host, tree, host["cluster_bytes"].u64(), "host");
  Json fat = antest::table_json(dir.path(), antest::sh_quote(image), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  expect_rows_match(fat, tree, 512, "FAT32", 268435445);
  EXPECT_EQ(antest::run("fsck.fat -n " + antest::sh_quote(image), dir.path()).status, 0);
}

// A chain of directories 20,000 levels deep in a FAT16 volume, files at four
// levels: the table counts every directory and file, the rows equal the
// computation from the list, and the report names the deepest directories
// by the deepest part of their paths, sorted by their slack.
TEST(TableCommand, ChainTwentyThousandDirectoriesDeepIsWalkedWhole) {
  constexpr int kDepth = 20000;
  antest::TempDir dir;
  const std::map<int, uint32_t> files = {{0, 100}, {1, 700}, {kDepth / 2, 1500}, {kDepth, 3}};
  fs::path image = dir.path() / "nested.img";
  ASSERT_EQ(antest::make_nested_image(dir.path(), image, kDepth, files), "");
  antest::Command fsck = antest::run("fsck.fat -n " + antest::sh_quote(image), dir.path());
  ASSERT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  std::vector<Entry> tree(kDepth, Entry{"D", -1, ""});
  for (const auto& [level, size] : files) tree.push_back({"F.DAT", int64_t(size), ""});

  antest::Command cmd;
  Json j = antest::table_json(dir.path(), antest::sh_quote(image), &cmd);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  EXPECT_EQ(j["directories"].u64(), uint64_t(kDepth));
  expect_rows_match(j, tree, 512, "nested", 65524);

  cmd = antest::run(antest::sh_quote(DREXA_BINARY) + " --report --all " + antest::sh_quote(image),
                    dir.path());
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  fsck = antest::run("fsck.fat -n " + antest::sh_quote(image), dir.path());
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  antest::Command report =
      antest::run("mtype -i " + antest::sh_quote(image) + " ::/DRREPORT.TXT", dir.path());
  ASSERT_EQ(report.status, 0) << report.err;
  // One line per directory with files below the root, largest slack first:
  // the deepest (3 bytes: 509), level 1 (700: 324), the middle (1500: 36).
  std::istringstream in(report.out);
  std::string line;
  std::vector<std::pair<uint64_t, std::string>> lines;
  int rules = 0;
  while (std::getline(in, line) && rules < 2) {
    if (line.rfind("-----", 0) == 0) {
      ++rules;
      continue;
    }
    if (rules == 1) {
      std::string name = line.substr(68);  // after the five figures and their gaps
      while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
      lines.emplace_back(std::strtoull(line.c_str(), nullptr, 10), name);
    }
  }
  ASSERT_EQ(lines.size(), 3u) << report.out;
  EXPECT_EQ(lines[0].first, 509u);
  EXPECT_EQ(lines[1].first, 324u);
  EXPECT_EQ(lines[2].first, 36u);
  EXPECT_EQ(lines[1].second, "D\\");
  for (int i : {0, 2}) {
    EXPECT_EQ(lines[std::size_t(i)].second.substr(0, 3), "...") << lines[std::size_t(i)].second;
    EXPECT_EQ(lines[std::size_t(i)].second.size(), 80u);
  }
}
