// A machine for the help tests: the window test machine of tests/windows with
// C: and the program drive mounted from a private temporary directory, the
// program paths set as the start-up sets them, and helpers that write help
// files into the program directory and answer the windows that come up.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "../../tools/mkhelp/help_pages.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "help/help.h"
#include "help/lz.h"
#include "pc/dos/drive_table.h"
#include "pc_dos/fixture.h"
#include "windows/fixture.h"

namespace helptest {

// The pages of the committed sources, as the build compresses them.
inline std::array<std::string, mkhelp::kTopics> source_pages() {
  std::array<std::string, mkhelp::kTopics> pages;
  std::string dir = std::string(DREXA_SOURCE_DIR) + "/data/help";
  std::string generic = dostest::read_host(dir + "/generic.txt");
  for (int k = 0; k < mkhelp::kTopics; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/topic%02d.txt", k);
    std::string source = dostest::read_host(dir + name);
    if (source.empty()) source = generic;
    std::string error;
    EXPECT_TRUE(mkhelp::build_page(source, pages[size_t(k)], error)) << name << ": " << error;
  }
  return pages;
}

inline std::string bytes_string(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

class HelpMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    testwin::start_machine();
    dostest::run("mkdir -p " + dostest::quote(dir_ / "c") + " " + dostest::quote(dir_ / "prog"));
    dostest::write_file(dir_ / "prog/drexa", "the program file\n");
    std::string error;
    ASSERT_TRUE(pc::dos::mount_drives({{0, dir_ / "c", false}}, dir_ / "prog", error)) << error;
    frame::setprogrampaths(pc::dos::program_dos_path().c_str());
    help::reset_help();
    help::reset_lz();
  }
  void TearDown() override {
    for (int i = 0; i < windows::kWindowStack; ++i) {
      if (windows::WINS[i].allocated) windows::free_wins(i);
    }
    memory::destroy_virtual_memory();
    testwin::typeahead().events.clear();
    pc::term::current_front_end() = nullptr;
    pc::dos::unmount_all();
    help::reset_help();
  }

  std::string hostpath(const std::string& name) { return dir_ / ("prog/" + name); }
  void write_help(const std::vector<uint8_t>& file) {
    dostest::write_file(hostpath("DREXA.HLP"), bytes_string(file));
  }
  // The help file of an image, or of the committed pages.
  void write_image(const std::vector<uint8_t>& image) { write_help(mkhelp::build_file(image)); }
  void write_pages() { write_image(mkhelp::build_image(source_pages())); }

  // Queues answers for the windows to come: for each, the screen is kept and
  // then the keys are pressed (one key per still screen).
  void answer(std::vector<std::vector<uint16_t>> windows_keys) {
    for (auto& keys : windows_keys) {
      for (size_t i = 0; i < keys.size(); ++i) {
        uint16_t k = keys[i];
        bool first = i == 0;
        testwin::later([this, k, first] {
          if (first) seen.push_back(testwin::page_text());
          pc::keyboard::push(uint8_t(k & 0xFF), uint8_t(k >> 8));
        });
      }
    }
  }
  // Whether a kept screen shows the text.
  bool saw(size_t i, const std::string& text) const {
    return i < seen.size() && seen[i].find(text) != std::string::npos;
  }
  int open_records() const {
    int n = 0;
    for (const auto& r : windows::WINS) n += r.allocated ? 1 : 0;
    return n;
  }

  dostest::TempDir dir_;
  std::vector<std::string> seen;
};

constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kRight = 0x4D00;
constexpr uint16_t kF1 = 0x3B00;

}  // namespace helptest
