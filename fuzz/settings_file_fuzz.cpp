// Untrusted bytes as DREXA.INI: the settings reader must end on every input.
// Warnings are collected instead of shown (a window would wait for a key).
#include <cstdint>
#include <span>

#include "frame/console.h"
#include "frame/settings.h"
#include "frame/settings_file.h"

namespace {
void drop_warning(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  frame::set_warning_sink(drop_warning);
  frame::readsettings_text(std::span<const uint8_t>(data, size));
  return 0;
}
