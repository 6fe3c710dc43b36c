/*
 * Moves bytes from a file descriptor into pending_, decodes them and pushes the events to the
 * keyboard or the mouse. read runs wait, fill and decode in that order; bytes of an unfinished
 * sequence stay in pending_ for a second, short wait and are then decoded as final. buttons_
 * carries the held mouse buttons from one report to the next.
 */
#include "pc/term/input_reader.h"

#include <poll.h>
#include <unistd.h>

#include <span>

#include "pc/keyboard.h"
#include "pc/mouse.h"
#include "pc/term/input_decoder.h"

namespace pc::term {
namespace {

void deliver(const InputEvent& e, uint16_t& buttons) {
  switch (e.kind) {
    case InputEvent::Kind::kKey:
      keyboard::push(e.key.ch, e.key.scan, e.key.shift);
      break;
    case InputEvent::Kind::kBreak:
      keyboard::push_break();
      break;
    case InputEvent::Kind::kMouse:
      buttons = apply_mouse(buttons, e.mouse);
      mouse::feed(e.mouse.col, e.mouse.row, buttons);
      break;
  }
}

}  // namespace

bool InputReader::wait(int ms) {
  if (eof_) {
    // Nothing will ever come: wait as asked, so a poll loop still rests.
    if (ms > 0) ::poll(nullptr, 0, ms);
    return false;
  }
  struct pollfd p {};
  p.fd = fd_;
  p.events = POLLIN;
  int r = ::poll(&p, 1, ms);
  return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

void InputReader::fill() {
  uint8_t buf[512];
  // At most 16 reads of 512 bytes, 8 KB, so steady input cannot hold the caller here. A short read
  // ends the loop sooner, since another read could block.
  for (int i = 0; i < 16; ++i) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n == 0) eof_ = true;
    if (n <= 0) break;
    pending_.insert(pending_.end(), buf, buf + n);
    if (std::size_t(n) < sizeof buf) break;
  }
}

void InputReader::decode(bool final) {
  std::size_t at = 0;
  while (at < pending_.size()) {
    Decoded d =
        decode_input(std::span<const uint8_t>(pending_.data() + at, pending_.size() - at), final);
    if (d.status == DecodeStatus::kIncomplete || d.length == 0) break;
    at += d.length;
    if (d.status == DecodeStatus::kAccepted) deliver(d.event, buttons_);
  }
  // Used bytes go in one erase after the loop; an unfinished tail moves to the front.
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(at));
}

bool InputReader::read(int wait_ms) {
  if (!wait(wait_ms)) return false;
  fill();
  decode(false);
  // A sequence cut short: give the rest a moment, then take the bytes as they are.
  if (!pending_.empty() && wait(kEscapeWaitMs)) fill();
  decode(false);
  if (!pending_.empty()) decode(true);
  return true;
}

}  // namespace pc::term
