// CHS geometry of a BIOS disk, for INT 13h reads by cylinder, head and sector.
// A floppy image takes its geometry from the BPB (or its size: 360K, 720K,
// 1.2M, 1.44M, 2.88M); a hard-disk image from the ends of its partitions in
// the MBR, else the standard translation of 255 heads × 63 sectors.
//
//   pc::disk::Geometry g = pc::disk::probe_geometry(*disk);
//   uint64_t lba;
//   if (pc::disk::chs_to_lba(g, {cyl, head, sector}, lba)) disk->read(lba, 1, buf);
#pragma once

#include <cstdint>
#include <span>

#include "pc/disk/block_device.h"

namespace pc::disk {

struct Chs {
  uint16_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 1;  // 1-based
};

struct Geometry {
  uint32_t cylinders = 0;
  uint32_t heads = 0;    // 1..255
  uint32_t sectors = 0;  // per track, 1..63
  bool floppy = false;
};

// The geometry of the standard floppy of exactly this many bytes; a zero
// geometry for any other size.
Geometry floppy_geometry_for_size(uint64_t size_bytes);

// Heads and sectors per track from a BPB (offsets 1Ah and 18h), when both are
// in the BIOS range; the cylinders follow from total_sectors.
bool geometry_from_bpb(std::span<const uint8_t> boot_sector, uint64_t total_sectors, Geometry& out);

// The disk's geometry: floppy from BPB / size when `floppy`; otherwise from
// the MBR partition ends, else 255 × 63. Cylinders are capped at 1024 as the
// BIOS reports them.
Geometry probe_geometry(BlockDevice& disk, bool floppy);

// CHS → LBA; false when the address is outside the geometry.
bool chs_to_lba(const Geometry& g, Chs chs, uint64_t& lba);
// LBA → CHS; false when the LBA is beyond what CHS can address.
bool lba_to_chs(const Geometry& g, uint64_t lba, Chs& out);

// Decodes the 3 CHS bytes of a partition entry (head, sector|cyl-high, cyl-low).
Chs decode_chs(const uint8_t* three);

}  // namespace pc::disk
