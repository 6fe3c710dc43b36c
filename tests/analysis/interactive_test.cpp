// The general analysis and Disk Information from the main screen, run
// headless (--script) on images made by mkfs.fat: the table on screen equals
// --table --json on the same drive, the drive's own row is green and the rows
// over 65,520 clusters red, no DREXA.$$$ is left behind; the characteristics
// screen shows what minfo reports.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "analysis_fixture.h"

namespace {

namespace fs = std::filesystem;
using antest::Entry;
using antest::Json;

constexpr const char* kToMainScreen =
    "expect Version 01.36\nkey enter\nexpect .INI file can not be found\nkey enter\n"
    "expect Directory Report\n";
// Added after every script. The Esc is meant for the main screen, so a script has to close its own
// windows and wait for "Directory Report" before it ends.
constexpr const char* kExit = "key esc\nexpect Thank you for using DREXA.\nkey enter\n";

// One dumped screen. Both vectors have the same row index, but columns differ: a cell is two
// characters in attrs, while in rows a character may take several bytes, so a byte offset in rows
// is no screen column.
struct Screen {
  std::vector<std::string> rows;   // UTF-8 text
  std::vector<std::string> attrs;  // two hex digits per cell
  // Gives the topmost row that contains the text, or nullptr, in which case `at` is left as it
  // was. The pointer leads into rows and is good only as long as this Screen exists.
  const std::string* find(const std::string& text, int* at = nullptr) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].find(text) != std::string::npos) {
        if (at) *at = int(i);
        return &rows[i];
      }
    return nullptr;
  }
  // The background colour of the cell at (row, col).
  int background(int row, int col) const {
    // Bits 4 to 6 of the attribute are the background; the mask drops bit 7. The cell "1F" gives 1
    // (blue), "2F" gives 2 (green) and "4F" gives 4 (red).
    return std::stoi(attrs[std::size_t(row)].substr(std::size_t(col) * 2, 2), nullptr, 16) >> 4 & 7;
  }
};

// Empty lines stay in the list, so an index is still a screen row; the newline at the end of the
// text adds no extra row.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// Numbers of a line, commas removed, in order.
std::vector<std::string> numbers(const std::string& line) {
  std::vector<std::string> out;
  // A number starts with a digit and may hold commas and one decimal part: "1,234.50" comes out as
  // "1234.50". Dots with no digit behind them, as in the leaders of a label, are not taken in.
  std::regex re("[0-9][0-9,]*(\\.[0-9]+)?");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), re); it != std::sregex_iterator();
       ++it) {
    std::string n = it->str();
    // The JSON writes its numbers without commas, so the texts can be compared directly after
    // this.
    n.erase(std::remove(n.begin(), n.end(), ','), n.end());
    out.push_back(n);
  }
  return out;
}

// Gives a test its own temporary directory with a copy of the program in prog. A test builds its
// drives in dir(), calls run() with a script that contains snap(name), and afterwards reads the
// dumped window with screen(name).
class Interactive {
 public:
  Interactive() {
    fs::create_directories(dir_.path() / "prog");
    // A copy is run, not the built program itself, so that whatever appears beside the program,
    // DREXA.$$$ above all, lands in this test's directory where it can be checked.
    fs::copy_file(DREXA_BINARY, dir_.path() / "prog" / "drexa");
    fs::path bin = fs::path(DREXA_BINARY).parent_path();
    // Taken along when they lie beside the built program and passed over when they do not; with
    // the error code a failed copy does not throw.
    for (const char* f : {"DREXA.TXT", "DREXA.HLP", "read"}) {
      std::error_code ec;
      if (fs::exists(bin / f)) fs::copy_file(bin / f, dir_.path() / "prog" / f, ec);
    }
  }
  const fs::path& dir() const { return dir_.path(); }
  fs::path prog() const { return dir_.path() / "prog"; }

  // Runs the script (between the main screen and Exit) on the mounts;
  // `as` goes in front of the program (a command that runs it as another user).
  antest::Command run(const std::string& script, const std::string& mounts,
                      const std::string& as = "") {
    // The stream is a temporary that ends with this statement, so the script is flushed and closed
    // before the program starts to read it.
    std::ofstream(dir() / "script.txt") << kToMainScreen << script << kExit;
    // The state directory is redirected so that a run touches nothing of the user's and leftovers
    // can be looked for. timeout ends a script that waits for a text that never comes. `mounts`
    // goes to the shell as it is, so callers quote their paths and may add options; `as` stands
    // directly before the program and has to end in a blank.
    return antest::run("cd " + antest::sh_quote(dir()) +
                           " && XDG_STATE_HOME=" + antest::sh_quote(dir() / "state") +
                           " timeout 120 " + as + antest::sh_quote(prog() / "drexa") +
                           " --script " + antest::sh_quote(dir() / "script.txt") + " " + mounts,
                       dir());
  }
  // Reads the two files that snap() had the program write. If they are missing the Screen has no
  // rows, and find() then returns nullptr for any text.
  Screen screen(const std::string& name) const {
    Screen s;
    std::ifstream t(dir() / (name + ".txt")), a(dir() / (name + ".attr"));
    std::stringstream st, sa;
    st << t.rdbuf();
    sa << a.rdbuf();
    s.rows = lines(st.str());
    s.attrs = lines(sa.str());
    return s;
  }
  // Script lines that save the text and the attributes of what is on screen at that point. They
  // belong after the expect that confirms the window and before the key that closes it. The
  // closing newline lets callers go on with the next script line.
  std::string snap(const std::string& name) const {
    return "dump " + (dir() / (name + ".txt")).string() + "\nattrs " +
           (dir() / (name + ".attr")).string() + "\n";
  }

 private:
  antest::TempDir dir_;
};

// The labels in screen order, which is also the order of the JSON rows. The bytes are UTF-8 for
// the half sign and the less-or-equal sign; a hex escape would swallow any hex digit after it, and
// here a K or a blank ends it.
const char* kRowLabels[] = {"FLOPPY/OS2 \xC2\xBDK",      "\xE2\x89\xA4 128MB.... 2K",
                            "\xE2\x89\xA4 256MB.... 4K", "\xE2\x89\xA4 512MB.... 8K",
                            "\xE2\x89\xA4 1GB......16K", "\xE2\x89\xA4 2GB......32K",
                            "\xE2\x89\xA4 4GB......64K"};

// live: a host drive, whose free space other processes change meanwhile.
void expect_screen_equals_json(const Screen& s, const Json& j, const std::string& what, bool live) {
  ASSERT_NE(s.find("General Analysis"), nullptr) << what;
  for (int i = 0; i < 7; ++i) {
    int at = -1;
    const std::string* line = s.find(kRowLabels[i], &at);
    ASSERT_NE(line, nullptr) << what << " row " << i;
    // The label is cut off first because it contains digits itself: "128MB.... 2K" would add 128
    // and 2 to the figures.
    std::string rest = line->substr(line->find(kRowLabels[i]) + std::strlen(kRowLabels[i]));
    auto n = numbers(rest);
    // Five figures per row, in this order: clusters, allocated bytes, slack bytes, slack percent
    // and small files. A figure missing or run together with its neighbour changes the count and
    // stops the test here.
    ASSERT_EQ(n.size(), 5u) << what << ": " << *line;
    const Json& r = j["rows"].items[std::size_t(i)];
    EXPECT_EQ(n[0], r["clusters"].text) << what << ": " << *line;
    EXPECT_EQ(n[1], r["allocated_bytes"].text) << what << ": " << *line;
    EXPECT_EQ(n[2], r["slack_bytes"].text) << what << ": " << *line;
    // The percentage is compared as a number with a small tolerance, so the two outputs may print
    // it with different numbers of decimals.
    EXPECT_NEAR(std::stod(n[3]), r["slack_percent"].num, 0.001) << what << ": " << *line;
    EXPECT_EQ(n[4], r["small_files"].text) << what << ": " << *line;
    // Green for the drive's own size, red over the limit (red wins).
    int bg = s.background(at, 20);
    // PC colours: 4 is red, 2 green, 1 the blue of an ordinary row. The limit is asked first, so
    // the drive's own row is expected red, not green, once it has too many clusters.
    int want = r["over_limit"].b ? 4 : r["current"].b ? 2 : 1;
    EXPECT_EQ(bg, want) << what << " row " << i << " background";
  }
  const std::string* p = s.find("Processing");
  ASSERT_NE(p, nullptr);
  auto n = numbers(*p);
  ASSERT_GE(n.size(), 3u) << *p;
  EXPECT_EQ(n[0], j["files"].text);
  EXPECT_EQ(n[1], j["directories"].text);
  EXPECT_EQ(n[2], "0");  // nothing remaining
  const std::string* c = s.find("Cluster size......:");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(numbers(*c)[0], j["cluster_bytes"].text);
  const std::string* tc = s.find("Total clusters....:");
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(numbers(*tc)[0], j["total_clusters"].text);
  const std::string* ac = s.find("Available clusters:");
  ASSERT_NE(ac, nullptr);
  // On a host drive the free space can change between the table run and the screen run, so only
  // images are compared here.
  if (!live) {
    EXPECT_EQ(numbers(*ac)[0], j["free_clusters"].text);
  }
}

// One drive to build. The name becomes part of the test's name, where GoogleTest takes only
// letters, digits and underscores; kib has no effect for a host directory.
struct DriveCase {
  const char* name;
  const char* mkfs;  // "" for a host directory
  int kib;
  bool big;  // a tree with more than 65,520 clusters in some rows
};

class AnalyzeFromMainScreen : public ::testing::TestWithParam<DriveCase> {};

// Asks for the same drive twice, first through --table --json and then through the window, and
// compares the two figure by figure.
TEST_P(AnalyzeFromMainScreen, TableEqualsJsonAndNothingIsLeftBehind) {
  const DriveCase& c = GetParam();
  Interactive p;
  std::vector<Entry> tree = antest::standard_tree(2048);
  // A 1,000,000-byte file takes 1,954 clusters of 512 bytes, so forty take 78,160 and push the
  // half-KiB row over the limit of 65,520. At 2 KiB they need only 19,560, so red and ordinary
  // rows appear in one table.
  if (c.big)
    for (int i = 0; i < 40; ++i) tree.push_back({"BIG" + std::to_string(i) + ".DAT", 1000000, ""});
  std::string mount;
  // True when the option text is not empty, that is, for an image; the host case has an empty
  // text.
  if (*c.mkfs) {
    fs::path image = p.dir() / "drive.img";
    ASSERT_EQ(antest::make_image(p.dir(), image, c.mkfs, c.kib, tree), "");
    mount = antest::sh_quote(image);
  } else {
    fs::create_directories(p.dir() / "host");
    antest::write_host_tree(p.dir() / "host", tree);
    mount = antest::sh_quote(p.dir() / "host");
  }
  antest::Command table;
  Json j = antest::table_json(p.dir(), mount, &table);
  ASSERT_EQ(table.status, 0) << table.err;

  // Alt+L asks whether the drive is to be analyzed and Enter agrees. The colour legend is awaited
  // before the dump, so that the window saved is the table and not an earlier one.
  antest::Command r = p.run("key alt+l\nexpect be analyzed\nkey enter\nexpect Green hi-lited\n" +
                                p.snap("table") + "key enter\nexpect Directory Report\n",
                            mount);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Screen shown = p.screen("table");
  expect_screen_equals_json(shown, j, c.name, *c.mkfs == 0);
  if (*c.mkfs) {
    // The serial from the boot sector's own place (43h on FAT32), as minfo reads it.
    antest::Command m = antest::run("minfo -i " + mount, p.dir());
    std::size_t at = m.out.find("serial number: ");
    ASSERT_NE(at, std::string::npos);
    // 15 is the length of "serial number: ". minfo prints eight digits in one piece, while the
    // screen puts a colon in the middle: 1A2B3C4D becomes 1A2B:3C4D.
    std::string serial = m.out.substr(at + 15, 8);
    const std::string* line = shown.find("Volume Serial Number:");
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line->find(serial.substr(0, 4) + ":" + serial.substr(4, 4)), std::string::npos)
        << *line << " vs " << serial;
  }
  // The search covers the whole test directory, so it includes the program's directory, the state
  // directory and a host drive.
  for (auto& e : fs::recursive_directory_iterator(p.dir()))
    EXPECT_EQ(e.path().filename().string().find(".$$$"), std::string::npos) << e.path();
}

std::string file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Analyze writes its compressed-drive probe file to a writable drive (made
// and deleted, so the image's bytes change); --read-only mounts the image
// write-protected and the image stays byte for byte as it was, while the
// figures are those of the writable run.
TEST(AnalyzeFromMainScreen, ReadOnlyLeavesTheImageByteIdentical) {
  Interactive p;
  auto tree = antest::standard_tree(2048);
  fs::path image = p.dir() / "drive.img";
  ASSERT_EQ(antest::make_image(p.dir(), image, "-F 16 -s 4", 40000, tree), "");
  const std::string script = "key alt+l\nexpect be analyzed\nkey enter\nexpect Green hi-lited\n" +
                             p.snap("table") + "key enter\nexpect Directory Report\n";

  const std::string original = file_bytes(image);
  // The order matters: the two write-protected runs come first and the writable one last, because
  // that one alters the image and any later comparison with `original` would fail.
  for (const char* option : {"--read-only ", "--mount C:=", ""}) {
    SCOPED_TRACE(option);
    // The ",ro" stands outside the quotes; the shell joins it to the path, so the program receives
    // one argument.
    antest::Command r = p.run(script, option + antest::sh_quote(image) +
                                          (std::string(option) == "--mount C:=" ? ",ro" : ""));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(p.screen("table").find("General Analysis"), nullptr);
    if (*option)
      EXPECT_TRUE(file_bytes(image) == original) << "the image changed";
    else
      EXPECT_FALSE(file_bytes(image) == original) << "a writable run left no trace: the "
                                                     "byte-identical checks above prove nothing";
  }
  // The writable run was the last to touch the image, so this also shows that its probe file left
  // a consistent volume behind.
  EXPECT_EQ(antest::run("fsck.fat -n " + antest::sh_quote(image), p.dir()).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Drives, AnalyzeFromMainScreen,
                         ::testing::Values(DriveCase{"FAT16_2K", "-F 16 -s 4", 40000, false},
                                           DriveCase{"FAT16_2K_big", "-F 16 -s 4", 80000, true},
                                           DriveCase{"FAT12_1K", "-F 12 -s 2", 4000, false},
                                           DriveCase{"FAT32_4K", "-F 32 -s 8", 300000, false},
                                           DriveCase{"Host", "", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyzeFromMainScreen, SecondPartitionOfADiskImageAgreesWithJson) {
  Interactive p;
  // The partitions differ in size, cluster size and contents, so the figures of C: could not pass
  // for those of D:.
  std::vector<antest::Partition> parts = {{"-F 16 -s 4", 20480, {{"A.TXT", 1, ""}}},
                                          {"-F 16 -s 8", 40960, antest::standard_tree(4096)}};
  fs::path disk = p.dir() / "disk.img";
  ASSERT_EQ(antest::make_disk(p.dir(), disk, parts), "");
  antest::Command table;
  // The helper puts this text on the command line as it is, which is how the option for the second
  // partition gets in beside the image.
  Json j = antest::table_json(p.dir(), "--drive D: " + antest::sh_quote(disk), &table);
  ASSERT_EQ(table.status, 0) << table.err;
  antest::Command r = p.run(
      "key right\nkey alt+l\nexpect Is drive D: ready\nkey enter\n"
      "expect Green hi-lited\n" +
          p.snap("table") + "key enter\nexpect Directory Report\n",
      antest::sh_quote(disk));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_screen_equals_json(p.screen("table"), j, "D: partition", false);
  const std::string* title = p.screen("table").find("Drive(D:) General Analysis");
  EXPECT_NE(title, nullptr);
}

// Here the drive analyzed is the one the program runs from, so its work database is among the
// files it counts.
TEST(AnalyzeFromMainScreen, ProgramDriveCountsTheDatabaseItself) {
  Interactive p;
  fs::path image = p.dir() / "c.img";
  ASSERT_EQ(antest::make_image(p.dir(), image, "-F 16 -s 4", 20000, {{"A.TXT", 1, ""}}), "");
  // The program drive comes after the user's drives: C: is the image, D: the program.
  antest::Command t = antest::run(antest::sh_quote(p.prog() / "drexa") +
                                      " --table --json --drive D: " + antest::sh_quote(image),
                                  p.dir());
  ASSERT_EQ(t.status, 0) << t.err;
  Json j;
  ASSERT_TRUE(antest::JsonParser(t.out).parse(j)) << t.out;
  antest::Command r = p.run(
      "key right\nkey alt+l\nexpect Is drive D: ready\nkey enter\n"
      "expect Green hi-lited\n" +
          p.snap("table") + "key enter\nexpect Directory Report\n",
      antest::sh_quote(image));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Screen s = p.screen("table");
  const std::string* line = s.find("Processing");
  ASSERT_NE(line, nullptr);
  // The walk finds DREXA.$$$ too (the command-line table writes no database).
  EXPECT_EQ(numbers(*line)[0], std::to_string(j["files"].u64() + 1)) << *line;
  // The database was there during the walk, as the extra file shows, and has to be gone once the
  // program has ended; the state directory must hold no work layer either.
  EXPECT_FALSE(fs::exists(p.prog() / "DREXA.$$$"));
  EXPECT_EQ(antest::work_layers(p.dir() / "state"), 0);
}

TEST(AnalyzeFromMainScreen, DriveWithoutFilesAndAnsweringNo) {
  Interactive p;
  fs::path image = p.dir() / "empty.img";
  ASSERT_EQ(antest::make_image(p.dir(), image, "-F 16 -s 4", 20000, {{"DIR", -1, ""}}), "");
  // Two rounds in one run. The first accepts and meets a volume that has a directory but no file;
  // the second moves to the other button and must come straight back to the main screen.
  antest::Command r = p.run(
      "key alt+l\nexpect be analyzed\nkey enter\nexpect contains no files to process\n"
      "key enter\nexpect Directory Report\n"
      "key alt+l\nexpect be analyzed\nkey right\nkey enter\nexpect Directory Report\n",
      antest::sh_quote(image));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (auto& e : fs::recursive_directory_iterator(p.dir()))
    EXPECT_EQ(e.path().filename().string().find(".$$$"), std::string::npos) << e.path();
}

// Two messages are expected in a fixed order: the drive error, then the failure of the analysis
// that follows from it. After both, the main screen must be usable again.
TEST(AnalyzeFromMainScreen, EmptyFloppyShowsTheDiskErrorThenTheAnalysisFailure) {
  Interactive p;
  fs::path image = p.dir() / "c.img";
  ASSERT_EQ(antest::make_image(p.dir(), image, "-F 16 -s 4", 20000, {{"A.TXT", 1, ""}}), "");
  // From C: one step left is the empty A: drive.
  antest::Command r = p.run(
      "key left\nkey alt+l\nexpect Is drive A: ready\nkey enter\nexpect Disk Error Drive A\n"
      "expect Not ready.\nkey enter\nexpect Unable to determine drive A's characteristics.\n" +
          p.snap("failure") + "key enter\nexpect Directory Report\n",
      antest::sh_quote(image));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Screen s = p.screen("failure");
  // The dump was taken at the second message, so this shows that no table was drawn for a drive
  // that could not be read.
  EXPECT_EQ(s.find("General Analysis"), nullptr);
  for (auto& e : fs::recursive_directory_iterator(p.dir()))
    EXPECT_EQ(e.path().filename().string().find(".$$$"), std::string::npos) << e.path();
}

TEST(AnalyzeFromMainScreen, CompressedDriveWarningAndCancel) {
  Interactive p;
  fs::path image = p.dir() / "c.img";
  // The compression mark in the boot sector's label field.
  ASSERT_EQ(
      antest::make_image(p.dir(), image, "-F 16 -s 4 -n COMPRESSED", 20000, {{"A.TXT", 1, ""}}),
      "");
  // The first round steps right to Cancel and returns to the main screen. The second presses Enter
  // on the button already selected, Continue, and must reach the table.
  antest::Command r = p.run(
      "key alt+l\nexpect be analyzed\nkey enter\nexpect is a compressed drive\n"
      "expect SEE DREXA.TXT file\n" +
          p.snap("warning") +
          "key right\nkey enter\nexpect Directory Report\n"
          // Continue goes on to the table.
          "key alt+l\nexpect be analyzed\nkey enter\nexpect is a compressed drive\n"
          "key enter\nexpect Green hi-lited\nkey enter\nexpect Directory Report\n",
      antest::sh_quote(image));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Screen s = p.screen("warning");
  EXPECT_NE(s.find("Warning"), nullptr);
  EXPECT_NE(s.find("Continue"), nullptr);
  for (auto& e : fs::recursive_directory_iterator(p.dir()))
    EXPECT_EQ(e.path().filename().string().find(".$$$"), std::string::npos) << e.path();
  // The probe wrote nothing into the image: the warning came from the mark.
  EXPECT_EQ(antest::run("mdir -i " + antest::sh_quote(image) + " ::/", p.dir()).out.find("$$$"),
            std::string::npos);
}

TEST(AnalyzeFromMainScreen, ReadOnlyDriveIsAnalysedAndTheDatabaseErrorHasExtendedInfo) {
  Interactive p;
  fs::path image = p.dir() / "c.img";
  ASSERT_EQ(antest::make_image(p.dir(), image, "-F 16 -s 4", 20000, {{"A.TXT", 1, ""}}), "");
  // Only the image is quoted; ",ro" follows outside the quotes as part of the same argument.
  std::string ro = "--mount C:=" + antest::sh_quote(image) + ",ro";
  // First the good case: a drive that cannot be written is still analyzed through to its table,
  // with no error on the way.
  antest::Command ok = p.run(
      "key alt+l\nexpect be analyzed\nkey enter\nexpect Green hi-lited\nkey enter\n"
      "expect Directory Report\n",
      ro);
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  // A read-only file of the database's name beside the program: the program
  // drive shows it and the database cannot be created over it.
  std::ofstream(p.prog() / "DREXA.$$$") << "shipped";
  // permissions() replaces the whole mode by default, so these two bits leave the file without
  // write permission for anyone.
  fs::permissions(p.prog() / "DREXA.$$$", fs::perms::owner_read | fs::perms::group_read);
  // In the error window the second button, one step to the right, opens the extended information;
  // its dump is taken before Enter closes it.
  antest::Command bad = p.run(
      "key alt+l\nexpect be analyzed\nkey enter\nexpect Unable to open file:\n"
      "expect DREXA.$$$\nkey right\nkey enter\nexpect Extended DOS Error Information\n" +
          p.snap("extended") + "key enter\nexpect Directory Report\n",
      ro);
  EXPECT_EQ(bad.status, 0) << bad.out << bad.err;
  Screen s = p.screen("extended");
  const std::string* code = s.find("Code   : ");
  ASSERT_NE(code, nullptr);
  EXPECT_NE(s.find("Class  : "), nullptr);
  EXPECT_NE(s.find("Action : "), nullptr);
  // "None." would mean that no error had been recorded, although the file could not be opened.
  EXPECT_EQ(code->find("None."), std::string::npos) << *code;
  // The file in the way must come through unharmed: neither overwritten by the failed attempt nor
  // deleted by the clean-up at the end.
  std::ifstream kept(p.prog() / "DREXA.$$$");
  std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "shipped");
}

TEST(AnalyzeFromMainScreen, UnreadableDirectoryIsToldBeforeTheFigures) {
  Interactive p;
  fs::path image = p.dir() / "bad.img";
  ASSERT_EQ(antest::make_image(p.dir(), image, "-F 16 -s 4", 20000,
                               {{"GOOD.TXT", 10, ""}, {"SUB", -1, ""}, {"SUB/LOST.TXT", 3000, ""}}),
            "");
  // SUB's first cluster points past the end of the volume.
  std::string bytes;
  {
    // The inner block closes the reader before the image is opened again for writing.
    std::ifstream f(image, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    bytes = ss.str();
  }
  // A directory entry begins with the name padded to 11 bytes, followed by the attribute byte,
  // where 10h marks a directory. The explicit length of 12 covers both, and the attribute keeps
  // plain text "SUB" from matching.
  std::size_t off = bytes.find(std::string("SUB        \x10", 12));
  ASSERT_NE(off, std::string::npos);
  {
    // Opened for reading and writing together so that the image is not truncated; the block's end
    // flushes the two bytes before the program runs.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    // Bytes 26 and 27 of an entry hold the low word of its first cluster, low byte first. F0 FF is
    // cluster 65,520, while 20,000 KiB at 2 KiB per cluster gives fewer than 10,000.
    f.seekp(std::streamoff(off + 26));
    f.write("\xF0\xFF", 2);
  }
  // The disk error comes up during the walk, then a summary with the count and the DOS path, and
  // only then the table of what could be read.
  antest::Command r = p.run(
      "key alt+l\nexpect be analyzed\nkey enter\nexpect Disk Error Drive C\nkey enter\n"
      "expect 1 directory could not be read\nexpect C:\\SUB\n"
      "key enter\nexpect Green hi-lited\nkey enter\nexpect Directory Report\n",
      antest::sh_quote(image));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A tree 30 levels deep of long names, on the host and in a FAT32 volume
// filled by `mcopy -s`: the table on screen counts every file, as --table
// does and as the list says.
TEST(AnalyzeFromMainScreen, DeepTreeOfLongNamesIsCountedWholeOnScreen) {
  Interactive p;
  const auto tree = antest::deep_tree();
  // Worked out from the list of entries alone, without the program, so it can serve as an
  // independent answer.
  antest::Expected x = antest::expected_rows(tree);
  fs::path image = p.dir() / "deep.img";
  ASSERT_EQ(antest::make_image_recursive(p.dir(), image, "-F 32 -s 1", 40000, tree), "");
  fs::create_directories(p.dir() / "host");
  antest::write_host_tree(p.dir() / "host", tree);
  // One expectation serves both drives, since the slack of a row depends on the file sizes and
  // that row's cluster size, not on where the files lie.
  for (const fs::path& drive : {image, p.dir() / "host"}) {
    SCOPED_TRACE(drive.filename().string());
    std::string mount = antest::sh_quote(drive);
    antest::Command table;
    Json j = antest::table_json(p.dir(), mount, &table);
    ASSERT_EQ(table.status, 0) << table.err;
    // The command line is held against the list first and the screen against the command line
    // afterwards. Comparing only the two outputs would miss an error they share.
    EXPECT_EQ(j["files"].u64(), x.files);
    EXPECT_EQ(j["directories"].u64(), x.directories);
    for (std::size_t i = 0; i < 7; ++i)
      EXPECT_EQ(j["rows"].items[i]["slack_bytes"].u64(), x.rows[i].slack) << i;
    antest::Command r = p.run("key alt+l\nexpect be analyzed\nkey enter\nexpect Green hi-lited\n" +
                                  p.snap("deep") + "key enter\nexpect Directory Report\n",
                              mount);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_screen_equals_json(p.screen("deep"), j, drive.filename().string(),
                              drive.filename() == "host");
  }
  EXPECT_EQ(antest::run("fsck.fat -n " + antest::sh_quote(image), p.dir()).status, 0);
}

// A directory that cannot be read, deep in a tree of long names, as a user
// without permission: counted once, named with its deepest part in a warning
// that fits the screen at 80x25 and at 80x50, with the reason DOS gives; the
// table follows. --table prints the table of the rest, names the host
// directory and exits 1.
TEST(AnalyzeFromMainScreen, UnreadableDeepDirectoryIsNamedInAWindowThatFits) {
  Interactive p;
  bool skip = false;
  std::string as = antest::unprivileged(skip);
  // Mode 000 does not stop root, so without a way to become another user the directory would be
  // readable and the test would say nothing.
  if (skip) GTEST_SKIP() << "privileges cannot be dropped here";
  auto tree = antest::deep_tree();
  std::string bottom;
  // Every match overwrites the one before, so `bottom` ends as the last directory in the list that
  // is neither a Leaf nor an Old Stuff one. This relies on the order in which deep_tree() lists
  // its entries.
  for (const Entry& e : tree)
    if (e.size < 0 && e.path.find("Leaf") == std::string::npos &&
        e.path.find("Old Stuff") == std::string::npos)
      bottom = e.path;
  tree.push_back({bottom + "/LOCKED", -1, ""});
  // The one file nobody can reach. It is in the list, so the counts expected further down are one
  // less than the list gives.
  tree.push_back({bottom + "/LOCKED/SECRET.TXT", 500, ""});
  fs::path host = p.dir() / "host";
  fs::create_directories(host);
  antest::write_host_tree(host, tree);
  // Everything readable by everyone but LOCKED; the run's own files (dumps,
  // the state directory with the work database) in places it may write.
  for (const char* d : {"state", "config", "home"}) fs::create_directories(p.dir() / d);
  // Closing LOCKED has to come last, because the recursive a+rX would open it again. The capital X
  // gives search permission to directories without making plain files executable.
  ASSERT_EQ(antest::run("chmod -R a+rX " + antest::sh_quote(p.dir()) + " && chmod a+rwx " +
                            antest::sh_quote(p.dir()) + " " + antest::sh_quote(p.dir() / "state") +
                            " " + antest::sh_quote(p.dir() / "config") + " " +
                            antest::sh_quote(p.dir() / "home") + " && chmod 000 " +
                            antest::sh_quote(host / bottom / "LOCKED"),
                        p.dir())
                .status,
            0);
  // Handed to run() as its `as` text, so it takes effect between timeout and the program. Home,
  // state and configuration all point to directories the other user may write.
  std::string env = "env HOME=" + antest::sh_quote(p.dir() / "home") +
                    " XDG_STATE_HOME=" + antest::sh_quote(p.dir() / "state") +
                    " XDG_CONFIG_HOME=" + antest::sh_quote(p.dir() / "config") + " " + as;

  struct Mode {
    const char* args;
    std::size_t rows;
  };
  // The same warning is checked in both screen heights; +R3 is the argument that gives 50 rows.
  for (Mode m : {Mode{"", 25}, Mode{" +R3", 50}}) {
    SCOPED_TRACE(m.rows);
    antest::Command r = p.run(
        "key alt+l\nexpect be analyzed\nkey enter\nexpect could not be read\n" + p.snap("warn") +
            "key enter\nexpect Green hi-lited\nkey enter\nexpect Directory Report\n",
        antest::sh_quote(host) + m.args, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Screen s = p.screen("warn");
    // The height of the dump proves that the mode asked for was really in use.
    EXPECT_EQ(s.rows.size(), m.rows);
    int at = -1;
    const std::string* head = s.find("could not be read", &at);
    ASSERT_NE(head, nullptr);
    EXPECT_NE(head->find("1 directory could not be read:"), std::string::npos) << *head;
    // The path and the reason are read from the two rows below the heading, so both must exist
    // before they are indexed.
    ASSERT_LT(std::size_t(at + 2), s.rows.size());
    // The path line: its deepest part after "...", inside the frame.
    const std::string& line = s.rows[std::size_t(at + 1)];
    std::size_t dots = line.find("...");
    ASSERT_NE(dots, std::string::npos) << line;
    std::size_t end = line.find("\\LOCKED", dots);
    ASSERT_NE(end, std::string::npos) << line;
    // "\LOCKED" is 7 characters, so this is the length of the shortened path from its three dots
    // to its end; 64 is the most that may be shown.
    EXPECT_LE(end + 7 - dots, 64u) << line;
    EXPECT_NE(s.rows[std::size_t(at + 2)].find("Access denied."), std::string::npos)
        << s.rows[std::size_t(at + 2)];
    EXPECT_NE(s.find("Warning"), nullptr);
    // An unreadable directory is a warning the user can go on from, not an error that ends the
    // analysis.
    EXPECT_EQ(s.find("Fatal"), nullptr);
  }

  // The command line: the table of what could be read, the locked directory
  // named by its host path with the reason, status 1; the JSON says the
  // result is not complete and lists the host path; --report refuses.
  const std::string locked = (fs::canonical(host) / bottom / "LOCKED").string();
  // The command line runs with the same user and directories as the screen did; as root it would
  // read LOCKED and report nothing.
  const std::string drexa =
      "cd " + antest::sh_quote(p.dir()) + " && " + env + antest::sh_quote(p.prog() / "drexa");
  antest::Command t = antest::run(drexa + " --table " + antest::sh_quote(host), p.dir());
  EXPECT_EQ(t.status, 1) << t.err;
  std::size_t files = 0;
  // Directories have a negative size, so this counts the files only, empty ones included; the
  // check below takes off SECRET.TXT.
  for (const Entry& e : tree) files += e.size >= 0;
  EXPECT_NE(t.out.find(std::to_string(files - 1) + " files in "), std::string::npos) << t.out;
  EXPECT_NE(t.err.find("drexa: cannot read " + locked + ": Permission denied\n"), std::string::npos)
      << t.err;
  EXPECT_NE(t.err.find("partial result"), std::string::npos) << t.err;
  // The only unreadable place is named in full, so no line about further ones may follow.
  EXPECT_EQ(t.err.find("more places"), std::string::npos) << t.err;

  antest::Command jc = antest::run(drexa + " --table --json " + antest::sh_quote(host), p.dir());
  EXPECT_EQ(jc.status, 1) << jc.err;
  antest::Json j;
  ASSERT_TRUE(antest::JsonParser(jc.out).parse(j)) << jc.out;
  EXPECT_EQ(j["files"].u64(), files - 1);
  // The kind is checked too, so that "complete" has to be there as a boolean and is not merely
  // read as false.
  EXPECT_EQ(j["complete"].kind, antest::Json::kBool);
  EXPECT_FALSE(j["complete"].b);
  ASSERT_EQ(j["unreadable"].items.size(), 1u) << jc.out;
  EXPECT_EQ(j["unreadable"].items[0].text, locked);

  // The host directory is made writable first, so that a refusal cannot be put down to the report
  // file having nowhere to go.
  ASSERT_EQ(antest::run("chmod a+rwx " + antest::sh_quote(host), p.dir()).status, 0);
  antest::Command rc = antest::run(drexa + " --report " + antest::sh_quote(host), p.dir());
  // A partial table ends with status 1, but a report on an incomplete walk is refused with 2 and
  // prints nothing on standard output.
  EXPECT_EQ(rc.status, 2) << rc.err;
  EXPECT_EQ(rc.out, "");
  EXPECT_NE(rc.err.find(locked + ": Permission denied"), std::string::npos) << rc.err;
  EXPECT_NE(rc.err.find("report refused"), std::string::npos) << rc.err;
}

// The text after a label on the characteristics screen, up to two blanks.
std::string value_after(const Screen& s, const std::string& label) {
  const std::string* line = s.find(label);
  // A missing label comes back as a text that names it, so the comparison in the test fails with a
  // readable message.
  if (!line) return "<no " + label + ">";
  std::string rest = line->substr(line->find(label) + label.size());
  std::size_t b = rest.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  rest = rest.substr(b);
  // A single blank may belong to the value, as in "F8 Hex."; two in a row are the padding before
  // the frame or the next column.
  std::size_t e = rest.find("  ");
  return e == std::string::npos ? rest : rest.substr(0, e);
}

class DiskInformation : public ::testing::TestWithParam<DriveCase> {};

// minfo, fsck.fat and the screen read the same image independently, and each figure in the window
// is compared with what those tools print.
TEST_P(DiskInformation, ShowsWhatMinfoReports) {
  const DriveCase& c = GetParam();
  Interactive p;
  fs::path image = p.dir() / "drive.img";
  ASSERT_EQ(antest::make_image(p.dir(), image, c.mkfs, c.kib, {{"A.TXT", 3, ""}}), "");
  antest::Command r = p.run(
      "key alt+d\nexpect have data gathered\nkey enter\n"
      "expect From Disk\n" +
          p.snap("info") + "key enter\nexpect Directory Report\n",
      antest::sh_quote(image));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Screen s = p.screen("info");
  antest::Command m = antest::run("minfo -i " + antest::sh_quote(image), p.dir());
  // The rest of the minfo line after the key. An absent key gives a marker text, which n() below
  // turns into 0.
  auto field = [&](const std::string& key) {
    std::size_t at = m.out.find(key);
    if (at == std::string::npos) return std::string("<no ") + key + ">";
    std::size_t e = m.out.find('\n', at);
    return m.out.substr(at + key.size(), e - at - key.size());
  };
  auto n = [&](const std::string& key) {
    // Base 0 accepts decimal and 0x notation alike, and the conversion stops at the first
    // character that is no digit, so a unit after the number does no harm.
    return std::to_string(std::strtoull(field(key).c_str(), nullptr, 0));
  };
  EXPECT_EQ(value_after(s, "Bytes Per Sector....:"), n("sector size: "));
  EXPECT_EQ(value_after(s, "Sectors Per Cluster.:"), n("cluster size: "));
  EXPECT_EQ(value_after(s, "Number Of FATs......:"), n("fats: "));
  EXPECT_EQ(value_after(s, "Maximum Dir. Entries:"), n("max available root directory slots: "));
  EXPECT_EQ(value_after(s, "Hidden Sectors......:"), n("hidden sectors: "));
  // On FAT32 the 16-bit count of sectors per FAT is zero and the real one is in a wider field,
  // which minfo prints under this other name.
  bool fat32 = m.out.find("Big fatlen=") != std::string::npos;
  EXPECT_EQ(value_after(s, "Sectors Per FAT.....:"),
            fat32 ? n("Big fatlen=") : n("sectors per fat: "));
  EXPECT_EQ(value_after(s, "Sectors Per Track...:"), n("sectors per track: "));
  EXPECT_EQ(value_after(s, "Number Of Heads.....:"), n("heads: "));
  std::string serial = field("serial number: ");
  EXPECT_EQ(value_after(s, "Volume Serial Number:"),
            serial.substr(0, 4) + ":" + serial.substr(4, 4));
  char media[8];
  // A descriptor of 0xf8 becomes "F8 Hex.", seven characters and the terminator, which fills the
  // buffer exactly.
  std::snprintf(media, sizeof media, "%02lX Hex.",
                std::strtoul(field("media descriptor byte: ").c_str(), nullptr, 0));
  EXPECT_EQ(value_after(s, "Media Descriptor....:"), media);
  std::string label = field("disk label=");  // "NO NAME    " with quotes
  std::string shown;
  // Skips the opening quote and takes the 11 characters of the label field. Everything but letters
  // and digits is shown as a dot, so "NO NAME" with its four blanks of padding becomes
  // "NO.NAME....".
  for (char ch : label.substr(1, 11))
    shown += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '.';
  EXPECT_EQ(value_after(s, "Volume Label........:"), shown);
  // The type field is eight characters padded with blanks; cutting at the first blank turns "FAT16
  // " into "FAT16".
  std::string type = field("disk type=").substr(1, 8);
  std::string ft = type.substr(0, type.find(' '));
  EXPECT_EQ(value_after(s, "File Type...........:"), ft);
  uint64_t used = 0, total = 0;
  // The cluster count comes from fsck.fat, and the commas of the screen's figure are removed
  // before the two are compared.
  ASSERT_TRUE(antest::fsck_clusters(p.dir(), image, used, total));
  std::string clusters = value_after(s, "Number Of Clusters..:");
  clusters.erase(std::remove(clusters.begin(), clusters.end(), ','), clusters.end());
  EXPECT_EQ(clusters, std::to_string(total));
}

// The column of the last frame character on a row, counted in characters.
int right_frame_column(const std::string& row) {
  // -1 stays the answer for a row without any frame character.
  int col = 0, last = -1;
  for (std::size_t i = 0; i < row.size(); ++col) {
    if (row.compare(i, 3, "\xE2\x94\x82") == 0) last = col;  // the vertical frame line
    unsigned char c = static_cast<unsigned char>(row[i]);
    // The first byte of a UTF-8 character tells its length: below 80h one byte, below E0h two,
    // below F0h three, otherwise four. The column grows by one for each character, so a half sign
    // or a frame line counts as one cell.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return last;
}

// Volumes of half a billion sectors and more (a large FAT32 image, the host
// directory): every figure stays inside the window's frame.
TEST(DiskInformationFrame, LargeVolumesKeepEveryFigureInsideTheFrame) {
  Interactive p;
  fs::path image = p.dir() / "large.img";
  // truncate makes a sparse file, so the 500 GiB volume takes little real space; it has
  // 1,048,576,000 sectors, enough to give the figures their full width.
  ASSERT_EQ(antest::run("truncate -s 500G " + antest::sh_quote(image) +
                            " && mkfs.fat -F 32 -s 128 " + antest::sh_quote(image),
                        p.dir())
                .status,
            0);
  fs::create_directories(p.dir() / "host");
  for (const fs::path& drive : {image, p.dir() / "host"}) {
    SCOPED_TRACE(drive.string());
    antest::Command r = p.run(
        "key alt+d\nexpect have data gathered\nkey enter\n"
        "expect From Disk\n" +
            p.snap("info") + "key enter\nexpect Directory Report\n",
        antest::sh_quote(drive.string()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Screen s = p.screen("info");
    const std::string* first = s.find("Bytes Per Sector....:");
    const std::string* range = s.find("DatStart-DatEnd.....:");
    ASSERT_TRUE(first && range);
    // The row with the short sector size serves as the measure. A figure too wide for its field
    // would push the frame to the right, and the columns would differ.
    EXPECT_EQ(right_frame_column(*range), right_frame_column(*first)) << *range;
    for (const char* label : {"Total Sectors.......:", "Total Disk Space....:",
                              "Number Of Clusters..:", "Drive Space.........:"}) {
      const std::string* row = s.find(label);
      ASSERT_TRUE(row) << label;
      EXPECT_EQ(right_frame_column(*row), right_frame_column(*first)) << *row;
    }
  }
}

// One FAT and six reserved sectors, and a label of its own on FAT32, depart from mkfs.fat's usual
// values, so a screen that printed fixed figures would not pass.
INSTANTIATE_TEST_SUITE_P(
    Drives, DiskInformation,
    ::testing::Values(DriveCase{"FAT12", "-F 12 -s 2", 4000, false},
                      DriveCase{"FAT16_one_fat", "-F 16 -s 4 -f 1 -R 6", 40000, false},
                      DriveCase{"FAT32_4K", "-F 32 -s 8 -n LABEL1", 300000, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
