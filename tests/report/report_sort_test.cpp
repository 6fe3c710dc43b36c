// The sort of the report and the per-directory computation, in the process on
// a mounted host directory: equal slack keeps the unsorted order, no-slack
// entries are left out but counted in the totals, the largest 32-bit slack
// keeps the line at 151 bytes, one entry, no entries; the record keys of both
// forms and resuming over the database.
#include <cstring>
#include <fstream>

#include "analysis/path_list.h"
#include "analysis/report.h"
#include "pc/dos/dos.h"
#include "pc_dos/fixture.h"
#include "report/report_fixture.h"

namespace {

using analysis::report;

class Sort : public dostest::Machine {
 protected:
  void SetUp() override {
    dostest::run("mkdir -p " + dostest::quote(dir_ / "c"));
    ASSERT_TRUE(mount({{0, dir_ / "c", false}}));
    analysis::reset_report();
    report.windowless = true;
    report.letter = 'C';
    analysis::report_paths('C', report.reportpath, report.temppath);
    analysis::figures = analysis::DriveFigures{};
    analysis::figures.clusterbytes = 4096;
    analysis::figures.total_clusters = 1000;
    analysis::figures.free_clusters = 400;
    analysis::figures.disk_bytes = 4096000;
    analysis::figures.free_bytes = 1638400;
    analysis::figures.volumeserial = 0x12AB34CD;
  }
  void TearDown() override {
    analysis::reset_report();
    dostest::Machine::TearDown();
  }
  struct Line {
    uint64_t slack, clusters;
    const char* name;
  };
  // Writes the unsorted report as the builders do and runs the sort.
  std::string sort(const std::vector<Line>& lines) {
    std::string text = rptest::kHeader;
    report.headerlength = 243;
    report.totalslack = report.totalclusters = report.totalalloc = report.totalsmall = 0;
    for (const Line& l : lines) {
      char buf[256];
      uint64_t alloc = l.clusters * 4096;
      float ratio = alloc ? float(double(l.slack) / double(alloc)) : 0.0f;
      uint32_t n =
          analysis::format_entry(l.slack, ratio, l.clusters, alloc, 1, l.name, buf, sizeof buf);
      EXPECT_EQ(n, 151u) << l.name;
      report.entrylength = n;
      text.append(buf, n);
      report.totalslack += l.slack;
      report.totalclusters += l.clusters;
      report.totalalloc += alloc;
      report.totalsmall += 1;
    }
    EXPECT_TRUE(dos_write("C:\\DRREPORT.TXT", text));
    failed_ = analysis::reorder_rpt();
    std::string out = dostest::read_host(dir_ / "c/DRREPORT.TXT");
    EXPECT_FALSE(std::ifstream(dir_ / "c/DREXA.TMP").good()) << "DREXA.TMP left behind";
    return out;
  }
  // The directory names of the sorted entry lines, in order.
  static std::vector<std::string> names(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& l : rptest::crlf_lines(text))
      if (l.size() == 151) {
        std::string n = l.substr(68, 80);
        out.push_back(n.substr(0, n.find(' ')));
      }
    return out;
  }
  bool failed_ = false;
};

TEST_F(Sort, LargestFirstTiesKeepTheirOrderNoSlackIsLeftOut) {
  std::string out = sort({{100, 1, "FIRST"},
                          {5000, 2, "BIG"},
                          {100, 1, "SECOND"},
                          {0, 7, "NOSLACK"},
                          {100, 1, "THIRD"},
                          {4294967295u, 1048577, "HUGE"}});
  EXPECT_FALSE(failed_);
  EXPECT_EQ(names(out), (std::vector<std::string>{"HUGE", "BIG", "FIRST", "SECOND", "THIRD"}));
  auto lines = rptest::crlf_lines(out);
  ASSERT_GE(lines.size(), 3u + 5 + 3 + 6);
  EXPECT_EQ(lines[3].substr(0, 16), "4,294,967,295   ");
  EXPECT_EQ(lines[3].size(), 151u);
  EXPECT_EQ(lines[4].substr(0, 13), "        5,000");
  // The totals hold the entry without slack too.
  uint64_t clusters = 1 + 2 + 1 + 7 + 1 + 1048577;
  EXPECT_EQ(lines[8], std::string(79, '-') + "\r\n");
  EXPECT_EQ(lines[9].substr(0, 13), rptest::pad_left(rptest::commas(4294967295ull + 5300), 13));
  EXPECT_NE(lines[9].find(rptest::commas(clusters)), std::string::npos) << lines[9];
  EXPECT_EQ(lines[10], "\r\n");
  EXPECT_EQ(lines[11], "Drive.............: C:\r\n");
  EXPECT_EQ(lines[12], "Cluster size......:  4,096     Volume Serial Number: 12AB:34CD\r\n");
  EXPECT_EQ(lines[13], "Total clusters....:  1,000     Total disk space....:     4,096,000\r\n");
  EXPECT_EQ(lines[14], "Used clusters.....:    600     Used disk space.....:     2,457,600\r\n");
  EXPECT_EQ(lines[15], "Available clusters:    400     Available disk space:     1,638,400\r\n");
  EXPECT_EQ(lines[16], "\r\n");
  EXPECT_EQ(lines.size(), 17u);
}

TEST_F(Sort, OnlyNoSlackEntriesLeaveHeaderTotalsAndFigures) {
  std::string out = sort({{0, 3, "A"}, {0, 0, "B"}});
  EXPECT_FALSE(failed_);
  EXPECT_TRUE(names(out).empty());
  auto lines = rptest::crlf_lines(out);
  ASSERT_EQ(lines.size(), 3u + 3 + 6);
  EXPECT_EQ(lines[4].substr(0, 24), "            0     0.0   ");
}

TEST_F(Sort, OneEntryIsMovedAndAHeaderAloneIsNoReport) {
  std::string out = sort({{1, 1, "ONE"}});
  EXPECT_EQ(names(out), std::vector<std::string>{"ONE"});
  out = sort({});
  EXPECT_TRUE(failed_);
  EXPECT_TRUE(report.norows);
  EXPECT_EQ(report.message, "Drive C: contains no directories to process.");
  EXPECT_FALSE(std::ifstream(dir_ / "c/DRREPORT.TXT").good());
}

TEST(RecordKey, FormsOfTheDirectoryField) {
  struct Case {
    const char* directory;
    analysis::ReportForm form;
    const char* key;
  };
  const Case cases[] = {
      {"\\", analysis::ReportForm::kExact, ""},
      {"\\", analysis::ReportForm::kSubtree, ""},
      {"\\DOS\\", analysis::ReportForm::kExact, "DOS\\"},
      {"\\DOS\\", analysis::ReportForm::kSubtree, "DOS"},
      {"\\DOS\\UTIL\\", analysis::ReportForm::kExact, "DOS\\UTIL\\"},
      {"\\DOS\\UTIL\\", analysis::ReportForm::kSubtree, "DOS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analysis::record_key(c.directory, c.form), c.key) << c.directory;
  }
}

// A work database of more than 4 GiB (some 42 million records; sparse, so
// nothing but its header and its last records is written): the report's
// stream seeks and reads past 4 GiB, where a 32-bit position would wrap to
// the start or fail and end the directory early.
TEST_F(Sort, PerDirectoryFiguresPastFourGiBOfDatabase) {
  const uint64_t first = (9ull << 29) / analysis::kRecordBytes;  // 4.5 GiB of records
  const uint64_t at = analysis::kHeaderBytes + first * analysis::kRecordBytes;
  ASSERT_GT(at, 1ull << 32);
  std::string records;
  auto add = [&](const char* path, uint32_t size) {
    analysis::PathRecord r;
    analysis::split_path(path, r);
    r.size = size;
    records.append(reinterpret_cast<const char*>(&r), sizeof r);
  };
  add("C:\\A\\X.TXT", 5000);  // 2 clusters, 3,192 slack
  add("C:\\A\\Y.TXT", 100);   // 1 cluster, 3,996 slack, small
  add("C:\\B\\Z.TXT", 10);    // 1 cluster, 4,086 slack, small
  const std::string host = (dir_ / "c") + "/BIG.$$$";
  {
    std::ofstream out(host, std::ios::binary);
    analysis::DatabaseHeader h;
    analysis::fill_header(h, "C:", 0, 0);
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    out.seekp(std::streamoff(at));
    out.write(records.data(), std::streamsize(records.size()));
    ASSERT_TRUE(out.good()) << "no sparse file of 4.5 GiB here";
  }
  analysis::ReportFile f;
  ASSERT_TRUE(analysis::rf_open(f, "C:\\BIG.$$$", pc::dos::kOpenRead));
  EXPECT_EQ(f.size, at + 3 * analysis::kRecordBytes);
  report.resumepos = at;
  ASSERT_FALSE(analysis::analyze_display3("C:\\BIG.$$$", f, "A", analysis::ReportForm::kSubtree));
  EXPECT_EQ(report.dirclusters, 3u);
  EXPECT_EQ(report.dirslackbytes, 3192u + 3996u);
  EXPECT_EQ(report.dirsmallfiles, 1u);
  EXPECT_EQ(report.resumepos, at + 2 * analysis::kRecordBytes);
  ASSERT_FALSE(analysis::analyze_display3("C:\\BIG.$$$", f, "B", analysis::ReportForm::kSubtree));
  EXPECT_EQ(report.dirclusters, 1u);
  EXPECT_EQ(report.dirslackbytes, 4086u);
  EXPECT_EQ(report.resumepos, at + 3 * analysis::kRecordBytes);
  EXPECT_FALSE(f.failed);
  EXPECT_TRUE(analysis::rf_close(f));
}

// One forward pass: each call resumes after the last; a name not found
// leaves the position at the end, so it and every later call yield zero.
TEST_F(Sort, PerDirectoryFiguresResumeOverTheDatabase) {
  std::string db;
  analysis::DatabaseHeader h;
  analysis::fill_header(h, "C:", 0, 0);
  db.append(reinterpret_cast<const char*>(&h), sizeof h);
  auto add = [&](const char* path, uint32_t size) {
    analysis::PathRecord r;
    analysis::split_path(path, r);
    r.size = size;
    db.append(reinterpret_cast<const char*>(&r), sizeof r);
  };
  add("C:\\ROOT.TXT", 10);
  add("C:\\A\\X.TXT", 5000);  // 2 clusters, 3,192 slack
  add("C:\\A\\B\\Y.TXT", 0);  // small, no cluster
  add("C:\\C\\Z.TXT", 4096);  // 1 cluster, no slack
  ASSERT_TRUE(dos_write("C:\\DB.$$$", db));
  analysis::ReportFile f;
  ASSERT_TRUE(analysis::rf_open(f, "C:\\DB.$$$", pc::dos::kOpenRead));
  report.resumepos = 0;
  ASSERT_FALSE(analysis::analyze_display3("C:\\DB.$$$", f, "A", analysis::ReportForm::kSubtree));
  EXPECT_EQ(report.dirclusters, 2u);
  EXPECT_EQ(report.dirslackbytes, 3192u);
  EXPECT_EQ(report.dirallocbytes, 8192u);
  EXPECT_EQ(report.dirsmallfiles, 1u);
  EXPECT_FLOAT_EQ(report.dirslackratio, float(3192.0 / 8192.0));
  ASSERT_FALSE(analysis::analyze_display3("C:\\DB.$$$", f, "A", analysis::ReportForm::kSubtree));
  EXPECT_EQ(report.dirclusters, 0u);  // the same name twice: nothing after the first run
  ASSERT_FALSE(analysis::analyze_display3("C:\\DB.$$$", f, "Q", analysis::ReportForm::kSubtree));
  EXPECT_EQ(report.resumepos, db.size());
  ASSERT_FALSE(analysis::analyze_display3("C:\\DB.$$$", f, "C", analysis::ReportForm::kSubtree));
  EXPECT_EQ(report.dirclusters, 0u);
  EXPECT_TRUE(analysis::rf_close(f));
  // A database without its header stops the report.
  ASSERT_TRUE(dos_write("C:\\SHORT.$$$", "DREXA"));
  ASSERT_TRUE(analysis::rf_open(f, "C:\\SHORT.$$$", pc::dos::kOpenRead));
  EXPECT_TRUE(analysis::analyze_display3("C:\\SHORT.$$$", f, "A", analysis::ReportForm::kExact));
  EXPECT_NE(report.message.find("Unable to read header from the database. C:\\SHORT.$$$"),
            std::string::npos)
      << report.message;
  EXPECT_TRUE(analysis::rf_close(f));
}

}  // namespace
