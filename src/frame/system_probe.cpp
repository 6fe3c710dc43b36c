// Machine probes. The processor answers come from the virtual PC's processor
// description; the timed block is modelled from its clock, since divisions
// run by the host take no time on the machine's timer.
#include "frame/system_probe.h"

#include <cmath>
#include <iterator>

#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/mem.h"
#include "pc/port.h"

namespace frame {

SystemProfile profile;

namespace {

constexpr double kTimerCountNs = 838.0965152;  // one count of the 1 193 180 Hz clock
constexpr int kTimedDivisions = 1000;
constexpr uint16_t kDivisionCycles[] = {144, 22, 22, 23, 24, 25};  // by cputype
constexpr int kMaxChainWalk = 1000;

bool name_matches(pc::FarPtr field, const char* name, int n) {
  for (int i = 0; i < n; ++i) {
    if (pc::mem::peek8(field + uint32_t(i)) != uint8_t(name[i])) return false;
  }
  return true;
}

}  // namespace

const char* cpuname(uint16_t cputype) {
  if (cputype < std::size(kCpuNames)) return kCpuNames[cputype];
  return "Pentium";  // later families carry the last name of the list
}

uint16_t cputypeof() {
  pc::cpu::Identity id = pc::cpu::identity();
  profile.hascpuid = id.has_cpuid ? 1 : 0;
  uint16_t type = id.type;
  // Without the identification instruction nothing tells a later processor
  // from an 80486.
  if (!id.has_cpuid && type > 4) type = 4;
  // The vendor query runs only where the instruction exists.
  profile.intelvendor = (id.has_cpuid && id.intel) ? 1 : 0;
  return type;
}

uint16_t fputypeof() {
  uint8_t fpu = pc::cpu::identity().fpu;
  return fpu > 3 ? 3 : fpu;
}

void identifyprocessor() {
  profile.cputype = cputypeof();
  profile.fputype = fputypeof();
}

uint16_t timeddivisions() {
  pc::cpu::Identity id = pc::cpu::identity();
  uint16_t type = profile.cputype;
  double cycles = kDivisionCycles[type < std::size(kDivisionCycles) ? type : 5];
  if (id.clock_mhz == 0) return 0xFFFF;
  // 1000 divisions of `cycles` each at the machine's clock, in timer counts.
  double micros = kTimedDivisions * cycles / double(id.clock_mhz);
  double counts = std::nearbyint(micros * 1000.0 / kTimerCountNs);
  if (counts < 1) counts = 1;
  if (counts > 0xFFFF) counts = 0xFFFF;
  return uint16_t(counts);
}

uint16_t clockrate(uint16_t cputype) {
  if (cputype > 5) return 0;
  timeddivisions();
  uint16_t c = timeddivisions();  // the second run counts
  if (c == 0) return 0;
  double rate = kDivisionCycles[cputype] * 1000.0 * 1000.0 / (kTimerCountNs * c);
  double hundredths = std::nearbyint((rate + 0.5) * 100.0);  // ties to even
  return uint16_t(uint16_t(uint32_t(hundredths)) / 100);
}

int findprogram(const char* name, int n) {
  pc::FarPtr lol = pc::dos::list_of_lists();
  uint16_t seg = pc::mem::peek16(pc::FarPtr{lol.seg, uint16_t(lol.off - 2)});
  for (int walked = 0; walked < kMaxChainWalk; ++walked) {
    pc::FarPtr mcb{seg, 0};
    uint8_t type = pc::mem::peek8(mcb);
    uint16_t owner = pc::mem::peek16(mcb + 1);
    if (owner == uint16_t(seg + 1) && name_matches(mcb + 8, name, n)) return 1;
    if (type != 'M') return 0;
    seg = uint16_t(seg + pc::mem::peek16(mcb + 3) + 1);
  }
  return 0;
}

int finddevice(const char* name, int n) {
  pc::FarPtr header = pc::dos::list_of_lists() + 0x22;
  for (int walked = 0; walked < kMaxChainWalk; ++walked) {
    if (name_matches(header + 10, name, n)) return 1;
    pc::FarPtr next = pc::mem::peekfar(header);
    if (next.off == 0xFFFF) return 0;
    header = next;
  }
  return 0;
}

void probewindows() {
  profile.winflag = uint8_t(findprogram("WIN", 3));
  profile.win386flag = uint8_t(findprogram("WIN386", 6));
  profile.vmm32flag = uint8_t(findprogram("VMM32", 5));
  if (!profile.vmm32flag) profile.vmm32flag = uint8_t(findprogram("vmm32", 5));
  profile.ifshlpflag = uint8_t(findprogram("IFSHLP", 6));
  if (!profile.ifshlpflag) profile.ifshlpflag = uint8_t(finddevice("IFS$HLP$", 8));
  profile.windowspresent = (profile.winflag || profile.win386flag || profile.vmm32flag) ? 1 : 0;
}

bool sharepresent() {
  return pc::dos::share_installed() || findprogram("SHARE", 5);
}

void speaker(uint16_t value) {
  if (value == 0) {
    pc::port::out8(0x61, uint8_t(pc::port::in8(0x61) & ~0x03));
  } else if (value == 1) {
    pc::port::out8(0x61, uint8_t(pc::port::in8(0x61) | 0x03));
  } else {
    pc::port::out8(0x43, 0xB6);  // channel 2, low then high byte, square wave
    pc::port::out8(0x42, uint8_t(value & 0xFF));
    pc::port::out8(0x42, uint8_t(value >> 8));
  }
}

void reset_profile() {
  profile = SystemProfile{};
}

}  // namespace frame
