// The manual page renders with man without a single warning, and it covers
// what a user looks for in it.
#include <gtest/gtest.h>

#include <string>

#include "analysis/analysis_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(ManPage, RendersWithoutWarningsAndCoversTheProgram) {
  if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "man is not installed";
  antest::TempDir dir;
  fs::path page = fs::path(DREXA_SOURCE_DIR) / "docs" / "drexa.1";
  // Not on a terminal, man writes plain text.
  antest::Command r =
      antest::run("MANWIDTH=80 man --warnings -l " + antest::sh_quote(page), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* heading :
       {"NAME", "SYNOPSIS", "HOST OPTIONS", "HOW DRIVES ARE MOUNTED", "KEYS", "THE SLACK TABLE",
        "THE DIRECTORY REPORT", "FORMAT ADVICE", "EXIT STATUS", "FILES", "ENVIRONMENT", "EXAMPLES"})
    EXPECT_NE(r.out.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;
  // Every host option and every field of --json.
  for (const char* word :
       {"--mount",          "--machine",       "--list-drives", "--table",        "--json",
        "--report",         "--all",           "--drive",       "--script",       "--help",
        "--version",        "drive",           "label",         "volume_serial",  "file_system",
        "cluster_size",     "allocated_bytes", "slack_bytes",   "slack_percent",  "small_files",
        "current",          "over_limit",      "cluster_bytes", "total_clusters", "free_clusters",
        "over_drive_limit", "limit_clusters",  "--advise",      "--size",         "--dirs",
        "XDG_CONFIG_HOME",  "XDG_STATE_HOME",  "TERM",          "TMPDIR"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  // The exit statuses name every command-line mode, as --help does.
  std::size_t from = r.out.find("\nEXIT STATUS\n"), to = r.out.find("\nFILES\n");
  ASSERT_LT(from, to);
  const std::string statuses = r.out.substr(from, to - from);
  for (const char* mode : {"--table", "--report", "--advise", "--dirs", "--list-drives"})
    EXPECT_NE(statuses.find(mode), std::string::npos) << mode << " in " << statuses;
  // No line is wider than the page.
  std::size_t at = 0, widest = 0;
  while (at < r.out.size()) {
    std::size_t nl = r.out.find('\n', at);
    if (nl == std::string::npos) nl = r.out.size();
    std::string line = r.out.substr(at, nl - at);
    std::size_t chars = 0;
    for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
    widest = std::max(widest, chars);
    at = nl + 1;
  }
  EXPECT_LE(widest, 80u);
}

}  // namespace
