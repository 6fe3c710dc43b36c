// The program drive as an installed program sees it: its data directory, the
// executable and the viewer from other directories, the user's own settings
// file, and the run's private writable layer; nothing is ever written into
// the program's directories.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>

#include "pc/dos/program_files.h"
#include "pc/dos/work_layer.h"
#include "pc_dos/fixture.h"

namespace {

using namespace dostest;

// Sets (or, with nullopt, removes) environment variables for one test.
class EnvGuard {
 public:
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [n, v] : saved_) {
      if (v)
        ::setenv(n.c_str(), v->c_str(), 1);
      else
        ::unsetenv(n.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Every file below a directory with its size and contents, to see that
// nothing there changed.
std::string tree_state(const std::string& dir) {
  return run("cd " + quote(dir) +
             " && find . -printf '%p %y %s %m %T@\\n' | sort && "
             "find . -type f -exec md5sum {} + | sort")
      .out;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  std::string listing = run("ls -A " + quote(dir)).out;
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t nl = listing.find('\n', at);
    if (nl == std::string::npos) nl = listing.size();
    if (nl > at) out.push_back(listing.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

class ProgramDrive : public Machine {
 protected:
  void SetUp() override {
    env_.set("XDG_STATE_HOME", dir_ / "state");
    env_.set("XDG_CONFIG_HOME", dir_ / "config");
    // An installed tree: bin, libexec and share apart.
    write_file(dir_ / "inst/bin/drexa", "the executable");
    write_file(dir_ / "inst/libexec/drexa/read", "the viewer");
    write_file(dir_ / "inst/share/drexa/DREXA.HLP", "help");
    write_file(dir_ / "inst/share/drexa/DREXA.TXT", "text");
    write_file(dir_ / "inst/share/drexa/DREXA.INI.sample", "sample");
    run("mkdir -p " + quote(dir_ / "c"));
    files_.exe = dir_ / "inst/bin/drexa";
    files_.viewer = dir_ / "inst/libexec/drexa/read";
    files_.data_dir = dir_ / "inst/share/drexa";
  }
  bool mount_installed() {
    std::string error;
    files_.settings = pc::dos::user_settings_file();
    bool ok = pc::dos::mount_drives({{0, dir_ / "c", false}}, files_, error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  std::vector<std::string> program_drive_names() {
    std::vector<WalkEntry> walked;
    walk("D:", "", walked);
    std::vector<std::string> names;
    for (auto& w : walked) names.push_back(w.path);
    std::sort(names.begin(), names.end());
    return names;
  }

  EnvGuard env_;
  pc::dos::ProgramFiles files_;
};

TEST_F(ProgramDrive, InstalledFilesFromTheirOwnDirectoriesAndWritesInTheLayer) {
  std::string before = tree_state(dir_ / "inst");
  ASSERT_TRUE(mount_installed());
  EXPECT_EQ(pc::dos::program_dos_path(), "D:\\DREXA.EXE");
  EXPECT_EQ(program_drive_names(),
            (std::vector<std::string>{"\\DREXA.EXE", "\\DREXA.HLP", "\\DREXA.TXT", "\\READ.EXE"}));
  EXPECT_EQ(dos_read("D:\\DREXA.EXE"), "the executable");
  EXPECT_EQ(dos_read("D:\\READ.EXE"), "the viewer");
  EXPECT_EQ(dos_read("D:\\DREXA.HLP"), "help");
  auto a = pc::dos::get_attributes("D:\\READ.EXE");
  ASSERT_EQ(a.error, pc::dos::kOk);
  EXPECT_TRUE(a.count & pc::dos::kAttrReadOnly);

  // The executable and the viewer take no change of any kind.
  struct Case {
    const char* what;
    pc::dos::Error got;
  } refused[] = {
      {"open for writing", pc::dos::open("D:\\DREXA.EXE", pc::dos::kOpenReadWrite).error},
      {"create over", pc::dos::create("D:\\READ.EXE", 0).error},
      {"remove", pc::dos::remove("D:\\READ.EXE")},
      {"rename away", pc::dos::rename("D:\\DREXA.EXE", "D:\\OLD.EXE")},
      {"rename onto", pc::dos::rename("D:\\DREXA.TXT", "D:\\READ.EXE")},
      {"make a directory", pc::dos::make_directory("D:\\NEWDIR")},
  };
  for (const Case& c : refused) EXPECT_EQ(c.got, pc::dos::kAccessDenied) << c.what;

  // The work file lives in the run's layer: private, and gone with the run.
  std::string layer = pc::dos::program_work_dir();
  ASSERT_EQ(layer.rfind(dir_ / "state/drexa/run-", 0), 0u) << layer;
  struct stat st {};
  ASSERT_EQ(::stat(layer.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(dos_write("D:\\DREXA.$$$", std::string(3000, 'w')));
  EXPECT_EQ(dos_read("D:\\DREXA.$$$"), std::string(3000, 'w'));
  EXPECT_EQ(read_host(layer + "/DREXA.$$$"), std::string(3000, 'w'));
  // A changed data file is copied into the layer first.
  ASSERT_TRUE(dos_write("D:\\DREXA.TXT", "changed"));
  EXPECT_EQ(dos_read("D:\\DREXA.TXT"), "changed");
  EXPECT_EQ(pc::dos::remove("D:\\DREXA.$$$"), pc::dos::kOk);
  EXPECT_EQ(before, tree_state(dir_ / "inst"));

  // The viewer handed to the host is the installed one.
  std::string host;
  ASSERT_EQ(pc::dos::host_path("D:\\READ.EXE", host), pc::dos::kOk);
  EXPECT_EQ(host, dir_ / "inst/libexec/drexa/read");
  pc::dos::unmount_all();
  EXPECT_NE(::access(layer.c_str(), F_OK), 0) << layer;
  EXPECT_EQ(before, tree_state(dir_ / "inst"));
}

TEST_F(ProgramDrive, TheUsersSettingsFileComesFirstThenTheOneBesideTheProgram) {
  struct Case {
    const char* what;
    const char* user;    // in $XDG_CONFIG_HOME/drexa, or null
    const char* beside;  // in the data directory, or null
    const char* expect;  // D:\DREXA.INI, or null for none
  } cases[] = {
      {"neither", nullptr, nullptr, nullptr},
      {"beside only", nullptr, "/POPUP=1;", "/POPUP=1;"},
      {"user only", "/SOUNDONERROR=0;", nullptr, "/SOUNDONERROR=0;"},
      {"both: the user's", "/SOUNDONERROR=0;", "/POPUP=1;", "/SOUNDONERROR=0;"},
  };
  for (const Case& c : cases) {
    run("rm -f " + quote(dir_ / "config/drexa/DREXA.INI") + " " +
        quote(dir_ / "inst/share/drexa/DREXA.INI"));
    if (c.user) write_file(dir_ / "config/drexa/DREXA.INI", c.user);
    if (c.beside) write_file(dir_ / "inst/share/drexa/DREXA.INI", c.beside);
    ASSERT_TRUE(mount_installed()) << c.what;
    auto a = pc::dos::get_attributes("D:\\DREXA.INI");
    if (!c.expect) {
      EXPECT_EQ(a.error, pc::dos::kFileNotFound) << c.what;
    } else {
      EXPECT_EQ(dos_read("D:\\DREXA.INI"), c.expect) << c.what;
    }
    pc::dos::unmount_all();
  }
  // Without XDG_CONFIG_HOME: ~/.config/drexa.
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  env_.set("HOME", dir_ / "home");
  write_file(dir_ / "home/.config/drexa/DREXA.INI", "/POPUP=0;");
  EXPECT_EQ(pc::dos::user_settings_file(), dir_ / "home/.config/drexa/DREXA.INI");
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(pc::dos::user_settings_file(), "");
}

TEST_F(ProgramDrive, AProgramDirectoryOfItsOwnIsNeverWritten) {
  // The build folder's form: everything side by side, writable.
  write_file(dir_ / "prog/drexa", "exe");
  write_file(dir_ / "prog/read", "viewer");
  write_file(dir_ / "prog/DREXA.HLP", "help");
  std::string before = tree_state(dir_ / "prog");
  ASSERT_TRUE(mount({{0, dir_ / "c", false}}));
  ASSERT_TRUE(dos_write("D:\\DREXA.$$$", "work"));
  ASSERT_TRUE(dos_write("D:\\DREXA.HLP", "changed help"));
  EXPECT_EQ(pc::dos::make_directory("D:\\SUB"), pc::dos::kAccessDenied);
  EXPECT_EQ(before, tree_state(dir_ / "prog"));
  pc::dos::unmount_all();
  EXPECT_EQ(before, tree_state(dir_ / "prog"));
  EXPECT_EQ(names_in(dir_ / "state/drexa"), std::vector<std::string>{"lock"});
}

}  // namespace

namespace {

using namespace dostest;

class WorkLayer : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& l : layers_) pc::dos::remove_work_layer(l);
  }
  pc::dos::WorkLayer& make() {
    layers_.emplace_back();
    std::string error;
    EXPECT_TRUE(pc::dos::make_work_layer(layers_.back(), error)) << error;
    return layers_.back();
  }
  TempDir dir_;
  EnvGuard env_;
  std::deque<pc::dos::WorkLayer> layers_;
};

TEST_F(WorkLayer, ThePlaceFollowsTheEnvironment) {
  run("mkdir -p " + quote(dir_ / "home") + " " + quote(dir_ / "tmp"));
  struct Case {
    const char* what;
    std::optional<std::string> state, home, tmpdir;
    std::string expect_prefix;
  } cases[] = {
      {"XDG_STATE_HOME", dir_ / "st", dir_ / "home", dir_ / "tmp", dir_ / "st/drexa/run-"},
      {"the home's default", std::nullopt, dir_ / "home", dir_ / "tmp",
       dir_ / "home/.local/state/drexa/run-"},
      {"a relative XDG_STATE_HOME is ignored", std::string("rel"), dir_ / "home", dir_ / "tmp",
       dir_ / "home/.local/state/drexa/run-"},
      {"no HOME: TMPDIR", std::nullopt, std::nullopt, dir_ / "tmp", dir_ / "tmp/drexa-run-"},
      {"a home that does not exist", std::nullopt, std::string("/nonexistent"), dir_ / "tmp",
       dir_ / "tmp/drexa-run-"},
      {"no HOME, no TMPDIR: /tmp", std::nullopt, std::nullopt, std::nullopt, "/tmp/drexa-run-"},
  };
  for (const Case& c : cases) {
    env_.set("XDG_STATE_HOME", c.state);
    env_.set("HOME", c.home);
    env_.set("TMPDIR", c.tmpdir);
    pc::dos::WorkLayer& l = make();
    EXPECT_EQ(l.path.rfind(c.expect_prefix, 0), 0u) << c.what << ": " << l.path;
    struct stat st {};
    ASSERT_EQ(::lstat(l.path.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    std::string path = l.path;
    pc::dos::remove_work_layer(l);
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << c.what;
  }
  // The state directories made on the way are private too.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "home/.local/state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WorkLayer, EachRunHasItsOwnAndALeftoverNobodyHoldsIsSwept) {
  env_.set("XDG_STATE_HOME", dir_ / "st");
  pc::dos::WorkLayer& a = make();
  pc::dos::WorkLayer& b = make();
  EXPECT_NE(a.path, b.path);
  write_file(a.path + "/DREXA.$$$", "a");
  write_file(b.path + "/DREXA.$$$", "b");
  EXPECT_EQ(read_host(a.path + "/DREXA.$$$"), "a");
  // A killed run's layer: nobody holds its lock any more.
  write_file(dir_ / "st/drexa/run-killed/DREXA.$$$", "old");
  write_file(dir_ / "st/drexa/run-killed/deep/er/FILE", "old");
  // A live run of another process: its lock is held.
  write_file(dir_ / "st/drexa/run-alive/DREXA.$$$", "live");
  int held = ::open((dir_ / "st/drexa/run-alive").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A sweep that was cut short: what it had taken is removed by the next.
  write_file(dir_ / "st/drexa/gone-halfwy/DREXA.$$$", "old");
  // Not ours to touch: what is not a layer.
  write_file(dir_ / "st/drexa/notes.txt", "keep");
  pc::dos::WorkLayer& c = make();
  std::vector<std::string> names = names_in(dir_ / "st/drexa");
  std::sort(names.begin(), names.end());
  std::vector<std::string> expect = {"lock", "notes.txt", "run-alive"};
  for (auto* l : {&a, &b, &c}) expect.push_back(l->path.substr(l->path.rfind('/') + 1));
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(names, expect);
  EXPECT_EQ(read_host(b.path + "/DREXA.$$$"), "b");
  ::close(held);
}

// In a shared temporary directory only the user's own private layers that
// nobody holds and that are not brand new are swept.
TEST_F(WorkLayer, LeftoversInATemporaryDirectoryAreSweptWithCare) {
  env_.set("XDG_STATE_HOME", std::nullopt);
  env_.set("HOME", std::nullopt);
  env_.set("TMPDIR", dir_ / "tmp");
  struct Leftover {
    const char* name;
    const char* mode;
    bool old;
    bool held;
    bool swept;
  } leftovers[] = {
      {"drexa-run-killed", "700", true, false, true},
      {"drexa-run-fresh1", "700", false, false, false},  // being made right now
      {"drexa-run-alive1", "700", true, true, false},    // a live run's
      {"drexa-run-open55", "755", true, false, false},   // not a private layer
      {"drexa-view-abcdef", "700", true, false, false},  // not a layer at all
      {"drexa-run-toolong", "700", true, false, false},
  };
  std::vector<int> held;
  for (const Leftover& l : leftovers) {
    std::string p = dir_ / ("tmp/" + std::string(l.name));
    write_file(p + "/DREXA.$$$", "old");
    run("chmod " + std::string(l.mode) + " " + quote(p));
    if (l.old) run("touch -d '-1 hour' " + quote(p));
    if (l.held) {
      int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      held.push_back(fd);
    }
  }
  pc::dos::WorkLayer& made = make();
  for (const Leftover& l : leftovers)
    EXPECT_EQ(::access((dir_ / ("tmp/" + std::string(l.name))).c_str(), F_OK) != 0, l.swept)
        << l.name;
  EXPECT_EQ(::access(made.path.c_str(), F_OK), 0);
  for (int fd : held) ::close(fd);
}

TEST(ProgramFiles, ABuildFolderHoldsEverythingBesideTheProgram) {
  pc::dos::ProgramFiles f = pc::dos::locate_program_files();
  // This test program sits in the build folder beside the help file.
  char buf[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", buf, sizeof buf - 1), 0);
  EXPECT_EQ(f.exe, buf);
  std::string dir = std::string(buf).substr(0, std::string(buf).rfind('/'));
  EXPECT_EQ(f.data_dir, dir);
  EXPECT_EQ(f.viewer, dir + "/read");
}

}  // namespace
