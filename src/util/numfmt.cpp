/*
 * Converts numbers to text and back for fields and tables. The formatters clear the caller's
 * buffer before copying into it, which leaves the text terminated, and return that buffer so a
 * call can stand as a print argument. The parsers take the length first, then weigh each digit by
 * its distance from the end through ipow, and accept only characters found in the two digit
 * strings.
 */
#include "util/numfmt.h"

#include <cstdio>
#include <cstring>

namespace util {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kDecDigits[] = "0123456789";

// strchr also finds the terminating zero, so without the test on c a NUL would count as a digit of
// value 16.
int hex_value(char c) {
  const char* p = std::strchr(kHexDigits, c);
  return (c != 0 && p != nullptr) ? int(p - kHexDigits) : -1;
}

bool is_dec(char c) {
  return c != 0 && std::strchr(kDecDigits, c) != nullptr;
}

}  // namespace

uint32_t ipow(uint32_t base, uint32_t exponent) {
  uint32_t r = 1;
  for (uint32_t i = 0; i < exponent; ++i) r *= base;
  return r;
}

char* commafmt(uint32_t value, char* buffer) {
  std::memset(buffer, 0, kCommaBufferBytes);
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(value));
  int out = 0;
  for (int i = 0; i < n; ++i) {
    buffer[out++] = digits[i];
    // For 1234567 the commas follow the digits with 6 and 3 others to their right: 1,234,567.
    int right = n - 1 - i;  // digits still to the right of this one
    if (right > 0 && right % 3 == 0) buffer[out++] = ',';
  }
  return buffer;
}

char* fixedfmt(float value, int width, int decimals, char* buffer) {
  if (width < 0) width = 0;
  if (width > 9) width = 9;
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  char format[8];
  std::snprintf(format, sizeof format, "%%%c.%cf", '0' + width, '0' + decimals);
  char number[64];
  int len = std::snprintf(number, sizeof number, format, static_cast<double>(value));
  if (len < 0) len = 0;
  if (len >= int(sizeof number)) len = int(sizeof number) - 1;

  std::memset(buffer, 0, kFixedBufferBytes);
  // At most 9 + 9 + 1 = 19 characters, which just leaves room for the terminator.
  const int field = width + decimals + 1;
  const int room = int(kFixedBufferBytes) - 1;
  if (len <= field) {
    std::memset(buffer, ' ', size_t(field));
    std::memcpy(buffer + field - len, number, size_t(len));
  } else {
    // Longer than its field: the number is kept whole as far as the buffer holds it.
    int keep = len < room ? len : room;
    std::memcpy(buffer, number, size_t(keep));
  }
  return buffer;
}

char* centretext(const char* text, char* buffer, int width) {
  if (width < 0) width = 0;
  std::memset(buffer, 0, size_t(width) + 1);
  std::memset(buffer, ' ', size_t(width));
  int len = int(std::strlen(text));
  int start = width / 2 - len / 2;
  if (len > width) {  // clipped to the field
    start = 0;
    len = width;
  }
  std::memcpy(buffer + start, text, size_t(len));
  return buffer;
}

uint32_t hexdec_digits(char* text) {
  const size_t n = std::strlen(text);
  for (size_t i = 0; i < n; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = char(text[i] - 'a' + 'A');
  uint32_t result = 0;
  for (size_t i = 0; i < n; ++i) {
    int v = hex_value(text[i]);
    if (v < 0) return kHexBad;
    // Beyond eight digits the weight 16^8 wraps to 0, so the leading digits add nothing.
    result += uint32_t(v) * ipow(16, uint32_t(n - 1 - i));
  }
  return result;
}

AtolResult atol_check(const char* text) {
  AtolResult r;
  const size_t n = std::strlen(text);
  // Length is judged before content: eleven characters overflow even if they are leading zeros or
  // letters. An empty text passes as 0.
  if (n > 10) {
    r.status = AtolStatus::kOverflow;
    return r;
  }
  // Most significant digit first; each digit weighs 10^(digits after it).
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!is_dec(text[i])) {
      r.status = AtolStatus::kBadCharacter;
      r.bad = text[i];
      return r;
    }
    value += uint64_t(text[i] - '0') * uint64_t(ipow(10, uint32_t(n - 1 - i)));
  }
  // Ten digits may still exceed 32 bits (anything above 4,294,967,295).
  if (value > 0xFFFFFFFFull) {
    r.status = AtolStatus::kOverflow;
    return r;
  }
  r.value = uint32_t(value);
  return r;
}

bool isdigits(const char* text, int count) {
  for (int i = 0; i < count; ++i)
    if (!is_dec(text[i])) return false;
  return true;
}

}  // namespace util
