// Free space and compressed-drive detection: the free bytes of a drive, and
// the probe that warns before an analysis of a compressed drive (marks in the
// boot sector, else one cluster written to $$$TEMP$.$$$ must take exactly one
// cluster of free space).
//
//   if (util::probecompressed(drive0) == util::kProbeCompressed) warn();
#pragma once

#include <cstdint>

namespace util {

constexpr int kProbePlain = 0;  // not compressed (also: the probe file could not be written)
constexpr int kProbeCompressed = 1;
constexpr int kProbeUnmeasurable = 2;  // no free space, or DOS failed
constexpr int kProbeNoMemory = 3;

// Free bytes of drive0 (0 = A:) from INT 21h 36h; 0 when DOS fails. 32-bit:
// a drive with 4 GiB or more free answers FFFFFFFFh (enough for the probe).
uint32_t getdrivefree(int drive0);
// The same without the 32-bit ceiling.
uint64_t getdrivefree64(int drive0);

int probecompressed(int drive0);

}  // namespace util
