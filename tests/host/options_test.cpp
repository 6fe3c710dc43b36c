#include "host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

host::Options parse(std::vector<std::string> words, bool expect_ok = true) {
  std::vector<char*> argv;
  static std::string self = "drexa";
  argv.push_back(self.data());
  for (auto& w : words) argv.push_back(w.data());
  host::Options o;
  std::string error;
  EXPECT_EQ(host::parse_options(int(argv.size()), argv.data(), o, error), expect_ok) << error;
  return o;
}

TEST(HostOptions, SplitsMountsFromProgramArguments) {
  auto o = parse({"/tmp", "+R2", "-D12", "/B", "--mount", "f:=/tmp,ro", "--", "/tmp"});
  ASSERT_EQ(o.mounts.size(), 2u);
  EXPECT_EQ(o.mounts[0].path, "/tmp");
  EXPECT_EQ(o.mounts[0].letter, 0);
  EXPECT_EQ(o.mounts[1].letter, 'F');
  EXPECT_EQ(o.mounts[1].path, "/tmp");
  EXPECT_TRUE(o.mounts[1].read_only);
  EXPECT_EQ(o.program_args, (std::vector<std::string>{"+R2", "-D12", "/B", "/tmp"}));
}

TEST(HostOptions, MissingPathLikeWordIsStillAPath) {
  auto o = parse({"./no/such.img", "word"});
  ASSERT_EQ(o.mounts.size(), 1u);
  EXPECT_EQ(o.mounts[0].path, "./no/such.img");
  EXPECT_EQ(o.program_args, (std::vector<std::string>{"word"}));
}

TEST(HostOptions, DriveTakesOneLetterInEitherCase) {
  struct Case {
    const char* text;
    int drive0;  // -1: refused
  } cases[] = {{"C:", 2}, {"d", 3},   {"z:", 25},   {"A", 0},   {"7:", -1},
               {"", -1},  {"CD", -1}, {"C:\\", -1}, {"@:", -1}, {"[", -1}};
  for (const Case& c : cases) {
    std::vector<std::string> words = {"--table", "--drive", c.text};
    std::vector<char*> argv = {words[0].data()};
    for (auto& w : words) argv.push_back(w.data());
    host::Options o;
    std::string error;
    bool ok = host::parse_options(int(argv.size()), argv.data(), o, error);
    EXPECT_EQ(ok, c.drive0 >= 0) << c.text;
    if (ok)
      EXPECT_EQ(o.drive0, c.drive0) << c.text;
    else
      EXPECT_NE(error.find("--drive wants a drive letter"), std::string::npos) << error;
  }
  EXPECT_EQ(parse({"--table"}).drive0, -1);
}

TEST(HostOptions, RejectsBadOptions) {
  for (std::vector<std::string> bad : {std::vector<std::string>{"--frobnicate"},
                                       {"--mount", "C=/tmp"},
                                       {"--mount", "C:="},
                                       {"--machine"},
                                       {"--table", "--report"},
                                       {"--report", "--json"},
                                       {"--table", "--all"},
                                       {"--drive", "C:"}}) {
    parse(bad, false);
  }
}

}  // namespace
