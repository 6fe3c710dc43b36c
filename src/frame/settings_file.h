// The settings file DREXA.INI beside the program: sections in square brackets,
// settings written "/KEY=value;", comments after ">". Read once at start-up,
// before the control arguments; it fills ControlSettings (frame/settings.h)
// and clears startup.settingsfilevalid when the file is missing. Problems
// inside the file give warnings and fall back to a field's default, or end
// the reading early; they never stop the program.
//
//   frame::readsettings();                      // programdir + "DREXA.INI"
//   frame::readsettings_text(bytes);            // the same reader over bytes
#pragma once

#include <cstdint>
#include <span>

namespace frame {

void readsettings();

// The reader over the bytes of a settings file (tests, fuzzing).
void readsettings_text(std::span<const uint8_t> bytes);

}  // namespace frame
