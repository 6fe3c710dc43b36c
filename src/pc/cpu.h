// What the processor and coprocessor answer, from the machine description, and
// the processor's divide error: an integer division by zero (SIGFPE) enters the
// handler the program installs, with the registers of the fault.
//
//   auto id = pc::cpu::identity();            // type 5, fpu 3, 100 MHz ...
//   pc::cpu::set_divide_handler(zero_divide);
#pragma once

#include <cstdint>

namespace pc::cpu {

struct Identity {
  uint8_t type = 5;  // 0 8086, 1 80186, 2 80286, 3 80386, 4 80486, 5 Pentium
  uint8_t fpu = 3;   // 0 none, 1 8087, 2 80287, 3 80387 or built-in
  bool has_cpuid = true;
  bool intel = true;         // the vendor query answers GenuineIntel
  uint32_t clock_mhz = 100;  // what a timed loop measures
};
Identity identity();

// The registers of a divide fault, in the order the run-time library passes
// them (low 16 bits of the host registers).
struct FaultRegs {
  uint16_t bp = 0, di = 0, si = 0, ds = 0, es = 0, dx = 0, cx = 0, bx = 0, ax = 0, ip = 0, cs = 0,
           flags = 0;
};
// The handler may end the program (it normally does) or return: the program
// then goes on after the faulting division, whose result is undefined.
using DivideHandler = void (*)(const FaultRegs& regs);
DivideHandler set_divide_handler(DivideHandler handler);  // nullptr: the default (the process dies)

}  // namespace pc::cpu
