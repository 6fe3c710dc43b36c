// SCANS: the access check of the service keys and the date tool.
#include "frame/access_code.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/settings.h"
#include "frame/startup.h"
#include "pc/dos/dos.h"
#include "util/crc.h"
#include "util/numfmt.h"
#include "windows/input_line.h"
#include "windows/windows.h"

namespace frame {

AccessState access_state;

namespace {

// Fixed tables, so that the code of a day never depends on the polynomials
// that +POLY or +AFC give the program's own CRC tables.
constexpr util::Crc16Table kCodeCrc16 = util::make_crc16_table(0xA001);
constexpr util::Crc32Table kCodeCrc32 = util::make_crc32_table(0xEDB88320u);

constexpr int kCodeLength = 11;  // letter, hyphen, letter, eight hex digits

uint16_t today() {
  pc::dos::Date d = pc::dos::get_date();
  return packdosdate(d.year, d.month, d.day);
}

// The decimal number that begins at text (digits up to the first other byte).
unsigned leadingnumber(const char* text) {
  unsigned v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) v = v * 10 + unsigned(*text - '0');
  return v;
}

}  // namespace

uint16_t packdosdate(unsigned year, unsigned month, unsigned day) {
  return uint16_t((year - 1980u) * 512u + month * 32u + day);
}

AccessCode buildaccesscode(uint16_t stampdate, uint16_t currentdate) {
  const uint8_t bytes[6] = {uint8_t(kProgramName[0]),  uint8_t(kProgramName[1]),
                            uint8_t(stampdate >> 8),   uint8_t(stampdate & 0xFF),
                            uint8_t(currentdate >> 8), uint8_t(currentdate & 0xFF)};
  uint32_t v = 0xFFFFFFFFu;
  for (uint8_t b : bytes) v = kCodeCrc32[(v ^ b) & 0xFF] ^ (v >> 8);
  uint16_t letters = util::crc16_with(kCodeCrc16, bytes, sizeof bytes, 0);

  AccessCode c;
  c.value = ~v;
  c.first = char('A' + (letters >> 8) % 26);
  c.second = char('A' + (letters & 0xFF) % 26);
  std::snprintf(c.text, sizeof c.text, "%c-%c%04X%04X", c.first, c.second, unsigned(c.value >> 16),
                unsigned(c.value & 0xFFFF));
  return c;
}

ProgramStamp programstamp() {
  ProgramStamp s;
  if (access_state.stampmoved) {
    s.time = access_state.stamptime;
    s.date = access_state.stampdate;
    return s;
  }
  pc::dos::HandleResult h = pc::dos::open(paths.programpath, pc::dos::kOpenRead);
  if (h.error != pc::dos::kOk) return s;
  pc::dos::FileTime t = pc::dos::get_file_time(h.handle);
  (void)pc::dos::close(h.handle);  // read only
  if (t.error == pc::dos::kOk) {
    s.time = t.time;
    s.date = t.date;
  }
  return s;
}

int accesscheck() {
  if (ControlSettings.DOORSOPEN) return 0;

  ProgramStamp stamp = programstamp();
  uint16_t current = today();
  AccessCode code = buildaccesscode(stamp.date, current);

  windows::input_line.mask = 1;
  windows::input_line.upper = 1;
  int chosen = windows::getinput("Enter valid access code.", "Doors Access Code", nullptr);
  windows::input_line.mask = 0;
  windows::input_line.upper = 0;
  if (chosen != 1) return 1;

  char* entry = windows::input_line.inputbuffer;
  if (std::strncmp(entry, ControlSettings.SERVICECODE.data(), kServiceCodeLength) == 0) {
    ControlSettings.DOORSOPEN = 1;
    getaccesscode();
    return 1;
  }

  if (entry[0] != code.first) return 1;
  if (entry[1] != '-') return 1;
  if (entry[2] != code.second) return 1;
  // A longer entry is simply a wrong code: the number conversion would end
  // the program on more than eight digits.
  if (std::strlen(entry) > size_t(kCodeLength)) return 1;
  if (util::hexdec(entry + 3) != code.value) return 1;

  ControlSettings.DOORSOPEN = 1;
  // The code is spent: the program file's stamp moves to the current date
  // (time unchanged), which changes the code. The program file is shown to
  // the program read-only, so the moved stamp is the run's own.
  access_state.stampmoved = true;
  access_state.stamptime = stamp.time;
  access_state.stampdate = current;
  return 0;
}

void getaccesscode() {
  int w = windows::ini_wins("SCANS::getaccesscode");
  int chosen = windows::getinput("Enter date. (01-09-1995)", "Date Code", nullptr);
  const char* entry = windows::input_line.inputbuffer;
  if (chosen != 1 || entry[2] != '-' || entry[5] != '-') {
    windows::free_wins(w);
    return;
  }
  unsigned month = leadingnumber(entry);
  unsigned day = leadingnumber(entry + 3);
  unsigned year = leadingnumber(entry + 6);
  uint16_t entered = packdosdate(year, month, day);
  if (entered == 0) {
    windows::free_wins(w);
    return;
  }

  pc::dos::Date now = pc::dos::get_date();
  uint16_t current = packdosdate(now.year, now.month, now.day);
  AccessCode code = buildaccesscode(entered, current);

  w = windows::win(w, "  Ok  \x7f@02", 0x9F, 1, "Date",
                   "File Date    : %04X    \x7f"
                   "File Month   : %-04hd    \x7f"
                   "File Day     : %-04hd    \x7f"
                   "File Year    : %-04u   \x7f"
                   "=========================\x7f"
                   "Current Date : %04X    \x7f"
                   "Current Month: %-04hd    \x7f"
                   "Current Day  : %-04hd    \x7f"
                   "Current Year : %-04u   \x7f\x7f"
                   "DCRC : %c-%c%04X%04X\x7f",
                   unsigned(entered), int(short(month)), int(short(day)), unsigned(year),
                   unsigned(current), int(short(now.month)), int(short(now.day)),
                   unsigned(now.year), code.first, code.second, unsigned(code.value >> 16),
                   unsigned(code.value & 0xFFFF));
  windows::free_wins(w);
}

void reset_access_code() {
  access_state = AccessState{};
}

}  // namespace frame
