// Records the warnings the settings reader and the argument parser hand to
// their sink, instead of showing them.
#pragma once

#include <string>
#include <vector>

#include "frame/console.h"

namespace frametest {

inline std::vector<std::string>& warnings() {
  static std::vector<std::string> list;
  return list;
}

inline void record_warning(const char* text) {
  warnings().push_back(text);
}

struct WarningRecorder {
  frame::WarningSink previous;
  WarningRecorder() : previous(frame::set_warning_sink(record_warning)) { warnings().clear(); }
  ~WarningRecorder() { frame::set_warning_sink(previous); }
};

}  // namespace frametest
