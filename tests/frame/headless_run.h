// Runs the real program headless (--script) from a private copy of its
// program directory, so a test can give it a DREXA.INI without touching the
// build folder that other tests use at the same time.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace frametest {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string screen;  // the last screen, from a final "dump"
  std::string out, err;
};

class HeadlessProgram {
 public:
  HeadlessProgram() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("drexa-frame-" + std::to_string(::getpid()) + "-" +
                                        info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "prog");
    fs::create_directories(dir_ / "drive");
    fs::path binary(DREXA_BINARY);
    fs::copy_file(binary, dir_ / "prog" / "drexa");
    for (const char* f : {"DREXA.TXT", "DREXA.HLP", "read"}) {
      std::error_code ec;
      if (fs::exists(binary.parent_path() / f))
        fs::copy_file(binary.parent_path() / f, dir_ / "prog" / f, ec);
    }
    write(dir_ / "drive" / "FILE.TXT", "some bytes\n");
  }
  ~HeadlessProgram() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void settings(const std::string& text) { write(dir_ / "prog" / "DREXA.INI", text); }
  // A machine file for the run (--machine).
  void machine(const std::string& text) {
    write(dir_ / "machine.txt", text);
    machine_ = true;
  }
  fs::path dir() const { return dir_; }

  // Runs the script (a final "dump" is added) with the program arguments.
  RunResult run(const std::string& script, const std::string& arguments = "") {
    fs::path screen = dir_ / "screen.txt";
    write(dir_ / "script.txt", script + "\ndump " + screen.string() + "\n");
    std::string cmd = "cd '" + (dir_ / "drive").string() + "' && timeout 60 '" +
                      (dir_ / "prog" / "drexa").string() + "' " +
                      (machine_ ? "--machine '" + (dir_ / "machine.txt").string() + "' " : "") +
                      "--script '" + (dir_ / "script.txt").string() + "' '" +
                      (dir_ / "drive").string() + "' -- " + arguments + " >'" +
                      (dir_ / "out.txt").string() + "' 2>'" + (dir_ / "err.txt").string() + "'";
    int raw = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.screen = read(screen);
    r.out = read(dir_ / "out.txt");
    r.err = read(dir_ / "err.txt");
    return r;
  }

  static void write(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  fs::path dir_;
  bool machine_ = false;
};

// The script lines that get from the start to the main screen when there is
// no settings file, and from the main screen out through Exit.
constexpr const char* kToMainScreen =
    "expect Version 01.36\nkey enter\nexpect .INI file can not be found\nkey enter\n"
    "expect Directory Report\n";
constexpr const char* kExit = "key esc\nexpect Thank you for using DREXA.\nkey enter\n";

}  // namespace frametest
