// The executable rebuild: refused unless the program runs as LZ77.OVL; the
// whole file copied to DREXA.EXE beside it after the question; an existing
// file kept when the user says No; the debug-level-5 figures; a drive that
// cannot take the new file leaves nothing behind.
#include "frame/system_probe.h"
#include "help/help_fixture.h"

namespace {

using helptest::kEnter;
using helptest::kRight;

class Expand : public helptest::HelpMachine {
 protected:
  void SetUp() override {
    HelpMachine::SetUp();
    pc::dos::unmount_all();
    dostest::run("mkdir -p " + dostest::quote(dir_ / "ro"));
    std::string error;
    ASSERT_TRUE(pc::dos::mount_drives({{0, dir_ / "c", false}, {0, dir_ / "ro", true}},
                                      dir_ / "prog", error))
        << error;
    // An executable image: an MZ header of 21 pages, 300 bytes in the last,
    // then 5,000 bytes of overlay and help image and the help image size 0CA5h at the end.
    program.assign(20 * 512 + 300 + 5000, 0);
    for (size_t i = 0; i < program.size(); ++i) program[i] = char(i * 7 + i / 300);
    program[0] = 'M';
    program[1] = 'Z';
    program[2] = char(300 & 0xFF);
    program[3] = char(300 >> 8);
    program[4] = 21;
    program[5] = 0;
    program[program.size() - 2] = char(0xA5);
    program[program.size() - 1] = char(0x0C);
    frame::profile.windowspresent = 0;
  }
  void run_from(const std::string& drive_dir, char letter) {
    dostest::write_file(dir_ / (drive_dir + "/LZ77.OVL"), program);
    std::snprintf(frame::paths.programpath, sizeof frame::paths.programpath, "%c:\\LZ77.OVL",
                  letter);
    std::snprintf(frame::paths.programdir, sizeof frame::paths.programdir, "%c:\\", letter);
    std::snprintf(frame::paths.name, sizeof frame::paths.name, "DREXA");
  }
  std::string host(const std::string& name) { return dostest::read_host(dir_ / name); }
  bool host_exists(const std::string& name) { return !host(name).empty(); }

  std::string program;
};

TEST_F(Expand, RefusedUnlessRunningAsTheCompressedForm) {
  answer({{kEnter}});
  EXPECT_EQ(help::expandexeorsh(), 1);
  EXPECT_TRUE(saw(0, "must be in it's compressed format."));
  EXPECT_TRUE(saw(0, "(LZ77.OVL)"));
  EXPECT_EQ(windows::helptopic, 63);

  std::snprintf(frame::paths.programpath, sizeof frame::paths.programpath, "DREXA");
  seen.clear();
  answer({{kEnter}});
  EXPECT_EQ(help::expandexeorsh(), 1);
  EXPECT_TRUE(saw(0, "Unable to locate main program."));
  EXPECT_EQ(open_records(), 0);
  EXPECT_FALSE(host_exists("c/DREXA.EXE"));
}

TEST_F(Expand, CopiesTheWholeProgramFile) {
  run_from("c", 'C');
  int32_t heap = memory::totalfree();
  answer({{kEnter}, {kEnter}});  // Yes; the final Ok
  EXPECT_EQ(help::expandexeorsh(), 0);
  EXPECT_TRUE(saw(0, "By expanding the executable you will be replacing this"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(saw(1, "The executable file was modified."));
  EXPECT_TRUE(saw(1, "C:\\DREXA.EXE."));
  EXPECT_EQ(host("c/DREXA.EXE"), program);
  EXPECT_EQ(host("c/LZ77.OVL"), program);
  EXPECT_STREQ(help::expandstate.expandedname, "C:\\DREXA.EXE");
  EXPECT_EQ(memory::totalfree(), heap);
  EXPECT_EQ(open_records(), 0);
}

TEST_F(Expand, TheUsersNoIsFinal) {
  run_from("c", 'C');
  answer({{kRight, kEnter}});  // No to the question
  EXPECT_EQ(help::expandexeorsh(), 1);
  EXPECT_FALSE(host_exists("c/DREXA.EXE"));

  // An existing DREXA.EXE is kept when the user does not want it overwritten.
  dostest::write_file(dir_ / "c/DREXA.EXE", "the old one");
  seen.clear();
  answer({{kEnter}, {kRight, kEnter}});
  EXPECT_EQ(help::expandexeorsh(), 1);
  EXPECT_TRUE(saw(1, "allready exists."));
  EXPECT_EQ(host("c/DREXA.EXE"), "the old one");

  // Under Windows the question is the short one and nothing asks about the old file.
  frame::profile.windowspresent = 1;
  seen.clear();
  answer({{kEnter}, {kEnter}});
  EXPECT_EQ(help::expandexeorsh(), 0);
  EXPECT_TRUE(saw(0, "You are about to expand the executable."));
  EXPECT_EQ(host("c/DREXA.EXE"), program);
}

TEST_F(Expand, DebugLevelFiveFigures) {
  frame::ControlSettings.debuglevel = 5;
  run_from("c", 'C');
  answer({{kEnter}, {kEnter}, {kRight, kEnter}});  // Yes; Ok; No to "Continue?"
  EXPECT_EQ(help::expandexeorsh(), 1);
  ASSERT_EQ(seen.size(), 3u);
  char load[64], code[64], overlay[64], image[64];
  std::snprintf(load, sizeof load, "Load image size   : %-6u", 20 * 512 + 300);
  std::snprintf(code, sizeof code, "Code image size   : %-6u", unsigned(program.size()));
  std::snprintf(overlay, sizeof overlay, "Overlay image size: %-6u",
                unsigned(program.size()) - (20 * 512 + 300) - 0x0CA5);
  std::snprintf(image, sizeof image, "Help image size   : %-6u", 0x0CA5);
  for (const char* line : {load, code, overlay, image})
    EXPECT_TRUE(saw(1, line)) << line << seen[1];
  EXPECT_TRUE(saw(2, "New name  : C:\\DREXA.EXE"));
  EXPECT_FALSE(host_exists("c/DREXA.EXE"));
}

TEST_F(Expand, ADriveThatCannotTakeTheFile) {
  run_from("ro", 'D');
  answer({{kEnter}, {kEnter}});
  EXPECT_EQ(help::expandexeorsh(), 1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(saw(1, "Unable to open file:"));
  EXPECT_TRUE(saw(1, "D:\\DREXA.EXE")) << seen[1];
  EXPECT_FALSE(host_exists("ro/DREXA.EXE"));
  EXPECT_EQ(host("ro/LZ77.OVL"), program);
  EXPECT_EQ(open_records(), 0);
}

}  // namespace
