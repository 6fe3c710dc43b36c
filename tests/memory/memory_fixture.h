// A clean machine for the memory tests: conventional memory and the far heap,
// an XMS driver of a chosen size, C: = a fresh host directory (the start
// drive, where swap and work files go), the block table and the virtual
// memory object reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/settings.h"
#include "memory/blocktable.h"
#include "memory/virtual_memory.h"
#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"
#include "pc/farheap.h"
#include "pc/keyboard.h"
#include "pc/mem.h"
#include "pc/video/video.h"
#include "pc/xms.h"

namespace memtest {

namespace fs = std::filesystem;

class MemoryFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(4096, false); }

  void TearDown() override {
    memory::reset_virtual_memory();
    pc::dos::unmount_all();
    std::error_code ec;
    for (auto& d : dirs_) {
      fs::permissions(d, fs::perms::owner_all, fs::perm_options::add, ec);
      for (auto& f : fs::recursive_directory_iterator(d, ec))
        fs::permissions(f.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(d, ec);
    }
    pc::xms::reset(0);
  }

  // (Re)starts with xms_kb of extended memory (0: no driver); C: is the host
  // directory, or the FAT volume image when one is given.
  void start(uint32_t xms_kb, bool read_only, const std::string& image = "") {
    memory::reset_virtual_memory();
    pc::dos::unmount_all();
    pc::mem::reset();
    pc::video::reset();
    pc::keyboard::reset();
    pc::farheap::reset(512 * 1024);
    pc::xms::reset(xms_kb);
    frame::reset_settings();
    memory::reset_blocktable();
    if (dirs_.empty()) {
      dirs_.push_back(make_dir("drive"));
      dirs_.push_back(make_dir("prog"));
    }
    std::string error;
    ASSERT_TRUE(pc::dos::mount_drives(
        {pc::dos::MountRequest{'C', image.empty() ? dirs_[0] : image, read_only}}, dirs_[1], error))
        << error;
    memory::VM.create();
  }

  const std::string& drive_dir() const { return dirs_[0]; }
  // A scratch directory of the test's own (not a drive).
  const std::string& work_dir() const { return dirs_[1]; }

  // Host files in the root of C: whose names look like swap files.
  std::vector<fs::path> swap_files() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(drive_dir())) {
      std::string n = e.path().filename().string();
      std::string up;
      for (char c : n) up += char(std::toupper(static_cast<unsigned char>(c)));
      if (up.rfind("VMS", 0) == 0 && up.size() > 4 && up.substr(up.size() - 4) == ".SWP")
        out.push_back(e.path());
    }
    return out;
  }

  bool host_file(const std::string& name) const {
    for (auto& e : fs::directory_iterator(drive_dir())) {
      std::string n = e.path().filename().string();
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) ==
                   std::toupper(static_cast<unsigned char>(b));
          }))
        return true;
    }
    return false;
  }

  // What the console shows, row by row, as plain text.
  static std::string screen_text() {
    std::string out;
    auto page = pc::video::page_bytes();
    int cols = pc::video::cols();
    for (size_t i = 0; i + 1 < page.size(); i += 2) {
      out += char(page[i] ? page[i] : ' ');
      if ((i / 2 + 1) % size_t(cols) == 0) out += '\n';
    }
    return out;
  }

 private:
  static std::string make_dir(const char* tag) {
    std::string t =
        (fs::temp_directory_path() / (std::string("drexa-mem-") + tag + "-XXXXXX")).string();
    char* made = mkdtemp(t.data());
    return made ? std::string(made) : std::string();
  }
  std::vector<std::string> dirs_;
};

// Fills a block with a pattern tied to its handle.
inline void fill_block(memory::BlockHandle h, uint32_t bytes) {
  pc::FarPtr p = memory::blockaddress(h);
  for (uint32_t i = 0; i < bytes; ++i)
    pc::mem::poke8(pc::FarPtr::from_linear(p.linear() + i), uint8_t(h * 31 + i * 7));
}
inline bool block_holds_pattern(memory::BlockHandle h, uint32_t bytes) {
  pc::FarPtr p = memory::blockaddress(h);
  if (p.null()) return false;
  for (uint32_t i = 0; i < bytes; ++i)
    if (pc::mem::peek8(pc::FarPtr::from_linear(p.linear() + i)) != uint8_t(h * 31 + i * 7))
      return false;
  return true;
}

}  // namespace memtest
