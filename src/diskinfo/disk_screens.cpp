// INFOS: the two disk-information screens that read the drive map.
//   displaydrivemap  the whole map in one window, one line per mapped drive,
//                    with the letters of all table entries and the LASTDRIVE
//                    and mapped-drive figures under it;
//   ViewPartition    the master boot record of the fixed disk behind the
//                    selected drive, read through the BIOS (INT 13h function
//                    02h, C/H/S 0/0/1), its four primary entries side by side.
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "diskinfo/drive_characteristics.h"
#include "diskinfo/drivemap.h"
#include "diskinfo/partition_chain.h"
#include "frame/main_menu.h"
#include "frame/startup.h"
#include "memory/blocktable.h"
#include "pc/bios_disk.h"
#include "pc/clock.h"
#include "pc/dos/dos.h"
#include "util/prompts.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace diskinfo {

namespace {

// Paints two result windows, one from the drive map held in memory and one from the first sector
// of a physical disk. Each screen takes a window number from ini_wins, opens a window whose body
// is only blanks or labels, writes the figures over it with printxy at offsets from the window's
// frame, waits in winscan and gives the number back with free_wins. The partition screen gets
// there in stages: map lookup, confirmation, the volume's boot sector, then the BIOS read, and a
// refusal on the way frees the window and returns.
constexpr const char* kStatusNames[] = {"Local ", "SubSt ", "Joined", "Remote"};
constexpr const char* kRemovableNames[] = {"Yes", "No ", "---"};
constexpr int kBlankColumns = 68;
// Must hold the blanks, the line ends and the terminator: with 26 mapped drives (lastmapped 25)
// the body takes 68 + 31 + 1 = 100 bytes.
constexpr uint32_t kScratchBytes = 160;

// Answers six blanks for a status past the table, so an unknown value neither reads out of bounds
// nor shifts the columns to its right.
const char* statusname(uint8_t status) {
  return status < std::size(kStatusNames) ? kStatusNames[status] : "      ";
}

constexpr const char* kOkButton = "  Ok  \x7f@02";

// The body: 15 lines of 67 characters, values written over it afterwards.
constexpr const char* kTemplate =
    "                   Partn#      Partn#      Partn#      Partn#      \x7f"
    "Description          1           2           3           4         \x7f"
    "-------------------------------------------------------------------\x7f"
    "Active...........:                                                 \x7f"
    "Starting head....:                                                 \x7f"
    "Starting Sector..:                                                 \x7f"
    "Starting Cylinder:                                                 \x7f"
    "System Type......:                                                 \x7f"
    "Ending Head......:                                                 \x7f"
    "Ending Sector....:                                                 \x7f"
    "Ending Cylinder..:                                                 \x7f"
    "Relative Sectors.:                                                 \x7f"
    "Partition Sectors:                                                 \x7f"
    "Partition Size...:                                                 \x7f"
    "                                                                   \x7f";

// Offsets from the window's left edge, 12 apart, so even a ten-digit 32-bit sector count leaves a
// gap before the next partition's column.
constexpr int kColumns[4] = {22, 34, 46, 58};

// Formats with only a %c leave value unused, which is why it has a default.
void error_window(int w, const char* format, char letter, int value = 0) {
  windows::WINS[w].typewriter = 1;
  windows::win(w, kOkButton, 0x4F, 1, "Error", format, letter, value);
}

}  // namespace

void displaydrivemap() {
  int w = windows::ini_wins("INFOS::displaydrivemap");
  memory::BlockHandle bodyblock = memory::allocblockguarded(kScratchBytes, 1);
  memory::BlockHandle lineblock = memory::allocblockguarded(kScratchBytes, 1);
  if (bodyblock < 0 || lineblock < 0)
    windows::fatalmsg("Unable to allocate memory. (infos::displaydrivemap)");
  std::memset(memory::blockbytes(bodyblock).data(), 0, kScratchBytes);
  std::memset(memory::blockbytes(lineblock).data(), 0, kScratchBytes);

  // The body: one line of blanks wide enough for the table, then a line for
  // the heading, the rule, every mapped drive and the three figures.
  {
    auto body = memory::blockbytes(bodyblock);
    int n = 0;
    for (int i = 0; i < kBlankColumns; ++i) body[n++] = ' ';
    // Each DEL ends one line. Heading, rule, lastmapped + 1 drives and three closing lines make 6
    // + lastmapped: with A to C mapped (lastmapped 2) that is 2 + 3 + 3 = 8. A line added to the
    // screen needs one more here, or the rows run into the figures placed from the bottom.
    for (int i = 0; i < 6 + lastmapped; ++i) body[n++] = windows::kDel;
    body[n] = 0;
  }
  // The button wait is left to the winscan call at the end, so the rows can be painted while the
  // window is already open.
  windows::WINS[w].noscan = 1;
  {
    char text[kScratchBytes];
    std::memcpy(text, memory::blockbytes(bodyblock).data(), kScratchBytes);
    windows::win(w, "  Ok  \x7f@02", 0x9F, 1, "Drive Map", "%s", text);
  }
  const windows::WindowRecord& r = windows::WINS[w];
  int x = r.left + 2;
  // The column starts match the row format below, for example STATUS and the status name both at
  // column 34; change the two together.
  windows::printxy(x, r.top + 2, 0x9F,
                   "DD  BD  SD  FLGS  REM  D-ADDRESS  STATUS  DRIVEN    DESCRIPTION");
  char rule[66];
  std::memset(rule, '=', 65);
  rule[65] = 0;
  windows::printxy(x, r.top + 3, 0x9F, "%s", rule);
  for (int i = 0; i <= lastmapped; ++i) {
    const DriveMapEntry& e = drivemap[i];
    char address[10];
    std::snprintf(address, sizeof address, "%04X:%04X", e.deviceaddress.seg, e.deviceaddress.off);
    auto line = memory::blockbytes(lineblock);
    // The write is bounded by the block's size, so a long description is cut instead of running
    // past it. A removable value of 3 or more is shown as "---".
    std::snprintf(reinterpret_cast<char*>(line.data()), line.size(),
                  "%c:  %02X  %02X  %04X  %s  %s  %s  %s  %s", 'A' + e.dosdrive, e.biosdrive,
                  pc::dos::smartdrv_status(e.dosdrive), e.cdsflags,
                  kRemovableNames[e.removable < 3 ? e.removable : 2], address, statusname(e.status),
                  e.driven == 1 ? "Device  " : "SoftWare", e.description);
    windows::printxy(x, r.top + 4 + i, 0x9F, "%s", reinterpret_cast<const char*>(line.data()));
  }
  memory::freeblock(bodyblock);
  memory::freeblock(lineblock);

  // Reads all 26 entries, not just those up to lastmapped, and prints the drive letter each one
  // holds. An entry that points to another drive therefore shows that drive's letter in its place.
  for (int i = 0; i < 26; ++i) {
    char letter[2] = {char('A' + drivemap[i].dosdrive), 0};
    windows::printxy(x + i, r.bottom - 4, 0x9F, "%s", letter);
  }
  // LASTDRIVE counts from zero, so 4 is shown as E:.
  windows::printxy(x, r.bottom - 3, 0x9F, "LASTDRIVE........: %c:", 'A' + LASTDRIVE);
  windows::printxy(x, r.bottom - 2, 0x9F, "MAPPED DRIVES....: %hd", short(mappedcount()));
  windows::GETP(windows::WINS[w].BWINHANDLE);
  windows::winscan(w);
  windows::free_wins(w);
}

void ViewPartition() {
  const int drive0 = frame::startup.selecteddrive;
  const char letter = char('A' + drive0);
  int w = windows::ini_wins("INFOS::ViewPartition");
  uint16_t mapped = dostobios(drive0);
  // Stored before any question is asked, so the value stays set even when the user backs out or a
  // read fails.
  frame::mainframe.biosdrive = mapped;

  bool fromboot = false;
  if (mapped == kNoBiosDrive) {
    w = windows::win(w, " Return \x7f@01Continue\x7f@00", 0x9F, 1, "Warning",
                     "Drive %c: is enabled thru the secondary`9f port,\x7f"
                     "@9eenabling this drive thru the primary`9f port\x7f"
                     "@9ewill give exacting results. In this case the\x7f"
                     "@9eresults obtained may not be correct.\x7f"
                     "@9e\x7f"
                     "Do you want to continue?\x7f",  // ended, so the window shows it
                     letter);
    uint8_t choice = windows::WINS[w].choice;
    if (choice == 1) {
      windows::free_wins(w);
      return;
    }
    // Choice 2 is Continue: with no BIOS number in the map, the one recorded in the volume's boot
    // sector is used further down.
    if (choice == 2) fromboot = true;
  }

  char question[64];
  std::snprintf(question, sizeof question, "Is drive %c: ready to\x7fhave data gathered?\x7f",
                letter);
  if (!util::prompt_question(question)) {
    windows::free_wins(w);
    return;
  }
  windows::win(w, nullptr, 0x2F, 1, nullptr, "%s", "Gathering drive characteristics. . .\x7f");
  pc::clock::delay_ms(1000);

  if (!read_boot_sector(drive0)) {
    windows::helptopic = 8;
    error_window(w, "Unable to determine drive %c's characteristics.\x7f", letter);
    windows::free_wins(w);
    return;
  }
  BootFields f = decode_boot_sector(bootsector);
  // Both signs of a fixed disk are required: a BIOS number from 80h up and media byte F8h. A
  // floppy with 00h and F0h is turned away here, before its first sector could be taken for a
  // partition table.
  if (f.drive_number < 0x80 || f.media != 0xF8) {
    error_window(w, "Drive %c: is not a fixed disk.\x7f", letter);
    windows::free_wins(w);
    return;
  }
  const uint8_t bios = fromboot ? f.drive_number : uint8_t(mapped);
  std::array<uint8_t, 512> mbr{};
  pc::bios::DiskStatus st = pc::bios::read_sectors(bios, 0, 0, 1, 1, mbr);
  if (st.ah != 0) {
    // The number in brackets is the BIOS drive that was tried, not the error status. The text is
    // split after \x7f because the f of "from" would otherwise be read as part of the hex escape.
    error_window(w,
                 "Unable to interpret partition information\x7f"
                 "from drive %c: (%02X)\x7f",
                 letter, bios);
    windows::free_wins(w);
    return;
  }

  PartitionEntry e[4];
  // The four entries lie back to back in the sector, and empty ones are decoded too, so each
  // column of the window is filled. The sector size comes from the volume's boot sector, as the
  // partition table does not record one.
  for (int i = 0; i < 4; ++i)
    e[i] = decode_partition(mbr.data() + kPartitionTableOffset + kPartitionEntryBytes * i,
                            f.bytes_per_sector);

  windows::WINS[w].noscan = 1;
  windows::WINS[w].shadow = 0;
  w = windows::win(w, kOkButton, 0x9F, 1, "Partition Chain Information", "%s", kTemplate);
  const windows::WindowRecord& r = windows::WINS[w];
  for (int i = 0; i < 4; ++i) {
    const int x = r.left + kColumns[i];
    const int y = r.top;
    windows::printxy(x, y + 5, 0x9E, "%-6s", e[i].active ? "Yes" : "No ");
    windows::printxy(x, y + 6, 0x9E, "%-6hd", short(e[i].starthead));
    windows::printxy(x, y + 7, 0x9E, "%-6u", unsigned(e[i].startsector));
    windows::printxy(x, y + 8, 0x9E, "%-6u", unsigned(e[i].startcylinder));
    windows::printxy(x, y + 9, 0x9E, "%-6s", systemtypename(e[i].type));
    windows::printxy(x, y + 10, 0x9E, "%-6hd", short(e[i].endhead));
    windows::printxy(x, y + 11, 0x9E, "%-6u", unsigned(e[i].endsector));
    windows::printxy(x, y + 12, 0x9E, "%-6u", unsigned(e[i].endcylinder));
    windows::printxy(x, y + 13, 0x9E, "%-6lu", static_cast<unsigned long>(e[i].relativesectors));
    windows::printxy(x, y + 14, 0x9E, "%-6lu", static_cast<unsigned long>(e[i].partitionsectors));
    windows::printxy(x, y + 15, 0x9E, "%-6lu", static_cast<unsigned long>(e[i].sizemb));
  }
  windows::GETP(windows::WINS[w].BWINHANDLE);
  windows::winscan(w);
  windows::free_wins(w);
}

}  // namespace diskinfo
