// The keyboard as DOS and the BIOS show it: a buffer of (character, scan code)
// pairs that the front end fills, and the shift flags at 0040:0017. Every read
// first lets the front end deliver pending input and render the page. A read
// that finds nothing waits up to kPollWaitMs on the terminal; when the poll
// before also found nothing and the program has since shown nothing new, read
// no key and made no pause, the program is only polling, and the read waits
// until something happens (input, a signal, the clock's next timer, a change
// of the program file), so an idle program never wakes. A loop that works
// between polls without showing it must look for keys with term::pump(0) and
// buffer_empty() instead. Ctrl-C (or SIGINT) is Ctrl-Break: the next console
// call runs the program's INT 23h handler (pc::dos::set_break_handler).
//
//   int c = pc::keyboard::console_read();     // INT 21h 06h, DL=FFh
//   if (c == 0) c = 0x100 | pc::keyboard::console_read();
#pragma once

#include <cstdint>

namespace pc::keyboard {

bool key_waiting();     // INT 21h 0Bh
int console_read();     // INT 21h 06h DL=FFh: -1 when no key, else the byte
                        // (0 first for an extended key, then its scan code)
uint8_t shift_flags();  // 0040:0017: bit 2 Ctrl, bit 3 Alt, bits 0-1 Shift
void flush();           // drops everything typed so far

// Shift-flag bits.
constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrl = 0x04;
constexpr uint8_t kAlt = 0x08;

// How long a poll that finds nothing waits on the terminal when the program
// has just done something (and how much virtual time every empty poll costs
// in a headless run).
constexpr int kPollWaitMs = 10;

// The clock tells the keyboard when the program has just paused on its own
// (a delay). The next empty poll then returns at once instead of waiting on
// the terminal: a loop that alternates polls and short pauses (a colour
// sweep, a progress display) runs at the pace of its pauses, while a bare
// polling loop still sleeps on the terminal and costs no processor time.
void note_program_paused();

// DOS side: with Ctrl-Break checking on, every DOS call that reaches a drive
// begins here, as DOS checks for a break at each call. Every
// kCallsPerInputLook calls the front end delivers what was typed, so a Ctrl-C
// typed during a long run of calls (a directory walk) is seen within a few
// calls; a pending break runs the program's INT 23h handler before the call
// changes anything.
constexpr int kCallsPerInputLook = 32;
void check_break_at_call();

// Front-end side.
void push(uint8_t character, uint8_t scan, uint8_t shift = 0);  // character 0: extended key
void push_break();                                              // Ctrl-Break / Ctrl-C arrived
bool buffer_empty();  // nothing typed and not yet read (no pump)
void set_shift_flags(uint8_t flags);
void reset();

}  // namespace pc::keyboard
