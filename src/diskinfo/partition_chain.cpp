// The partition table of a master boot record: one 16-byte entry decoded
// into its figures, and the names of the system types.
#include "diskinfo/partition_chain.h"

#include <iterator>

namespace diskinfo {

namespace {

// Indexed by the system type byte, every type above 20 taking the last name.
constexpr const char* kSystemTypes[] = {
    "Unused  ", "12-bit  ", "Xenix   ", "Xenix   ", "16-bit  ", "Extended", "BigDos  ",
    "HPFS    ", "Split   ", "BtMgr   ", "DM      ", "DM      ", "GB      ", "386/ix  ",
    "NET286  ", "Net386  ", "PCIX    ", "CP/M    ", "BBT     ", "Speed   ", "?       ",
};
static_assert(std::size(kSystemTypes) == 21);

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

const char* systemtypename(uint8_t type) {
  return kSystemTypes[type < 20 ? type : 20];
}

PartitionEntry decode_partition(const uint8_t* e, uint16_t bytes_per_sector) {
  PartitionEntry p;
  p.active = e[0] == 0x80;
  p.starthead = e[1];
  p.startsector = e[2] & 0x3F;
  p.startcylinder = uint16_t((e[2] & 0xC0) << 2 | e[3]);
  p.type = e[4];
  p.endhead = e[5];
  p.endsector = e[6] & 0x3F;
  p.endcylinder = uint16_t((e[6] & 0xC0) << 2 | e[7]);
  p.relativesectors = le32(e + 8);
  p.partitionsectors = le32(e + 12);
  // The product in 64 bits: a partition of 4 GiB or more must not wrap.
  uint64_t bytes = uint64_t(p.partitionsectors) * bytes_per_sector;
  p.sizemb = uint32_t(double(bytes) / 1048576.0 + 0.6);
  return p;
}

}  // namespace diskinfo
