// Test helpers for the storage stack: a private temporary directory, shell
// commands (mkfs.fat, mtools, sfdisk, fsck.fat), images opened as volumes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pc/disk/block_device.h"
#include "pc/fat/volume.h"

namespace fat_test {

// Runs a shell command with mtools' geometry check off; returns its exit
// status and (when asked) its standard output.
inline int sh(const std::string& cmd, std::string* out = nullptr) {
  std::string full =
      "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + cmd + (out ? "" : " >/dev/null") + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->append(buf, n);
  int rc = pclose(p);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::vector<uint8_t> read_host(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

inline void write_host(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Deterministic contents that differ per file and per offset.
inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pc_fat_XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// mkfs.fat on a new sparse image of size_kb kilobytes.
inline bool make_fat_image(const std::string& img, uint64_t size_kb, const std::string& options) {
  std::filesystem::remove(img);
  if (sh("truncate -s " + std::to_string(size_kb) + "K '" + img + "'") != 0) return false;
  return sh("mkfs.fat " + options + " '" + img + "'") == 0;
}

inline std::unique_ptr<pc::fat::Volume> open_volume(const std::string& img, bool write = true) {
  std::string error;
  auto dev = pc::disk::ImageFile::open(img, write, error);
  if (!dev) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  auto vol = pc::fat::Volume::open(dev, error);
  if (!vol) ADD_FAILURE() << img << ": " << error;
  return vol;
}

// fsck.fat -n: true when it finds nothing to fix; `report` gets its output.
inline bool fsck_clean(const std::string& img, std::string* report = nullptr) {
  std::string out;
  int rc = sh("fsck.fat -n '" + img + "'", &out);
  if (report) *report = out;
  // Besides the version and the summary line, any line is a finding.
  int lines = 0;
  for (char c : out) lines += c == '\n';
  return rc == 0 && lines <= 2;
}

inline std::string mtype(const std::string& img, const std::string& path) {
  std::string out;
  sh("mtype -i '" + img + "' '::" + path + "'", &out);
  return out;
}

}  // namespace fat_test
