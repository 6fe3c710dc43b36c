// The machine and its software environment: processor and coprocessor, the
// processor's clock rate, the Windows components and SHARE, and the two DOS
// searches (programs in the memory chain, drivers in the device chain).
//
//   frame::probewindows();
//   if (frame::profile.windowspresent) ...
//   if (frame::findprogram("SHARE", 5)) ...
#pragma once

#include <cstdint>

namespace frame {

struct SystemProfile {
  uint16_t cputype = 0;  // 0 8086, 1 80186, 2 80286, 3 80386, 4 80486, else the family
  uint16_t fputype = 0;  // 0 none, 1 8087, 2 80287, 3 80387 or later
  uint8_t hascpuid = 0;  // the identification instruction exists
  uint8_t intelvendor = 0;
  uint8_t winflag = 0;
  uint8_t win386flag = 0;
  uint8_t vmm32flag = 0;
  uint8_t ifshlpflag = 0;
  uint8_t windowspresent = 0;
};
extern SystemProfile profile;

constexpr const char* kCpuNames[] = {"8086", "80186", "80286", "80386", "80486", "Pentium"};
constexpr const char* kFpuNames[] = {"None", "8087", "80287", "80387"};
// The name of a processor type (types above 5 are named by their family).
const char* cpuname(uint16_t cputype);

uint16_t cputypeof();  // also sets hascpuid and intelvendor
uint16_t fputypeof();
void identifyprocessor();  // cputype, fputype, vendor into profile

// Timer counts that 1000 unsigned 16-bit divisions take.
uint16_t timeddivisions();
// MHz measured from the timed divisions; 0 for types above 5.
uint16_t clockrate(uint16_t cputype);

// 1 when a program whose name starts with the n characters owns a block of
// the DOS memory chain (at most 1000 blocks are walked).
int findprogram(const char* name, int n);
// 1 when a driver of the DOS device chain has a name starting with them.
int finddevice(const char* name, int n);

// WIN, WIN386, VMM32, IFSHLP into profile.
void probewindows();
// SHARE: the multiplex answer or a SHARE program in the memory chain.
bool sharepresent();

// 0 speaker off, 1 on, anything else: timer channel 2 divisor.
void speaker(uint16_t value);

void reset_profile();

}  // namespace frame
