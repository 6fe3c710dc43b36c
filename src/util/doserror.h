// The DOS extended error window behind every "Extended Info." button: the
// extended error of the last failed DOS call (INT 21h 59h) in words.
//
//   if (choice == 2) util::viewextendeddoserror();
#pragma once

#include <cstdint>

namespace util {

// The texts for an error code (0-90), a class (0-13) and a suggested action
// (0-7); values outside the tables get "Unknown error code %u." and the like
// (in the caller's 64-byte buffer).
const char* dos_error_text(uint16_t code, char* buffer);
const char* dos_class_text(uint8_t error_class, char* buffer);
const char* dos_action_text(uint8_t action, char* buffer);

void viewextendeddoserror();

}  // namespace util
