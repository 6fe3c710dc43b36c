// The front ends behind pc::term's functions: the terminal, the headless
// script runner and the redirected console share this small interface.
#pragma once

namespace pc::term {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual void pump(int wait_ms) = 0;
  virtual void wait_input(int wait_ms) = 0;
  virtual void stop() = 0;
  virtual void suspend() {}
  virtual void resume() {}
  virtual bool scripted() const { return false; }
};

// The running front end (nullptr before a start and after stop).
FrontEnd*& current_front_end();

}  // namespace pc::term
