// The format advice: what a tree takes once copied onto a fresh FAT volume
// of a given size, for every FAT type and cluster size mkfs.fat makes there,
// and which of them leaves the most room.
//
// The tree is fed in walk order, one directory listing at a time, with the
// names the files and directories have outside DOS:
//
//   analysis::TreeTally t;
//   analysis::tally_start(t, has_label);
//   analysis::tally_directory(t, "");                // the root's listing begins
//   analysis::tally_entry(t, "ReadMe.txt", false, 1234);
//   analysis::tally_entry(t, "photos", true, 0);
//   analysis::tally_directory(t, "photos");          // a subdirectory's listing
//   ...
//   analysis::tally_finish(t);
//   std::vector<analysis::AdviceRow> rows = analysis::advice_rows(t, size_bytes);
//   int best = analysis::recommended_row(rows);      // -1: nothing fits
//
// Directories take their entries as mcopy -s writes them ("." and "..", one
// entry per name, long-name slots: fat_names.h); a file its clusters. Files of
// 4 GiB or more cannot go onto FAT and are left out of the sums; they and
// the other names that cannot go onto FAT as they are (names differing only
// by case in one directory, forbidden characters, paths over 255
// characters) are counted with their first paths.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fat_layout.h"

namespace analysis {

constexpr int kClusterChoices = 8;                 // 512 bytes .. 64 KiB, kClusterSectorChoices
constexpr uint64_t kFatFileLimit = 0xFFFFFFFFull;  // the largest size a FAT entry holds

// What cannot go onto FAT as it is: how many, and the paths in walk order.
struct NameProblem {
  uint64_t count = 0;
  std::vector<std::string> paths;
};

struct TreeTally {
  std::array<uint64_t, kClusterChoices> file_clusters{};
  std::array<uint64_t, kClusterChoices> dir_clusters{};  // subdirectories, not the root
  uint64_t root_entries = 0;                             // the root's entries, the label's included
  uint64_t files = 0, directories = 0, bytes = 0;        // what the sums hold
  NameProblem case_clashes, big_files, forbidden, long_paths;

  // The listing being counted.
  bool open = false;
  bool in_root = false;
  std::string dir;         // its path from the root, "" for the root ('/' between names)
  uint32_t dir_units = 0;  // its UTF-16 units
  uint64_t entries = 0;
  // Its names lower-cased, as 64-bit hashes in an open-addressed table (0:
  // empty), so a name costs no allocation; `folded_count` of them.
  std::vector<uint64_t> folded;
  std::size_t folded_count = 0;
};

void tally_start(TreeTally& t, bool has_label);
// A listing begins: the one before it is complete. `path` is the
// directory's path from the root ("" for the root, "a/b" below it).
void tally_directory(TreeTally& t, std::string_view path);
// One file or subdirectory of the listing (never "." or "..").
// `stored_short`: the name is a FAT volume's short entry alone, one entry
// whatever its characters read as.
void tally_entry(TreeTally& t, std::string_view name, bool is_directory, uint64_t size,
                 bool stored_short = false);
void tally_finish(TreeTally& t);

struct AdviceRow {
  FatLayout layout;
  uint64_t tree_clusters = 0;    // files and directories; on FAT32 the root's chain too
  int64_t free_after_bytes = 0;  // negative by the shortfall
  uint64_t root_entries_used = 0;
  bool fits = false;
  bool mkfs_default = false;
  bool current = false;  // the drive's own format
};

// One row per valid combination, FAT12 first, small clusters first; the
// default of mkfs.fat marked.
std::vector<AdviceRow> advice_rows(const TreeTally& t, uint64_t size_bytes);

// A row for a volume of known layout (the drive's own: its type, cluster and
// clusters as its boot sector says), measured the same way.
AdviceRow measure_row(const TreeTally& t, const FatLayout& layout);

// The row that fits with the most free bytes, the larger cluster on a tie;
// -1 when none fits.
int recommended_row(const std::vector<AdviceRow>& rows);

// "67108864", "64K", "1G" and the like: bytes, or a number with K, M, G or T
// (powers of 1024). False for anything else, zero, or a size past 2^63.
bool parse_size(std::string_view text, uint64_t& bytes);

}  // namespace analysis
