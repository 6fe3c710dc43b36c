// I/O ports the program touches: the timer (40h-43h, channel 0 counting in
// mode 3 from the clock, channel 2 feeding the speaker), the speaker gate
// (61h), the NMI mask and CMOS clock (70h, 71h) and the adapter status ports
// (3DAh, 3BAh, whose retrace bits follow the clock). Other ports read FFh.
//
//   pc::port::out8(0x43, 0x00);               // latch channel 0
//   uint8_t lo = pc::port::in8(0x40), hi = pc::port::in8(0x40);
#pragma once

#include <cstdint>

namespace pc::port {

uint8_t in8(uint16_t port);
void out8(uint16_t port, uint8_t value);
void disable_interrupts();
void enable_interrupts();
bool interrupts_enabled();
bool nmi_masked();  // bit 7 of the last write to port 70h
void reset();

constexpr uint32_t kTimerHz = 1193180;

}  // namespace pc::port
