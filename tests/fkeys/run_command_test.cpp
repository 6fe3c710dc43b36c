// Outside programs started from DOS paths: each file is one argument however
// its host name reads, a FAT volume's file is handed over as a temporary copy
// that is removed afterwards, the program drive's READ.EXE is the host viewer,
// and a program that cannot be started is reported as not started.
#include "pc/dos/run_command.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fkeys/recorder.h"
#include "pc_dos/fixture.h"

namespace {

namespace fs = std::filesystem;
using dostest::quote;
using dostest::run;
using dostest::write_file;
using fkeystest::Recorder;

class RunCommand : public dostest::Machine {
 protected:
  // Mounts `drive` as C: with `prog` as the program directory (D:).
  void mount_with(const std::string& drive, const std::string& prog) {
    run("mkdir -p " + quote(prog));
    std::string error;
    ASSERT_TRUE(pc::dos::mount_drives({{0, drive, false}}, prog, error)) << error;
  }
  // The files a shell would have made from the names below `root`.
  static int planted(const std::string& root) {
    int n = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root, ec)) {
      std::string name = e.path().filename().string();
      if (name == "PWNED1" || name == "PWNED2" || name == "PWNED3") ++n;
    }
    return n;
  }
};

TEST_F(RunCommand, ShellMetacharactersInHostNamesStayOneArgument) {
  const std::string odd_dir = dir_ / "c $(touch PWNED1); 'q\" &x|y`touch PWNED2`";
  const std::string odd_file = "a;$(touch PWNED3)&b c.txt";
  write_file(odd_dir + "/DRREPORT.TXT", "report\r\n");
  write_file(odd_dir + "/" + odd_file, "odd\r\n");
  mount_with(odd_dir, dir_ / "prog");
  Recorder viewer(dir_ / "viewer");

  auto r = pc::dos::run_program(viewer.path().c_str(), {"C:\\DRREPORT.TXT"});
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.status, 0);
  auto rec = viewer.read();
  ASSERT_EQ(rec.args.size(), 1u);
  EXPECT_EQ(rec.args[0], odd_dir + "/DRREPORT.TXT");
  EXPECT_EQ(rec.content, "report\r\n");
  EXPECT_EQ(fs::canonical(rec.cwd), fs::canonical(odd_dir));  // C: is current

  // The odd host name reaches DOS as an alias; the program gets the real name.
  std::string alias;
  pc::dos::FindRecord f;
  for (auto e = pc::dos::findfirst("C:\\*.*", 0x27, f); e == pc::dos::kOk; e = pc::dos::findnext(f))
    if (std::string(f.name()) != "DRREPORT.TXT") alias = f.name();
  ASSERT_FALSE(alias.empty());
  r = pc::dos::run_program(viewer.path().c_str(), {"C:\\" + alias});
  ASSERT_TRUE(r.started) << r.error;
  rec = viewer.read();
  ASSERT_EQ(rec.args.size(), 1u);
  EXPECT_EQ(rec.args[0], odd_dir + "/" + odd_file);
  EXPECT_EQ(rec.content, "odd\r\n");

  EXPECT_EQ(planted(dir_.path()), 0);
  EXPECT_FALSE(fs::exists("PWNED1") || fs::exists("PWNED2") || fs::exists("PWNED3"));
}

TEST_F(RunCommand, FatVolumeFileIsCopiedOutAndRemovedAfterwards) {
  const std::string image = dir_ / "vol.img";
  const std::string bytes = "caf\x82 \xC9\xCD\xBB\r\nsecond line\r\n";
  write_file(dir_ / "REPORT.TXT", bytes);
  ASSERT_EQ(run("mkfs.fat -C " + quote(image) + " 8192").status, 0);
  ASSERT_EQ(
      run("mcopy -i " + quote(image) + " " + quote(dir_ / "REPORT.TXT") + " ::REPORT.TXT").status,
      0);
  mount_with(image, dir_ / "prog");
  const std::string tmp = dir_ / "tmp";
  run("mkdir -p " + quote(tmp));
  ::setenv("TMPDIR", tmp.c_str(), 1);
  Recorder viewer(dir_ / "viewer");

  auto r = pc::dos::run_program(viewer.path().c_str(), {"C:\\REPORT.TXT"});
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(r.started) << r.error;
  auto rec = viewer.read();
  ASSERT_EQ(rec.args.size(), 1u);
  EXPECT_EQ(rec.args[0].rfind(tmp + "/", 0), 0u) << rec.args[0];
  EXPECT_EQ(fs::path(rec.args[0]).filename(), "REPORT.TXT");
  EXPECT_EQ(rec.content, bytes);
  EXPECT_FALSE(fs::exists(rec.args[0]));
  EXPECT_TRUE(fs::is_empty(tmp));  // the private directory went with it
  pc::dos::unmount_all();
  EXPECT_EQ(run("fsck.fat -n " + quote(image)).status, 0);
}

TEST_F(RunCommand, ProgramDriveReadExeIsTheHostViewer) {
  write_file(dir_ / "c/FILE.TXT", "text\r\n");
  Recorder viewer(dir_ / "prog/read");
  mount_with(dir_ / "c", dir_ / "prog");
  EXPECT_TRUE(pc::dos::program_exists("D:\\READ.EXE"));
  auto r = pc::dos::run_program("D:\\READ.EXE", {"C:\\FILE.TXT"});
  ASSERT_TRUE(r.started) << r.error;
  auto rec = viewer.read();
  ASSERT_EQ(rec.args.size(), 1u);
  EXPECT_EQ(rec.args[0], dir_ / "c/FILE.TXT");
}

TEST_F(RunCommand, ProgramExistsReadsDosAndHostPaths) {
  write_file(dir_ / "c/SUB/FILE.TXT", "x");
  write_file(dir_ / "plain", "not a program");
  Recorder viewer(dir_ / "prog/read");
  mount_with(dir_ / "c", dir_ / "prog");
  struct Case {
    std::string program;
    bool exists;
  };
  const Case cases[] = {
      {"D:\\READ.EXE", true},
      {"D:\\VIEW.EXE", false},
      {"C:\\SUB\\FILE.TXT", true},
      {"C:\\SUB", false},
      {"C:\\", false},
      {"Q:\\READ.EXE", false},
      {viewer.path(), true},
      {dir_ / "plain", true},
      {dir_ / "none", false},
      {dir_.path(), false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pc::dos::program_exists(c.program.c_str()), c.exists) << c.program;
}

TEST_F(RunCommand, WhatCannotBeStartedIsReportedAsNotStarted) {
  const std::string image = dir_ / "vol.img";
  ASSERT_EQ(run("mkfs.fat -C " + quote(image) + " 8192").status, 0);
  write_file(dir_ / "TOOL.EXE", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(run("mcopy -i " + quote(image) + " " + quote(dir_ / "TOOL.EXE") + " ::TOOL.EXE").status,
            0);
  write_file(dir_ / "c/FILE.TXT", "x");
  write_file(dir_ / "plain", "#!/bin/sh\nexit 0\n");  // not executable
  Recorder viewer(dir_ / "viewer");
  std::string error;
  run("mkdir -p " + quote(dir_ / "prog"));
  ASSERT_TRUE(
      pc::dos::mount_drives({{0, dir_ / "c", false}, {0, image, false}}, dir_ / "prog", error))
      << error;
  struct Case {
    std::string program;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"C:\\NOPE.EXE", {}},                  // no such DOS file
      {dir_ / "plain", {}},                  // a host file without execute permission
      {"D:\\TOOL.EXE", {}},                  // on a FAT volume: no host program behind it
      {viewer.path(), {"C:\\MISSING.TXT"}},  // the file to hand over is missing
  };
  for (const Case& c : cases) {
    auto r = pc::dos::run_program(c.program.c_str(), c.files);
    EXPECT_FALSE(r.started) << c.program;
    EXPECT_FALSE(r.error.empty()) << c.program;
  }
  EXPECT_FALSE(viewer.read().ran);
}

TEST_F(RunCommand, ExitStatusAndShellWorkingDirectory) {
  write_file(dir_ / "c/SUB/FILE.TXT", "x");
  mount_with(dir_ / "c", dir_ / "prog");
  write_file(dir_ / "three", "#!/bin/sh\nexit 3\n");
  ::chmod((dir_ / "three").c_str(), 0755);
  auto r = pc::dos::run_program((dir_ / "three").c_str(), {});
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.status, 3);

  // The command interpreter is $SHELL, started in the current directory of
  // the current drive.
  Recorder shell(dir_ / "shell");
  ASSERT_EQ(pc::dos::change_directory("C:\\SUB"), pc::dos::kOk);
  const char* saved = std::getenv("SHELL");
  std::string old = saved ? saved : "";
  ::setenv("SHELL", shell.path().c_str(), 1);
  r = pc::dos::run_shell("\n\nType 'EXIT' to return from the shell...\n\n");
  if (saved) {
    ::setenv("SHELL", old.c_str(), 1);
  } else {
    ::unsetenv("SHELL");
  }
  ASSERT_TRUE(r.started) << r.error;
  auto rec = shell.read();
  EXPECT_TRUE(rec.args.empty());
  EXPECT_EQ(fs::canonical(rec.cwd), fs::canonical(dir_ / "c/SUB"));
}

// The drives hold many directories open and raise the process's descriptor
// limit for that; a program run from here starts with the limit this process
// started with (a program that still uses select() breaks beyond 1024).
TEST_F(RunCommand, AProgramRunGetsTheDescriptorLimitTheProcessStartedWith) {
  struct rlimit r {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
  if (r.rlim_max != RLIM_INFINITY && r.rlim_max < 1024 + 1)
    GTEST_SKIP() << "the hard limit leaves no room to raise";
  struct rlimit low = r;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  write_file(dir_ / "c/FILE.TXT", "x");
  mount_with(dir_ / "c", dir_ / "prog");
  struct rlimit now {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  if (now.rlim_cur == 1024) GTEST_SKIP() << "raised once per process, before this test";
  EXPECT_GT(now.rlim_cur, 1024u);

  const std::string out = dir_ / "limit";
  write_file(dir_ / "limit.sh", "#!/bin/sh\nulimit -Sn > '" + out + "'\n");
  ::chmod((dir_ / "limit.sh").c_str(), 0755);
  auto result = pc::dos::run_program((dir_ / "limit.sh").c_str(), {});
  ASSERT_TRUE(result.started) << result.error;
  std::ifstream in(out);
  std::string seen;
  std::getline(in, seen);
  EXPECT_EQ(seen, "1024");
  ::setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace
