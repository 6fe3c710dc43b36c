// Dispatch from the machine's calls (key polls, delays) to the front end that
// runs. Without one (unit tests of the program's modules) pumping does nothing.
#include "pc/term/frontend.h"

#include "pc/term/frontend_impl.h"

namespace pc::term {

FrontEnd*& current_front_end() {
  static FrontEnd* f = nullptr;
  return f;
}

void pump(int wait_ms) {
  if (FrontEnd* f = current_front_end()) f->pump(wait_ms);
}

void wait_input(int wait_ms) {
  if (FrontEnd* f = current_front_end()) f->wait_input(wait_ms);
}

void suspend() {
  if (FrontEnd* f = current_front_end()) f->suspend();
}

void resume() {
  if (FrontEnd* f = current_front_end()) f->resume();
}

bool scripted() {
  FrontEnd* f = current_front_end();
  return f && f->scripted();
}

bool active() {
  return current_front_end() != nullptr;
}

void stop() {
  if (FrontEnd* f = current_front_end()) f->stop();
}

}  // namespace pc::term
