// The mouse driver, keyboard buffer, clock, ports, speaker and processor.
#include <gtest/gtest.h>

#include <vector>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/mem.h"
#include "pc/mouse.h"
#include "pc/port.h"
#include "pc/speaker.h"
#include "pc/video/video.h"

namespace {

// Drives the simulated PC devices through the same calls and ports a program would use, then
// checks the answers and the events that come back. Each test starts from boot(), which installs a
// machine description and resets the devices, so a test can boot again midway to see how another
// configuration answers. The clock is put in virtual mode, and the timer and speaker tests move it
// by hand between port accesses. Callbacks are plain functions without a context argument, so they
// leave their results in file-level variables that the tests clear before use.
struct Call {
  uint16_t ax, bx, cx, dx;
};
std::vector<Call> g_calls;
void record_event(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  g_calls.push_back({ax, bx, cx, dx});
}

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { boot(pc::MachineConfig{}); }
  void TearDown() override { pc::clock::reset(); }
  // Also serves as a reboot inside a test. It turns the mouse hardware back on and empties
  // g_calls, so set_hardware(false) must come after it, and so must any recording that is to be
  // kept.
  void boot(const pc::MachineConfig& m) {
    pc::set_machine(m);
    pc::mem::reset();
    pc::video::reset();
    pc::clock::reset();
    pc::clock::set_virtual(true);
    pc::mouse::set_hardware(true);
    pc::mouse::reset();
    pc::keyboard::reset();
    pc::port::reset();
    pc::speaker::reset();
    g_calls.clear();
  }
};

// ---- mouse -------------------------------------------------------------------

TEST_F(DevicesTest, MouseResetAnswersButtonsOrNothing) {
  auto r = pc::mouse::call(0, 0, 0, 0);
  // Function 0 reports an installed driver as FFFFh in AX with the button count in BX; without a
  // driver both are 0.
  EXPECT_EQ(r.ax, 0xFFFF);
  EXPECT_EQ(r.bx, 2);
  pc::MachineConfig none;
  none.mouse = false;
  boot(none);
  r = pc::mouse::call(0, 0, 0, 0);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bx, 0);
  EXPECT_FALSE(pc::mouse::present());
  // A terminal that reports no mouse is the same as no driver.
  boot(pc::MachineConfig{});
  pc::mouse::set_hardware(false);
  EXPECT_EQ(pc::mouse::call(0, 0, 0, 0).bx, 0);
}

// Positions are fed in character cells and reach the handler in pixels, 8 to a cell: cell (10, 5)
// arrives as (80, 40). AX holds the single event that happened, and BX the buttons still down
// after it.
TEST_F(DevicesTest, MouseHandlerCalledAsTheDriverWould) {
  pc::mouse::call(0, 0, 0, 0);
  pc::mouse::set_event_handler(0x7F, record_event);
  pc::mouse::feed(10, 5, 0);  // motion
  pc::mouse::feed(10, 5, 1);  // left press
  pc::mouse::feed(12, 5, 1);  // drag
  pc::mouse::feed(12, 5, 0);  // left release
  pc::mouse::feed(12, 5, 2);  // right press
  pc::mouse::feed(12, 5, 0);
  pc::mouse::feed(12, 5, 4);  // middle
  pc::mouse::feed(12, 5, 4);  // nothing changed: no call
  pc::mouse::feed(12, 5, 0);
  // Nine reports give eight calls, since the repeated middle press changes nothing. Each button
  // has its own press and release bit: 02h/04h left, 08h/10h right, 20h/40h middle.
  const std::vector<Call> expect = {
      {0x01, 0, 80, 40}, {0x02, 1, 80, 40}, {0x01, 1, 96, 40}, {0x04, 0, 96, 40},
      {0x08, 2, 96, 40}, {0x10, 0, 96, 40}, {0x20, 4, 96, 40}, {0x40, 0, 96, 40},
  };
  ASSERT_EQ(g_calls.size(), expect.size());
  for (std::size_t i = 0; i < expect.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_calls[i].ax, expect[i].ax);
    EXPECT_EQ(g_calls[i].bx, expect[i].bx);
    EXPECT_EQ(g_calls[i].cx, expect[i].cx);
    EXPECT_EQ(g_calls[i].dx, expect[i].dx);
  }
  // The mask filters: presses only.
  g_calls.clear();
  pc::mouse::set_event_handler(0x02, record_event);
  pc::mouse::feed(1, 1, 0);
  pc::mouse::feed(1, 1, 1);
  pc::mouse::feed(1, 1, 0);
  // The three reports are a move, a press and a release (01h, 02h, 04h); only the press matches
  // mask 02h.
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].ax, 0x02);
  // Function 0Ch with an empty mask stops the calls.
  g_calls.clear();
  pc::mouse::call(0x0C, 0, 0, 0);
  pc::mouse::feed(2, 2, 1);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(DevicesTest, MousePixelsAndRanges) {
  pc::mouse::call(0x21, 0, 0, 0);
  pc::mouse::call(7, 0, 0, 80 * 8 - 1);
  // The vertical range ends at 192, the first pixel of row 24, so any y within that row clamps to
  // 192 and still divides to 24.
  pc::mouse::call(8, 0, 0, 24 * 8);
  // Pixel 639,199 is column 79, row 24.
  pc::mouse::call(4, 0, 639, 199);
  auto r = pc::mouse::call(3, 0, 0, 0);
  EXPECT_EQ(r.cx, 639);
  EXPECT_EQ(r.dx, 192);  // clamped to the vertical range
  EXPECT_EQ(r.cx / 8, 79);
  EXPECT_EQ(r.dx / 8, 24);
  pc::mouse::set_event_handler(0x7F, record_event);
  pc::mouse::feed(79, 24, 0);
  ASSERT_FALSE(g_calls.empty());
  // Compared as cells, because any x from 632 to 639 is column 79.
  EXPECT_EQ(g_calls.back().cx / 8, 79);
  EXPECT_EQ(g_calls.back().dx / 8, 24);
  // Reports beyond the range (a terminal larger than the page) stay inside it.
  pc::mouse::feed(120, 40, 0);
  r = pc::mouse::call(3, 0, 0, 0);
  // Cell (120, 40) would be pixel (960, 320); both coordinates are held at their upper limits.
  EXPECT_EQ(r.cx, 639);
  EXPECT_EQ(r.dx, 192);
  EXPECT_EQ(pc::mouse::pointer_col(), 79);
}

// With the usual counter that starts at -1 and shows the cursor at 0, the calls give 0, 0, -1, -2,
// -1, 0. If the second show counted up to 1, the first hide would leave the cursor visible.
TEST_F(DevicesTest, MouseShowHideCounter) {
  pc::mouse::call(0, 0, 0, 0);
  EXPECT_FALSE(pc::mouse::cursor_shown());
  pc::mouse::call(1, 0, 0, 0);
  EXPECT_TRUE(pc::mouse::cursor_shown());
  pc::mouse::call(1, 0, 0, 0);  // the counter stops at shown
  pc::mouse::call(2, 0, 0, 0);
  EXPECT_FALSE(pc::mouse::cursor_shown());
  pc::mouse::call(2, 0, 0, 0);
  pc::mouse::call(1, 0, 0, 0);
  EXPECT_FALSE(pc::mouse::cursor_shown());  // two hides need two shows
  pc::mouse::call(1, 0, 0, 0);
  EXPECT_TRUE(pc::mouse::cursor_shown());
}

TEST_F(DevicesTest, MouseVersionAndModeList) {
  auto r = pc::mouse::call(0x24, 0, 0, 0);
  // The major version is in the high byte and the minor in the low byte, so 6 and 26h read back as
  // 0626h.
  EXPECT_EQ(r.bx, 0x0820);
  pc::MachineConfig old;
  old.mouse_major = 6;
  old.mouse_minor = 0x26;
  boot(old);
  EXPECT_EQ(pc::mouse::call(0x24, 0, 0, 0).bx, 0x0626);
  std::vector<uint16_t> modes;
  uint16_t cx = 0;
  // Each call takes the previous mode in CX and returns the next one; 0 in starts the list and 0
  // out ends it. The bound of 250 turns a list that loops into a failure instead of a hang.
  for (int i = 0; i < 250; ++i) {
    r = pc::mouse::call(0x41, 0, cx, 0);
    if (r.cx == 0) break;
    modes.push_back(r.cx);
    cx = r.cx;
  }
  EXPECT_LT(modes.size(), 250u);  // the list ends
  EXPECT_NE(std::find(modes.begin(), modes.end(), 0x03), modes.end());
  EXPECT_NE(std::find(modes.begin(), modes.end(), 0x07), modes.end());
}

// ---- keyboard ----------------------------------------------------------------

TEST_F(DevicesTest, KeyboardExtendedKeysAndShiftFlags) {
  EXPECT_FALSE(pc::keyboard::key_waiting());
  EXPECT_EQ(pc::keyboard::console_read(), -1);
  pc::keyboard::push(0, 0x3B);                          // F1
  pc::keyboard::push(0x01, 0x1E, pc::keyboard::kCtrl);  // Ctrl+A
  pc::keyboard::push('o', 0x18);
  EXPECT_TRUE(pc::keyboard::key_waiting());
  // An extended key takes two reads, a 0 and then its scan code, and the key still counts as
  // waiting between them.
  EXPECT_EQ(pc::keyboard::console_read(), 0);
  EXPECT_TRUE(pc::keyboard::key_waiting());  // the scan code is still to come
  EXPECT_EQ(pc::keyboard::console_read(), 0x3B);
  EXPECT_EQ(pc::keyboard::console_read(), 0x01);
  // All three keys were pushed beforehand, so the flags follow the key last read, not the one last
  // pushed: Ctrl with Ctrl+A, then none with 'o'. The same byte shows at 0040:0017 in BIOS data.
  EXPECT_EQ(pc::keyboard::shift_flags(), pc::keyboard::kCtrl);
  EXPECT_EQ(pc::mem::peek8(pc::FarPtr{0x40, 0x17}), pc::keyboard::kCtrl);
  EXPECT_EQ(pc::keyboard::console_read(), 'o');
  EXPECT_EQ(pc::keyboard::shift_flags(), 0);
  EXPECT_EQ(pc::keyboard::console_read(), -1);
  pc::keyboard::push('a', 0x1E);
  pc::keyboard::push(0, 0x44);
  pc::keyboard::flush();
  EXPECT_FALSE(pc::keyboard::key_waiting());
}

int g_breaks = 0;
void on_break() {
  ++g_breaks;
}

TEST_F(DevicesTest, CtrlBreakRunsTheProgramsHandler) {
  g_breaks = 0;
  // The previous handler is kept and put back at the end, so on_break does not stay installed for
  // later tests.
  pc::dos::BreakHandler old = pc::dos::set_break_handler(on_break);
  pc::keyboard::push_break();
  pc::keyboard::push('x', 0x2D);
  EXPECT_EQ(pc::keyboard::console_read(), 'x');  // the handler ran first, the key stays
  EXPECT_EQ(g_breaks, 1);
  EXPECT_FALSE(pc::keyboard::key_waiting());
  // Asking for a waiting key must not run the handler again for a break already handled.
  EXPECT_EQ(g_breaks, 1);
  pc::dos::set_break_handler(old);
}

// ---- clock -------------------------------------------------------------------

TEST_F(DevicesTest, VirtualClockCostsNoTime) {
  uint64_t t0 = pc::clock::now_ms();
  pc::clock::delay_ms(1000);
  EXPECT_EQ(pc::clock::now_ms(), t0 + 1000);
  uint64_t us = pc::clock::now_us();
  pc::clock::advance_us(1500);
  EXPECT_EQ(pc::clock::now_us(), us + 1500);
  auto w0 = pc::clock::wall();
  EXPECT_GE(w0.year, 2020);
  pc::clock::advance_ms(61000);
  auto w1 = pc::clock::wall();
  int s0 = w0.hour * 3600 + w0.minute * 60 + w0.second;
  int s1 = w1.hour * 3600 + w1.minute * 60 + w1.second;
  // Adding a day before the modulo covers a run across midnight: 23:59:30 to 00:00:31 is 31 -
  // 86370 + 86400 = 61.
  EXPECT_EQ((s1 - s0 + 86400) % 86400, 61);
}

// ---- ports and speaker -------------------------------------------------------

uint16_t latch_channel0() {
  pc::port::out8(0x43, 0x00);
  uint8_t lo = pc::port::in8(0x40);
  uint8_t hi = pc::port::in8(0x40);
  return uint16_t(lo | hi << 8);
}

TEST_F(DevicesTest, TimerChannel0CountsInSquareWaveMode) {
  // Every count read in mode 3 is even, so the start-up probe finds factor 2.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(latch_channel0() & 1, 0);
    pc::clock::advance_us(37);
  }
  uint16_t a = latch_channel0();
  pc::clock::advance_us(1000);  // 1193.18 timer ticks, 2 counts each
  uint16_t b = latch_channel0();
  // Whole ticks pass: 1193 or 1194, by where the millisecond starts.
  uint16_t passed = uint16_t(a - b);
  // The counter runs down, so the earlier value minus the later one is the distance, and 16-bit
  // wrap-around keeps it right: from 100 to 63250 is 2386, or 2 * 1193.
  EXPECT_TRUE(passed == 2 * 1193 || passed == 2 * 1194) << passed;
  // The latch holds its value until both bytes are read: the high byte read
  // 500 us later still belongs to the latched count.
  uint16_t c = latch_channel0();
  pc::clock::advance_us(500);
  pc::port::out8(0x43, 0x00);
  uint8_t lo = pc::port::in8(0x40);
  pc::clock::advance_us(500);
  uint8_t hi = pc::port::in8(0x40);
  uint16_t step = uint16_t(c - uint16_t(lo | hi << 8));
  // 500 us is about 596.6 ticks. A high byte taken from the running counter would include the
  // second 500 us as well.
  EXPECT_TRUE(step == 2 * 596 || step == 2 * 597) << step;
}

// B6h selects channel 2, low byte then high byte, square wave. The order of the two writes
// matters: 1193 is 04A9h, sent as A9h and then 04h.
void set_divisor(uint16_t d) {
  pc::port::out8(0x43, 0xB6);
  pc::port::out8(0x42, uint8_t(d));
  pc::port::out8(0x42, uint8_t(d >> 8));
}

TEST_F(DevicesTest, Channel2AndGateDriveTheSpeaker) {
  set_divisor(1193);  // 1000 Hz
  EXPECT_FALSE(pc::speaker::sounding());
  // Bit 0 opens the timer gate and bit 1 connects the output to the speaker; both are needed for
  // sound. Reading the port first keeps its other bits.
  pc::port::out8(0x61, uint8_t(pc::port::in8(0x61) | 0x03));
  EXPECT_TRUE(pc::speaker::sounding());
  EXPECT_EQ(pc::speaker::frequency_hz(), 1000u);
  pc::clock::delay_ms(500);
  pc::port::out8(0x61, uint8_t(pc::port::in8(0x61) & ~0x03));
  EXPECT_FALSE(pc::speaker::sounding());
  // The tone is looked up after it is switched off, when its full duration is known.
  auto h = pc::speaker::history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].frequency_hz, 1000u);
  EXPECT_EQ(h[0].duration_ms, 500u);
  EXPECT_EQ(pc::speaker::audible_count(), 1u);
  // A key click (divisor 596, 10 ms) is recorded but not worth a bell.
  set_divisor(596);
  pc::port::out8(0x61, 0x03);
  pc::clock::delay_ms(10);
  pc::port::out8(0x61, 0x00);
  h = pc::speaker::history();
  ASSERT_EQ(h.size(), 2u);
  // The division drops the fraction: 1193180 / 596 gives 2001 Hz.
  EXPECT_EQ(h[1].frequency_hz, 1193180u / 596);
  EXPECT_EQ(pc::speaker::audible_count(), 1u);
  // The gate alone (bit 0) sounds nothing.
  pc::port::out8(0x61, 0x01);
  EXPECT_FALSE(pc::speaker::sounding());
}

TEST_F(DevicesTest, RetraceBitFollowsTheClock) {
  bool seen_on = false, seen_off = false;
  // Nothing in the loop advances the clock, so both states of bit 3 must turn up through repeated
  // reads alone, within 2000 of them.
  for (int i = 0; i < 2000 && !(seen_on && seen_off); ++i) {
    uint8_t s = pc::port::in8(0x3DA);
    (s & 0x08 ? seen_on : seen_off) = true;
  }
  EXPECT_TRUE(seen_on);
  EXPECT_TRUE(seen_off);
  EXPECT_EQ(pc::port::in8(0x3BA), 0xFF);  // a VGA in colour mode
}

TEST_F(DevicesTest, MonochromeStatusTellsHerculesFromMda) {
  struct Case {
    uint8_t adapter;
    bool bit7_moves;
  };
  for (Case c : {Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE(int(c.adapter));
    pc::MachineConfig m;
    m.adapter = c.adapter;
    boot(m);
    uint8_t first = pc::port::in8(0x3BA) & 0x80;
    bool moved = false;
    // Stops at the first change of bit 7. For adapter 0 the bit has to hold its first value
    // through all 30000 reads.
    for (int i = 0; i < 30000 && !moved; ++i) moved = (pc::port::in8(0x3BA) & 0x80) != first;
    EXPECT_EQ(moved, c.bit7_moves);
  }
}

TEST_F(DevicesTest, NmiMaskAndInterruptFlag) {
  // Bit 7 of port 70h masks the NMI; writing the port with that bit clear lets it through again.
  pc::port::out8(0x70, 0x80);
  EXPECT_TRUE(pc::port::nmi_masked());
  pc::port::out8(0x70, 0x00);
  EXPECT_FALSE(pc::port::nmi_masked());
  pc::port::disable_interrupts();
  EXPECT_FALSE(pc::port::interrupts_enabled());
  pc::port::enable_interrupts();
  EXPECT_TRUE(pc::port::interrupts_enabled());
}

// ---- processor ---------------------------------------------------------------

TEST_F(DevicesTest, ProcessorAnswersFromTheMachine) {
  pc::MachineConfig m;
  m.cpu_type = 4;
  m.fpu_type = 3;
  m.cpu_mhz = 33;
  m.cpu_intel = false;
  boot(m);
  auto id = pc::cpu::identity();
  EXPECT_EQ(id.type, 4);
  EXPECT_EQ(id.fpu, 3);
  EXPECT_FALSE(id.has_cpuid);
  EXPECT_FALSE(id.intel);
  EXPECT_EQ(id.clock_mhz, 33u);
  boot(pc::MachineConfig{});
  EXPECT_TRUE(pc::cpu::identity().has_cpuid);
}

int g_divides = 0;
void on_divide(const pc::cpu::FaultRegs&) {
  ++g_divides;
}

// The processor's fault is the point: the sanitizer build lets this one
// division by zero reach it.
__attribute__((no_sanitize("integer-divide-by-zero"))) int divide(int a, int b) {
  return a / b;
}

TEST_F(DevicesTest, DivideByZeroEntersTheHandlerAndGoesOn) {
  g_divides = 0;
  pc::cpu::set_divide_handler(on_divide);
  // The volatile operands keep the compiler from working out the division in advance, so the
  // processor really executes it.
  volatile int zero = 0;
  volatile int ten = 10;
  volatile int q = divide(ten, zero);
  (void)q;
  pc::cpu::set_divide_handler(nullptr);
  // Exactly one call also shows that execution went on past the division; returning to the same
  // instruction would fault again.
  EXPECT_EQ(g_divides, 1);
}

}  // namespace
