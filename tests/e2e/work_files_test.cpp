// Work files never outlive the run: a headless script that gives up while the
// slack table is on screen ends the process with status 3, and the run's
// layer of the program drive, with the analysis database in it, is gone
// afterwards; nothing was written beside the program or on the drive.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(WorkFiles, DatabaseIsRemovedWhenAScriptGivesUpMidAnalysis) {
  fs::path dir = fs::temp_directory_path() / ("drexa-work-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "prog");
  fs::create_directories(dir / "drive" / "SUB");
  fs::copy_file(DREXA_BINARY, dir / "prog" / "drexa");
  std::ofstream(dir / "drive" / "A.TXT") << "hello";
  std::ofstream(dir / "drive" / "SUB" / "B.TXT") << "world";
  std::ofstream(dir / "script") << "expect Directory Report\n"
                                   "key alt+l\n"
                                   "expect ready to\n"
                                   "key enter\n"
                                   "expect General Analysis\n"
                                   "expect this text is never on the screen\n";
  // The script starts past the start-up windows: skip them with their keys.
  std::ofstream(dir / "script.full") << "expect Version 01.36\nkey enter\n"
                                        "expect default setting\nkey enter\n"
                                     << std::ifstream(dir / "script").rdbuf();
  std::string cmd = "XDG_STATE_HOME='" + (dir / "state").string() + "' '" +
                    (dir / "prog" / "drexa").string() + "' --script '" +
                    (dir / "script.full").string() + "' '" + (dir / "drive").string() +
                    "' 2>/dev/null";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(fs::exists(dir / "prog" / "DREXA.$$$"));
  EXPECT_FALSE(fs::exists(dir / "drive" / "DREXA.$$$"));
  // Only the state directory's lock file is left.
  ASSERT_TRUE(fs::exists(dir / "state" / "drexa" / "lock"));
  int left = 0;
  for (const auto& e : fs::directory_iterator(dir / "state" / "drexa"))
    left += e.path().filename() != "lock";
  EXPECT_EQ(left, 0);
  fs::remove_all(dir);
}

}  // namespace
