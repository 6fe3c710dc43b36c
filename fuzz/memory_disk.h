// A block device over fuzzer bytes: the input is the disk, sector 0 first;
// a short last sector reads as zeroes. Writes land in a private copy.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pc/disk/block_device.h"

namespace fuzz {

class MemoryDisk final : public pc::disk::BlockDevice {
 public:
  MemoryDisk(const uint8_t* data, size_t size) : bytes_(data, data + size) {
    bytes_.resize((size + 511) / 512 * 512);
  }
  uint64_t sector_count() const override { return bytes_.size() / 512; }
  pc::disk::IoStatus read(uint64_t lba, uint32_t count, std::span<uint8_t> out) override {
    if (lba + count > sector_count() || out.size() < size_t(count) * 512)
      return pc::disk::IoStatus::kOutOfRange;
    std::memcpy(out.data(), bytes_.data() + lba * 512, size_t(count) * 512);
    return pc::disk::IoStatus::kOk;
  }
  pc::disk::IoStatus write(uint64_t lba, uint32_t count, std::span<const uint8_t> in) override {
    if (lba + count > sector_count() || in.size() < size_t(count) * 512)
      return pc::disk::IoStatus::kOutOfRange;
    std::memcpy(bytes_.data() + lba * 512, in.data(), size_t(count) * 512);
    return pc::disk::IoStatus::kOk;
  }
  bool read_only() const override { return false; }
  const std::string& path() const override { return path_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::string path_ = "fuzz.img";
};

}  // namespace fuzz
