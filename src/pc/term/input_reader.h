// Bytes from the terminal (any file descriptor), decoded into keys for the
// keyboard buffer, Ctrl-Break, and mouse reports for the mouse driver. A
// sequence cut short by the read is given kEscapeWaitMs to complete; after
// that its bytes count as they are (a lone Esc is the Esc key).
//
//   InputReader in(STDIN_FILENO);
//   in.read(10);     // waits up to 10 ms for input, delivers what came
#pragma once

#include <cstdint>
#include <vector>

namespace pc::term {

constexpr int kEscapeWaitMs = 30;

class InputReader {
 public:
  explicit InputReader(int fd) : fd_(fd) {}
  // Waits up to wait_ms for the first byte, reads what is there and delivers
  // every complete event. True when anything arrived.
  bool read(int wait_ms);
  bool at_end() const { return eof_; }

 private:
  bool wait(int ms);
  void fill();
  void decode(bool final);

  int fd_;
  bool eof_ = false;
  std::vector<uint8_t> pending_;
  uint16_t buttons_ = 0;
};

}  // namespace pc::term
