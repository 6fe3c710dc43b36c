// What the processor and coprocessor answer, from the machine description.
#pragma once

#include <cstdint>

namespace pc::cpu {

struct Identity {
  uint8_t type = 5;          // 0 8086, 1 80186, 2 80286, 3 80386, 4 80486, 5 Pentium
  uint8_t fpu = 3;           // 0 none, 1 8087, 2 80287, 3 80387 or built-in
  bool has_cpuid = true;
  bool intel = true;         // the vendor query answers GenuineIntel
  uint32_t clock_mhz = 100;  // what a timed loop measures
};
Identity identity();

}  // namespace pc::cpu
