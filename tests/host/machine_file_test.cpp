/*
 * Checks the machine file parser from both sides: the sample in the documentation must load with
 * the values expected here, and faulty files must be refused with a message that leads to the
 * faulty line. Each text goes through a real temporary file, because load_machine_file takes a
 * path and puts that path into its messages. The tests remove the file after loading it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/machine.h"

namespace {

// mkstemp overwrites the X characters in place, so the name has to be a writable array. Closing
// the stream also closes fd and flushes the text before the parser opens the file; removing it is
// left to the caller.
std::string temp_file(const std::string& text) {
  char name[] = "/tmp/drexa-machine-XXXXXX";
  int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  std::FILE* f = ::fdopen(fd, "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return name;
}

// The commented sample of docs/machine.md parses as it says.
TEST(MachineFile, DocumentedSampleParses) {
  std::ifstream doc(std::string(DREXA_SOURCE_DIR) + "/docs/machine.md");
  ASSERT_TRUE(doc);
  std::stringstream all;
  all << doc.rdbuf();
  std::string text = all.str();
  // A missing heading makes the inner find return npos, and a search from there finds nothing
  // either, so the assertion below catches both cases. The 4 added afterwards skips the three
  // backquotes and the newline.
  auto start = text.find("```\n", text.find("## Sample"));
  ASSERT_NE(start, std::string::npos);
  start += 4;
  auto end = text.find("```", start);
  std::string path = temp_file(text.substr(start, end - start));
  pc::MachineConfig c;
  std::string error;
  ASSERT_TRUE(pc::load_machine_file(path, c, error)) << error;
  std::remove(path.c_str());
  EXPECT_EQ(c.dos_major, 6);
  EXPECT_EQ(c.dos_minor, 22);
  EXPECT_EQ(c.resident_programs, (std::vector<std::string>{"SHARE", "WIN", "WIN386"}));
  ASSERT_EQ(c.device_drivers.size(), 2u);
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the D
  // and B would become part of the number.
  EXPECT_EQ(c.device_drivers[0].name,
            "\x05"
            "DBLSPAC");
  EXPECT_EQ(c.device_drivers[1].name, "IFS$HLP$");
  EXPECT_EQ(c.device_drivers[1].attributes, 0x8000);
  EXPECT_EQ(c.xms_kb, 15360u);
  EXPECT_EQ(c.farheap_kb, 400u);
  EXPECT_EQ(c.mouse_major, 8);
  EXPECT_EQ(c.mouse_minor, 0x20);
  EXPECT_EQ(c.adapter, 5);
  EXPECT_EQ(c.vesa_modes, (std::vector<uint16_t>{0x108, 0x109, 0x10A}));
  EXPECT_EQ(c.cpu_type, 4);
  EXPECT_EQ(c.fpu_type, 3);
  EXPECT_EQ(c.cpu_mhz, 66u);
  EXPECT_TRUE(c.share);
  ASSERT_EQ(c.extra_drives.size(), 4u);
  EXPECT_EQ(c.extra_drives[0].letter, 'E');
  EXPECT_EQ(c.extra_drives[0].kind, "subst");
  EXPECT_EQ(c.extra_drives[0].target, "C:\\DOS");
  EXPECT_EQ(c.extra_drives[3].kind, "cdrom");
}

TEST(MachineFile, ErrorsNameTheFileTheLineAndTheKey) {
  struct Case {
    const char* text;
    const char* expect;  // after "FILE:"
  } cases[] = {
      {"dos_version = 6.22\nfrobnicate = 1\n", "2: unknown key 'frobnicate'"},
      {"xms_kb = lots\n", "1: key 'xms_kb': bad value 'lots'"},
      {"# c\n\nconventional_kb = 900\n", "3: key 'conventional_kb': bad value '900'"},
      {"dos_version = 6\n", "1: key 'dos_version': bad value '6'"},
      {"mouse = maybe\n", "1: key 'mouse': bad value 'maybe'"},
      {"drive = E: floppy /x\n", "1: key 'drive': bad value 'E: floppy /x'"},
      {"drive = E: subst C:\\A\ndrive = E: subst C:\\B\n", "2: key 'drive'"},
      {"device = TOOLONGNAME\n", "1: key 'device'"},
      {"just words\n", "1: 'just words' is no 'key = value' line"},
  };
  for (const auto& c : cases) {
    std::string path = temp_file(c.text);
    pc::MachineConfig config;
    config.xms_kb = 1234;
    std::string error;
    EXPECT_FALSE(pc::load_machine_file(path, config, error)) << c.text;
    EXPECT_EQ(error.rfind(path + ":" + c.expect, 0), 0u) << error;
    EXPECT_EQ(config.xms_kb, 1234u);  // nothing applied from a bad file
    std::remove(path.c_str());
  }
  std::string error;
  pc::MachineConfig config;
  EXPECT_FALSE(pc::load_machine_file("/nonexistent/machine", config, error));
  EXPECT_NE(error.find("/nonexistent/machine"), std::string::npos);
}

}  // namespace
