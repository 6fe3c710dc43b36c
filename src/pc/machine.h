// The machine: its description (from the defaults and an optional machine
// file), the boot that builds every device from the host command line, and the
// one way out of the process that restores the terminal and removes work files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

struct DeviceDriver {        // one header of the DOS device driver chain
  std::string name;          // 8 characters, blank-padded (block drivers: first byte = units)
  uint16_t attributes = 0;   // bit 15: character device
};

struct MachineConfig {
  uint8_t dos_major = 6, dos_minor = 22;
  std::vector<std::string> resident_programs;     // names in the memory chain (SHARE, WIN ...)
  std::vector<DeviceDriver> device_drivers;       // extra drivers after the built-in ones
  uint32_t xms_kb = 65536;                        // 0: no XMS driver
  uint32_t conventional_kb = 640;
  uint32_t farheap_kb = 512;
  bool mouse = true;                              // also needs a terminal that reports one
  uint8_t mouse_major = 8, mouse_minor = 0x20;
  uint8_t adapter = 4;                            // 0 MDA .. 4 VGA, 5 VGA with VESA BIOS
  std::vector<uint16_t> vesa_modes;               // with adapter 5
  uint8_t cpu_type = 5, fpu_type = 3;
  bool cpu_intel = true;
  uint32_t cpu_mhz = 100;
  bool share = false;                             // INT 2Fh 1000h answers installed
  // Drives that only the machine file describes (SUBST, RAM disk, network).
  struct ExtraDrive {
    char letter = 0;
    std::string kind;       // "subst", "ramdisk", "network", "cdrom", "join"
    std::string target;     // subst: the drive and path it points into ("C:\\DOS")
    std::string path;       // host directory backing it, when any
  };
  std::vector<ExtraDrive> extra_drives;
};

// Reads a machine file over the defaults. On error returns false with a
// message naming the file, the line and the key.
bool load_machine_file(const std::string& path, MachineConfig& config, std::string& error);

const MachineConfig& machine();
void set_machine(const MachineConfig& config);

// Ends the process: runs the exit hooks (terminal restore, swap-file removal,
// the rest of a headless script) in reverse order of registration, then exits.
[[noreturn]] void terminate(int status);

// Whether the host's standard error is a terminal (progress lines go there only then).
bool stderr_is_terminal();
using ExitHook = void (*)();
void add_exit_hook(ExitHook hook);

}  // namespace pc
