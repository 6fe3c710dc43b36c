// --dirs against --report: the lines it prints are those of the DRREPORT.TXT
// that --report writes on a copy of the same image, while the image given to
// --dirs stays byte for byte as it was (also mounted ,ro); past the report
// file's 1,024 directories the ranking goes on.
#include "analysis_fixture.h"

namespace {

namespace fs = std::filesystem;
using antest::Entry;
using antest::Json;

// The commands in these tests are lines for a shell, so the path is quoted once here and options
// can be appended to the result as plain text.
std::string drexa() {
  return antest::sh_quote(DREXA_BINARY);
}

// Binary mode keeps every byte, so the same helper serves the report text and whole-image
// comparisons. A file that cannot be opened gives an empty string, not an error.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string without_cr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// A tree whose directories waste different amounts, two of them the same.
std::vector<Entry> ranked_tree() {
  // A size of -1 marks a directory. With 2 KiB clusters a.jpg wastes 1,948 bytes and b.jpg 1,096,
  // so Photos alone wastes 3,044; Raw wastes 2,047, Docs and Docs/Old 2,038 each (the tie), and
  // Music nothing, as 8,192 bytes fill four clusters.
  return {{"Photos", -1, ""},          {"Photos/a.jpg", 100, ""},    {"Photos/b.jpg", 3000, ""},
          {"Photos/Raw", -1, ""},      {"Photos/Raw/r1", 1, ""},     {"Docs", -1, ""},
          {"Docs/letter.txt", 10, ""}, {"Docs/Old", -1, ""},         {"Docs/Old/x.txt", 10, ""},
          {"Music", -1, ""},           {"Music/song.mp3", 8192, ""}, {"top.txt", 5, ""}};
}

// The parameter says whether --all is given: false ranks the first-level directories with what
// lies below them, true gives nested directories rows of their own.
class DirsOnImage : public ::testing::TestWithParam<bool> {};

TEST_P(DirsOnImage, PrintsTheLinesReportWritesAndLeavesTheImageAsItWas) {
  const bool all = GetParam();
  antest::TempDir dir;
  fs::path image = dir.path() / "drive.img";
  ASSERT_EQ(antest::make_image(dir.path(), image, "-F 16 -s 4 -n RANKED", 40000, ranked_tree()),
            "");
  // --report writes its file into the volume, so it gets a copy; the original must stay without
  // that file for the byte comparisons below.
  fs::path copy = dir.path() / "copy.img";
  fs::copy_file(image, copy);
  const std::string form = all ? " --all" : "";

  antest::Command r =
      antest::run(drexa() + " --report" + form + " " + antest::sh_quote(copy), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path written = dir.path() / "DRREPORT.TXT";
  ASSERT_EQ(antest::run("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + antest::sh_quote(copy) +
                            " ::/DRREPORT.TXT " + antest::sh_quote(written),
                        dir.path())
                .status,
            0);
  const std::string expected = without_cr(file_text(written));
  // Without this check, two empty texts would count as agreement.
  ASSERT_FALSE(expected.empty());

  // Read before the first --dirs run, so that both later comparisons are with the untouched image.
  const std::string before = file_text(image);
  antest::Command d =
      antest::run(drexa() + " --dirs" + form + " " + antest::sh_quote(image), dir.path());
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, expected);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both images, some 40 MB each, when
  // they differ.
  EXPECT_TRUE(file_text(image) == before) << "--dirs changed the image";

  // The same on a write-protected mount.
  d = antest::run(drexa() + " --mount C:=" + antest::sh_quote(image.string() + ",ro") + " --dirs" +
                      form + " --drive C:",
                  dir.path());
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, expected);
  EXPECT_TRUE(file_text(image) == before);

  // The JSON rows are the lines, in their order, with their long names.
  d = antest::run(drexa() + " --dirs --json" + form + " " + antest::sh_quote(image), dir.path());
  ASSERT_EQ(d.status, 0) << d.err;
  Json j;
  antest::JsonParser p(d.out);
  ASSERT_TRUE(p.parse(j)) << d.out;
  EXPECT_EQ(j["label"].text, "RANKED");
  std::vector<std::string> lines;
  std::istringstream in(expected);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<Json>& rows = j["rows"].items;
  ASSERT_GE(lines.size(), 3 + rows.size());
  // The largest value there is, so the first row passes the order check whatever its slack.
  uint64_t previous = ~0ull;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string& line = lines[3 + i];
    SCOPED_TRACE(line);
    // The blanks on both sides keep a directory from matching the line of a deeper one whose path
    // begins the same way.
    EXPECT_NE(line.find(" " + rows[i]["dos_path"].text + " "), std::string::npos);
    // Equal neighbours are allowed, because Docs and Docs/Old tie under --all.
    EXPECT_LE(rows[i]["slack"].u64(), previous);
    previous = rows[i]["slack"].u64();
    EXPECT_EQ(rows[i]["allocated"].u64() - rows[i]["bytes"].u64(), rows[i]["slack"].u64());
    EXPECT_EQ(rows[i]["path"].text[0], '/');
  }
  if (all) {
    bool raw = false;
    for (const Json& row : rows) raw |= row["path"].text == "/Photos/Raw";
    EXPECT_TRUE(raw) << d.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, DirsOnImage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AllDirs" : "RootDirs"; });

TEST(DirsCommand, GoesOnPastTheReportFilesThousandDirectoriesMostSlackFirst) {
  antest::TempDir dir;
  fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  std::vector<Entry> t;
  for (int i = 0; i < 1500; ++i) {
    std::string d = "d" + std::to_string(i);
    t.push_back({d, -1, ""});
    // 37 and 4,000 share no factor, so the 1,500 sizes all differ; they lie between 1 and 4,000
    // and no file is empty.
    t.push_back({d + "/f", 1 + (i * 37) % 4000, ""});
  }
  antest::write_host_tree(tree, t);
  antest::Command c =
      antest::run(drexa() + " --dirs --all --json " + antest::sh_quote(tree), dir.path());
  ASSERT_EQ(c.status, 0) << c.err;
  // The remark about the limit goes to the error stream, which leaves standard output pure JSON
  // for the parser below.
  EXPECT_NE(c.err.find("would stop at 1,024"), std::string::npos) << c.err;
  Json j;
  antest::JsonParser p(c.out);
  ASSERT_TRUE(p.parse(j));
  const auto& rows = j["rows"].items;
  // The block size belongs to the host's file system, so it is taken from the answer and not
  // assumed.
  uint64_t block = j["cluster_bytes"].u64();
  std::size_t with_slack = 0;
  // Each directory holds one file, so it has slack unless that file fills its blocks exactly. With
  // 4,096-byte blocks all 1,500 have some; with 512-byte blocks a 1,024-byte file would drop out.
  for (int i = 0; i < 1500; ++i) with_slack += (1 + (i * 37) % 4000) % block != 0;
  EXPECT_EQ(rows.size(), with_slack);
  EXPECT_EQ(j["totals"]["directories"].u64(), 1500u);
  for (std::size_t i = 1; i < rows.size(); ++i)
    ASSERT_GE(rows[i - 1]["slack"].u64(), rows[i]["slack"].u64()) << i;
  // rfind from position 0 can match only at the very start, which makes this a prefix test for the
  // host path.
  EXPECT_EQ(rows[0]["path"].text.rfind(tree.string() + "/d", 0), 0u) << rows[0]["path"].text;

  c = antest::run(drexa() + " --dirs --all " + antest::sh_quote(tree), dir.path());
  ASSERT_EQ(c.status, 0) << c.err;
  std::size_t lines = std::count(c.out.begin(), c.out.end(), '\n');
  // Header (3), the rows, the totals (3) and the drive block (6).
  EXPECT_EQ(lines, 3 + with_slack + 3 + 6);
}

// A chain far deeper than DOS made them, files at a few levels: every line
// and row names its directory by the whole way down, as --report's file does.
TEST(DirsCommand, NamesEveryDirectoryOfADeepChainByItsWholePath) {
  antest::TempDir dir;
  fs::path image = dir.path() / "deep.img";
  // Level to file size, where level 0 is the root. The map's ascending order matters below, where
  // the first level above 0 is picked.
  const std::map<int, uint32_t> files = {{0, 7}, {1, 300}, {40, 10}, {900, 1000}, {1500, 100}};
  ASSERT_EQ(antest::make_nested_image(dir.path(), image, 1500, files), "");
  ASSERT_EQ(antest::run("fsck.fat -n " + antest::sh_quote(image), dir.path()).status, 0);

  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "--all" : "root dirs");
    const std::string form = all ? " --all" : "";
    fs::path copy = dir.path() / "copy.img";
    // copy_file throws when its target exists, and the second pass uses the same name.
    fs::remove(copy);
    fs::copy_file(image, copy);
    antest::Command r =
        antest::run(drexa() + " --report" + form + " " + antest::sh_quote(copy), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path written = dir.path() / "DRREPORT.TXT";
    // Removed so that the second pass cannot compare against the report of the first.
    fs::remove(written);
    ASSERT_EQ(antest::run("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + antest::sh_quote(copy) +
                              " ::/DRREPORT.TXT " + antest::sh_quote(written),
                          dir.path())
                  .status,
              0);
    antest::Command d =
        antest::run(drexa() + " --dirs" + form + " " + antest::sh_quote(image), dir.path());
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, without_cr(file_text(written)));

    d = antest::run(drexa() + " --dirs --json" + form + " " + antest::sh_quote(image), dir.path());
    ASSERT_EQ(d.status, 0) << d.err;
    Json j;
    antest::JsonParser p(d.out);
    ASSERT_TRUE(p.parse(j)) << d.out.substr(0, 400);
    // The levels with a file below the root, each a row of its own with
    // --all; without it the one first-level directory holds them all.
    std::vector<int> levels;
    // With --all this gives levels 1, 40, 900 and 1500. Without it the list is no longer empty
    // after level 1, so only that one is kept. The root's own file gets no row.
    for (const auto& [level, size] : files)
      if (level > 0 && (all || levels.empty())) levels.push_back(level);
    std::vector<std::pair<std::string, std::string>> expected, got;
    for (int level : levels) {
      std::string path, dos;
      // Level 40 under --all expects "/D" and "D\" forty times each; without --all the single row
      // is "/D" and "D".
      for (int k = 0; k < level; ++k) {
        path += "/D";
        dos += all ? "D\\" : "D";
      }
      expected.emplace_back(path, dos);
    }
    for (const Json& row : j["rows"].items) got.emplace_back(row["path"].text, row["dos_path"].text);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    // Only the row count is printed, as a path of 1,500 levels is 3,000 characters long.
    EXPECT_TRUE(got == expected) << got.size() << " rows";
  }
}

}  // namespace
