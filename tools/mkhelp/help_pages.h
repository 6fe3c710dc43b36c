// The help pages from their plain-text sources to the help file.
//
// A page source is plain ASCII, one page line per source line:
//   # ...          a comment (not part of the page)
//   @XX text       the line in attribute XX (two hex digits), e.g. a heading
//   ^text          the line centred on its own; other lines are padded to the
//                  width of the page's widest such line, so they stand flush left
//   (empty)        an empty page line
// Empty lines at the end are dropped. Characters are 20h-7Eh except the
// backquote (the window markup's word code); a page has at most 17 lines of at
// most 68 characters and 799 bytes of markup, so that its window and shadow
// fit an 80 x 25 screen and its record.
//
// Image: marker 4321h, a free area, the length and CRC-16 of the records, then
// 64 records of 803 bytes (3 free bytes, the page text, NUL). File: 16 free
// bytes, the CRC-16 of the rest, the code stream of the image.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lz_encode.h"
#include "util/crc.h"

namespace mkhelp {

constexpr uint32_t kImageBytes = 51600;
constexpr uint32_t kLengthOffset = 204;
constexpr uint32_t kChecksumOffset = 206;
constexpr uint32_t kRecordsOffset = 208;
constexpr uint32_t kRecordBytes = 803;
constexpr uint32_t kTextOffset = 3;
constexpr uint32_t kTextLimit = kRecordBytes - kTextOffset - 1;  // without the NUL
constexpr int kTopics = 64;
constexpr int kMaxPageLines = 17;
constexpr int kMaxLineChars = 68;
constexpr uint8_t kDel = 0x7F;
constexpr uint32_t kHeaderBytes = 18;

inline uint16_t crc16(const uint8_t* data, size_t count, uint16_t value = 0) {
  static constexpr util::Crc16Table table = util::make_crc16_table(util::kCrc16Polynomial);
  for (size_t i = 0; i < count; ++i) value = util::crc16_step(table, value, data[i]);
  return value;
}

inline bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The page text (window markup) of one source; false with a message naming
// the line when the source breaks a rule.
inline bool build_page(const std::string& source, std::string& text, std::string& error) {
  struct Line {
    std::string attr;  // "" or two hex digits
    std::string body;
    bool centred = false;
  };
  std::vector<Line> lines;
  size_t at = 0;
  int number = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (at <= source.size()) {
    size_t end = source.find('\n', at);
    if (end == std::string::npos) end = source.size();
    std::string raw = source.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    while (!raw.empty() && raw.back() == ' ') raw.pop_back();
    if (!raw.empty() && raw[0] == '#') continue;
    Line line;
    if (raw.size() >= 3 && raw[0] == '@') {
      if (!is_hex(raw[1]) || !is_hex(raw[2]) || (raw.size() > 3 && raw[3] != ' '))
        return fail("an attribute is @ and two hex digits, then a space");
      line.attr = raw.substr(1, 2);
      raw = raw.size() > 3 ? raw.substr(4) : std::string();
    }
    if (!raw.empty() && raw[0] == '^') {
      line.centred = true;
      raw = raw.substr(1);
    }
    for (char c : raw) {
      if (c < 0x20 || c > 0x7E || c == '`')
        return fail("a character outside 20h-7Eh or a backquote");
    }
    if (int(raw.size()) > kMaxLineChars) return fail("longer than 68 characters");
    line.body = raw;
    lines.push_back(line);
    if (at > source.size()) break;
  }
  while (!lines.empty() && lines.back().body.empty() && lines.back().attr.empty()) lines.pop_back();
  if (lines.empty()) {
    number = 0;
    return fail("the page is empty");
  }
  if (int(lines.size()) > kMaxPageLines) {
    number = 0;
    return fail("more than 17 lines");
  }
  size_t width = 0;
  for (const auto& l : lines)
    if (!l.centred && l.body.size() > width) width = l.body.size();
  text.clear();
  for (const auto& l : lines) {
    std::string body = l.body;
    if (!l.centred && !body.empty()) body.resize(width, ' ');
    text += body;
    text += char(kDel);
    if (!l.attr.empty()) text += "@" + l.attr;
  }
  if (text.size() > kTextLimit) {
    number = 0;
    return fail("the page takes " + std::to_string(text.size()) + " bytes, more than " +
                std::to_string(kTextLimit));
  }
  return true;
}

// The 51,600-byte image of 64 page texts.
inline std::vector<uint8_t> build_image(const std::array<std::string, kTopics>& pages) {
  std::vector<uint8_t> image(kImageBytes, 0);
  image[0] = 0x21;  // marker 4321h
  image[1] = 0x43;
  const char note[] = "DREXA help pages, 64 records of 803 bytes";
  for (size_t i = 0; i + 1 < sizeof note; ++i) image[2 + i] = uint8_t(note[i]);
  for (int k = 0; k < kTopics; ++k) {
    uint32_t record = kRecordsOffset + kRecordBytes * uint32_t(k);
    image[record] = uint8_t(k);  // free bytes: the topic number, for a reader of the image
    const std::string& t = pages[size_t(k)];
    for (size_t i = 0; i < t.size() && i < kTextLimit; ++i)
      image[record + kTextOffset + i] = uint8_t(t[i]);
  }
  uint32_t length = kImageBytes - kRecordsOffset;
  image[kLengthOffset] = uint8_t(length);
  image[kLengthOffset + 1] = uint8_t(length >> 8);
  uint16_t sum = crc16(image.data() + kRecordsOffset, length);
  image[kChecksumOffset] = uint8_t(sum);
  image[kChecksumOffset + 1] = uint8_t(sum >> 8);
  return image;
}

// The help file of an image (or of any data).
inline std::vector<uint8_t> build_file(std::span<const uint8_t> image,
                                       uint32_t last_code = kLastCode) {
  std::vector<uint8_t> stream = lz_encode(image, last_code);
  std::vector<uint8_t> file(kHeaderBytes, 0);
  const char tag[16] = {'D', 'R', 'E', 'X', 'A', ' ', 'H', 'E',
                        'L', 'P', ' ', 'F', 'I', 'L', 'E', 0x1A};
  for (int i = 0; i < 16; ++i) file[size_t(i)] = uint8_t(tag[i]);
  uint16_t sum = crc16(stream.data(), stream.size());
  file[16] = uint8_t(sum);
  file[17] = uint8_t(sum >> 8);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

}  // namespace mkhelp
