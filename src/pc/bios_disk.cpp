// The BIOS disk service over the machine's BIOS disks (image files, block
// devices, partitions' whole disks) with the INT 13h hook point.
#include "pc/bios_disk.h"

#include <array>
#include <map>

namespace pc::bios {
namespace {

struct BiosDisk {
  std::shared_ptr<pc::disk::BlockDevice> device;  // null: no media
  pc::disk::Geometry geometry;
};

struct BiosState {
  std::map<uint8_t, BiosDisk> disks;
  Int13Hook hook = nullptr;
};

// Built on first use, so a disk can be attached even while other static objects are still being
// set up.
BiosState& state() {
  static BiosState s;
  return s;
}

void call_hook(const Int13Call& call) {
  // The pointer is copied before the call, so a hook may replace or remove itself while it runs.
  if (Int13Hook h = state().hook) h(call);
}

DiskStatus transfer(uint8_t drive, uint64_t lba, uint32_t count, std::span<uint8_t> out) {
  DiskStatus st;
  auto it = state().disks.find(drive);
  // The size is computed in 64 bits, so a large count cannot wrap past the test. Three sectors
  // need 1536 bytes. Carry is already set by default on each failing return.
  if (it == state().disks.end() || count == 0 || count > 255 ||
      out.size() < uint64_t(count) * pc::disk::kSectorBytes) {
    st.ah = 0x01;
    return st;
  }
  if (!it->second.device) {
    st.ah = 0x80;  // no diskette: the drive times out
    return st;
  }
  // The span is cut to exactly count sectors, so the device is not offered the rest of a larger
  // buffer.
  switch (it->second.device->read(lba, count, out.first(std::size_t(count) * 512))) {
    case pc::disk::IoStatus::kOk:
      st.carry = false;
      st.ah = 0;
      st.al = uint8_t(count);
      return st;
    case pc::disk::IoStatus::kOutOfRange:
      st.ah = 0x04;
      return st;
    case pc::disk::IoStatus::kReadOnly:
      st.ah = 0x03;
      return st;
    case pc::disk::IoStatus::kIoError:
    default:
      st.ah = 0x20;
      return st;
  }
}

}  // namespace

DiskStatus read_sectors(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                        uint8_t count, std::span<uint8_t> out) {
  Int13Call call;
  call.ah = 0x02;
  call.al = count;
  call.ch = uint8_t(cylinder);
  // Packs the sector into bits 0-5 and cylinder bits 8-9 into bits 6-7. Cylinder 300 (12Ch),
  // sector 5: CH is 2Ch and CL is 40h + 5 = 45h.
  call.cl = uint8_t((sector & 0x3F) | ((cylinder >> 8) & 3) << 6);
  call.dh = head;
  call.dl = drive;
  // Called before any check, so the hook also sees calls for drives that do not exist.
  call_hook(call);
  auto it = state().disks.find(drive);
  if (it == state().disks.end()) return DiskStatus{};
  // Tested before the geometry is used, so an empty drive reports 80h and not a sector error.
  if (!it->second.device) return DiskStatus{true, 0x80, 0};
  uint64_t lba = 0;
  // Only ten cylinder bits count, as in the registers: cylinder 1024 is read as 0.
  if (!pc::disk::chs_to_lba(it->second.geometry, {uint16_t(cylinder & 0x3FF), head, sector}, lba))
    return DiskStatus{true, 0x04, 0};
  return transfer(drive, lba, count, out);
}

DriveParams get_drive_params(uint8_t drive) {
  Int13Call call;
  call.ah = 0x08;
  call.dl = drive;
  call_hook(call);
  DriveParams p;
  auto it = state().disks.find(drive);
  if (it == state().disks.end()) return p;
  uint8_t n = 0;
  // Counts only drives of the same kind, told apart by bit 7. With 00h, 01h and 80h attached, a
  // query for 80h gives 1 and one for 00h gives 2.
  for (auto& [d, disk] : state().disks)
    if ((d & 0x80) == (drive & 0x80)) ++n;
  const auto& g = it->second.geometry;
  p.carry = false;
  // A ten-bit cylinder number reaches 0-1023, so a larger disk reports 1024.
  p.cylinders = uint16_t(g.cylinders > 1024 ? 1024 : g.cylinders);
  p.heads = uint8_t(g.heads);
  p.sectors = uint8_t(g.sectors);
  p.drive_count = n;
  return p;
}

Int13Hook set_int13_hook(Int13Hook hook) {
  Int13Hook old = state().hook;
  state().hook = hook;
  return old;
}

void attach_disk(uint8_t drive, std::shared_ptr<pc::disk::BlockDevice> device,
                 const pc::disk::Geometry& geometry) {
  // An existing entry under this number is replaced, and its share in the old device is dropped.
  state().disks[drive] = BiosDisk{std::move(device), geometry};
}

void detach_all() {
  state().disks.clear();
  state().hook = nullptr;
}

bool has_disk(uint8_t drive) {
  // True for a drive without media as well, since its entry exists.
  return state().disks.count(drive) != 0;
}

DiskStatus read_lba(uint8_t drive, uint64_t lba, uint32_t count, std::span<uint8_t> out) {
  Int13Call call;
  call.dl = drive;
  call.al = uint8_t(count);
  auto it = state().disks.find(drive);
  pc::disk::Chs chs;
  // The geometry must have heads before it is used for the conversion. When the conversion fails,
  // the extended read is announced instead.
  if (it != state().disks.end() && it->second.geometry.heads &&
      pc::disk::lba_to_chs(it->second.geometry, lba, chs)) {
    call.ah = 0x02;
    call.ch = uint8_t(chs.cylinder);
    call.cl = uint8_t((chs.sector & 0x3F) | ((chs.cylinder >> 8) & 3) << 6);
    call.dh = chs.head;
  } else if (it != state().disks.end() && !it->second.device && lba < 63) {
    // An empty floppy drive: DOS still asks by CHS.
    call.ah = 0x02;
    // Sector lba + 1 on cylinder 0, head 0: LBA 0 gives 1 and LBA 62 gives 63, the most that six
    // bits hold.
    call.cl = uint8_t(lba + 1);
  } else {
    call.ah = 0x42;  // beyond CHS: the extended read with a packet
  }
  call_hook(call);
  // The registers were only for the hook; the disk is read by the LBA itself.
  return transfer(drive, lba, count, out);
}

uint8_t critical_code_of(uint8_t s) {
  switch (s) {
    case 0x03:
      return 0;  // write protect
    case 0x01:
      return 3;  // unknown command
    case 0x80:
      return 2;  // not ready
    case 0x04:
      return 8;  // sector not found
    case 0x10:
      return 4;  // CRC
    case 0x40:
      return 6;  // seek
    case 0x02:
      return 11;  // address mark not found: read fault
    // Includes 20h, which transfer gives for a device's I/O error.
    default:
      return 12;  // general failure
  }
}

}  // namespace pc::bios
