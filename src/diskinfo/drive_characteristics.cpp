// INFOS: the boot-sector record, its BPB decoding and the volume's layout,
// and the "Physical Disk Characteristics ** From Disk **" screen.
#include "diskinfo/drive_characteristics.h"

#include <cstdio>
#include <cstring>

#include "analysis/slack_table.h"
#include "frame/startup.h"
#include "pc/clock.h"
#include "pc/dos/dos.h"
#include "util/numfmt.h"
#include "util/prompts.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace diskinfo {

// Reads a volume's first sector, decodes its parameter block and derives where the FATs, root
// directory and data area lie, then shows the result in one window. The data passes in a fixed
// order: read_boot_sector fills this shared record, decode_boot_sector turns it into fields,
// validate_boot_fields rejects zero divisors, and compute_layout may then divide by them. The
// record keeps its previous contents when a read fails, so it is meaningful only after a read that
// returned 1. The drawing code depends on the label table's line order, since labels and values
// are placed separately by line index.
std::array<uint8_t, kBootSectorBytes> bootsector{};

// Returns 1 on success and 0 on failure. The drive counts from zero here and in absolute_read,
// while get_alloc_info is given it counted from one.
int read_boot_sector(int drive0) {
  pc::dos::AllocInfo info = pc::dos::get_alloc_info(drive0 + 1);
  uint32_t sectors = uint32_t(info.sectors_per_cluster) * info.total_clusters;
  // Above 65,535 sectors the packet form is needed: 64 sectors per cluster and 2,048 clusters give
  // 131,072, so packet is true. FFh in sectors_per_cluster marks figures that cannot be used; the
  // classic read is then tried anyway.
  bool packet = info.sectors_per_cluster != 0xFF && sectors > 0xFFFF;
  // Refused before the read, because a whole sector is transferred and must fit the buffer.
  if (info.sectors_per_cluster != 0xFF && info.bytes_per_sector > kMaxSectorBytes) return 0;
  // A sector larger than the record is read whole and its first 512 bytes kept.
  static uint8_t sector[kMaxSectorBytes];
  // The buffer is static, so without this a sector shorter than 512 bytes would be followed by
  // remains of an earlier read.
  std::memset(sector, 0, sizeof sector);
  pc::dos::DiskResult r = pc::dos::absolute_read(drive0, 0, 1, sector, packet);
  // The classic form is refused (0207h) on a volume of more than 65,535
  // sectors; the allocation figures can understate a large volume, so the
  // packet form is the answer to that refusal.
  if (r.carry && !packet && r.ax == 0x0207) r = pc::dos::absolute_read(drive0, 0, 1, sector, true);
  if (r.carry) return 0;
  std::memcpy(bootsector.data(), sector, kBootSectorBytes);
  return 1;
}

namespace {

// Joins two bytes low byte first, whatever the host's byte order or the offset's alignment: 00h
// 02h gives 0200h, or 512. The caller keeps o + 1 inside the sector.
uint16_t le16(const std::array<uint8_t, kBootSectorBytes>& s, int o) {
  return uint16_t(s[std::size_t(o)] | s[std::size_t(o) + 1] << 8);
}
uint32_t le32(const std::array<uint8_t, kBootSectorBytes>& s, int o) {
  return uint32_t(le16(s, o)) | uint32_t(le16(s, o + 2)) << 16;
}

}  // namespace

// Only picks the bytes apart and checks nothing, so any sector yields fields, sensible or not. The
// OEM name, label and type are copied as raw fixed-length text with no terminator and must be
// handled by length.
BootFields decode_boot_sector(const std::array<uint8_t, kBootSectorBytes>& s) {
  BootFields f;
  std::memcpy(f.oem, &s[3], 8);
  f.bytes_per_sector = le16(s, 0x0B);
  f.sectors_per_cluster = s[0x0D];
  f.reserved_sectors = le16(s, 0x0E);
  f.fats = s[0x10];
  f.root_entries = le16(s, 0x11);
  f.small_sectors = le16(s, 0x13);
  f.media = s[0x15];
  uint16_t spf16 = le16(s, 0x16);
  f.sectors_per_track = le16(s, 0x18);
  f.heads = le16(s, 0x1A);
  f.hidden_sectors = le32(s, 0x1C);
  f.large_sectors = le32(s, 0x20);
  // FAT32 keeps a 32-bit sectors-per-FAT at 24h and its extended BPB 1Ch
  // further on; the 16-bit field is 0 there (and the root has no region).
  f.fat32 = spf16 == 0 && f.root_entries == 0;
  // All later fields are relative to this base, so one set of offsets serves both layouts: the
  // serial number is at 27h on FAT12/16 and at 43h on FAT32.
  int ext = f.fat32 ? 0x40 : 0x24;
  f.sectors_per_fat = f.fat32 ? le32(s, 0x24) : spf16;
  if (f.fat32) f.root_cluster = le32(s, 0x2C);
  f.drive_number = s[std::size_t(ext)];
  f.signature = s[std::size_t(ext) + 2];
  f.serial = le32(s, ext + 3);
  std::memcpy(f.label, &s[std::size_t(ext) + 7], 11);
  std::memcpy(f.fs_type, &s[std::size_t(ext) + 18], 8);
  return f;
}

// Returns the message for the first bad field, or null when all pass. These four are exactly the
// divisors in compute_layout, which must not be called before this has returned null.
const char* validate_boot_fields(const BootFields& f) {
  if (f.sectors_per_track == 0) return "Invalid sectors per track.\x7f";
  if (f.heads == 0) return "Invalid number of heads.\x7f";
  if (f.bytes_per_sector == 0) return "Invalid bytes per sector.\x7f";
  if (f.sectors_per_cluster == 0) return "Invalid sectors per cluster.\x7f";
  return nullptr;
}

// Worked on a 1.44 MB floppy (2,880 sectors, 1 reserved, two FATs of 9, 224 root entries): FATs at
// 1-9 and 10-18, root at 19-32, data from 33 to 2,879, leaving 2,847 one-sector clusters.
DiskLayout compute_layout(const BootFields& f) {
  DiskLayout l;
  l.total_sectors = f.small_sectors ? f.small_sectors : f.large_sectors;
  // Widened to 64 bits because the sum of two 32-bit counts can overflow. Hidden sectors count
  // towards the tracks and the disk's bytes, but not towards the data area or the clusters.
  uint64_t with_hidden = uint64_t(l.total_sectors) + f.hidden_sectors;
  l.tracks = uint32_t(with_hidden / f.sectors_per_track / f.heads);
  // Sector 0 and the rest of the reserved area come first, then every FAT copy,
  // then (FAT12/16) the fixed root region, then the data area.
  uint64_t spf = f.sectors_per_fat;
  uint64_t fat_start = f.reserved_sectors;
  l.fat1_start = uint32_t(fat_start);
  l.fat1_end = uint32_t(fat_start + spf - 1);
  l.has_fat2 = f.fats >= 2;
  if (l.has_fat2) {
    l.fat2_start = uint32_t(fat_start + spf);
    l.fat2_end = uint32_t(fat_start + 2 * spf - 1);
  }
  // Counts every FAT copy, although only the first two have their ranges recorded.
  uint64_t fats_end = fat_start + uint64_t(f.fats) * spf;  // first sector after the FATs
  // Rounded up to whole sectors at 32 bytes an entry: 224 entries take 7,168 bytes, or 14 sectors
  // of 512. With no root entries, as on FAT32, this is 0 and the data area follows the FATs
  // directly.
  uint64_t root_sectors =
      (uint64_t(f.root_entries) * 32 + f.bytes_per_sector - 1) / f.bytes_per_sector;
  l.dir_start = uint32_t(fats_end);
  l.dir_end = uint32_t(fats_end + root_sectors - 1);
  l.dat_start = uint32_t(fats_end + root_sectors);
  l.dat_end = l.total_sectors ? l.total_sectors - 1 : 0;
  // The comparison keeps the unsigned subtraction from wrapping when the recorded size ends before
  // the data area. A remainder smaller than one cluster is dropped.
  l.clusters =
      l.total_sectors > l.dat_start ? (l.total_sectors - l.dat_start) / f.sectors_per_cluster : 0;
  l.disk_bytes = with_hidden * f.bytes_per_sector;
  l.dir_sectors = uint32_t(root_sectors);
  l.system_sectors = l.dat_start;
  l.drive_space_meg = double(l.disk_bytes) / 1024000.0;
  l.advertised_whole = f.media == 0xF8;
  // Fixed disks get whole decimal megabytes, going up from a fraction of about .4: 41.5 + 0.6 is
  // cut to 42, while 41.3 + 0.6 is cut to 41. Other media keep their decimals, so 1,474,560 /
  // 1,024,000 gives 1.44.
  if (l.advertised_whole)
    l.advertised_meg = uint64_t(double(l.disk_bytes) / 1000000.0 + 0.6);
  else
    l.advertised_meg_f = double(l.disk_bytes) / 1024000.0;
  return l;
}

// Replaces everything but ASCII letters and digits, so control bytes from the disk never reach the
// screen. Spaces go too: with '.' the label "NO NAME" shows as "NO.NAME".
char shown_char(uint8_t c, char other) {
  bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return alnum ? char(c) : other;
}

namespace {

// The template: 14 label lines and one blank line, 73 characters each.
struct TemplateLine {
  const char* left;
  const char* right;
};
// The index of a line is used again in build_template for the units and in show_values for the
// values, so inserting or moving one means renumbering both.
constexpr TemplateLine kTemplate[] = {
    {"Bytes Per Sector....:", "Drive...............:"},
    {"Sectors Per Cluster.:", "Physical Drive......:"},
    {"Number Of FATs......:", "Fat1Start-Fat1End...:"},
    {"Maximum Dir. Entries:", "Fat2Start-Fat2End...:"},
    {"Hidden Sectors......:", "DirStart-DirEnd.....:"},
    {"Total Sectors.......:", "DatStart-DatEnd.....:"},
    {"Media Descriptor....:", "Directory Sectors...:"},
    {"Sectors Per FAT.....:", "System Sectors......:"},
    {"Sectors Per Track...:", "Volume Serial Number:"},
    {"Number Of Heads.....:", "Volume Label........:"},
    {"Number Of Tracks....:", "OEM.................:"},
    {"Number Of Clusters..:", "File Type...........:"},
    {"Total Disk Space....:", "Extd. Boot Record...:"},
    {"Drive Space.........:", "Advertised Space....:"},
};
constexpr int kTemplateWidth = 73;

// Copies without the terminator, so the blanks after the text survive. The caller must keep column
// plus length within the line.
void put_at(char* line, int column, const char* text) {
  std::memcpy(line + column, text, std::strlen(text));
}

// The body in the window markup.
void build_template(char* body) {
  char* o = body;
  for (std::size_t i = 0; i < std::size(kTemplate); ++i) {
    char line[kTemplateWidth + 1];
    std::memset(line, ' ', kTemplateWidth);
    line[kTemplateWidth] = 0;
    put_at(line, 0, kTemplate[i].left);
    put_at(line, 37, kTemplate[i].right);
    // Units stand to the right of where the values are painted: index 6 is the media byte, 1 and
    // 12 are the hexadecimal values on the right, and 13 holds the two space figures.
    if (i == 6) put_at(line, 24, "Hex.");
    if (i == 1 || i == 12) put_at(line, 61, "Hex.");
    if (i == 13) {
      put_at(line, 29, "MEG.");
      put_at(line, 66, "meg.");
    }
    std::memcpy(o, line, kTemplateWidth);
    o += kTemplateWidth;
    *o++ = '\x7f';
  }
  std::memset(o, ' ', kTemplateWidth);
  o += kTemplateWidth;
  *o++ = '\x7f';
  *o = 0;
}

void error_window(int w, const char* format, char letter) {
  windows::WINS[w].typewriter = 1;
  windows::win(w, "  Ok  \x7f@02", 0x4F, 1, "Error", format, letter);
}

// Takes its origin from the box state, so it must run right after the template window is opened
// and before another box is drawn.
void show_values(char letter, const BootFields& f, const DiskLayout& l) {
  const int x0 = windows::screen.boxstate.Left;
  const int y0 = windows::screen.boxstate.Top;
  const int lx = x0 + 24, rx = x0 + 61;
  auto row = [&](int line) { return y0 + 2 + line; };
  const uint8_t a = 0x9E;
  char num[util::kCommaBufferBytes];
  char big[32];

  windows::printxy(lx, row(0), a, "%u", unsigned(f.bytes_per_sector));
  windows::printxy(rx, row(0), a, "%c:", letter);
  windows::printxy(lx, row(1), a, "%hd", short(f.sectors_per_cluster));
  windows::printxy(rx, row(1), a, "%02X", unsigned(f.drive_number));
  windows::printxy(lx, row(2), a, "%hd", short(f.fats));
  windows::printxy(rx, row(2), a, "%lu-%lu", (unsigned long)l.fat1_start,
                   (unsigned long)l.fat1_end);
  windows::printxy(lx, row(3), a, "%u", unsigned(f.root_entries));
  if (l.has_fat2)
    windows::printxy(rx, row(3), a, "%lu-%lu", (unsigned long)l.fat2_start,
                     (unsigned long)l.fat2_end);
  else
    windows::printxy(rx, row(3), a, "%s", "None");
  windows::printxy(lx, row(4), a, "%lu", (unsigned long)f.hidden_sectors);
  windows::printxy(rx, row(4), a, "%lu-%lu", (unsigned long)l.dir_start, (unsigned long)l.dir_end);
  windows::printxy(lx, row(5), a, "%s", util::commafmt(l.total_sectors, num));
  // DatStart-DatEnd stays inside the frame: a range too long with the
  // separators (a large volume or host directory) is shown without them.
  char range[48];
  std::snprintf(range, sizeof range, "%lu-%s", (unsigned long)l.dat_start,
                util::commafmt(l.dat_end, num));
  if (int(std::strlen(range)) > int(windows::screen.boxstate.Right) - rx)
    std::snprintf(range, sizeof range, "%lu-%lu", (unsigned long)l.dat_start,
                  (unsigned long)l.dat_end);
  windows::printxy(rx, row(5), a, "%s", range);
  windows::printxy(lx, row(6), a, "%02X", unsigned(f.media));
  windows::printxy(rx, row(6), a, "%lu", (unsigned long)l.dir_sectors);
  windows::printxy(lx, row(7), a, "%lu", (unsigned long)f.sectors_per_fat);
  windows::printxy(rx, row(7), a, "%lu", (unsigned long)l.system_sectors);
  windows::printxy(lx, row(8), a, "%u", unsigned(f.sectors_per_track));
  windows::printxy(rx, row(8), a, "%04X:%04X", unsigned(f.serial >> 16),
                   unsigned(f.serial & 0xFFFF));
  windows::printxy(lx, row(9), a, "%u", unsigned(f.heads));
  // Painted one character at a time, since the field has no terminator and each byte has to be
  // filtered.
  for (int i = 0; i < 11; ++i)
    windows::printxy(rx + i, row(9), a, "%c", shown_char(uint8_t(f.label[i]), '.'));
  windows::printxy(lx, row(10), a, "%lu", (unsigned long)l.tracks);
  for (int i = 0; i < 8; ++i)
    windows::printxy(rx + i, row(10), a, "%c", shown_char(uint8_t(f.oem[i]), '.'));
  windows::printxy(lx, row(11), a, "%s", util::commafmt(l.clusters, num));
  for (int i = 0; i < 8; ++i)
    windows::printxy(rx + i, row(11), a, "%c", shown_char(uint8_t(f.fs_type[i]), ' '));
  // Fifteen characters hold up to 999,999,999,999 bytes exactly; a larger disk is shown in K or a
  // higher unit, rounded up.
  windows::printxy(lx, row(12), a, "%s", analysis::countfmt(l.disk_bytes, 15, big));
  windows::printxy(rx, row(12), a, "%02X", unsigned(f.signature));
  char meg[40];
  int n = std::snprintf(meg, sizeof meg, "%3.2f", l.drive_space_meg);
  // A figure longer than its field keeps its unit after it.
  if (n > 6) std::snprintf(meg + n, sizeof meg - std::size_t(n), " MEG.");
  windows::printxy(lx, row(13), a, "%s", meg);
  if (l.advertised_whole)
    n = std::snprintf(meg, sizeof meg, "%-5llu", (unsigned long long)l.advertised_meg);
  else
    n = std::snprintf(meg, sizeof meg, "%3.2f", l.advertised_meg_f);
  if (n > 6) std::snprintf(meg + n, sizeof meg - std::size_t(n), " meg.");
  windows::printxy(rx, row(13), a, "%s", meg);
}

}  // namespace

void internaldata() {
  const int drive0 = frame::startup.selecteddrive;
  const char letter = char('A' + drive0);
  int w = windows::ini_wins("INFOS::internaldata");
  char text[80] = {};
  std::snprintf(text, sizeof text, "Is drive %c: ready to\x7fhave data gathered?\x7f", letter);
  if (!util::prompt_question(text)) {
    windows::free_wins(w);
    return;
  }
  windows::win(w, nullptr, 0x2F, 1, nullptr, "Gathering drive characteristics. . .\x7f");
  pc::clock::delay_ms(1000);

  if (!read_boot_sector(drive0)) {
    // The help topic is switched only while the error window is open and put back afterwards.
    uint8_t topic = windows::helptopic;
    windows::helptopic = 8;
    error_window(w, "Unable to determine drive %c's characteristics.\x7f", letter);
    windows::helptopic = topic;
    windows::free_wins(w);
    return;
  }
  BootFields f = decode_boot_sector(bootsector);
  // Has to come before compute_layout, which would otherwise divide by zero on an unformatted or
  // foreign sector.
  if (const char* bad = validate_boot_fields(f)) {
    windows::win(w, "  Ok  \x7f@02", 0x4F, 1, "Error", "%s", bad);
    windows::free_wins(w);
    return;
  }
  DiskLayout l = compute_layout(f);

  // Fifteen lines of 73 characters plus a DEL each, and the terminator: 1,111 bytes, exactly what
  // build_template writes. One more label line needs a larger count here.
  static char body[(kTemplateWidth + 1) * 15 + 1];
  build_template(body);
  // Lets win return before the button wait, so that show_values can fill in the figures and
  // winscan can do the waiting.
  windows::WINS[w].noscan = 1;
  windows::WINS[w].shadow = 0;
  windows::win(w, "  Ok  \x7f@02", 0x9F, 1, "Physical Disk Characteristics ** From Disk **", "%s",
               body);
  show_values(letter, f, l);
  windows::GETP(windows::WINS[w].BWINHANDLE);
  windows::winscan(w);
  windows::free_wins(w);
}

}  // namespace diskinfo
