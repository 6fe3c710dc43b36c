// The dictionary coder that the program's decoder (src/help/lz.h) undoes: each
// new string gets the next code number (from 259) the first time it occurs;
// codes are written most significant bit first with no regard to byte
// boundaries, starting 9 bits wide. Before a code that does not fit the
// current width the coder writes 257 (one bit wider) as often as needed; when
// the dictionary is full it writes 258 (clear: back to 9 bits, a literal
// next); 256 ends the data.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace mkhelp {

constexpr uint32_t kEnd = 256;
constexpr uint32_t kGrow = 257;
constexpr uint32_t kClear = 258;
constexpr uint32_t kFirstEntry = 259;
constexpr int kStartWidth = 9;
constexpr uint32_t kLastCode = 16639;  // the decoder's 65 pages of 256 entries

class BitWriter {
 public:
  void put(uint32_t code, int width) {
    for (int i = width - 1; i >= 0; --i) {
      current_ = uint8_t((current_ << 1) | ((code >> i) & 1));
      if (++filled_ == 8) {
        bytes_.push_back(current_);
        current_ = 0;
        filled_ = 0;
      }
    }
  }
  // The last byte padded with zero bits.
  std::vector<uint8_t> finish() {
    if (filled_ > 0) bytes_.push_back(uint8_t(current_ << (8 - filled_)));
    current_ = 0;
    filled_ = 0;
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  uint8_t current_ = 0;
  int filled_ = 0;
};

// The code stream of the data. last_code lowers the dictionary limit (a
// smaller limit only clears more often; the decoder takes any limit up to
// 16,639).
inline std::vector<uint8_t> lz_encode(std::span<const uint8_t> data,
                                      uint32_t last_code = kLastCode) {
  BitWriter out;
  if (data.empty()) {
    out.put(kEnd, kStartWidth);
    return out.finish();
  }
  std::unordered_map<uint32_t, uint32_t> dictionary;  // (prefix << 8 | byte) -> code
  int width = kStartWidth;
  uint32_t next = kFirstEntry;
  auto emit = [&](uint32_t code) {
    while (code >= (1u << width)) {
      out.put(kGrow, width);
      ++width;
    }
    out.put(code, width);
  };

  uint32_t string = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    uint8_t byte = data[i];
    uint32_t key = (string << 8) | byte;
    auto found = dictionary.find(key);
    if (found != dictionary.end()) {
      string = found->second;
      continue;
    }
    emit(string);
    if (next <= last_code) {
      dictionary.emplace(key, next++);
    } else {
      emit(kClear);
      dictionary.clear();
      next = kFirstEntry;
      width = kStartWidth;
    }
    string = byte;
  }
  emit(string);
  emit(kEnd);
  return out.finish();
}

}  // namespace mkhelp
