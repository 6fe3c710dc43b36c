// The cluster-size slack table: for each of seven cluster sizes from 512
// bytes to 64K, how many clusters the recorded files would occupy, the bytes
// that allocates, the slack (allocated but unfilled at the end of each file's
// last cluster), the slack ratio and the files smaller than one cluster.
//
// The row arithmetic here is the one the interactive table, the command-line
// table and the per-directory report all use:
//
//   analysis::SlackRows rows;
//   analysis::slack_reset(rows, figures.clusterbytes);   // current row from the cluster size
//   for (each file) analysis::slack_add_file(rows, size);
//   analysis::slack_add_directories(rows, directories); // one cluster each, no slack
//
// The totals are kept in 64 bits: FAT32 volumes and host directories pass
// 4 GiB routinely, and a wrapped figure would be silently wrong.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace analysis {

struct Database;

constexpr int kSlackRows = 7;
constexpr uint64_t kClusterLimit = 65520;  // the physical maximum: more is shown red

struct SlackRowSpec {
  const char* label;  // the start of the row's body line (CP437)
  int shift;          // cluster size Z = 1 << shift
  uint32_t code;      // compared with clustercode
};
// FLOPPY/OS2 1/2K, <= 128MB 2K, <= 256MB 4K, <= 512MB 8K, <= 1GB 16K, <= 2GB 32K, <= 4GB 64K.
extern const std::array<SlackRowSpec, kSlackRows> kSlackRowSpecs;
// The rows' shifts, which kSlackRowSpecs is made from.
inline constexpr std::array<int, kSlackRows> kSlackShifts = {9, 11, 12, 13, 14, 15, 16};

struct SlackRow {
  uint64_t clusters = 0;
  uint64_t allocbytes = 0;
  uint64_t slackbytes = 0;
  float slackratio = 0;     // slackbytes / allocbytes, 0 when allocbytes is 0
  uint64_t smallfiles = 0;  // files below one cluster of the row (empty files included)
  uint8_t numattr = 0x9E;   // attribute of the row's numbers
  uint8_t pctattr = 0x9B;   // attribute of the row's percentage
};

struct SlackRows {
  std::array<SlackRow, kSlackRows> row{};
  uint32_t clustercode = 0;
  int current = -1;         // index of the row of the drive's cluster size, -1 for none
  bool ratios_due = false;  // files were added since the ratios were computed
};

// clusterbytes below 1,024 as it is, else clusterbytes / 1,024.
uint32_t cluster_code(uint32_t clusterbytes);
// The row whose code equals clustercode, -1 when none does.
int current_row(uint32_t clustercode);

// Zeroes the rows, sets clustercode, the current row and the attributes
// (current 2Eh/2Bh, the others 9Eh/9Bh).
void slack_reset(SlackRows& rows, uint32_t clusterbytes);
// One file of `size` bytes, added to every row. The ratios follow with
// slack_update_ratios (a division per row is kept out of the per-file cost).
void slack_add_file(SlackRows& rows, uint64_t size);
void slack_update_ratios(SlackRows& rows);
// One cluster per directory, no slack, added to every row; the ratios are
// brought up to date.
void slack_add_directories(SlackRows& rows, uint64_t directories);
// Many files in a row (the table reading the database back): per file and
// row only the clusters and the small-file count are summed, and
// slack_take_sums puts the sums into rows fresh from slack_reset, with the
// bytes and the slack that slack_add_file would have given (the slack is the
// allocated bytes less the bytes of the files).
struct SlackSums {
  std::array<uint64_t, kSlackRows> clusters{};
  std::array<uint64_t, kSlackRows> smallfiles{};
  uint64_t bytes = 0;  // the sizes summed
};
inline void slack_sum_file(SlackSums& sums, uint64_t size) {
  sums.bytes += size;
  for (std::size_t i = 0; i < kSlackRows; ++i) {
    const int k = kSlackShifts[i];
    const uint64_t z = uint64_t(1) << k;
    sums.smallfiles[i] += size < z;
    sums.clusters[i] += (size >> k) + ((size & (z - 1)) ? 1 : 0);
  }
}
void slack_take_sums(SlackRows& rows, const SlackSums& sums);
// True when the row has more clusters than the physical maximum.
inline bool over_limit(const SlackRow& r) {
  return r.clusters > kClusterLimit;
}

// A count with thousands separators in at most `width` characters: exact when
// it fits, else in K, M, G or T units of 1,024 rounded up ("1,234,567K"), so
// the figure is never cut. The buffer must hold 32 bytes.
char* countfmt(uint64_t value, int width, char* buffer);
// A count with thousands separators, exact, any size. 32 bytes.
char* commafmt64(uint64_t value, char* buffer);

// The result screen of the general analysis: reads the open database (from
// its start) and fills the table live, adds the directories, colours the
// rows and waits for OK. `database` is the open database; it stays open.
void analyze_display1(const char* title, const char* database_path, Database& database);
// The rows of the last table shown (tests compare them with --table).
const SlackRows& last_table_rows();

}  // namespace analysis
