// A host directory drive answers from its listings only while the host
// directory is unchanged: files removed, moved or added from outside show at
// the next lookup, through the DOS services and in the real program (F7, F4
// and the program-file check under the headless runner).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "fkeys/recorder.h"
#include "frame/headless_run.h"
#include "pc/dos/host_drive.h"
#include "pc_dos/fixture.h"

namespace {

using namespace dostest;

bool exists(const std::string& dos) {
  return pc::dos::get_attributes(dos.c_str()).error == 0;
}

class HostListing : public Machine {
 protected:
  std::string tree() { return dir_ / "tree"; }

  // A change made from outside, and the paths that must (not) exist after it.
  struct Change {
    const char* what;
    std::string host;  // a shell command run between the lookups
    std::vector<std::pair<const char*, bool>> after;
  };
  // Each change in turn: every path is looked up `looks` times first (so the
  // drive holds and has proved the listings on the way), the change is made,
  // and both a lookup and a search must then see the host as it is.
  void expect_changes_seen(const std::vector<Change>& changes, int looks) {
    for (const Change& c : changes) {
      // Past the host stamps' coarse step (a listing of a directory changed
      // just before it is never reused), so the stamps decide.
      ::usleep(30000);
      for (int k = 0; k < looks; ++k)
        for (auto& [path, present] : c.after) exists(path);
      ASSERT_EQ(run(c.host).status, 0) << c.what;
      SCOPED_TRACE(c.what);
      for (auto& [path, present] : c.after) EXPECT_EQ(exists(path), present) << path;
      expect_found(c.after);
    }
  }

  // Mounts the tree and lists A, whose subdirectories are then read ahead
  // (a moment lets the workers end), then makes `change` from outside.
  void read_ahead_below_a_then(const std::string& change) {
    ASSERT_TRUE(mount({{0, tree(), false}}));
    ::usleep(30000);  // past the stamps' coarse step
    pc::dos::FindRecord rec;
    ASSERT_EQ(pc::dos::findfirst("C:\\A\\*.*", 0x37, rec), pc::dos::kOk);
    ::usleep(50000);
    ASSERT_EQ(run(change).status, 0);
  }
  // A search for each path finds it, or finds nothing.
  static void expect_found(const std::vector<std::pair<const char*, bool>>& after) {
    pc::dos::FindRecord rec;
    for (auto& [path, present] : after)
      EXPECT_EQ(pc::dos::findfirst(path, 0x27, rec) == pc::dos::kOk, present) << path;
  }
};

// Each change from outside is seen by the next lookup in a directory whose
// listing the drive holds (the root, a subdirectory, the program drive).
TEST_F(HostListing, ChangesFromOutsideShowAtTheNextLookup) {
  write_file(tree() + "/DRREPORT.TXT", "report");
  write_file(tree() + "/KEEP.TXT", "keep");
  write_file(tree() + "/SUB/DREXA.TXT", "text");
  write_file(tree() + "/SUB/lower.txt", "lower");
  ASSERT_TRUE(mount({{0, tree(), false}}));
  expect_changes_seen(
      {
          {"removed",
           "rm " + quote(tree() + "/DRREPORT.TXT"),
           {{"C:\\DRREPORT.TXT", false}, {"C:\\KEEP.TXT", true}}},
          {"moved away",
           "mv " + quote(tree() + "/SUB/DREXA.TXT") + " " + quote(tree() + "/SUB/X.TXT"),
           {{"C:\\SUB\\DREXA.TXT", false}, {"C:\\SUB\\X.TXT", true}}},
          {"renamed in place",
           "mv " + quote(tree() + "/SUB/lower.txt") + " " + quote(tree() + "/SUB/upper.txt"),
           {{"C:\\SUB\\LOWER.TXT", false}, {"C:\\SUB\\UPPER.TXT", true}}},
          {"added", "touch " + quote(tree() + "/NEW.TXT"), {{"C:\\NEW.TXT", true}}},
          {"directory replaced",
           "mv " + quote(tree() + "/SUB") + " " + quote(tree() + "/OLD") + " && mkdir " +
               quote(tree() + "/SUB") + " && touch " + quote(tree() + "/SUB/OTHER.TXT"),
           {{"C:\\SUB\\X.TXT", false}, {"C:\\SUB\\OTHER.TXT", true}, {"C:\\OLD\\X.TXT", true}}},
      },
      1);
}

// Listings asked again and again (each directory above the one a walk enters
// is, for every directory entered) are known current without their stamps:
// a change from outside at any depth, in the directory itself or in one
// above it, still shows at the next lookup.
TEST_F(HostListing, ChangesShowInListingsAskedManyTimes) {
  write_file(tree() + "/A/B/C/FILE.TXT", "file");
  write_file(tree() + "/A/B/C/D/DEEP.TXT", "deep");
  write_file(tree() + "/A/B/OTHER.TXT", "other");
  write_file(tree() + "/A/E/SIDE.TXT", "side");
  ASSERT_TRUE(mount({{0, tree(), false}}));
  // Each path is looked up a few times first: every listing on the way is
  // held, proved current and asked again.
  expect_changes_seen(
      {
          {"removed deep",
           "rm " + quote(tree() + "/A/B/C/FILE.TXT"),
           {{"C:\\A\\B\\C\\FILE.TXT", false}, {"C:\\A\\B\\C\\D\\DEEP.TXT", true}}},
          {"added in the middle",
           "touch " + quote(tree() + "/A/B/NEW.TXT"),
           {{"C:\\A\\B\\NEW.TXT", true}, {"C:\\A\\B\\OTHER.TXT", true}}},
          {"directory above renamed",
           "mv " + quote(tree() + "/A/B") + " " + quote(tree() + "/A/X"),
           {{"C:\\A\\B\\C\\D\\DEEP.TXT", false}, {"C:\\A\\X\\C\\D\\DEEP.TXT", true}}},
          {"directory above replaced",
           "mv " + quote(tree() + "/A/X") + " " + quote(tree() + "/A/Y") + " && mkdir -p " +
               quote(tree() + "/A/X/C") + " && touch " + quote(tree() + "/A/X/C/NEW.TXT"),
           {{"C:\\A\\X\\C\\D\\DEEP.TXT", false},
            {"C:\\A\\X\\C\\NEW.TXT", true},
            {"C:\\A\\Y\\C\\D\\DEEP.TXT", true}}},
          {"top directory moved below another",
           "mv " + quote(tree() + "/A/E") + " " + quote(tree() + "/A/Y/C/E"),
           {{"C:\\A\\E\\SIDE.TXT", false}, {"C:\\A\\Y\\C\\E\\SIDE.TXT", true}}},
      },
      3);
}

// Directories read ahead and then replaced, moved or changed from outside
// before the walk enters them show what the host holds when it does.
TEST_F(HostListing, DirectoriesReadAheadShowChangesMadeBeforeTheWalkEnters) {
  for (const char* d : {"B1", "B2", "B3", "B4"}) {
    write_file(tree() + "/A/" + d + "/OLD.TXT", "old");
    write_file(tree() + "/A/" + d + "/SUB/IN.TXT", "in");
  }
  std::string a = tree() + "/A/";
  ASSERT_NO_FATAL_FAILURE(read_ahead_below_a_then(
      "mv " + quote(a + "B1") + " " + quote(a + "OLD1") + " && mkdir -p " + quote(a + "B1/SUB") +
      " && touch " + quote(a + "B1/NEW.TXT") + " && rm " + quote(a + "B2/OLD.TXT") + " && touch " +
      quote(a + "B3/NEW.TXT") + " && mv " + quote(a + "B4") + " " + quote(tree() + "/B4")));
  expect_found({
      {"C:\\A\\B1\\NEW.TXT", true},
      {"C:\\A\\B1\\OLD.TXT", false},
      {"C:\\A\\B1\\SUB\\IN.TXT", false},
      {"C:\\A\\OLD1\\OLD.TXT", true},
      {"C:\\A\\B2\\OLD.TXT", false},
      {"C:\\A\\B3\\NEW.TXT", true},
      {"C:\\A\\B4\\OLD.TXT", false},
      {"C:\\B4\\SUB\\IN.TXT", true},
  });
}

// Directories read ahead and then changed inside from outside, their parent
// left as it was, before the walk enters them: what the host holds shows,
// an entry's new status too (which leaves the directory's own stamps as
// they were).
TEST_F(HostListing, DirectoriesReadAheadShowChangesInsideThemWhileTheirParentStays) {
  write_file(tree() + "/A/C1/OLD.TXT", "old");
  write_file(tree() + "/A/C2/OLD.TXT", "old");
  write_file(tree() + "/A/C3/FILE.TXT", "file");
  write_file(tree() + "/A/C4/SUB/IN.TXT", "in");
  std::string a = tree() + "/A/";  // C1 to C4 and C4\SUB are read ahead
  ASSERT_NO_FATAL_FAILURE(read_ahead_below_a_then(
      "rm " + quote(a + "C1/OLD.TXT") + " && touch " + quote(a + "C2/NEW.TXT") + " && chmod a-w " +
      quote(a + "C3/FILE.TXT") + " && mv " + quote(a + "C4/SUB") + " " + quote(a + "C4/MOVED")));
  expect_found({
      {"C:\\A\\C1\\OLD.TXT", false},
      {"C:\\A\\C2\\NEW.TXT", true},
      {"C:\\A\\C2\\OLD.TXT", true},
      {"C:\\A\\C4\\SUB\\IN.TXT", false},
      {"C:\\A\\C4\\MOVED\\IN.TXT", true},
  });
  pc::dos::FindRecord rec;
  ASSERT_EQ(pc::dos::findfirst("C:\\A\\C3\\FILE.TXT", 0x27, rec), pc::dos::kOk);
  EXPECT_EQ(rec.attribute() & pc::dos::kAttrReadOnly, pc::dos::kAttrReadOnly);
}

// A directory replaced from outside after its subdirectories were read
// ahead through it: once the new directory's listing is read and proved
// current, what was read ahead below the old one stands for nothing in it.
TEST_F(HostListing, ListingsReadAheadBelowAReplacedDirectoryAreNotItsNewOnes) {
  write_file(tree() + "/A/B/SUB/IN.TXT", "in");
  write_file(tree() + "/A/B/SUB/DEEP/IN.TXT", "in");
  std::string a = tree() + "/A/";  // B, B\SUB and B\SUB\DEEP are read ahead
  ASSERT_NO_FATAL_FAILURE(read_ahead_below_a_then("mv " + quote(a + "B") + " " + quote(a + "OLD") +
                                                  " && mkdir -p " + quote(a + "B/SUB/DEEP") +
                                                  " && touch " + quote(a + "B/NEW.TXT")));
  pc::dos::FindRecord rec;
  ::usleep(30000);  // the new directories' stamps are past the coarse step too
  // The new B is read, then proved current and watched by lookups in it.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(exists("C:\\A\\B\\NEW.TXT"));
  EXPECT_FALSE(exists("C:\\A\\B\\SUB\\IN.TXT"));
  EXPECT_FALSE(exists("C:\\A\\B\\SUB\\DEEP\\IN.TXT"));
  EXPECT_EQ(pc::dos::findfirst("C:\\A\\B\\SUB\\DEEP\\*.TXT", 0x27, rec), pc::dos::kNoMoreFiles);
  EXPECT_TRUE(exists("C:\\A\\OLD\\SUB\\DEEP\\IN.TXT"));
}

TEST_F(HostListing, TheProgramDriveSeesItsExecutableGo) {
  write_file(tree() + "/FILE.TXT", "file");
  std::string prog = dir_ / "prog";
  write_file(prog + "/drexa", "the executable");
  write_file(prog + "/DREXA.TXT", "text");
  ASSERT_TRUE(mount({{0, tree(), false}}));
  std::string self = pc::dos::program_dos_path();
  ASSERT_FALSE(self.empty());
  std::string text = self.substr(0, self.rfind('\\') + 1) + "DREXA.TXT";
  EXPECT_TRUE(exists(self));
  EXPECT_TRUE(exists(text));
  ASSERT_EQ(::unlink((prog + "/drexa").c_str()), 0);
  ASSERT_EQ(::rename((prog + "/DREXA.TXT").c_str(), (prog + "/OLD.TXT").c_str()), 0);
  EXPECT_FALSE(exists(self));
  EXPECT_FALSE(exists(text));
}

// Over a read-only install, the overlay's own changes count too: a file
// removed from the overlay shows the install's file again, one added hides it.
TEST(HostListingOverlay, ChangesInTheOverlayShowAtTheNextLookup) {
  TempDir t;
  write_file(t / "install/drexa", "exe");
  write_file(t / "install/DREXA.HLP", "shipped help");
  write_file(t / "user/DREXA.HLP", "user help");
  auto d = overlaid_program_drive(t);
  ASSERT_TRUE(d);
  pc::dos::DirRef root{d->root(), "\\"};
  auto size_of = [&](const char* dotted) -> int64_t {
    pc::dos::FcbName f;
    pc::dos::parse_component(dotted, f, false);
    pc::dos::DirEntry e;
    return d->lookup(root, f, e) == pc::dos::kOk ? int64_t(e.size) : -1;
  };
  EXPECT_EQ(size_of("DREXA.HLP"), 9);
  EXPECT_EQ(size_of("DREXA.INI"), -1);
  ASSERT_EQ(::unlink((t / "user/DREXA.HLP").c_str()), 0);
  EXPECT_EQ(size_of("DREXA.HLP"), 12);
  write_file(t / "user/DREXA.INI", "/X=1;");
  EXPECT_EQ(size_of("DREXA.INI"), 5);
}

// A point the scripted program stops at: its "dump" into a FIFO waits until
// the test opens the FIFO, so the test changes the host between two steps.
class Gate {
 public:
  explicit Gate(std::filesystem::path path) : path_(std::move(path)) {
    ::mkfifo(path_.c_str(), 0666);
  }
  std::string line() const { return "dump " + path_.string() + "\n"; }
  // Lets the program through once it arrives; false when it never comes.
  bool pass() const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    bool arrived = false;
    // Rounds of about 10 ms, up to a minute without a byte.
    for (int idle = 0; idle < 6000; ++idle) {
      struct pollfd p {
        fd, POLLIN, 0
      };
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        arrived = true;
        idle = 0;
        continue;
      }
      if (n == 0 && arrived) break;  // the screen is written and the FIFO closed
      ::usleep(10000);               // nothing to read yet
    }
    ::close(fd);
    return arrived;
  }

 private:
  std::filesystem::path path_;
};

class ListingHeadless : public ::testing::Test {
 protected:
  frametest::HeadlessProgram p;
  Gate before{p.dir() / "before.fifo"}, after{p.dir() / "after.fifo"};

  // Runs `first`, stops, applies `change` to the host, then runs `second`.
  frametest::RunResult run(const std::string& first, const std::function<void()>& change,
                           const std::string& second) {
    frametest::RunResult r;
    std::thread program([&] {
      r = p.run(std::string(frametest::kToMainScreen) + first + before.line() + after.line() +
                second);
    });
    bool arrived = before.pass();
    EXPECT_TRUE(arrived) << "the program never reached the change";
    if (arrived) change();
    EXPECT_TRUE(after.pass());
    program.join();
    return r;
  }
  std::string dump(const std::string& name) {
    return "dump " + (p.dir() / (name + ".txt")).string() + "\n";
  }
  std::string screen(const std::string& name) {
    return frametest::HeadlessProgram::read(p.dir() / (name + ".txt"));
  }
};

// The viewer keys look again: the report deleted from outside after a first
// F7, and the text file moved after a first F4, give their windows.
TEST_F(ListingHeadless, F7AndF4SeeFilesGoneSinceTheLastLook) {
  frametest::HeadlessProgram::write(p.dir() / "prog" / "DREXA.TXT", "text\r\n");
  frametest::HeadlessProgram::write(p.dir() / "drive" / "DRREPORT.TXT", "report\r\n");
  fkeystest::Recorder viewer((p.dir() / "prog" / "read").string());
  // Each first press finds its file (no window; the main screen comes back).
  std::string first;
  for (const char* k : {"f7", "f4"})
    first += std::string("key ") + k + "\nkey f2\nexpect Additional Selections\n" + dump(k) +
             "key enter\nexpect Directory Report\n";
  auto r = run(
      first,
      [&] {
        std::filesystem::remove(p.dir() / "drive" / "DRREPORT.TXT");
        std::filesystem::rename(p.dir() / "prog" / "DREXA.TXT", p.dir() / "prog" / "OLD.TXT");
      },
      "key f7\nexpect cannot be found.\n" + dump("f7-gone") +
          "key enter\nexpect Directory Report\nkey f4\nexpect cannot be found.\n" +
          dump("f4-gone") + "key enter\nexpect Directory Report\n" + frametest::kExit);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* k : {"f7", "f4"}) EXPECT_EQ(screen(k).find("Error"), std::string::npos) << k;
  EXPECT_NE(screen("f7-gone").find("The file 'C:\\DRREPORT.TXT' cannot be found."),
            std::string::npos)
      << screen("f7-gone");
  EXPECT_NE(screen("f4-gone").find("The file 'DREXA.TXT' cannot be found."), std::string::npos)
      << screen("f4-gone");
}

// The program file erased while the program runs: the main loop's check
// raises its query, and Exit there ends the run.
TEST_F(ListingHeadless, TheProgramFileCheckFiresWhenTheFileGoes) {
  auto r = run(
      "key f2\nexpect Additional Selections\nkey enter\nexpect Directory Report\n",
      [&] { std::filesystem::remove(p.dir() / "prog" / "drexa"); },
      "expect Overlay Manager Query-Error\n" + dump("query") + "key enter\n");
  EXPECT_NE(screen("query").find("have been erased."), std::string::npos) << screen("query");
  EXPECT_NE(r.status, 0);
}

}  // namespace
