// The directory report of the real binary, on FAT16 images made by mkfs.fat
// and mtools and on a host tree: both forms equal the report computed here
// from the list of sizes (order, layout, 151-byte lines, CR LF, totals, drive
// figures); the image stays consistent and mtype reads the report back; the
// interactive report writes the same bytes as --report; every error case
// (read-only drive, full drive, no directories, the 1,024-name limit) ends as
// the report says it should.
#include <map>
#include <set>

#include "report/report_fixture.h"

namespace {

namespace fs = std::filesystem;
using antest::Entry;
using antest::sh_quote;

std::vector<Entry> report_tree() {
  std::vector<Entry> t = {
      {"ROOT1.TXT", 100, ""},
      {"ROOT2.BIN", 5000, ""},
      {"DOS", -1, ""},
      {"DOS/COMMAND.COM", 54619, ""},
      {"DOS/EDIT.COM", 413, ""},
      {"DOS/UTIL", -1, ""},
      {"DOS/UTIL/U1.EXE", 30001, ""},
      {"DOS/UTIL/U2.EXE", 7, ""},
      {"A", -1, ""},
      {"A/B", -1, ""},
      {"A/B/C", -1, ""},
      {"A/B/C/DEEP.BIN", 3333, ""},
      {"GAMES", -1, ""},
      {"GAMES/G1.DAT", 100000, ""},
      {"GAMES/G2.DAT", 1, ""},
      {"ZERO", -1, ""},
      {"ZERO/Z1.BIN", 8192, ""},
      {"ZERO/Z2.BIN", 0, ""},
      {"EMPTYDIR", -1, ""},
      {"ONLYEMPT", -1, ""},
      {"ONLYEMPT/E.TXT", 0, ""},
      {"WORK", -1, ""},
      {"WORK/SUB", -1, ""},
      {"WORK/SUB/S1.TXT", 77777, ""},
      {"WORK/SUB/S2.TXT", 12, ""},
      {"WORK/HIDDEN.SYS", 999, "h"},
  };
  for (int i = 0; i < 20; ++i)
    t.push_back({"WORK/W" + std::to_string(i) + ".DAT", int64_t(i * 1237 + 5), ""});
  return t;
}

class Report : public rptest::BinaryRun {
 protected:
  std::string mtype(const fs::path& image, const char* name) {
    auto r = antest::run("mtype -i " + sh_quote(image) + " ::/" + name, dir());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  bool on_image(const fs::path& image, const char* name) {
    return antest::run("mdir -b -i " + sh_quote(image) + " ::/" + name, dir()).status == 0;
  }
  void fsck_clean(const fs::path& image) {
    auto r = antest::run("fsck.fat -n " + sh_quote(image), dir());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
};

// The report is the expected body followed by the drive figures.
void check_report(const std::string& text, const rptest::Expected& x, uint64_t z, char letter,
                  uint64_t total_clusters, uint64_t used_clusters) {
  std::string body = rptest::expected_body(x, z);
  ASSERT_GE(text.size(), body.size());
  EXPECT_EQ(text.substr(0, body.size()), body);
  auto lines = rptest::crlf_lines(text);
  std::size_t entries = 0;
  for (const auto& d : x.dirs) entries += d.slack > 0;
  ASSERT_GE(lines.size(), 3 + entries + 3 + 6);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].size(), 81u);
  for (std::size_t i = 3; i < 3 + entries; ++i) EXPECT_EQ(lines[i].size(), 151u) << lines[i];
  std::size_t f = 3 + entries + 3;
  EXPECT_EQ(lines[f], std::string("Drive.............: ") + letter + ":\r\n");
  EXPECT_EQ(lines[f + 1].substr(0, 27),
            "Cluster size......: " + rptest::pad_left(rptest::commas(z), 6) + " ");
  EXPECT_EQ(lines[f + 2].substr(0, 26),
            "Total clusters....: " + rptest::pad_left(rptest::commas(total_clusters), 6));
  EXPECT_EQ(lines[f + 3].substr(0, 26),
            "Used clusters.....: " + rptest::pad_left(rptest::commas(used_clusters), 6));
  EXPECT_EQ(
      lines[f + 4].substr(0, 26),
      "Available clusters: " + rptest::pad_left(rptest::commas(total_clusters - used_clusters), 6));
  EXPECT_EQ(lines[f + 5], "\r\n");
  EXPECT_EQ(lines.size(), f + 6);
}

// Distinct slack values, so the order the test expects does not rest on ties.
void expect_distinct(const rptest::Expected& x) {
  std::set<uint64_t> seen;
  for (const auto& d : x.dirs)
    if (d.slack) {
      EXPECT_TRUE(seen.insert(d.slack).second) << "a tie in the fixture: " << d.name;
    }
}

struct ImageCase {
  const char* mkfs;
  uint64_t cluster;
};

TEST_F(Report, BothFormsOnFatImagesEqualTheComputationFromTheFileList) {
  // 2,048-byte clusters have their own row; 1,024-byte clusters have none and
  // are measured at their own size all the same.
  for (ImageCase c : {ImageCase{"-F 16 -s 4", 2048}, ImageCase{"-F 16 -s 2", 1024}}) {
    SCOPED_TRACE(c.mkfs);
    const auto tree = report_tree();
    for (bool all : {false, true}) {
      SCOPED_TRACE(all ? "All Dirs." : "Root Dirs.");
      fs::path img = dir() / "fat16.img";
      ASSERT_EQ(antest::make_image(dir(), img, c.mkfs, 20480, tree), "");
      uint64_t used = 0, total = 0;
      ASSERT_TRUE(antest::fsck_clusters(dir(), img, used, total));
      auto r = command(std::string("--report ") + (all ? "--all " : "") + sh_quote(img));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("C:\\DRREPORT.TXT"), std::string::npos) << r.out;
      fsck_clean(img);
      EXPECT_FALSE(on_image(img, "DREXA.TMP"));
      EXPECT_FALSE(fs::exists(prog() / "DREXA.$$$"));
      EXPECT_EQ(antest::work_layers(dir() / "state"), 0);
      auto x = rptest::compute(tree, c.cluster, all);
      expect_distinct(x);
      check_report(mtype(img, "DRREPORT.TXT"), x, c.cluster, 'C', total, used);
    }
  }
}

TEST_F(Report, RootAndAllFormsOfADeepTreeNameTheRightDirectories) {
  const auto tree = report_tree();
  auto root = rptest::compute(tree, 2048, false), all = rptest::compute(tree, 2048, true);
  auto names = [](const rptest::Expected& x) {
    std::set<std::string> s;
    for (const auto& d : x.dirs) s.insert(d.name);
    return s;
  };
  // \A\B\C holds the only files below A: one line "A", one line "A\B\C\".
  EXPECT_EQ(names(root), (std::set<std::string>{"DOS", "A", "GAMES", "ZERO", "ONLYEMPT", "WORK"}));
  EXPECT_EQ(names(all), (std::set<std::string>{"DOS\\", "DOS\\UTIL\\", "A\\B\\C\\", "GAMES\\",
                                               "ZERO\\", "ONLYEMPT\\", "WORK\\", "WORK\\SUB\\"}));
  fs::path img = dir() / "fat16.img";
  ASSERT_EQ(antest::make_image(dir(), img, "-F 16 -s 4", 20480, tree), "");
  ASSERT_EQ(command("--report " + sh_quote(img)).status, 0);
  std::string text = mtype(img, "DRREPORT.TXT");
  EXPECT_NE(text.find("   A                  "), std::string::npos);
  EXPECT_EQ(text.find("EMPTYDIR"), std::string::npos);  // no files below it
  EXPECT_EQ(text.find("ZERO"), std::string::npos);      // no slack: left out
  ASSERT_EQ(command("--report --all " + sh_quote(img)).status, 0);
  text = mtype(img, "DRREPORT.TXT");
  EXPECT_NE(text.find("   A\\B\\C\\ "), std::string::npos);
  EXPECT_EQ(text.find("   A\\B\\ "), std::string::npos);
}

TEST_F(Report, HostTreeGivesTheComputedReport) {
  const auto tree = report_tree();
  fs::path host = dir() / "host";
  antest::write_host_tree(host, tree);
  antest::Json j = antest::table_json(dir(), sh_quote(host));
  uint64_t z = j["cluster_bytes"].u64();
  ASSERT_GT(z, 0u);
  for (bool all : {false, true}) {
    auto r = command(std::string("--report ") + (all ? "--all " : "") + sh_quote(host));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find((host / "DRREPORT.TXT").string()), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(host / "DREXA.TMP"));
    std::string text = rptest::read_file(host / "DRREPORT.TXT");
    auto x = rptest::compute(tree, z, all);
    expect_distinct(x);
    std::string body = rptest::expected_body(x, z);
    EXPECT_EQ(text.substr(0, body.size()), body);
    for (const auto& l : rptest::crlf_lines(text.substr(0, body.size())))
      EXPECT_TRUE(l.size() == 81 || l.size() == 151 || l.size() == 2 || l[0] == ' ') << l;
  }
}

// The tree with the DOS names mtools gave its long names.
std::vector<Entry> with_dos_names(const std::vector<Entry>& tree,
                                  const std::map<std::string, std::string>& dos) {
  std::vector<Entry> out;
  for (const Entry& e : tree) {
    auto it = dos.find(e.path);
    EXPECT_NE(it, dos.end()) << e.path;
    if (it != dos.end()) out.push_back({it->second, e.size, e.attrs});
  }
  return out;
}

// A tree 30 levels deep of long names in a FAT32 volume filled by `mcopy -s`,
// and the same tree on the host: both forms equal the report computed from
// the list with the DOS names; every line is 151 bytes, the directory
// column 80 characters, names longer than it start with "..." and show
// their deepest part; two leaves that differ only at the end keep their own
// lines; the totals are exact and the volume stays clean.
TEST_F(Report, DeepTreeOfLongNamesIsReportedWholeWithShortenedNames) {
  const auto tree = antest::deep_tree();
  fs::path probe = dir() / "probe.img";
  ASSERT_EQ(antest::make_image_recursive(dir(), probe, "-F 32 -s 1", 40000, tree), "");
  const auto dos_tree = with_dos_names(tree, antest::short_paths(dir(), probe));
  ASSERT_EQ(dos_tree.size(), tree.size());
  fs::path host = dir() / "host";
  antest::write_host_tree(host, tree);
  antest::Json j = antest::table_json(dir(), sh_quote(host));
  const uint64_t host_z = j["cluster_bytes"].u64();
  ASSERT_GT(host_z, 0u);

  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "All Dirs." : "Root Dirs.");
    fs::path img = dir() / "deep.img";
    ASSERT_EQ(antest::make_image_recursive(dir(), img, "-F 32 -s 1", 40000, tree), "");
    uint64_t used = 0, total = 0;
    ASSERT_TRUE(antest::fsck_clusters(dir(), img, used, total));
    auto r = command(std::string("--report ") + (all ? "--all " : "") + sh_quote(img));
    ASSERT_EQ(r.status, 0) << r.err;
    fsck_clean(img);
    auto x = rptest::compute(dos_tree, 512, all);
    expect_distinct(x);
    std::string text = mtype(img, "DRREPORT.TXT");
    check_report(text, x, 512, 'C', total, used);
    if (all) {
      std::size_t shortened = 0;
      for (const auto& d : x.dirs) shortened += d.name.size() > 80;
      EXPECT_GT(shortened, 20u);
      std::size_t shown = 0;
      for (const auto& l : rptest::crlf_lines(text))
        if (l.size() == 151 && l.substr(68, 3) == "...") ++shown;
      EXPECT_EQ(shown, shortened);
      EXPECT_NE(text.find("\\LEAFAL~1\\ \r\n"), std::string::npos);
      EXPECT_NE(text.find("\\LEAFBE~1\\ \r\n"), std::string::npos);
    }

    r = command(std::string("--report ") + (all ? "--all " : "") + sh_quote(host));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string host_text = rptest::read_file(host / "DRREPORT.TXT");
    auto hx = rptest::compute(dos_tree, host_z, all);
    expect_distinct(hx);
    std::string body = rptest::expected_body(hx, host_z);
    EXPECT_EQ(host_text.substr(0, body.size()), body);
  }
}

TEST_F(Report, InteractiveReportWritesTheSameBytesAsTheCommand) {
  const auto tree = report_tree();
  struct Form {
    const char* key;
    const char* option;
  };
  for (Form f : {Form{"alt+r", ""}, Form{"alt+a", "--all "}}) {
    SCOPED_TRACE(f.key);
    fs::path a = dir() / "a.img", b = dir() / "b.img";
    ASSERT_EQ(antest::make_image(dir(), a, "-F 16 -s 4", 20480, tree), "");
    fs::copy_file(a, b, fs::copy_options::overwrite_existing);
    ASSERT_EQ(command(std::string("--report ") + f.option + sh_quote(a)).status, 0);
    auto r = interactive(std::string("key alt+r\nexpect Which directory\nkey ") + f.key +
                             "\nexpect ready to\nkey enter\nexpect Complete\n"
                             "expect F7 key from the main menu\nkey enter\n",
                         sh_quote(b));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string ra = mtype(a, "DRREPORT.TXT"), rb = mtype(b, "DRREPORT.TXT");
    EXPECT_FALSE(ra.empty());
    EXPECT_EQ(ra, rb);
    fsck_clean(b);
    EXPECT_FALSE(fs::exists(prog() / "DREXA.$$$"));
    EXPECT_EQ(antest::work_layers(dir() / "state"), 0);
  }
}

// Esc at the question "Is drive C: ready to be analyzed?" is No: no report,
// no work file, the image byte for byte as it was; Enter there writes it.
TEST_F(Report, EscAtTheQuestionWritesNoReport) {
  struct Case {
    const char* answer;
    bool written;
  } cases[] = {{"esc", false}, {"enter", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    fs::path img = dir() / "q.img";
    ASSERT_EQ(antest::make_image(dir(), img, "-F 16 -s 4", 20480, report_tree()), "");
    std::string before = rptest::read_file(img);
    std::string rest = c.written ? "expect Complete\nexpect F7 key from the main menu\nkey enter\n"
                                 : "expect Directory Report\n";
    auto r = interactive(std::string("key alt+r\nexpect Which directory\nkey alt+r\n"
                                     "expect ready to\nkey ") +
                             c.answer + "\n" + rest,
                         sh_quote(img));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(on_image(img, "DRREPORT.TXT"), c.written);
    if (!c.written) {
      EXPECT_TRUE(rptest::read_file(img) == before) << "the image changed";
    }
    EXPECT_FALSE(fs::exists(prog() / "DREXA.$$$"));
    fs::remove(img);
  }
}

// The progress figure stands at its body column, counted from body column 0
// at the window's left + 2: column 11 in Root Dirs.' "Analysis Progress",
// column 10 in All Dirs.' and in "Prioritizing Progress". The texts are
// matched from the left frame (U+2502), 13 and 12 cells left of the figure.
TEST_F(Report, ProgressPercentagesStandAtTheirBodyColumn) {
  struct Form {
    const char* key;
    const char* analysis;  // the frame and the first figure of "Analysis Progress"
  };
  const char* kFrame = "\xE2\x94\x82";
  for (Form f : {Form{"alt+r", "  Complete: 0  %"}, Form{"alt+a", " Complete: 0  %"}}) {
    SCOPED_TRACE(f.key);
    fs::path img = dir() / "p.img";
    ASSERT_EQ(antest::make_image(dir(), img, "-F 16 -s 4", 20480, report_tree()), "");
    auto r =
        interactive(std::string("key alt+r\nexpect Which directory\nkey ") + f.key +
                        "\nexpect ready to\nkey enter\nexpect Analysis Progress\nexpect " + kFrame +
                        f.analysis + "\nexpect Prioritizing Progress\nexpect " + kFrame +
                        " Complete: 0  %\nexpect F7 key from the main menu\nkey enter\n",
                    sh_quote(img));
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(Report, ReadOnlyDriveRefusesTheReportAndIsLeftUntouched) {
  fs::path img = dir() / "ro.img";
  ASSERT_EQ(antest::make_image(dir(), img, "-F 16 -s 4", 20480, report_tree()), "");
  std::string before = rptest::read_file(img);
  auto r = command("--report --mount C:=" + sh_quote(img.string() + ",ro"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unable to create C:\\DRREPORT.TXT"), std::string::npos) << r.err;
  r = interactive(
      "key alt+r\nexpect Which directory\nkey alt+r\nexpect ready to\nkey enter\n"
      "expect Disk Error Drive C\nexpect Write protected.\nkey enter\n"
      "expect Unable to open file:\nexpect C:\\DRREPORT.TXT\nkey enter\n",
      "--mount C:=" + sh_quote(img.string() + ",ro"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(rptest::read_file(img) == before) << "the read-only image changed";
  EXPECT_FALSE(fs::exists(prog() / "DREXA.$$$"));
  EXPECT_EQ(antest::work_layers(dir() / "state"), 0);
}

TEST_F(Report, FullDriveReportsTheFailedWriteAndStaysConsistent) {
  std::vector<Entry> tree = {
      {"DIR1", -1, ""}, {"DIR1/A.TXT", 10, ""}, {"DIR2", -1, ""}, {"DIR2/B.TXT", 20, ""}};
  fs::path img = dir() / "full.img";
  ASSERT_EQ(antest::make_image(dir(), img, "-F 12 -s 1", 1440, tree), "");
  // Fill every free cluster with one file.
  uint64_t used = 0, total = 0;
  ASSERT_TRUE(antest::fsck_clusters(dir(), img, used, total));
  fs::path filler = dir() / "FILL.BIN";
  { std::ofstream(filler, std::ios::binary) << std::string((total - used) * 512, 'f'); }
  ASSERT_EQ(
      antest::run("mcopy -i " + sh_quote(img) + " " + sh_quote(filler) + " ::/FILL.BIN", dir())
          .status,
      0);
  auto r = command("--report --drive A: " + sh_quote(img));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("Unable to write directory report header to the directory report database."),
            std::string::npos)
      << r.err;
  // One line that says why, the full disk; the sort that follows finds no
  // lines and removes the empty report, which is no second message.
  EXPECT_NE(r.err.find("A:\\DRREPORT.TXT: the disk is full"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no directories to process"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("left on the drive"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.find("\xE2\x97\x99"), std::string::npos) << r.err;
  EXPECT_FALSE(on_image(img, "DRREPORT.TXT"));
  EXPECT_FALSE(on_image(img, "DREXA.TMP"));
  fsck_clean(img);
  r = interactive(
      "key alt+r\nexpect Which directory\nkey alt+r\nexpect ready to\nkey enter\n"
      "expect Unable to write directory report header\nkey enter\n"
      "expect contains no directories to process.\nkey enter\n"
      "expect Complete\nkey enter\n",
      sh_quote(img) + " -H");  // started from the floppy
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(on_image(img, "DRREPORT.TXT"));
  fsck_clean(img);
}

TEST_F(Report, DriveWithFilesOnlyInTheRootHasNoDirectoriesToProcess) {
  std::vector<Entry> tree = {{"ONE.TXT", 10, ""}, {"TWO.TXT", 5000, ""}, {"EMPTY", -1, ""}};
  fs::path img = dir() / "root.img";
  ASSERT_EQ(antest::make_image(dir(), img, "-F 16 -s 4", 20480, tree), "");
  auto r = command("--report " + sh_quote(img));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Drive C: contains no directories to process."), std::string::npos) << r.err;
  EXPECT_FALSE(on_image(img, "DRREPORT.TXT"));
  fsck_clean(img);
  r = interactive(
      "key alt+r\nexpect Which directory\nkey alt+r\nexpect ready to\nkey enter\n"
      "expect contains no directories to process.\nkey enter\n"
      "expect Complete\nkey enter\n",
      sh_quote(img) + " -H");  // started from the floppy
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(on_image(img, "DRREPORT.TXT"));
}

TEST_F(Report, AtMost1024DirectoryNamesAreReported) {
  for (int dirs : {1024, 1025}) {
    SCOPED_TRACE(dirs);
    fs::path host = dir() / ("h" + std::to_string(dirs));
    std::vector<Entry> tree;
    for (int i = 0; i < dirs; ++i) {
      std::string d = "D" + std::to_string(i);
      tree.push_back({d, -1, ""});
      tree.push_back({d + "/F.TXT", 1 + i, ""});
    }
    antest::write_host_tree(host, tree);
    auto r = command("--report --all " + sh_quote(host));
    EXPECT_EQ(r.status, 0) << r.err;
    bool message = r.err.find("Maximum directories exceeded.") != std::string::npos;
    EXPECT_EQ(message, dirs > 1024) << r.err;
    auto lines = rptest::crlf_lines(rptest::read_file(host / "DRREPORT.TXT"));
    std::size_t entries = 0;
    for (const auto& l : lines) entries += l.size() == 151;
    EXPECT_EQ(entries, 1024u);
  }
}

// The name table takes 1,024 blocks of the far heap; a small heap refuses it.
TEST_F(Report, NameTableThatDoesNotFitTheFarHeapIsReported) {
  fs::path host = dir() / "host";
  antest::write_host_tree(host, report_tree());
  std::ofstream(dir() / "small.machine") << "farheap_kb = 16\n";
  auto r =
      command("--machine " + sh_quote(dir() / "small.machine") + " --report " + sh_quote(host));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Unable to allocate directory space."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(host / "DRREPORT.TXT"));
  EXPECT_FALSE(fs::exists(prog() / "DREXA.$$$"));
  EXPECT_EQ(antest::work_layers(dir() / "state"), 0);
}

TEST_F(Report, EmptyDriveOrNoDriveEndsWithAMessage) {
  // The report file is made before the walk, so an empty drive holds one
  // file in its root: no directories to process, and no report remains.
  fs::path empty = dir() / "empty";
  fs::create_directories(empty / "SUB");
  auto r = command("--report " + sh_quote(empty));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Drive C: contains no directories to process."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(empty / "DRREPORT.TXT"));
  r = command("--report --drive Q: " + sh_quote(empty));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Q: is not mounted"), std::string::npos) << r.err;
  r = command("--report --drive 7 " + sh_quote(empty));
  EXPECT_EQ(r.status, 2);
}

}  // namespace
