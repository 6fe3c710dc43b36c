// Number conversion and formatting: thousands separators for every table and
// report, fixed-point percentages, centring a text in a field, and the
// text-to-number conversions with their own validity rules. All work on the
// caller's buffers and keep no state between calls.
//
//   char buf[80];
//   printxy(x, y, attr, "%s", util::commafmt(bytes, buf));   // "1,234,567"
//   char pct[20];
//   util::fixedfmt(12.5f, 3, 1, pct);                         // " 12.5"
//   uint32_t attr = util::hexdec(text);                        // FFFFFFFFh when bad
#pragma once

#include <cstddef>
#include <cstdint>

namespace util {

constexpr std::size_t kCommaBufferBytes = 80;  // commafmt clears this much
constexpr std::size_t kFixedBufferBytes = 20;  // fixedfmt clears this much
constexpr uint32_t kHexBad = 0xFFFFFFFFu;

// Decimal text with a comma between each group of three digits from the right.
// The buffer must hold kCommaBufferBytes bytes.
char* commafmt(uint32_t value, char* buffer);

// The value printed "%<width>.<decimals>f" right-aligned in a field of
// width + decimals + 1 characters. width and decimals 0..9; the buffer must
// hold kFixedBufferBytes bytes. A number longer than its field is kept whole
// (the field widens).
char* fixedfmt(float value, int width, int decimals, char* buffer);

// Exactly width characters: the text placed at width / 2 - length / 2 in a
// field of spaces. The buffer must hold width + 1 bytes. A text longer than
// the field is clipped to it.
char* centretext(const char* text, char* buffer, int width);

// Up to 8 hexadecimal digits, converted to upper case in place; FFFFFFFFh when
// a character is not a hex digit, 0 for an empty text. More than 8 characters
// ends the program through fatalmsg.
uint32_t hexdec(char* text);
// The same conversion without the length limit's fatal end (more than 8
// digits simply keep only the low 32 bits).
uint32_t hexdec_digits(char* text);

// Up to 10 decimal digits; on overflow or a bad character shows the ATOL error
// window and returns 0.
uint32_t ATOL(const char* text);

// The conversion under ATOL without any window: kOk with the value, or the
// reason and (for kBadCharacter) the offending character.
enum class AtolStatus { kOk, kOverflow, kBadCharacter };
struct AtolResult {
  AtolStatus status = AtolStatus::kOk;
  uint32_t value = 0;
  char bad = 0;
};
AtolResult atol_check(const char* text);

// True when each of the first count characters is a decimal digit (count 0: true).
bool isdigits(const char* text, int count);

// base^exponent by repeated multiplication (1 for exponent 0), modulo 2^32.
uint32_t ipow(uint32_t base, uint32_t exponent);

}  // namespace util
