// The second stage of start-up (ENTEXIT::parseargs) and the pieces of the
// first stage that other stages share: the program paths, the timer-mode
// probe, the media-descriptor read and the banner.
#include "frame/startup.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "diskinfo/drivemap.h"
#include "frame/console.h"
#include "frame/control_args.h"
#include "frame/exit_path.h"
#include "frame/handlers.h"
#include "frame/main_menu.h"
#include "frame/settings.h"
#include "frame/system_probe.h"
#include "memory/blocktable.h"
#include "pc/bios_disk.h"
#include "pc/clock.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/port.h"
#include "util/crc.h"
#include "windows/screen.h"
#include "windows/windows.h"

namespace frame {

// Keeps the path and start-up records that other stages read, and carries the program from its
// parsed arguments into the main loop. The path, timer and banner functions are separate steps:
// banner needs the processor, Windows and video probes done before it. parseargs then works in a
// fixed order: arguments, CRC tables, memory test, usage list, drive map, main screen. It ends in
// the main loop or, when arguments were not understood, in an error window followed by the usage
// list.
ProgramPaths paths;
StartupState startup;

namespace {

constexpr int32_t kLowMemoryLimit = 153600;  // 150 KB of far heap
// Size of both the heap block and its stack copy, so a longer command line is cut in the error
// window.
constexpr int kJoinBytes = 80;
// Indexed by the adapter class, so the order matters; index 2, CGA, is also the class that
// parseargs forces for low-intensity backgrounds.
constexpr const char* kAdapterNames[] = {"MDA", "HGA", "CGA", "EGA", "VGA", "SVGA"};

// Cuts to size - 1 characters and still terminates the result, which a plain strncpy would not do
// for a long input.
void copy_limited(char* out, const char* in, size_t size) {
  std::snprintf(out, size, "%s", in);
}

}  // namespace

// A null argv0 gives empty paths. Without a backslash the directory stays empty and the help path
// becomes just DREXA.HLP, looked up in the current directory.
void setprogrampaths(const char* argv0) {
  copy_limited(paths.programpath, argv0 ? argv0 : "", sizeof paths.programpath);
  std::memset(paths.programdir, 0, sizeof paths.programdir);
  // The copy includes the backslash: for D:\DREXA.EXE it sits at index 2, so three bytes are
  // copied. The earlier memset supplies the terminator.
  const char* slash = std::strrchr(paths.programpath, '\\');
  if (slash)
    std::memcpy(paths.programdir, paths.programpath, size_t(slash - paths.programpath + 1));
  // A directory too long for the 80-byte path is cut, as everywhere else.
  int n = std::snprintf(paths.helppath, sizeof paths.helppath, "%s%s.HLP", paths.programdir,
                        kProgramName);
  if (n >= int(sizeof paths.helppath)) paths.helppath[sizeof paths.helppath - 1] = 0;
}

// In square-wave mode the counter steps by two and its low bit stays clear, so one odd reading
// proves that it counts by one. The factor therefore starts at 2 and drops to 1 at the first odd
// value within 100 tries.
void probetimermode() {
  startup.timerfactor = 2;
  for (int i = 0; i < 100; ++i) {
    // An interrupt handler touching the timer between the latch and the two reads would upset the
    // byte order.
    pc::port::disable_interrupts();
    pc::port::out8(0x43, 0x00);  // latch channel 0
    uint8_t low = pc::port::in8(0x40);
    // The high byte is not needed but must be read, or the next pass would take it for a low byte.
    pc::port::in8(0x40);
    pc::port::enable_interrupts();
    if (low & 1) {
      startup.timerfactor = 1;
      break;
    }
  }
  // Factor 2 gives about 0.419 microseconds per count, factor 1 about 0.838.
  startup.timerperiod = 1.0 / (startup.timerfactor * 1193180.0);
}

uint8_t mediadescriptor(int drive0) {
  if (drive0 == 0 || drive0 == 1) return 1;
  // Saved rather than simply cleared afterwards, so a caller that had already silenced disk errors
  // keeps its setting.
  uint8_t saved = handlers.silentdiskerror;
  handlers.silentdiskerror = 1;
  std::array<uint8_t, 512> sector{};
  uint8_t media = 1;
  // The BIOS unit is the DOS drive number, as the probe has always asked.
  pc::bios::DiskStatus bios = pc::bios::read_sectors(uint8_t(drive0), 0, 0, 1, 1, sector);
  if (!bios.carry) {
    // Offset 21 of a FAT boot sector holds the media descriptor. If both the BIOS and DOS reads
    // fail, media keeps its initial 1.
    media = sector[21];
  } else {
    pc::dos::DiskResult r = pc::dos::absolute_read(drive0, 0, 1, sector, false);
    // Volumes of more than 65,535 sectors refuse the classic form; the
    // parameter packet reads them.
    if (r.carry && r.ax == 0x0207) r = pc::dos::absolute_read(drive0, 0, 1, sector, true);
    if (!r.carry) media = sector[21];
  }
  handlers.silentdiskerror = saved;
  return media;
}

void banner() {
  char title[200];
  std::snprintf(title, sizeof title, "\r\n%s \xFE V%02X.%02X \xFE %s \xFE %s\r\n", kProgramName,
                unsigned(kVersionMajor), unsigned(kVersionMinor), kMakersNotice, kBannerDate);
  char underline[160] = {};
  size_t n = std::strlen(title) - 2;
  // The zeroed array provides the terminator, so the title must stay well under 160 characters; a
  // longer notice needs a larger buffer.
  std::memset(underline, 0xC4, n);
  char output[400] = {};
  std::snprintf(output, sizeof output, "%s%s\r\n", title, underline);
  console_printf("%s", output);

  uint16_t cpu = profile.cputype;
  // Types 4 and 5 get the CPU-only line even when a coprocessor was found; an 80386 with an 80387
  // prints both names.
  if (profile.fputype == 0 || cpu == 4 || cpu == 5) {
    console_printf("\xFE %s-%u Mhz. %sCPU detected.\n", cpuname(cpu), unsigned(clockrate(cpu)),
                   profile.intelvendor ? "Genuine Intel " : "");
  } else {
    console_printf("\xFE %s/%s-%u Mhz. CPU/FPU detected.\n", cpuname(cpu),
                   kFpuNames[profile.fputype > 3 ? 3 : profile.fputype], unsigned(clockrate(cpu)));
  }
  uint8_t adapter = windows::screen.adapterclass;
  console_printf("\xFE %s Video card detected.\n", kAdapterNames[adapter > 5 ? 5 : adapter]);

  if (profile.windowspresent) {
    console_printf("\xFE Running under Windows ");
    // The order of the tests decides the name. WIN386 without IFSHLP is 3.1; with IFSHLP but no
    // VMM32 it is 3.11; VMM32 with IFSHLP is 95. WIN alone reaches the last branch. Only the first
    // three set multitaskwarning.
    if (profile.win386flag && !profile.ifshlpflag) {
      console_printf("3.1 enhanced mode.\n");
      startup.multitaskwarning = 1;
    } else if (profile.win386flag && profile.ifshlpflag && !profile.vmm32flag) {
      console_printf("3.11 enhanced mode.\n");
      startup.multitaskwarning = 1;
    } else if (profile.vmm32flag && profile.ifshlpflag) {
      console_printf("95.\n");
      startup.multitaskwarning = 1;
    } else if (profile.ifshlpflag) {
      console_printf("95 in the MS-DOS mode or windows 3.1 standard mode.\n");
    } else {
      console_printf("3.0 real mode.\n");
    }
  }
}

void parseargs(int argc, char** argv) {
  ControlSettingsRecord& s = ControlSettings;
  // Comes first because every later step, from the CRC tables to the usage list, depends on the
  // settings it fills.
  int unrecognised = scanslashargs(argc, argv);
  if (s.LOWINTENSITYBACKGROUND) windows::screen.adapterclass = 2;
  if (s.POPUP) windows::windows_state.Stepbox = false;

  // Zero means no custom polynomial. Otherwise the narrower tables use its low bits: 0x04C11DB7
  // gives B7, 1DB7 and the full value.
  if (s.CUSTOMPOLY) {
    util::buildcrc8table(uint8_t(s.CUSTOMPOLY & 0xFF));
    util::buildcrc16table(uint16_t(s.CUSTOMPOLY & 0xFFFF));
    util::buildcrc32table(s.CUSTOMPOLY);
  } else {
    util::buildcrc8table(0x0C);
    util::buildcrc16table(0xA001);
    util::buildcrc32table(0xEDB88320u);
  }

  // A request for the usage list skips the test, since the program ends right after showing it.
  if (!s.LOWMEMORYBYPASS && !s.SHOWUSAGE) {
    int32_t free = memory::totalfree();
    // Exactly 153600 bytes still passes.
    if (free < kLowMemoryLimit) {
      int w = windows::ini_wins("ENTEXIT::parseargs");
      windows::WINS[w].playtones = 1;
      windows::WINS[w].typewriter = 1;
      w = windows::win(w, "Exit\x7f@00", 0x4F, 1, "Fatal Error",
                       "The memory low level has been breached.\x7fThere must be at least 150K "
                       "available.\x7f@4E\x7f"
                       "Free memory : %lu\x7f",
                       static_cast<unsigned long>(uint32_t(free)));
      windows::free_wins(w);
      cleanexit(kExitFatal);
    }
  }

  if (s.SHOWUSAGE) {
    // Recorded before the call, because controlusageexit does not come back.
    setusagerequested(true);
    controlusageexit();
  }

  int w = windows::ini_wins("ENTEXIT::parseargs");
  w = windows::win(w, nullptr, 0x2F, 1, nullptr, "Building System Drive Map. . .\x7f");
  // Keeps the message readable for at least a second, however quickly the map is built.
  pc::clock::delay_ms(1000);
  diskinfo::builddrivemap();
  windows::free_wins(w);

  if (s.debuglevel == 12) diskinfo::displaydrivemap();

  makescreen1();

  // scanpage1 must keep control until the program ends: a return would fall through into the input
  // error below.
  if (argc == 1 || unrecognised == 0) scanpage1();

  memory::BlockHandle block = memory::allocblockzeroed(kJoinBytes, 1);
  // A negative handle means the allocation failed, so this check has to precede blockbytes.
  if (block < 0) windows::fatalmsg("Allocating temporary memory 'entexit.cpp::(parseargs)'");
  auto bytes = memory::blockbytes(block);
  char* text = reinterpret_cast<char*>(bytes.data());
  joinarguments(argc, argv, text, int(bytes.size()));
  // The window's own allocations may move the block: show a copy.
  char joined[kJoinBytes] = {};
  std::snprintf(joined, sizeof joined, "%s", text);
  w = windows::ini_wins("ENTEXIT::parseargs");
  windows::WINS[w].playtones = 1;
  windows::WINS[w].typewriter = 1;
  w = windows::win(w, "  Ok  \x7f@02", 0x4F, 1, "Input Error",
                   "Some or all command line arguments\x7f"
                   "are unrecognizable.\x7f\x7f"
                   "Command line arguments : %s\x7f@9e",
                   joined);
  windows::free_wins(w);
  memory::freeblock(block);
  controlusageexit();
}

// Also clears the usage request, which is kept outside the two records.
void reset_startup() {
  paths = ProgramPaths{};
  startup = StartupState{};
  setusagerequested(false);
}

}  // namespace frame
