// The pieces of output the command-line modes share (command_output.h).
#include "analysis/command_output.h"

#include <cstdio>

#include "analysis/path_list.h"
#include "pc/codepage.h"
#include "pc/dos/mounted.h"

namespace analysis {

std::string json_utf8_string(const std::string& text) {
  return "\"" + pc::codepage::json_host(text) + "\"";
}

std::string json_string(const std::string& cp437) {
  return "\"" + pc::codepage::json_cp437(cp437) + "\"";
}

std::string drive_label(char letter) {
  const pc::dos::Mounted* m = pc::dos::mounted(letter - 'A');
  std::string label = m ? m->info.label : std::string();
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return label;
}

void print_json_identity(char letter) {
  // Which drive this is, so a script can tell drives apart: the letter, the
  // volume label (null for none), the serial number as DOS writes it and the
  // file system.
  const pc::dos::Mounted* m = pc::dos::mounted(letter - 'A');
  std::string label = drive_label(letter);
  std::printf("\"drive\":\"%c:\",\"label\":%s,\"volume_serial\":\"%04X-%04X\",\"file_system\":%s,",
              letter, label.empty() ? "null" : json_string(label).c_str(),
              unsigned(figures.volumeserial >> 16), unsigned(figures.volumeserial & 0xFFFF),
              json_string(m ? m->info.fs : std::string("-")).c_str());
}

void print_json_completeness(const WalkResult& result) {
  // Whether every directory could be listed, and the ones that could not.
  std::printf("\"complete\":%s,\"unreadable\":[",
              result.outcome == WalkOutcome::kComplete ? "true" : "false");
  bool first = true;
  for (const UnreadablePlace& p : result.unreadable) {
    std::printf("%s%s", first ? "" : ",", unreadable_place_json(p).c_str());
    first = false;
  }
  std::printf("]");
}

}  // namespace analysis
