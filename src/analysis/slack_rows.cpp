// The row arithmetic of the slack table: per file, per row, the clusters the
// file takes at that cluster size and the slack of its last cluster.
#include <cstdio>
#include <cstring>

#include "analysis/slack_table.h"

namespace analysis {

// Labels in CP437: AB is the one-half sign, F3 the less-or-equal sign.
const std::array<SlackRowSpec, kSlackRows> kSlackRowSpecs = {{
    {"FLOPPY/OS2 \xABK", kSlackShifts[0], 512},
    {"\xF3 128MB.... 2K", kSlackShifts[1], 2},
    {"\xF3 256MB.... 4K", kSlackShifts[2], 4},
    {"\xF3 512MB.... 8K", kSlackShifts[3], 8},
    {"\xF3 1GB......16K", kSlackShifts[4], 16},
    {"\xF3 2GB......32K", kSlackShifts[5], 32},
    {"\xF3 4GB......64K", kSlackShifts[6], 64},
}};

// Sizes below 1,024 stay in bytes and larger ones become whole kilobytes, the form the code column
// of the specs uses: 512 gives 512, 4,096 gives 4.
uint32_t cluster_code(uint32_t clusterbytes) {
  return clusterbytes < 1024 ? clusterbytes : clusterbytes / 1024;
}

// Gives -1 when no row matches, as for 1,024 bytes (code 1), so a caller must test the result
// before indexing with it.
int current_row(uint32_t clustercode) {
  for (int i = 0; i < kSlackRows; ++i)
    if (kSlackRowSpecs[std::size_t(i)].code == clustercode) return i;
  return -1;
}

// Clears the counts as well as the colours, so it has to run before a new set of files is added.
// With current at -1 every row keeps the ordinary colours.
void slack_reset(SlackRows& rows, uint32_t clusterbytes) {
  rows = SlackRows{};
  rows.clustercode = cluster_code(clusterbytes);
  rows.current = current_row(rows.clustercode);
  for (int i = 0; i < kSlackRows; ++i) {
    SlackRow& r = rows.row[std::size_t(i)];
    bool cur = i == rows.current;
    r.numattr = cur ? 0x2E : 0x9E;
    r.pctattr = cur ? 0x2B : 0x9B;
  }
}

namespace {

// The ratio is a fraction, not a percentage; a row with nothing allocated gets 0 instead of a
// division by zero.
inline void update_ratio(SlackRow& r) {
  r.slackratio = r.allocbytes ? float(double(r.slackbytes) / double(r.allocbytes)) : 0.0f;
}

}  // namespace

// For 5,000 bytes in the 4K row, k is 12 and z 4,096, so n is 1 + 1 = 2 and the slack 8,192 -
// 5,000 = 3,192. An empty file takes no cluster and adds no slack, yet counts as small.
void slack_add_file(SlackRows& rows, uint64_t size) {
  for (int i = 0; i < kSlackRows; ++i) {
    SlackRow& r = rows.row[std::size_t(i)];
    const int k = kSlackRowSpecs[std::size_t(i)].shift;
    const uint64_t z = uint64_t(1) << k;
    if (size < z) ++r.smallfiles;
    const uint64_t n = (size >> k) + ((size & (z - 1)) ? 1 : 0);
    r.slackbytes += n * z - size;
    r.clusters += n;
    r.allocbytes = r.clusters << k;
  }
  rows.ratios_due = true;
}

// Overwrites the rows instead of adding to them, so running sums may be passed repeatedly.
// Directory clusters added earlier are lost, hence slack_add_directories comes after it.
void slack_take_sums(SlackRows& rows, const SlackSums& sums) {
  for (int i = 0; i < kSlackRows; ++i) {
    SlackRow& r = rows.row[std::size_t(i)];
    r.clusters = sums.clusters[std::size_t(i)];
    r.smallfiles = sums.smallfiles[std::size_t(i)];
    r.allocbytes = r.clusters << kSlackRowSpecs[std::size_t(i)].shift;
    r.slackbytes = r.allocbytes - sums.bytes;  // the sum of each file's n * z - size
  }
  rows.ratios_due = true;
}

void slack_update_ratios(SlackRows& rows) {
  if (!rows.ratios_due) return;
  for (SlackRow& r : rows.row) update_ratio(r);
  rows.ratios_due = false;
}

// Charges one cluster per directory at each cluster size. The slack bytes stay as they are, so a
// larger allocation lowers the ratio.
void slack_add_directories(SlackRows& rows, uint64_t directories) {
  for (int i = 0; i < kSlackRows; ++i) {
    SlackRow& r = rows.row[std::size_t(i)];
    r.clusters += directories;
    r.allocbytes = r.clusters << kSlackRowSpecs[std::size_t(i)].shift;
    update_ratio(r);
  }
  rows.ratios_due = false;
}

// The buffer needs up to 27 bytes: 20 digits, 6 commas and the terminator.
char* commafmt64(uint64_t value, char* buffer) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  int o = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) buffer[o++] = ',';
    buffer[o++] = digits[i];
  }
  buffer[o] = 0;
  return buffer;
}

// With width 13, 10,000,000,000 needs 14 characters, so it is divided once and shown as
// 9,765,625K.
char* countfmt(uint64_t value, int width, char* buffer) {
  commafmt64(value, buffer);
  if (int(std::strlen(buffer)) <= width) return buffer;
  static constexpr char kUnits[] = "KMGTPE";
  uint64_t v = value;
  for (const char* u = kUnits; *u; ++u) {
    v = (v >> 10) + ((v & 1023) ? 1 : 0);  // rounded up: never less than there is
    commafmt64(v, buffer);
    std::size_t len = std::strlen(buffer);
    buffer[len] = *u;
    buffer[len + 1] = 0;
    if (int(len + 1) <= width) return buffer;
  }
  return buffer;
}

}  // namespace analysis
