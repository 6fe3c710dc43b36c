// The terminal reader over a pipe: split sequences, a lone Esc, mouse reports.
#include "pc/term/input_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/mem.h"
#include "pc/mouse.h"
#include "pc/video/video.h"

namespace {

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::set_machine(pc::MachineConfig{});
    pc::mem::reset();
    pc::video::reset();
    pc::keyboard::reset();
    pc::mouse::set_hardware(true);
    pc::mouse::reset();
    ASSERT_EQ(::pipe(fds_), 0);
  }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void send(const std::string& s) {
    ASSERT_EQ(::write(fds_[1], s.data(), s.size()), ssize_t(s.size()));
  }
  // The next key in the buffer as getkey would see it (0x100 | scan for extended).
  int next_key() {
    int c = pc::keyboard::console_read();
    if (c == 0) c = 0x100 | pc::keyboard::console_read();
    return c;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(ReaderTest, WholeAndSplitSequences) {
  pc::term::InputReader in(fds_[0]);
  EXPECT_FALSE(in.read(0));  // nothing there
  send("\e[Ax\eOP");
  ASSERT_TRUE(in.read(0));
  EXPECT_EQ(next_key(), 0x148);
  EXPECT_EQ(next_key(), 'x');
  EXPECT_EQ(next_key(), 0x13B);
  // A sequence whose second half comes a moment later is still one key.
  send("\e[1");
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    send(";2P");
  });
  ASSERT_TRUE(in.read(0));
  later.join();
  in.read(0);
  EXPECT_EQ(next_key(), 0x154);  // Shift+F1
  EXPECT_EQ(next_key(), -1);
}

TEST_F(ReaderTest, LoneEscIsTheEscKey) {
  pc::term::InputReader in(fds_[0]);
  send("\e");
  ASSERT_TRUE(in.read(0));
  EXPECT_EQ(next_key(), 0x1B);
  EXPECT_EQ(next_key(), -1);
}

TEST_F(ReaderTest, MouseReportsReachTheDriver) {
  pc::mouse::call(0, 0, 0, 0);
  pc::mouse::call(7, 0, 0, 639);
  pc::mouse::call(8, 0, 0, 199);
  pc::term::InputReader in(fds_[0]);
  send("\e[<0;11;8M");
  ASSERT_TRUE(in.read(0));
  auto r = pc::mouse::call(3, 0, 0, 0);
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.cx, 80);
  EXPECT_EQ(r.dx, 56);
  send("\e[<0;11;8m");
  in.read(0);
  EXPECT_EQ(pc::mouse::call(3, 0, 0, 0).bx, 0);
}

TEST_F(ReaderTest, EndOfInputDoesNotSpin) {
  pc::term::InputReader in(fds_[0]);
  ::close(fds_[1]);
  fds_[1] = -1;
  in.read(0);
  EXPECT_TRUE(in.at_end());
  EXPECT_FALSE(in.read(0));
}

// A terminal that hangs up ends the input as the end of a pipe does, so the
// idle wait stops waiting on it (its hang-up would wake every wait).
TEST_F(ReaderTest, AHungUpTerminalEndsTheInput) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  pc::term::InputReader in(slave);
  ::close(master);
  in.read(0);
  EXPECT_TRUE(in.at_end());
  EXPECT_FALSE(in.read(0));
  ::close(slave);
}

}  // namespace
