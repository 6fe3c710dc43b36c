// The timer, speaker gate, CMOS clock and adapter status ports, all derived
// from pc::clock so that a virtual-clock run sees the same behaviour without
// real time passing. Status-port reads cost a little virtual time, so a loop
// waiting for a retrace ends on the virtual clock too.
#include "pc/port.h"

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/speaker.h"

namespace pc::port {
namespace {

constexpr uint64_t kFrameUs = 14286;    // 70 Hz vertical refresh
constexpr uint64_t kRetraceUs = 1100;   // vertical retrace at the end of each frame
constexpr uint64_t kStatusReadUs = 20;  // virtual time one status read costs

// Access modes of a timer channel (bits 5-4 of the control word).
enum Access : uint8_t { kLatch = 0, kLow = 1, kHigh = 2, kLowHigh = 3 };

struct Channel {
  uint8_t mode = 3;
  uint8_t access = kLowHigh;
  uint32_t reload = 65536;    // 0 written means 65536
  uint64_t loaded_us = 0;     // when the count was loaded (or the gate last opened)
  uint64_t ticks_before = 0;  // ticks counted before the gate last closed
  bool latched = false;
  uint16_t latch = 0;
  bool read_high = false;  // lo/hi flip-flops
  bool write_high = false;
  uint8_t write_low = 0;
};

struct State {
  Channel ch[3];
  uint8_t port61 = 0;
  bool refresh = false;
  bool interrupts = true;
  bool nmi_masked = false;
  uint8_t cmos_index = 0;
  bool mono_toggle = false;
};
State& state() {
  static State s;
  return s;
}

bool gate_open(int n) {
  return n != 2 || (state().port61 & 0x01) != 0;
}

uint64_t ticks(int n) {
  const Channel& c = state().ch[n];
  uint64_t t = c.ticks_before;
  if (gate_open(n)) t += (clock::now_us() - c.loaded_us) * kTimerHz / 1000000;
  return t;
}

uint16_t count(int n) {
  const Channel& c = state().ch[n];
  uint64_t t = ticks(n);
  uint32_t reload = c.reload;
  if (c.mode == 3) {
    // Square wave: the count steps by 2 from the reload value down, twice per period.
    uint32_t even = reload & ~1u;
    if (even == 0) even = 65536;
    uint32_t v = even - uint32_t((2 * t) % even);
    return uint16_t(v);  // 65536 reads as 0
  }
  if (c.mode == 2) return uint16_t(reload - uint32_t(t % reload));
  // Mode 0 (and the one-shot modes): counts down and wraps through FFFFh.
  return uint16_t(uint64_t(reload) - t);
}

void update_speaker() {
  State& s = state();
  const Channel& c = s.ch[2];
  bool on = (s.port61 & 0x03) == 0x03 && c.mode == 3;
  speaker::drive(on, on ? kTimerHz / (c.reload ? c.reload : 65536) : 0);
}

void control(uint8_t value) {
  int n = value >> 6;
  if (n == 3) return;  // read-back command: not used by the program
  Channel& c = state().ch[n];
  uint8_t access = (value >> 4) & 3;
  if (access == kLatch) {
    if (!c.latched) {
      c.latch = count(n);
      c.latched = true;
      c.read_high = false;
    }
    return;
  }
  c.access = access;
  c.mode = (value >> 1) & 7;
  if (c.mode > 5) c.mode -= 4;  // 6 and 7 are modes 2 and 3
  c.latched = false;
  c.read_high = c.write_high = false;
}

void load(int n, uint16_t value) {
  Channel& c = state().ch[n];
  c.reload = value ? value : 65536;
  c.loaded_us = clock::now_us();
  c.ticks_before = 0;
  if (n == 2) update_speaker();
}

void write_counter(int n, uint8_t value) {
  Channel& c = state().ch[n];
  switch (c.access) {
    case kLow:
      load(n, value);
      break;
    case kHigh:
      load(n, uint16_t(value << 8));
      break;
    default:
      if (!c.write_high) {
        c.write_low = value;
        c.write_high = true;
      } else {
        c.write_high = false;
        load(n, uint16_t(c.write_low | value << 8));
      }
      break;
  }
}

uint8_t read_counter(int n) {
  Channel& c = state().ch[n];
  uint16_t v = c.latched ? c.latch : count(n);
  uint8_t out = 0;
  switch (c.access) {
    case kLow:
      out = uint8_t(v);
      c.latched = false;
      break;
    case kHigh:
      out = uint8_t(v >> 8);
      c.latched = false;
      break;
    default:
      out = c.read_high ? uint8_t(v >> 8) : uint8_t(v);
      if (c.read_high) c.latched = false;
      c.read_high = !c.read_high;
      break;
  }
  return out;
}

void write_61(uint8_t value) {
  State& s = state();
  bool was_open = gate_open(2);
  s.port61 = uint8_t(value & 0x0F);
  bool open = gate_open(2);
  Channel& c = s.ch[2];
  if (was_open && !open) {
    c.ticks_before += (clock::now_us() - c.loaded_us) * kTimerHz / 1000000;
  } else if (!was_open && open) {
    c.loaded_us = clock::now_us();
  }
  update_speaker();
}

uint8_t read_61() {
  State& s = state();
  s.refresh = !s.refresh;  // bit 4 toggles with the memory refresh
  uint8_t v = s.port61;
  if (s.refresh) v |= 0x10;
  // Bit 5: channel 2's output (high in the first half of a square-wave period).
  const Channel& c = s.ch[2];
  if (c.mode == 3 && gate_open(2)) {
    uint32_t even = c.reload & ~1u;
    if (even == 0) even = 65536;
    if ((ticks(2) % even) < even / 2) v |= 0x20;
  } else if (c.mode == 0 && ticks(2) >= c.reload) {
    v |= 0x20;  // terminal count reached
  }
  return v;
}

uint8_t bcd(int v) {
  return uint8_t((v / 10) << 4 | (v % 10));
}

uint8_t read_cmos() {
  clock::Stamp w = clock::wall();
  switch (state().cmos_index) {
    case 0x00:
      return bcd(w.second);
    case 0x02:
      return bcd(w.minute);
    case 0x04:
      return bcd(w.hour);
    case 0x06:
      return bcd(w.weekday + 1);
    case 0x07:
      return bcd(w.day);
    case 0x08:
      return bcd(w.month);
    case 0x09:
      return bcd(w.year % 100);
    case 0x32:
      return bcd(w.year / 100);
    case 0x0A:
      return 0x26;  // no update in progress, 32 kHz time base
    case 0x0B:
      return 0x02;  // 24-hour BCD
    case 0x0D:
      return 0x80;  // battery good
    default:
      return 0;
  }
}

bool in_retrace() {
  clock::advance_us(kStatusReadUs);
  return clock::now_us() % kFrameUs >= kFrameUs - kRetraceUs;
}

uint8_t colour_status() {
  if (machine().adapter < 2) return 0xFF;  // no colour adapter decodes 3DAh
  bool v = in_retrace();
  State& s = state();
  s.mono_toggle = !s.mono_toggle;
  // Bit 3 vertical retrace, bit 0 display disabled (set in any retrace).
  return uint8_t((v ? 0x08 : 0x00) | ((v || s.mono_toggle) ? 0x01 : 0x00));
}

uint8_t mono_status() {
  uint8_t a = machine().adapter;
  if (a >= 2) return 0xFF;  // colour adapters do not decode 3BAh
  bool v = in_retrace();
  State& s = state();
  s.mono_toggle = !s.mono_toggle;
  uint8_t out = uint8_t(0x70 | (s.mono_toggle ? 0x01 : 0x00) | (s.mono_toggle ? 0x08 : 0x00));
  // The Hercules card's bit 7 falls during the vertical retrace; the MDA's never moves.
  if (a == 1) {
    if (!v) out |= 0x80;
  } else {
    out |= 0x80;
  }
  return out;
}

}  // namespace

uint8_t in8(uint16_t port) {
  switch (port) {
    case 0x40:
      return read_counter(0);
    case 0x41:
      return read_counter(1);
    case 0x42:
      return read_counter(2);
    case 0x61:
      return read_61();
    case 0x71:
      return read_cmos();
    case 0x3DA:
      return colour_status();
    case 0x3BA:
      return mono_status();
    default:
      return 0xFF;
  }
}

void out8(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x40:
      write_counter(0, value);
      break;
    case 0x41:
      write_counter(1, value);
      break;
    case 0x42:
      write_counter(2, value);
      break;
    case 0x43:
      control(value);
      break;
    case 0x61:
      write_61(value);
      break;
    case 0x70:
      state().nmi_masked = (value & 0x80) != 0;
      state().cmos_index = uint8_t(value & 0x7F);
      break;
    default:
      break;
  }
}

void disable_interrupts() {
  state().interrupts = false;
}
void enable_interrupts() {
  state().interrupts = true;
}
bool interrupts_enabled() {
  return state().interrupts;
}
bool nmi_masked() {
  return state().nmi_masked;
}

void reset() {
  state() = State{};
  speaker::drive(false, 0);
}

}  // namespace pc::port
