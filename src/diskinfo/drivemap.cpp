// DRVMAP: building the drive map from DOS's tables. Every figure comes from
// the structures DOS keeps in memory (list of lists, CDS, DPB, driver chain),
// from the IOCTL answers and the drive data tables; when those cannot name
// the BIOS drive, one sector read of the drive is watched through INT 13h.
#include "diskinfo/drivemap.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "frame/exit_path.h"
#include "frame/handlers.h"
#include "frame/startup.h"
#include "frame/system_probe.h"
#include "pc/bios_disk.h"
#include "pc/dos/dos.h"
#include "windows/windows.h"

namespace diskinfo {

// The build fills these from index 0 without gaps, at most one entry per letter A: to Z:.
DriveMapEntry drivemap[kDriveMapEntries];
uint8_t lastmapped = 0;
uint8_t LASTDRIVE = 0;
DeviceDriverEntry devicedrivers[kDeviceDriverEntries];

namespace {

// Offsets in DOS's tables.
constexpr uint16_t kLolCdsArray = 0x16;
constexpr uint16_t kLolCdsCount = 0x21;
constexpr uint16_t kLolNulDevice = 0x22;
constexpr uint16_t kCdsEntryBytes = 88;
constexpr uint16_t kCdsFlags = 0x43;
constexpr uint16_t kCdsDpb = 0x45;
constexpr uint16_t kDpbFatCount = 0x08;
constexpr uint16_t kDpbDriver = 0x13;
constexpr uint16_t kDriverNext = 0x00;
constexpr uint16_t kDriverAttributes = 0x04;
constexpr uint16_t kDriverName = 0x0A;
constexpr uint16_t kDdtBiosDrive = 0x04;
constexpr uint16_t kDdtDosDrive = 0x05;
constexpr uint16_t kEndOfChain = 0xFFFF;
constexpr int kMaxDataTables = 64;  // a damaged table chain must not loop

// The INT 13h probe (touched only by the hook while it is installed) and the
// count of the last build.
struct ProbeState {
  pc::bios::Int13Hook previous = nullptr;
  uint8_t proberesult = kNoBiosDrive;
  uint8_t probedrive = 0;
  uint8_t seen = 0;
  int mapped = 0;  // entries filled by the last build
};
ProbeState probe;

// Judges only by INT 13h function 02h: the first read names the BIOS drive, and a later read of
// another drive turns the result to FFh for good. Reads of 80h, 81h, 80h therefore end as FFh. The
// call still goes on to the previous hook, if there is one.
void probehook(const pc::bios::Int13Call& call) {
  if (call.ah == 0x02) {
    if (!probe.seen) {
      probe.proberesult = call.dl;
      probe.probedrive = call.dl;
      probe.seen = 1;
    } else if (call.dl != probe.probedrive) {
      probe.proberesult = kNoBiosDrive;  // two disks read: ambiguous
    }
  }
  if (probe.previous) probe.previous(call);
}

void setdescription(DriveMapEntry& e, const char* format, int n) {
  std::snprintf(e.description, sizeof e.description, format, n);
}

}  // namespace

void reset_drivemap() {
  for (auto& e : drivemap) e = DriveMapEntry{};
  for (auto& d : devicedrivers) d = DeviceDriverEntry{};
  lastmapped = 0;
  LASTDRIVE = 0;
  // Also drops the saved hook pointer, so a reset must not run while probebiosdrive has its hook
  // installed.
  probe = ProbeState{};
}

void builddevicetable() {
  for (auto& d : devicedrivers) d = DeviceDriverEntry{};
  pc::FarPtr lol = pc::dos::list_of_lists();
  pc::FarPtr p = lol + kLolNulDevice;
  // The chain starts at the NUL header inside the list of lists. A header is stored before its
  // link is tested, so the last driver is kept; the array size bounds a chain that never ends.
  for (int i = 0; i < kDeviceDriverEntries; ++i) {
    DeviceDriverEntry& d = devicedrivers[i];
    d.header = p;
    d.attributes = pc::mem::peek16(p + kDriverAttributes);
    pc::mem::read(p + kDriverName, d.name);
    pc::FarPtr next = pc::mem::peekfar(p + kDriverNext);
    if (next.off == kEndOfChain) break;
    p = next;
  }
  // A block driver is marked when its unit count exceeds every count seen
  // before it in the chain.
  uint8_t largest = 0;
  for (auto& d : devicedrivers) {
    if (d.header.null()) break;
    // Bit 15 marks a character device, whose name field holds text: the N of NUL (4Eh) would
    // otherwise count as 78 units and keep smaller block drivers from being marked.
    if (d.attributes & 0x8000) continue;
    // Unit counts 1, 3, 2, 4 in chain order give marks 1, 3, 0, 4.
    if (d.name[0] > largest) {
      largest = d.name[0];
      d.mark = largest;
    }
  }
}

uint8_t probebiosdrive(int d) {
  pc::FarPtr t = pc::dos::drive_data_tables();
  bool found = false;
  uint8_t fromtable = kNoBiosDrive;
  for (int n = 0; !t.null() && t.off != kEndOfChain && n < kMaxDataTables; ++n) {
    if (pc::mem::peek8(t + kDdtDosDrive) == d) {
      fromtable = pc::mem::peek8(t + kDdtBiosDrive);
      found = true;
      break;
    }
    t = pc::mem::peekfar(t);
  }
  // Under Windows even a table match is set aside and the watched read decides.
  if (found && !frame::profile.windowspresent) return fromtable;

  // Cleared before the hook goes in, so an earlier drive's answer cannot pass for this one's; a
  // read that makes no function 02h call leaves FFh.
  probe.proberesult = kNoBiosDrive;
  probe.probedrive = 0;
  probe.seen = 0;
  probe.previous = pc::bios::set_int13_hook(probehook);
  std::array<uint8_t, 512> buffer{};
  uint8_t silent = frame::handlers.silentdiskerror;
  // The old value is put back straight after the read, so only this probe runs with disk errors
  // silenced.
  frame::handlers.silentdiskerror = 1;
  pc::dos::absolute_read(d, 0, 1, buffer, true);  // only the INT 13h calls matter
  frame::handlers.silentdiskerror = silent;
  pc::bios::set_int13_hook(probe.previous);
  probe.previous = nullptr;
  return probe.proberesult;
}

bool filldriveentry(int d, DriveMapEntry& e) {
  e = DriveMapEntry{};
  e.dosdrive = 0;
  pc::dos::IoctlResult remote = pc::dos::ioctl_remote(d + 1);
  if (remote.carry) return false;

  pc::FarPtr lol = pc::dos::list_of_lists();
  bool hascds = d < pc::mem::peek8(lol + kLolCdsCount);
  pc::FarPtr cds{};
  pc::FarPtr dpb{};
  if (hascds) {
    cds = pc::mem::peekfar(lol + kLolCdsArray) + uint32_t(kCdsEntryBytes * d);
    e.cdsflags = pc::mem::peek16(cds + kCdsFlags);
    // Only a physical, non-network entry yields a DPB: flags 4000h do, C000h do not. Otherwise dpb
    // stays null, which leaves deviceaddress null, driven 0 and the RAM disk test false.
    if ((e.cdsflags & kCdsPhysical) && !(e.cdsflags & kCdsNetwork))
      dpb = pc::mem::peekfar(cds + kCdsDpb);
    pc::mem::read(cds, std::span<uint8_t>(reinterpret_cast<uint8_t*>(e.cdspath), sizeof e.cdspath));
  }

  e.biosdrive = probebiosdrive(d);
  pc::dos::IoctlResult rem = pc::dos::ioctl_removable(d + 1);
  e.removable = rem.carry ? 2 : uint8_t(rem.value == 0 ? 0 : 1);
  e.dosdrive = uint8_t(d);
  if (!dpb.null()) e.deviceaddress = pc::mem::peekfar(dpb + kDpbDriver);

  e.driven = 0;
  // Relies on builddevicetable having run: with an empty device table no drive counts as driven.
  if (!e.deviceaddress.null()) {
    for (auto& drv : devicedrivers) {
      if (drv.header.null()) break;
      if (drv.header == e.deviceaddress && drv.mark != 0) {
        e.driven = 1;
        break;
      }
    }
  }

  bool isremote = remote.value & 0x1000;
  // The order decides: a remote drive with both the CD-ROM and the network flag is named CD/Rom,
  // and the FAT-count and removable tests are reached only when biosdrive is FFh.
  if (isremote && (e.cdsflags & kCdsCdrom)) {
    setdescription(e, "CD/Rom", 0);
  } else if (isremote && (e.cdsflags & kCdsNetwork)) {
    setdescription(e, "Remote/Network", 0);
  } else if (e.biosdrive != kNoBiosDrive) {
    // 80h gives "Hard disk 1", 81h "Hard disk 2" and 00h "Floppy disk 1".
    if (e.biosdrive >= 0x80)
      setdescription(e, "Hard disk %d", e.biosdrive - 0x80 + 1);
    else
      setdescription(e, "Floppy disk %d", e.biosdrive + 1);
  } else if (!dpb.null() && pc::mem::peek8(dpb + kDpbFatCount) == 1) {
    setdescription(e, "RAM disk", 0);
  } else if (e.removable == 1) {
    setdescription(e, "Port-2 hard disk", 0);
  } else {
    setdescription(e, "Unknown", 0);
  }
  return true;
}

void mapdrives() {
  builddevicetable();
  for (auto& e : drivemap) e = DriveMapEntry{};
  int mapped = 0;
  for (int d = 0; d < 26; ++d) {
    DriveMapEntry scratch;
    if (!filldriveentry(d, scratch)) continue;
    // Dropped when neither the BIOS drive nor the removable check gave an answer; one of the two
    // is enough. Kept entries close up, so the index in drivemap is not the drive number.
    if (scratch.biosdrive == kNoBiosDrive && scratch.removable == 2) continue;
    uint8_t status = drivemap[mapped].status;
    drivemap[mapped] = scratch;
    drivemap[mapped].status = status;
    ++mapped;
  }
  // 0 stands for one drive as well as for none, so the true count is kept in probe.mapped.
  lastmapped = uint8_t(mapped > 0 ? mapped - 1 : 0);
  LASTDRIVE = 0;
  for (int i = 0; i < mapped; ++i) {
    DriveMapEntry& e = drivemap[i];
    // Later tests win: Joined over SubSt over Remote. Flags 5000h give SubSt, 7000h give Joined.
    if (e.cdsflags & (kCdsNetwork | kCdsCdrom)) e.status = kStatusRemote;
    if (e.cdsflags & kCdsSubst) e.status = kStatusSubst;
    if (e.cdsflags & kCdsJoined) e.status = kStatusJoined;
    if (e.dosdrive > LASTDRIVE) LASTDRIVE = e.dosdrive;
  }
  probe.mapped = mapped;
}

int mappedcount() {
  return probe.mapped;
}

void builddrivemap() {
  mapdrives();
  if (probe.mapped > 1) return;
  int w = windows::ini_wins("DRVMAP::builddrivemap");
  windows::WINS[w].typewriter = 1;
  windows::win(w, "  Ok  \x7f@02", 0x4F, 1, "Error",
               "%s is unable to find any eligible removable\x7f"
               "media present in the system. A drive map will\x7f"
               "follow this message window. If any drives which\x7f"
               "are listed as removable are JOINED,SUBSTITUTED,\x7f"
               "Or DEVICE Driven change these to obtain eligible\x7f"
               "drives.\x7f",
               frame::kProgramName);
  windows::free_wins(w);
  frame::cleanexit(2);
}

uint16_t dostobios(int dosdrive) {
  // An empty map still tests entry 0, whose dosdrive of 29 matches no drive from 0 to 25. A mapped
  // drive can return FFh (undetermined), which differs from FFFFh (no entry).
  for (int i = 0; i <= lastmapped && i < kDriveMapEntries; ++i) {
    if (drivemap[i].dosdrive == dosdrive) return drivemap[i].biosdrive;
  }
  return kNotMapped;
}

}  // namespace diskinfo
