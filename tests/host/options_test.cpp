/*
 * Checks how host::parse_options sorts a command line into mounts, mode flags and words handed on
 * to the program, and which combinations it refuses. Most tests go through the parse helper, which
 * builds an argv, asserts whether parsing succeeds and returns the filled Options. Tests that need
 * the error text call parse_options directly and look for a fragment of the message. Several cases
 * are tables, so a new rule usually means a new row.
 */
#include "host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the words by value so that data() yields writable char pointers that stay valid for the
// whole call. The result comes back even when the expectation fails, because EXPECT only records
// the failure; ASSERT would not compile in a function returning a value.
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
  // The same word /tmp lands in different places: before "--" it becomes a mount, after it a
  // program argument. The lower-case f comes back as F, and ",ro" is split off the path.
  auto o = parse({"/tmp", "+R2", "-D12", "/B", "--mount", "f:=/tmp,ro", "--", "/tmp"});
  // Must be fatal, since the lines below index into the vector.
  ASSERT_EQ(o.mounts.size(), 2u);
  EXPECT_EQ(o.mounts[0].path, "/tmp");
  // Zero marks a mount given without a drive letter.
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
  // Letters map to a zero-based index, so "d" gives 3 and "z:" gives 25. "@" and "[" are the ASCII
  // neighbours of A and Z and catch a range check that is off by one.
  struct Case {
    const char* text;
    int drive0;  // -1: refused
  } cases[] = {{"C:", 2}, {"d", 3},   {"z:", 25},   {"A", 0},   {"7:", -1},
               {"", -1},  {"CD", -1}, {"C:\\", -1}, {"@:", -1}, {"[", -1}};
  for (const Case& c : cases) {
    // --drive needs a mode beside it: on its own it is refused, as RejectsBadOptions checks.
    std::vector<std::string> words = {"--table", "--drive", c.text};
    // The first word also fills the program-name slot; the loop then adds it again as a real
    // argument.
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
  // Without --drive the index stays -1, which cannot be confused with A, index 0.
  EXPECT_EQ(parse({"--table"}).drive0, -1);
}

// In the command-line modes every word that is not a host option is a PATH,
// also after "--"; -r and -x are short forms; a "+" word or another "-" word
// ends the run. The interactive mode keeps the program's words.
TEST(HostOptions, CommandLineModesTakeEveryOtherWordAsAPath) {
  // Rows that leave out the two flags expect them false. In the last row --read-only sets the
  // flag, while the short -r passes through to the program.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> paths;  // expected mounts, in order
    std::vector<std::string> program;
    bool read_only = false;
    bool one_file_system = false;
  } cases[] = {
      {{"--table", "photso"}, {"photso"}, {}},
      {{"photso", "--table"}, {"photso"}, {}},
      {{"--table", "/nonexistent"}, {"/nonexistent"}, {}},
      {{"--table", "--", "/usr/share/doc", "--json"}, {"/usr/share/doc", "--json"}, {}},
      {{"--report", "C:", "/B"}, {"C:", "/B"}, {}},
      {{"--list-drives", "word"}, {"word"}, {}},
      {{"--table", "-r", "a", "-x"}, {"a"}, {}, true, true},
      {{"--table", "-rx", "a"}, {"a"}, {}, true, true},
      {{"--table", "--read-only", "--one-file-system", "a"}, {"a"}, {}, true, true},
      {{"--machine", "--table", "a"}, {}, {"a"}},  // "--table" is the machine file here
      // Interactive: bare words, "-", "+" and "/" words are the program's.
      {{"word", "+R2", "-r", "-x", "/B", "C:"}, {}, {"word", "+R2", "-r", "-x", "/B", "C:"}},
      {{"--read-only", "-r", "--", "photso"}, {}, {"-r", "photso"}, true},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    SCOPED_TRACE(shown);
    host::Options o = parse(c.words);
    std::vector<std::string> paths;
    for (const auto& m : o.mounts) paths.push_back(m.path);
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(o.program_args, c.program);
    EXPECT_EQ(o.read_only, c.read_only);
    EXPECT_EQ(o.one_file_system, c.one_file_system);
  }
  // The error is a fragment to be found in the message, not the whole text.
  struct Refused {
    std::vector<std::string> words;
    const char* error;
  } refused[] = {
      {{"--table", "+R2", "a"}, "program arguments have no effect with --table"},
      {{"a", "--report", "+X"}, "program arguments have no effect with --report"},
      {{"--list-drives", "-D12"}, "unknown option -D12"},
      {{"--table", "-q"}, "unknown option -q"},
      {{"--report", "-r", "a"}, "cannot be combined with --read-only"},
  };
  for (const Refused& r : refused) {
    std::vector<std::string> words = r.words;
    std::vector<char*> argv = {words[0].data()};
    for (auto& w : words) argv.push_back(w.data());
    host::Options o;
    std::string error;
    EXPECT_FALSE(host::parse_options(int(argv.size()), argv.data(), o, error)) << r.error;
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
}

TEST(HostOptions, RejectsBadOptions) {
  // Naming the first element's type lets the list's type be deduced; the other braces then convert
  // to it.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--frobnicate"},
                                       {"--mount", "C=/tmp"},
                                       {"--mount", "C:="},
                                       {"--machine"},
                                       {"--table", "--report"},
                                       {"--report", "--json"},
                                       {"--table", "--all"},
                                       {"--drive", "C:"},
                                       {"--advise", "--table"},
                                       {"--dirs", "--report"},
                                       {"--advise", "--all"},
                                       {"--size", "64M"},
                                       {"--dirs", "--size", "64M"},
                                       {"--advise", "--size", "64X"},
                                       {"--advise", "--size", "0"},
                                       {"--advise", "--size"},
                                       {"--list-drives", "--table"},
                                       {"--dirs", "--list-drives"},
                                       {"--table", "--script", "keys.txt"},
                                       {"--script", "keys.txt", "--list-drives"}}) {
    // Only the refusal is checked, not its reason, so each row should hold a single fault or it
    // may pass for the wrong one.
    parse(bad, false);
  }
}

TEST(HostOptions, AdviseAndDirsTakeTheirQualifiers) {
  auto o = parse({"--advise", "--size", "1440K", "--json", "--drive", "A:"});
  EXPECT_TRUE(o.advise);
  // The K suffix multiplies by 1024: 1440K is 1,474,560 bytes.
  EXPECT_EQ(o.size_bytes, 1440u * 1024);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.drive0, 0);
  // Zero means no size was given; an explicit "--size 0" is refused, so the two never mix.
  EXPECT_EQ(parse({"--advise"}).size_bytes, 0u);
  o = parse({"--dirs", "--all", "--json", "--drive", "d"});
  EXPECT_TRUE(o.dirs);
  EXPECT_TRUE(o.report_all);
  EXPECT_EQ(o.drive0, 3);
}

}  // namespace
