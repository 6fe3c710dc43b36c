// How many 32-byte directory entries a name takes on FAT as mcopy writes it:
// one for a plain 8.3 name (lower-case parts kept with the case bits), one
// more per 13 UTF-16 units of the long name otherwise; and what about a name
// cannot go onto FAT as it is.
//
//   uint32_t n = analysis::name_entries("ReadMe.txt");   // 2: the entry and one slot
//   bool bad = analysis::has_forbidden_character(name);   // "*/:<>?\| or a control byte
#pragma once

#include <cstdint>
#include <string_view>

namespace analysis {

constexpr uint32_t kLongNameUnitsPerSlot = 13;
constexpr std::size_t kMaxFatPath = 255;

// A name mcopy stores in its short entry alone: a base of 1 to 8 and an
// extension of 0 to 3 characters, at most one dot, letters, digits and
// ! # $ % & ( ) - @ ^ _ ` { } ~ only, each part in one case. Past ASCII,
// mcopy keeps the Latin-1 characters (its DOS code page holds them; not the
// micro sign), the Latin Extended-A letters and the euro sign (as ASCII
// letters); every other character needs a long name.
bool plain_short_name(std::string_view name);

// The UTF-16 units of a UTF-8 name (a character past U+FFFF takes two; a byte
// that is no UTF-8 counts as one character).
uint32_t utf16_units(std::string_view name);

// The directory entries of one name: 1, or 1 + the long-name slots.
uint32_t name_entries(std::string_view name);

// Characters FAT never holds in a name: " * / : < > ? \ | and control bytes.
bool has_forbidden_character(std::string_view name);

// The entries and the clusters of a directory of `entries` entries ("." and
// ".." included) at a cluster size; an empty chain still takes a cluster.
inline uint64_t directory_clusters(uint64_t entries, uint32_t cluster_bytes) {
  uint64_t bytes = entries * 32;
  uint64_t n = (bytes + cluster_bytes - 1) / cluster_bytes;
  return n ? n : 1;
}

}  // namespace analysis
