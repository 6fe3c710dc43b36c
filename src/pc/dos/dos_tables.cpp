/*
 * Lays out, in the emulated machine's low memory, the system structures DOS programs go looking
 * for: the list of lists, driver chain, drive tables, current directory array, memory chain and
 * the program's PSP. One build writes them from the machine configuration and the mounted drives,
 * and a shared record keeps the resulting addresses. The getters run the build if it has not
 * happened yet, while the path update does nothing until it has. Within a build, order matters:
 * driver headers get addresses before DPBs point at them, and DPBs exist before the CDS entries
 * refer to them.
 */
#include "pc/dos/dos_tables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/mounted.h"
#include "pc/machine.h"

namespace pc::dos {
namespace {

constexpr uint32_t kCdsBytes = 88;
constexpr uint32_t kDpbBytes = 0x21;
constexpr uint32_t kDeviceBytes = 18;
constexpr uint32_t kDriveTableBytes = 0x60;
constexpr uint32_t kDataEnd = uint32_t(kFirstMcbSegment) << 4;
constexpr uint16_t kResidentParagraphs = 0x20;

// Addresses kept from the last build. first_ddt stays null when no local drive has a BIOS number.
struct Tables {
  bool built = false;
  FarPtr lol;
  FarPtr cds;
  FarPtr first_ddt;
  uint16_t psp = 0;
  uint32_t next = uint32_t(kDosDataSegment) << 4;  // the bump pointer in the DOS data area
};

Tables& tables() {
  static Tables t;
  return t;
}

// Rounds up to a paragraph so that each block can be named by a segment with offset 0. An 18-byte
// header taken at linear 0x1000 leaves next at 0x1012, so the following block starts at 0x1020.
FarPtr take(uint32_t bytes) {
  Tables& t = tables();
  uint32_t at = (t.next + 15) & ~15u;
  t.next = at + bytes;
  if (t.next > kDataEnd) t.next = kDataEnd;  // never into the memory chain
  return FarPtr{uint16_t(at >> 4), 0};
}

// Writes exactly 8 bytes with no terminator: "CON" gains five pad characters, and a longer name is
// cut.
void put_name8(FarPtr p, const std::string& name, char pad) {
  for (uint32_t i = 0; i < 8; ++i) mem::poke8(p + i, uint8_t(i < name.size() ? name[i] : pad));
}

// The block flag decides which fields count: units for a block driver, name for a character
// device.
struct Device {
  FarPtr at;
  uint16_t attributes = 0;
  std::string name;  // 8 bytes; a block driver's first byte is its unit count
  bool block = false;
  uint8_t units = 0;
};

// Fills the header from offset 4 on. The link in the first four bytes is left to the caller, which
// knows the next device; d.at must already be allocated.
FarPtr write_device(const Device& d) {
  mem::poke16(d.at + 4, d.attributes);
  mem::poke16(d.at + 6, 0);  // strategy
  mem::poke16(d.at + 8, 0);  // interrupt
  if (d.block) {
    mem::poke8(d.at + 10, d.units);
    for (uint32_t i = 1; i < 8; ++i) mem::poke8(d.at + 10 + i, 0);
  } else {
    put_name8(d.at + 10, d.name, ' ');
  }
  return d.at;
}

// Rounds down: 8 gives 3, 6 gives 2, and both 0 and 1 give 0.
uint8_t log2_of(uint32_t v) {
  uint8_t s = 0;
  while (v > 1) {
    v >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

// The count runs to the highest mounted letter, gaps included, with a floor of five. With only C
// and H mounted it is 8.
int cds_count() {
  int last = 0;
  for (int i = 0; i < 26; ++i)
    if (mounted(i)) last = i + 1;
  return std::max(last, 5);
}

uint16_t program_psp_segment() {
  if (!tables().built) build_dos_tables();
  return tables().psp;
}

// Changes only the path text; flags and the DPB pointer keep their built values. All 67 bytes are
// written, so a shorter path leaves no tail of a longer one.
void update_cds_path(int drive0, const std::string& path) {
  Tables& t = tables();
  if (!t.built || drive0 < 0 || drive0 >= cds_count()) return;
  // The CDS holds 67 bytes with the terminating zero; the DOS services keep
  // a deeper current directory whole, and the CDS shows its first 66 bytes.
  FarPtr e = t.cds + uint32_t(drive0) * kCdsBytes;
  for (uint32_t i = 0; i < 67; ++i)
    mem::poke8(e + i, uint8_t(i < 66 && i < path.size() ? path[i] : 0));
}

FarPtr list_of_lists() {
  if (!tables().built) build_dos_tables();
  return tables().lol;
}

FarPtr drive_data_tables() {
  if (!tables().built) build_dos_tables();
  return tables().first_ddt;
}

// Takes a snapshot of the mounts and configuration. A repeat build reuses the same memory, so far
// pointers obtained earlier may then point at different contents.
void build_dos_tables() {
  Tables& t = tables();
  // Clear the DOS data area and start again.
  auto area = mem::at(uint32_t(kDosDataSegment) << 4, kDataEnd - (uint32_t(kDosDataSegment) << 4));
  std::fill(area.begin(), area.end(), uint8_t(0));
  // This also resets the bump pointer, so allocation restarts at the bottom of the area just
  // cleared.
  t = Tables{};
  t.built = true;
  const MachineConfig& mc = pc::machine();
  int count = cds_count();

  // List of lists, with the first MCB segment at -2.
  FarPtr lol_block = take(0x80);
  // The base sits 0x10 into its block so that the word at -2 still falls inside the allocation.
  t.lol = lol_block + 0x10;
  mem::poke16(FarPtr{t.lol.seg, uint16_t(t.lol.off - 2)}, kFirstMcbSegment);

  // ---- device driver chain --------------------------------------------------
  // NUL (inside the list of lists), the machine file's drivers, the XMS
  // driver, the character devices and the block drivers, in DOS's order.
  std::vector<Device> chain;
  for (const auto& d : mc.device_drivers) {
    Device dev;
    dev.at = take(kDeviceBytes);
    dev.attributes = d.attributes;
    dev.name = d.name;
    dev.block = false;  // the configured 8 bytes are written as they are
    chain.push_back(dev);
  }
  if (mc.xms_kb > 0) chain.push_back({take(kDeviceBytes), 0xA000, "XMSXXXX0", false, 0});
  FarPtr con{}, clock{};
  for (const char* n : {"CON", "AUX", "PRN", "CLOCK$"}) {
    uint16_t attr = std::strcmp(n, "CON") == 0      ? 0x8013
                    : std::strcmp(n, "CLOCK$") == 0 ? 0x8008
                                                    : 0x8000;
    chain.push_back({take(kDeviceBytes), attr, n, false, 0});
    if (std::strcmp(n, "CON") == 0) con = chain.back().at;
    if (std::strcmp(n, "CLOCK$") == 0) clock = chain.back().at;
  }
  // The resident disk driver serves the BIOS drives; host directories and
  // other images have a driver of their own; a RAM disk its own too.
  uint8_t bios_units = 0, host_units = 0;
  // unit_of numbers drives within their own driver, not by letter. If A and C are BIOS drives and
  // D is a host directory, they get units 0, 1 and 0.
  std::array<int, 26> unit_of{};
  std::array<int, 26> driver_of{};  // 0 none, 1 BIOS disks, 2 host/images, 3 RAM disk
  for (int i = 0; i < 26; ++i) {
    Mounted* m = mounted(i);
    driver_of[std::size_t(i)] = 0;
    if (!m || !m->drive || m->info.role != DriveRole::kLocal) continue;
    if (m->info.ram_disk) {
      driver_of[std::size_t(i)] = 3;
      unit_of[std::size_t(i)] = 0;
    } else if (m->info.bios >= 0) {
      driver_of[std::size_t(i)] = 1;
      unit_of[std::size_t(i)] = bios_units++;
    } else {
      driver_of[std::size_t(i)] = 2;
      unit_of[std::size_t(i)] = host_units++;
    }
  }
  // Drivers are remembered by index because chain is a vector that may move its elements as it
  // grows.
  std::size_t bios_dev = chain.size();
  chain.push_back({take(kDeviceBytes), 0x0842, "", true, std::max<uint8_t>(bios_units, 1)});
  for (const char* n : {"COM1", "LPT1", "LPT2", "LPT3", "COM2", "COM3", "COM4"})
    chain.push_back({take(kDeviceBytes), uint16_t(n[0] == 'L' ? 0xA0C0 : 0x8000), n, false, 0});
  // SIZE_MAX means that no such driver was added, which the DPB code turns into a null driver
  // pointer.
  std::size_t host_dev = SIZE_MAX, ram_dev = SIZE_MAX;
  if (host_units) {
    host_dev = chain.size();
    chain.push_back({take(kDeviceBytes), 0x0802, "", true, host_units});
  }
  for (int i = 0; i < 26; ++i) {
    if (driver_of[std::size_t(i)] == 3 && ram_dev == SIZE_MAX) {
      ram_dev = chain.size();
      chain.push_back({take(kDeviceBytes), 0x0800, "", true, 1});
    }
  }
  // NUL at 22h of the list of lists.
  FarPtr nul = t.lol + 0x22;
  mem::poke16(nul + 4, 0x8004);
  put_name8(nul + 10, "NUL", ' ');
  FarPtr prev = nul;
  // Each header's link is written once its successor is known, starting from NUL; the last one
  // gets FFFF:FFFF after the loop.
  for (auto& d : chain) {
    write_device(d);
    mem::pokefar(prev, d.at);
    prev = d.at;
  }
  mem::pokefar(prev, FarPtr{0xFFFF, 0xFFFF});
  mem::pokefar(t.lol + 0x08, clock);
  mem::pokefar(t.lol + 0x0C, con);
  mem::poke16(t.lol + 0x10, 512);

  // ---- DPBs -------------------------------------------------------------------
  std::array<FarPtr, 26> dpb{};
  FarPtr prev_dpb{};
  uint8_t block_devices = 0;
  for (int i = 0; i < 26; ++i) {
    Mounted* m = mounted(i);
    if (!m || !m->drive || m->info.role == DriveRole::kNetwork || m->info.role == DriveRole::kCdrom)
      continue;
    if (m->info.role != DriveRole::kLocal) continue;
    FarPtr p = take(kDpbBytes);
    dpb[std::size_t(i)] = p;
    ++block_devices;
    DriveGeometry g;
    if (m->drive->geometry(g) != kOk) {
      // An empty drive: the figures of a 1.44 MB diskette, as DOS keeps them.
      g.bytes_per_sector = 512;
      g.sectors_per_cluster = 1;
      g.total_clusters = 2847;
      g.free_clusters = 0;
      g.media = 0xF0;
      g.fats = 2;
    }
    if (m->info.ram_disk) g.fats = 1;
    mem::poke8(p + 0x00, uint8_t(i));
    mem::poke8(p + 0x01, uint8_t(unit_of[std::size_t(i)]));
    mem::poke16(p + 0x02, g.bytes_per_sector);
    // The DPB stores sectors per cluster minus one and a shift count, each in a byte. Eight
    // sectors give 7 and 3; the cap of 128 gives 127 and 7.
    uint32_t spc = std::min<uint32_t>(g.sectors_per_cluster, 128);
    mem::poke8(p + 0x04, uint8_t(spc - 1));
    mem::poke8(p + 0x05, log2_of(spc));
    mem::poke16(p + 0x06, 1);
    mem::poke8(p + 0x08, g.fats);
    mem::poke16(p + 0x09, 512);
    // Counts two bytes per FAT entry plus the two reserved entries, rounded up to whole sectors.
    // For 2847 clusters of 512-byte sectors: (2849 * 2 + 511) / 512 = 12.
    uint64_t fat_sectors =
        ((g.total_clusters + 2) * 2 + g.bytes_per_sector - 1) / g.bytes_per_sector;
    fat_sectors = std::min<uint64_t>(fat_sectors, 0xFFFF);
    // First data sector: one boot sector, the FATs, then 32 root directory sectors. Two FATs of 12
    // sectors give 57.
    mem::poke16(p + 0x0B, uint16_t(std::min<uint64_t>(1 + g.fats * fat_sectors + 32, 0xFFFF)));
    // Cluster numbers start at 2, so the highest is the total plus one: 2847 clusters end at 2848.
    mem::poke16(p + 0x0D, uint16_t(std::min<uint64_t>(g.total_clusters + 1, 0xFFFF)));
    mem::poke16(p + 0x0F, uint16_t(fat_sectors));
    mem::poke16(p + 0x11, uint16_t(std::min<uint64_t>(1 + g.fats * fat_sectors, 0xFFFF)));
    std::size_t dev = driver_of[std::size_t(i)] == 1   ? bios_dev
                      : driver_of[std::size_t(i)] == 3 ? ram_dev
                                                       : host_dev;
    mem::pokefar(p + 0x13, dev < chain.size() ? chain[dev].at : FarPtr{});
    mem::poke8(p + 0x17, g.media);
    mem::poke8(p + 0x18, 0xFF);  // not yet accessed
    mem::pokefar(p + 0x19, FarPtr{0xFFFF, 0xFFFF});
    mem::poke16(p + 0x1D, 0);
    mem::poke16(p + 0x1F, uint16_t(std::min<uint64_t>(g.free_clusters, 0xFFFF)));
    // The first DPB is anchored in the list of lists and later ones hang from their predecessor,
    // so the last keeps its FFFF:FFFF end mark.
    if (!prev_dpb.null()) {
      mem::pokefar(prev_dpb + 0x19, p);
    } else {
      mem::pokefar(t.lol + 0x00, p);
    }
    prev_dpb = p;
  }
  mem::poke8(t.lol + 0x20, block_devices);

  // ---- CDS ----------------------------------------------------------------------
  t.cds = take(kCdsBytes * uint32_t(count));
  mem::pokefar(t.lol + 0x16, t.cds);
  mem::poke8(t.lol + 0x21, uint8_t(count));
  for (int i = 0; i < count; ++i) {
    FarPtr e = t.cds + uint32_t(i) * kCdsBytes;
    std::string path = std::string(1, char('A' + i)) + ":\\";
    // An unmounted letter still gets an entry with its root path, but zero flags and a null DPB
    // pointer.
    uint16_t flags = 0;
    FarPtr dp{};
    Mounted* m = mounted(i);
    if (m) {
      switch (m->info.role) {
        case DriveRole::kLocal:
          flags = 0x4000;
          dp = dpb[std::size_t(i)];
          break;
        case DriveRole::kSubst:
          // A substituted drive shows the target's path and borrows its DPB, which is null if the
          // target is not a local drive. A joined drive borrows the DPB but keeps its own letter
          // in the path.
          flags = 0x5000;
          dp = m->info.target_drive0 >= 0 ? dpb[std::size_t(m->info.target_drive0)] : FarPtr{};
          path = std::string(1, char('A' + std::max(m->info.target_drive0, 0))) + ":" +
                 (m->info.target_path.empty() ? "\\" : m->info.target_path);
          break;
        case DriveRole::kJoin:
          flags = 0x6000;
          dp = m->info.target_drive0 >= 0 ? dpb[std::size_t(m->info.target_drive0)] : FarPtr{};
          break;
        case DriveRole::kNetwork:
          // Network and CD-ROM drives have no DPB, so dp stays null for them.
          flags = 0xC000;
          break;
        case DriveRole::kCdrom:
          flags = 0xC080;
          break;
      }
    }
    for (uint32_t k = 0; k < 67; ++k) mem::poke8(e + k, uint8_t(k < path.size() ? path[k] : 0));
    mem::poke16(e + 0x43, flags);
    mem::pokefar(e + 0x45, dp);
    mem::poke16(e + 0x49, 0xFFFF);
    mem::poke16(e + 0x4B, 0xFFFF);
    mem::poke16(e + 0x4F, uint16_t(std::min<std::size_t>(path.size() - 1, 66)));
  }
  uint8_t joined = 0;
  for (int i = 0; i < 26; ++i)
    if (mounted(i) && mounted(i)->info.role == DriveRole::kJoin) ++joined;
  mem::poke8(t.lol + 0x34, joined);

  // ---- drive data tables (INT 2Fh 0803h): the BIOS-backed drives -----------------
  FarPtr prev_ddt{};
  for (int i = 0; i < 26; ++i) {
    Mounted* m = mounted(i);
    if (!m || m->info.role != DriveRole::kLocal || m->info.bios < 0) continue;
    FarPtr d = take(kDriveTableBytes);
    // Marks the end of the list until another BIOS drive follows and overwrites this link.
    mem::pokefar(d, FarPtr{0xFFFF, 0xFFFF});
    mem::poke8(d + 4, uint8_t(m->info.bios));
    mem::poke8(d + 5, uint8_t(i));
    // The BPB DOS keeps for the drive, from its boot sector when readable.
    std::vector<uint8_t> boot(4096);
    DriveGeometry g;
    if (m->drive->geometry(g) == kOk && g.bytes_per_sector <= 4096 &&
        m->drive->read_sectors(0, 1, boot) == kOk) {
      // The parameter block starts at byte 11 of the boot sector. If the read fails, these 25
      // bytes stay zero from the initial clearing.
      for (uint32_t k = 0; k < 25; ++k) mem::poke8(d + 6 + k, boot[11 + k]);
    }
    if (prev_ddt.null()) {
      t.first_ddt = d;
    } else {
      mem::pokefar(prev_ddt, d);
    }
    prev_ddt = d;
  }

  // ---- memory chain ---------------------------------------------------------------
  uint32_t top = std::clamp<uint32_t>(mc.conventional_kb, 128, 640) * 64;  // paragraphs
  uint16_t seg = kFirstMcbSegment;
  // Writes one header at seg and moves seg past it and its block: size 0x10 advances by 0x11.
  // Blocks therefore touch, and the order of the calls is the memory layout.
  auto mcb = [&](char type, uint16_t owner, uint16_t size, const std::string& name) {
    FarPtr m{seg, 0};
    for (uint32_t k = 0; k < 16; ++k) mem::poke8(m + k, 0);
    mem::poke8(m, uint8_t(type));
    mem::poke16(m + 1, owner);
    mem::poke16(m + 3, size);
    for (uint32_t k = 0; k < 8; ++k) mem::poke8(m + 8 + k, uint8_t(k < name.size() ? name[k] : 0));
    seg = uint16_t(seg + size + 1);
  };
  mcb('M', 0x0008, 0x10, "SD");  // DOS system data
  // Taken before the call because mcb moves seg. The owner is the paragraph just after the header,
  // so the shell's block owns itself.
  uint16_t shell = uint16_t(seg + 1);
  mcb('M', shell, 0x30, "COMMAND");
  mcb('M', shell, 0x10, "");
  for (const auto& name : mc.resident_programs) {
    // Below 64 KB, where the far-heap arena never reaches.
    if (uint32_t(seg) + kResidentParagraphs + 0x40 >= std::min<uint32_t>(top, 0x0F00)) break;
    uint16_t own = uint16_t(seg + 1);
    mcb('M', own, kResidentParagraphs, name.substr(0, 8));
  }
  // The program: its environment, then its own block up to the top.
  uint16_t env_seg = seg;
  // The environment block must name its owner before that owner's block exists, so the PSP is
  // worked out ahead: environment header, 0x10 paragraphs, program header. An env_seg of 0x0300
  // gives 0x0312, the same value t.psp gets below.
  uint16_t psp = uint16_t(env_seg + 0x10 + 1 + 1);
  mcb('M', psp, 0x10, "");
  t.psp = uint16_t(seg + 1);
  // The last block ends exactly at the top: with top 0xA000 and seg 0x0311 it is 0x9CEE
  // paragraphs, and 0x0312 + 0x9CEE = 0xA000.
  uint16_t rest = uint16_t(top - seg - 1);
  mcb('Z', t.psp, rest, "DREXA");
  // The PSP: INT 20h, the top of memory, the environment segment.
  FarPtr p{t.psp, 0};
  mem::poke8(p, 0xCD);
  mem::poke8(p + 1, 0x20);
  mem::poke16(p + 2, uint16_t(top));
  // Points past the memory header to the environment itself.
  mem::poke16(p + 0x2C, uint16_t(env_seg + 1));
}

}  // namespace pc::dos
