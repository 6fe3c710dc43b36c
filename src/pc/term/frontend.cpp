// TEMPORARY until the front end lands.
#include "pc/term/frontend.h"

namespace pc::term {
bool start_terminal(std::string& error) {
  error = "no terminal front end yet";
  return false;
}
bool start_script(const std::string&, std::string& error) {
  error = "no script front end yet";
  return false;
}
void pump(int) {}
void stop() {}
}  // namespace pc::term
