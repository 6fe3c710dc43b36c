// I/O ports the program touches: the timer (40h-43h, channel 0 counting in
// mode 3 from the clock, channel 2 feeding the speaker), the speaker gate
// (61h), the NMI mask (70h) and the adapter status ports (3DAh, 3BAh, whose
// retrace bit toggles with the clock).
#pragma once

#include <cstdint>

namespace pc::port {

uint8_t in8(uint16_t port);
void out8(uint16_t port, uint8_t value);
void disable_interrupts();
void enable_interrupts();

}  // namespace pc::port
