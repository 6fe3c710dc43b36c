// The machine probes in process: the memory-chain and device-chain searches
// over DOS's tables (with a damaged chain), the clock-rate measurement, the
// timer-mode probe, and the process statuses of the exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "frame/exit_path.h"
#include "frame/startup.h"
#include "frame/system_probe.h"
#include "pc/dos/dos.h"
#include "pc/dos/drive_table.h"
#include "pc/machine.h"
#include "pc/mem.h"
#include "pc/port.h"

namespace {

namespace fs = std::filesystem;

// Runs the hardware and DOS probes against an emulated PC inside the test process. A probe test
// calls boot() with a machine description, runs the probes, and reads the results from their
// return values or from the shared frame::profile and frame::startup. Because the machine, its
// memory and its mounted drives are process-wide, TearDown puts back a default machine for the
// next test. The exit-status test uses no machine and stands outside the fixture.
class Probes : public ::testing::Test {
 protected:
  // A test may boot repeatedly, as the clock-rate cases do; the closing profile reset keeps one
  // machine's results from passing for the next one's.
  void boot(const pc::MachineConfig& config) {
    pc::mem::reset();
    pc::set_machine(config);
    // The process id and test name keep test processes running side by side out of each other's
    // directories.
    dir_ = fs::temp_directory_path() /
           ("drexa-probes-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::string error;
    ASSERT_TRUE(pc::dos::mount_drives({{0, dir_.string(), false}}, dir_.string(), error)) << error;
    frame::reset_profile();
  }
  void TearDown() override {
    pc::dos::unmount_all();
    pc::set_machine(pc::MachineConfig{});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(Probes, MemoryChainAndDeviceChainSearches) {
  pc::MachineConfig c;
  c.resident_programs = {"WIN386", "vmm32", "DBLSPACE"};
  c.device_drivers.push_back({"IFS$HLP$", 0x8000});
  // The name is 05h plus seven letters, hence the length 8. The literal is split because D is a
  // hex digit and would otherwise be read as part of the \x05 escape.
  c.device_drivers.push_back({std::string("\x05"
                                          "DRVSPAC",
                                          8),
                              0x0000});
  boot(c);
  EXPECT_EQ(1, frame::findprogram("WIN386", 6));
  EXPECT_EQ(1, frame::findprogram("WIN", 3));    // a name that starts with WIN
  EXPECT_EQ(1, frame::findprogram("DREXA", 5));  // the program's own block
  EXPECT_EQ(0, frame::findprogram("SHARE", 5));
  EXPECT_EQ(1, frame::findprogram("DBLSPACE", 8));
  EXPECT_EQ(1, frame::finddevice("IFS$HLP$", 8));
  EXPECT_EQ(1, frame::finddevice("\x05"
                                 "DRVSPAC",
                                 8));
  // DBLSPACE is resident here, but only as a program; the device search must not find it through
  // the memory chain.
  EXPECT_EQ(0, frame::finddevice("\x05"
                                 "DBLSPAC",
                                 8));
  EXPECT_EQ(1, frame::finddevice("NUL", 3));  // the chain starts at the NUL device

  frame::probewindows();
  EXPECT_EQ(1, frame::profile.winflag);
  EXPECT_EQ(1, frame::profile.win386flag);
  EXPECT_EQ(1, frame::profile.vmm32flag);   // found under its lower-case name
  EXPECT_EQ(1, frame::profile.ifshlpflag);  // through the device chain
  EXPECT_EQ(1, frame::profile.windowspresent);
}

TEST_F(Probes, NoWindowsOnAPlainMachine) {
  boot(pc::MachineConfig{});
  frame::probewindows();
  EXPECT_EQ(0, frame::profile.windowspresent);
  EXPECT_EQ(0, frame::profile.ifshlpflag);
  EXPECT_FALSE(frame::sharepresent());
}

TEST_F(Probes, ADamagedMemoryChainEndsTheWalk) {
  boot(pc::MachineConfig{});
  // Point the chain at a block that names itself as its successor, forever.
  pc::FarPtr lol = pc::dos::list_of_lists();
  // The word just below the list of lists holds the first block's segment. A block is followed by
  // the one at segment + size + 1, here 9000h + FFFFh + 1 = 19000h, which is 9000h in 16 bits. A
  // search that trusted the chain would never return.
  const uint16_t seg = 0x9000;
  pc::mem::poke16(pc::FarPtr{lol.seg, uint16_t(lol.off - 2)}, seg);
  pc::mem::poke8(pc::FarPtr{seg, 0}, 'M');
  pc::mem::poke16(pc::FarPtr{seg, 1}, 0x0008);
  pc::mem::poke16(pc::FarPtr{seg, 3}, 0xFFFF);  // seg + FFFFh + 1 wraps back to seg
  EXPECT_EQ(0, frame::findprogram("SHARE", 5));
}

TEST_F(Probes, ClockRateFromTheTimedDivisions) {
  struct Case {
    uint8_t type;
    uint32_t mhz;
    uint16_t expect;
  };
  const Case cases[] = {{5, 100, 100}, {5, 66, 66}, {4, 33, 33}, {3, 25, 25},
                        {2, 12, 12},   {1, 8, 8},   {6, 200, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.type));
    pc::MachineConfig c;
    c.cpu_type = k.type;
    c.cpu_mhz = k.mhz;
    boot(c);
    frame::identifyprocessor();
    EXPECT_EQ(k.type, frame::profile.cputype);
    EXPECT_EQ(k.expect, frame::clockrate(frame::profile.cputype));
  }
}

TEST_F(Probes, TimerChannelZeroCountsInSquareWaveMode) {
  boot(pc::MachineConfig{});
  pc::port::reset();
  frame::probetimermode();
  // In square-wave mode the counter drops by two per input clock, so it makes 2 x 1193180 =
  // 2386360 counts a second, about 0.42 microseconds each.
  EXPECT_EQ(2, frame::startup.timerfactor);
  EXPECT_DOUBLE_EQ(1.0 / (2 * 1193180.0), frame::startup.timerperiod);
}

TEST(ExitStatus, CodesAndTheirProcessStatuses) {
  struct Case {
    int code;
    bool usage;
    int status;
  };
  const Case cases[] = {
      {frame::kExitNormal, false, 0},    {frame::kExitUser, false, 0},
      {frame::kExitFatal, false, 2},     {frame::kExitFatal, true, 0},  // the usage screen of -?
      {frame::kExitVideoMode, false, 4}, {frame::kExitConsole, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    frame::setusagerequested(c.usage);
    EXPECT_EQ(c.status, frame::exitstatus(c.code));
  }
  // The usage flag outlives the test, so it is cleared for whatever runs next.
  frame::setusagerequested(false);
}

}  // namespace
